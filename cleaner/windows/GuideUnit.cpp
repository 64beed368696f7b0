#include "cleaner/windows/GuideUnit.h"

#include <algorithm>

#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/UiText.h"
#include "platform/MessageLoop.h"

namespace kv {
namespace {

forms::FormStyle GuideStyle()
{
    forms::FormStyle style;
    style.className = L"TfrmGuide";
    style.border = forms::BorderStyle::None;
    style.position = forms::FormPosition::Designed;
    style.clientWidth = 299;
    style.clientHeight = 118;
    style.autoSize = true;
    style.alphaBlend = 235;
    // The balloon's surroundings are drawn in the button-face colour, which is cut out.
    style.color = ::GetSysColor(COLOR_BTNFACE);
    style.transparentColor = ::GetSysColor(COLOR_BTNFACE);
    style.stayOnTop = true;
    return style;
}

constexpr COLORREF kBalloonColour = RGB(255, 252, 226);

// The designed layout. The balloon keeps its width; it grows downwards when a
// language's tip or check-box text needs more lines than the design has room for.
constexpr int kTipTop = 12;
constexpr int kTipHeight = 62;
constexpr int kCheckLineGap = 14;   // between the tip and the check-box line
constexpr int kCheckLabelHeight = 16;
// Below the check-box line the balloon stays bare: a click there hides it,
// where a click on the label would switch the tips off instead.
constexpr int kBareStrip = 14;
constexpr int kBalloonHeight = 118;
// The picture's rows that keep their size as it grows: the top with the icon
// and the tail (so the tail points where it did), and the rounded bottom; the
// plain rows between stretch.
constexpr RECT kBalloonBorder{0, 76, 0, 16};

} // namespace

TfrmGuide::TfrmGuide() : forms::Form(GuideStyle())
{
    using namespace forms;
    Build({
        {Make<Image>, L"imgInfoBack", idImgInfoBack, 0, 0, 0, 299, 118, nullptr, L"GUIDEBALLOON", lfAutoSize},
        {Make<Label>, L"labInfo", idLabInfo, 0, 38, 12, 226, 62, nullptr, nullptr, lfTransparent | lfWordWrap | lfBold},
        {Make<CheckBox>, L"cbShowNextTime", idCbShowNextTime, 0, 14, 88, 14, 14},
        {Make<Label>, L"labShowNextTime", idLabShowNextTime, 0, 33, 88, 230, 16, nullptr, nullptr,
         lfTransparent | lfHandCursor | lfWordWrap},
    });
    imgInfoBack = &Get<Image>(idImgInfoBack);
    labInfo = &Get<Label>(idLabInfo);
    cbShowNextTime = &Get<CheckBox>(idCbShowNextTime);
    labShowNextTime = &Get<Label>(idLabShowNextTime);
    cbShowNextTime->SetColor(kBalloonColour);
    imgInfoBack->SliceBorder = kBalloonBorder;

    OnDeactivate = [this] { FormDeactivate(); };
    OnKeyMessage = [this](MSG& key, bool& handled) { FormKeyMessage(key, handled); };
    imgInfoBack->OnClick = [this] { FormDeactivate(); };
    labInfo->OnClick = [this] { FormDeactivate(); };
    labShowNextTime->OnClick = [this] { labShowNextTimeClick(); };
    cbShowNextTime->OnClick = [this] { cbShowNextTimeClick(); };
    timUpdateInfo.OnTimer = [this] { timUpdateInfoTimer(); };
    FormCreate();
}

void TfrmGuide::FormCreate() { SetFontName(forms::ScreenHintFontName()); }

void TfrmGuide::StartIfWanted()
{
    if (ShowBalloonTips && !RunHiddenly) timUpdateInfo.Start();
}

GuideAnchor TfrmGuide::Anchor() const
{
    if (AnchorSource) return AnchorSource();
    GuideAnchor anchor;
    if (HWND main = ApplicationWindow()) {
        ::GetWindowRect(main, &anchor.mainWindow);
        anchor.mainPanelWidth = anchor.mainWindow.right - anchor.mainWindow.left;
    }
    return anchor;
}

void TfrmGuide::timUpdateInfoTimer()
{
    timUpdateInfo.Stop();
    labShowNextTime->SetText(UiText(232));
    cbShowNextTime->SetChecked(ShowBalloonTips);
    const GuideAnchor anchor = Anchor();
    const int left = anchor.mainWindow.left + anchor.mainPanelLeft + anchor.mainPanelWidth - 340;
    if (CurrentPage == pgClean) {
        SetBounds(left, anchor.mainWindow.top + 180, Width(), Height());
        labInfo->SetText(UiText(233));
    } else if (CurrentPage == pgScan) {
        SetBounds(left, anchor.mainWindow.top + 120, Width(), Height());
        labInfo->SetText(UiText(234));
    }
    FitToTexts();
    Show();
}

void TfrmGuide::FitToTexts()
{
    // Each label first takes the height its text needs at its width.
    labInfo->AdjustSize();
    labShowNextTime->AdjustSize();
    labInfo->SetBounds(labInfo->Left(), kTipTop, labInfo->Width(), std::max(kTipHeight, labInfo->Height()));
    const int checkTop = labInfo->Top() + labInfo->Height() + kCheckLineGap;
    cbShowNextTime->SetTop(checkTop);
    labShowNextTime->SetBounds(labShowNextTime->Left(), checkTop, labShowNextTime->Width(),
                               std::max(kCheckLabelHeight, labShowNextTime->Height()));
    const int height = std::max(kBalloonHeight, labShowNextTime->Top() + labShowNextTime->Height() + kBareStrip);
    imgInfoBack->SetBounds(0, 0, imgInfoBack->Width(), height);
    AutoSizeToControls();
}

void TfrmGuide::FormDeactivate() { Hide(); }

HWND TfrmGuide::PointedWindow() const
{
    const HWND owner = ::GetWindow(Handle(), GW_OWNER);
    return owner ? owner : ApplicationWindow();
}

namespace {

// What a key pressed on the active balloon is to it.
enum class BalloonKey {
    Escape,  // hides the balloon
    Space,   // the balloon's own: its focused check box toggles on it
    Alt,     // Alt alone or with a letter: the page's Alt+letters
    Other,   // only hides the balloon
};

BalloonKey ClassOf(const MSG& key)
{
    // The context code: Alt was held when the key was pressed (F10 arrives as
    // a system key too, without it).
    const bool altHeld = (key.lParam & (1 << 29)) != 0;
    switch (key.message) {
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR:
        return altHeld || key.wParam == VK_MENU ? BalloonKey::Alt : BalloonKey::Other;
    case WM_KEYDOWN:
        if (key.wParam == VK_ESCAPE) return BalloonKey::Escape;
        return key.wParam == VK_SPACE ? BalloonKey::Space : BalloonKey::Other;
    case WM_CHAR:
        if (key.wParam == 0x1B) return BalloonKey::Escape;
        return key.wParam == L' ' ? BalloonKey::Space : BalloonKey::Other;
    default:
        return BalloonKey::Other;
    }
}

} // namespace

void TfrmGuide::FormKeyMessage(MSG& key, bool& handled)
{
    // The balloon is shown active with the keyboard on its check box, while
    // the user's eyes are on the page below: only Space, which anyone presses
    // on a focused check box, is the balloon's. Any other key hides it, and
    // only Alt goes on to the main window, so the page's Alt+letters work at
    // once; a key that reached the page's focused list would change a row's
    // mark the user never meant to touch.
    const BalloonKey kind = ClassOf(key);
    if (kind == BalloonKey::Space) {
        // Its key-down, character and key-up all go to the check box, which
        // toggles on the key-up as any check box does.
        if (::GetFocus() != cbShowNextTime->Handle()) cbShowNextTime->SetFocus();
        key.hwnd = cbShowNextTime->Handle();
        return;
    }
    Hide();
    const HWND main = PointedWindow();
    if (main && ::IsWindowVisible(main) && ::IsWindowEnabled(main)) ::SetActiveWindow(main);
    if (kind != BalloonKey::Alt || !main || ::GetActiveWindow() != main) {
        handled = true;
        return;
    }
    const HWND focus = ::GetFocus();
    key.hwnd = focus && ::IsChild(main, focus) ? focus : main;
}

void TfrmGuide::labShowNextTimeClick()
{
    cbShowNextTime->SetChecked(!cbShowNextTime->Checked());
    ShowBalloonTips = cbShowNextTime->Checked();
}

void TfrmGuide::cbShowNextTimeClick() { ShowBalloonTips = cbShowNextTime->Checked(); }

} // namespace kv
