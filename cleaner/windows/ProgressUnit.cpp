#include "cleaner/windows/ProgressUnit.h"

#include <algorithm>

#include "cleaner/engine/CheckedFolder.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/windows/UiText.h"
#include "platform/Format.h"

namespace kv {
namespace {

// The designed layout; the window's width grows from it to fit its texts, its
// height is a page of the log.
constexpr int kDesignedWidth = 400;
constexpr int kDesignedHeight = 262;
constexpr int kMargin = 22;            // left and right of the texts
constexpr int kLogTop = 72;
constexpr int kFooterHeight = 38;      // below the log: the rule and the Close label
constexpr int kProgressLabelRoom = 58; // right of the step's text: the header's mark
// The background's borders that keep their size as the window changes: the
// header (top) with the track's left end (left) and the track's right end
// under the header's mark (right), and the footer (bottom); a plain stretch
// of the track and the white rows of the log stretch. The mark so stays
// kProgressLabelRoom from the right edge, clear of the step's text.
constexpr RECT kBackBorder{320, kLogTop, 70, kFooterHeight};

forms::FormStyle ProgressStyle()
{
    forms::FormStyle style;
    style.className = L"TProgressForm";
    style.caption = L"Progress";
    style.clientWidth = kDesignedWidth;
    style.clientHeight = kDesignedHeight;
    style.border = forms::BorderStyle::ToolWindow;
    style.position = forms::FormPosition::MainFormCenter;
    style.color = RGB(255, 255, 255);
    return style;
}

} // namespace

TProgressCloseButton::TProgressCloseButton(forms::WinControl& parent, int id)
    : forms::ImageButton(parent, id, L"TProgressCloseButton")
{
}

void TProgressCloseButton::Paint(HDC dc)
{
    const std::wstring caption = Text();
    RECT area{0, 0, Width(), Height()};
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, Enabled() ? Font().color : ::GetSysColor(COLOR_GRAYTEXT));
    HGDIOBJ previous = ::SelectObject(dc, FontHandle());
    ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &area,
                DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, previous);
}

TProgressForm::TProgressForm(HWND owner) : forms::Form(ProgressStyle(), owner)
{
    using namespace forms;
    Build({
        {Make<Image>, L"BackImage", idBackImage, 0, 0, 0, 400, 262, nullptr, L"PROGRESSBACK"},
        {Make<Label>, L"ProgressLabel", idProgressLabel, 0, 22, 10, 320, 18, nullptr, nullptr,
         lfTransparent | lfWhiteText | lfBold},
        {Make<Image>, L"ProgressBar", idProgressBar, 0, 23, 37, 0, 14, nullptr, L"PROGRESSBAR"},
        {Make<Label>, L"StatusLabel", idStatusLabel, 0, 22, 72, 356, 152, nullptr, nullptr, lfTransparent},
        {Make<TProgressCloseButton>, L"HideProgressPanelButton", idHideProgressPanelButton, 0, 300, 236, 80, 18, L"Close",
         nullptr, lfHandCursor},
    });
    BackImage = &Get<Image>(idBackImage);
    ProgressLabel = &Get<Label>(idProgressLabel);
    ProgressBar = &Get<Image>(idProgressBar);
    StatusLabel = &Get<Label>(idStatusLabel);
    HideProgressPanelButton = &Get<TProgressCloseButton>(idHideProgressPanelButton);
    StatusLabel->SetFontColor(RGB(32, 40, 56));
    HideProgressPanelButton->SetFontColor(RGB(34, 70, 140));
    BackImage->SliceBorder = kBackBorder;

    OnActivate = [this] { FormActivate(); };
    OnDeactivate = [this] {
        if (!working_)
            HideProgressPanelButtonClick();
        else
            BringAboveOwnerSoon();
    };
    OnDestroy = [this] { FormDestroy(); };
    HideProgressPanelButton->OnClick = [this] { HideProgressPanelButtonClick(); };
    StatusLabel->OnMouseDown = [this](MouseButton button, UINT, int, int) { StatusLabelMouseDown(button); };
    OnMouseWheel = [this](int delta, bool& handled) {
        if (delta < 0)
            FormMouseWheelDown();
        else
            FormMouseWheelUp();
        handled = true;
    };
    KeyPreview = true;
    OnKeyDown = [this](WPARAM key, bool& handled) { FormKeyDown(key, handled); };
    FormCreate();
}

void TProgressForm::FormCreate()
{
    Hide();
    ProgressLines.Clear();
}

