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

void TfrmGuide::FormKeyMessage(MSG& key, bool& handled)
{
    // The balloon is shown active, but the keyboard is the page's: a key
    // hides it and goes on to the main window, so the page's Alt+letters
    // work at once. Esc only hides it.
    Hide();
    const HWND main = PointedWindow();
    if (main && ::IsWindowVisible(main) && ::IsWindowEnabled(main)) ::SetActiveWindow(main);
    const bool escape = key.wParam == VK_ESCAPE && (key.message == WM_KEYDOWN || key.message == WM_CHAR);
    if (escape || !main || ::GetActiveWindow() != main) {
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