void TProgressForm::FormActivate()
{
    SetCaption(UiText(59));
    HideProgressPanelButton->SetText(UiText(73));
    FitToTexts();
}

void TProgressForm::FitToTexts()
{
    const int lineHeight = StatusLabel->MeasureText(L"Ag").cy;
    int widest = 0;
    const StringList log(StatusLabel->Text());
    for (const std::wstring& line : log)
        widest = std::max<int>(widest, StatusLabel->MeasureText(line).cx);
    const int logWidth = std::max(kDesignedWidth - 2 * kMargin, widest + 2);
    const int logHeight = kLinesPerPage * lineHeight;
    const int stepWidth = ProgressLabel->MeasureText(ProgressLabel->Text()).cx + 2;
    const int closeWidth = std::max<int>(80, HideProgressPanelButton->MeasureText(HideProgressPanelButton->Text()).cx + 2);
    const int width = std::max({kDesignedWidth, logWidth + 2 * kMargin, kMargin + stepWidth + kProgressLabelRoom,
                                closeWidth + 2 * kMargin, CaptionClientWidth()});
    const int height = kLogTop + logHeight + kFooterHeight;

    StatusLabel->SetBounds(kMargin, kLogTop, logWidth, logHeight);
    ProgressLabel->SetWidth(width - kMargin - kProgressLabelRoom);
    HideProgressPanelButton->SetBounds(width - 20 - closeWidth, height - 26, closeWidth, 18);
    BackImage->SetBounds(0, 0, width, height);
    // The track widens with the window; the bar keeps its share of it.
    barRoom_ = kBarWidth + (width - kDesignedWidth);
    ShowBar();

    RECT client{};
    ::GetClientRect(Handle(), &client);
    if (client.right == width && client.bottom == height) return;
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(Handle(), GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(Handle(), GWL_EXSTYLE)));
    // It grows around its centre, and stays on the screen.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    int left = Left() - (frameWidth - Width()) / 2, top = Top() - (frameHeight - Height()) / 2;
    left = std::max<int>(work.left, std::min<int>(left, work.right - frameWidth));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - frameHeight));
    SetBounds(left, top, frameWidth, frameHeight);
}

void TProgressForm::FormDestroy() { ProgressLines.Clear(); }

LRESULT TProgressForm::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kBringAboveOwnerMessage) {
        BringAboveOwner();
        return 0;
    }
    return forms::Form::WindowProc(message, wParam, lParam);
}

void TProgressForm::BringAboveOwnerSoon()
{
    if (working_) ::PostMessageW(Handle(), kBringAboveOwnerMessage, 0, 0);
}

void TProgressForm::KeepOwnerBelow(WINDOWPOS& position) const
{
    if (!working_ || (position.flags & SWP_NOZORDER) || position.hwndInsertAfter != HWND_TOP) return;
    if (position.hwnd == Handle() || !::IsWindowVisible(Handle())) return;
    position.hwndInsertAfter = Handle();
}

void TProgressForm::KeepAboveOwner()
{
    const HWND window = Handle();
    const HWND owner = ::GetWindow(window, GW_OWNER);
    if (!working_ || !owner || !::IsWindowVisible(window)) return;
    for (HWND below = ::GetWindow(window, GW_HWNDNEXT); below; below = ::GetWindow(below, GW_HWNDNEXT))
        if (below == owner) return; // above it already
    // Right above the owner: what the owner has above itself (a question
    // it asks) stays above.
    const HWND above = ::GetWindow(owner, GW_HWNDPREV);
    ::SetWindowPos(window, above ? above : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TProgressForm::BringAboveOwner()
{
    const HWND window = Handle();
    const HWND owner = ::GetWindow(window, GW_OWNER);
    if (!working_ || !owner || !::IsWindowVisible(window)) return;
    const HWND front = ::GetForegroundWindow();
    if (!RunningOnWine() || (front != owner && front != window) || MenuOpen()) {
        KeepAboveOwner();
        return;
    }
    // Only a move that puts the window first in the z-order restacks it on
    // the screen, and it is first there already: through the topmost band
    // and back. Wine keeps an owned window in that band whatever it is told,
    // so the way back is made without the owner.
    constexpr UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, flags);
    ::SetWindowLongPtrW(window, GWLP_HWNDPARENT, 0);
    ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
    ::SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
}

bool TProgressForm::MenuOpen()
{
    GUITHREADINFO thread{};
    thread.cbSize = sizeof(thread);
    return ::GetGUIThreadInfo(::GetCurrentThreadId(), &thread) &&
           (thread.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) != 0;
}

void TProgressForm::FormKeyDown(WPARAM key, bool& handled)
{
    if (key != VK_RETURN && key != VK_ESCAPE) return;
    // While the work runs, a key meant for the main window (Enter on a row,
    // Escape) must not take the window that shows it away.
    handled = true;
    if (!working_) HideProgressPanelButtonClick();
}

void TProgressForm::HideProgressPanelButtonClick() { Close(); }

void TProgressForm::ClearLog()
{
    stepText_.clear();
    ProgressLabel->SetText(std::wstring());
    StatusLabel->SetText(std::wstring());
    SetBarShare(0, 1);
    // The last run's log is not paged through while this one fills the window.
    ProgressLines.Clear();
    ProgressPage = 1;
}

void TProgressForm::ShowProgressText(const std::wstring& text)
{
    stepText_ = text;
    ProgressLabel->SetText(text);
    FitToTexts();
    BringAboveOwner();
}

void TProgressForm::ShowStepProgress(int step, int stepTotal, std::int64_t done, std::int64_t total)
{
    if (stepTotal >= 1 && step >= 1 && step <= stepTotal) {
        // The steps before this one, and this one's share so far (in
        // entries, when their number is known).
        const std::int64_t parts = total > 0 ? total : 1;
        SetBarShare((step - 1) * parts + (total > 0 ? std::min(done, total) : 0), parts * stepTotal);
    }
    const std::wstring count =
        total > 0 ? FormatThousands(done) + L" / " + FormatThousands(total) : FormatThousands(done);
    const std::wstring text = stepText_.empty() ? count : stepText_ + L"   " + count;
    ProgressLabel->SetText(text);
    // The window is fitted again only when the count outgrows the label.
    if (ProgressLabel->MeasureText(text).cx + 2 > ProgressLabel->Width()) FitToTexts();
    BringAboveOwner();
}

void TProgressForm::AddProgressLine(int step, int stepTotal, const std::wstring& text)
{
    if (stepTotal < 1)
        SetBarShare(1, 1);
    else
        SetBarShare(step, stepTotal);
    // The text is a language text: it is an argument, never the pattern.
    StatusLabel->SetText(StatusLabel->Text() + Format(L"%s.  %s%s", {Format(L"%.2d", {step}), text, L"\r\n"}));
    FitToTexts();
    BringAboveOwner();
}

void TProgressForm::SetBarShare(std::int64_t reached, std::int64_t of)
{
    barReached_ = reached;
    barOf_ = of > 0 ? of : 1;
    ShowBar();
}

void TProgressForm::ShowBar()
{
    ProgressBar->SetWidth(static_cast<int>(barReached_ * barRoom_ / barOf_));
}

void TProgressForm::AddLogLine(const std::wstring& text)
{
    StatusLabel->SetText(StatusLabel->Text() + text + L"\r\n");
    FitToTexts();
}

void TProgressForm::FinishLog()
{
    ProgressPage = 1;
    ProgressLines.SetText(StatusLabel->Text());
}

void TProgressForm::ShowLines(std::size_t first)
{
    std::wstring text;
    const std::size_t last = std::min(first + kLinesPerPage, ProgressLines.Count());
    for (std::size_t i = first; i < last; ++i) text += ProgressLines[i] + L"\r\n";
    StatusLabel->SetText(text);
}

void TProgressForm::StatusLabelMouseDown(forms::MouseButton button)
{
    const std::size_t lines = ProgressLines.Count();
    ProgressPageCount = static_cast<std::uint8_t>(lines / kLinesPerPage + (lines % kLinesPerPage ? 1 : 0));
    if (button == forms::MouseButton::Left) {
        if (ProgressPage < ProgressPageCount && ProgressPage * kLinesPerPage < 248) {
            ShowLines(static_cast<std::size_t>(ProgressPage) * kLinesPerPage);
            ++ProgressPage;
        }
    } else if (button == forms::MouseButton::Right) {
        if (ProgressPage > 1) {
            --ProgressPage;
            StatusLabel->SetText(std::wstring());
            if ((ProgressPage - 1) * kLinesPerPage < 248) ShowLines(static_cast<std::size_t>(ProgressPage - 1) * kLinesPerPage);
        }
    }
}

void TProgressForm::FormMouseWheelDown() { StatusLabelMouseDown(forms::MouseButton::Left); }

void TProgressForm::FormMouseWheelUp() { StatusLabelMouseDown(forms::MouseButton::Right); }

} // namespace kv
