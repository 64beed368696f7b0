#pragma once
// TProgressForm: Clean Now's progress window. It shows the current step, a
// bar 0 to 353 pixels wide and the numbered log of finished steps, which the
// user can page through ten lines at a time afterwards.
#include <cstdint>
#include <string>

#include "platform/StringList.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"

namespace kv {

// The progress window's Close: it looks like a link, but it is a control of
// its own, so that Tab reaches it and Enter or Space presses it, and it shows
// the focus when the keyboard brings it there.
class TProgressCloseButton : public forms::ImageButton {
public:
    TProgressCloseButton(forms::WinControl& parent, int id);
    void Paint(HDC dc) override;

protected:
    void TextChanged() override { Invalidate(); }
};

class TProgressForm : public forms::Form {
public:
    // The bar's full width at the window's designed width; a wider window
    // widens its track, and the bar with it.
    static constexpr int kBarWidth = 353;
    static constexpr int kLinesPerPage = 10;

    enum ControlId : int {
        idBackImage = 1,
        idProgressLabel,
        idProgressBar,
        idStatusLabel,
        idHideProgressPanelButton,
    };

    // `owner`: the main window, which the progress window then never falls behind.
    explicit TProgressForm(HWND owner = nullptr);
    ~TProgressForm() override { RunOnDestroy(); }

    forms::Image* BackImage;
    forms::Label* ProgressLabel;
    forms::Image* ProgressBar;
    forms::Label* StatusLabel;
    TProgressCloseButton* HideProgressPanelButton;

    StringList ProgressLines;
    std::uint8_t ProgressPage = 1;
    std::uint8_t ProgressPageCount = 0;

    // Clean Now's side: a fresh window (no step text, an empty bar and log),
    // the current step's text, how far the step in hand has got, one finished
    // step, and the log kept for paging.
    void ClearLog();
    void ShowProgressText(const std::wstring& text);
    // Step `step` of `stepTotal` runs and has worked on `done` entries of
    // `total` (0: not known): the bar moves on within the step, and the count
    // follows the step's text.
    void ShowStepProgress(int step, int stepTotal, std::int64_t done, std::int64_t total);
    void AddProgressLine(int step, int stepTotal, const std::wstring& text);
    // A line without a step number (an entry the step left alone).
    void AddLogLine(const std::wstring& text);
    void FinishLog();
    // While Clean Now works the window stays up when another window takes
    // the focus (the user may reach for Stop); only Close hides it then.
    // Enter and Escape close the window only once the work is done.
    void SetWorking(bool working) noexcept { working_ = working; }
    bool Working() const noexcept { return working_; }
    // While Clean Now works, the window on show is kept above its owner, on
    // the screen too. Under Wine's X11 driver without a window manager a
    // window comes to the front of the screen whenever the focus moves into
    // it (a click on Stop Step, or focus events of the X server that Wine
    // takes late, at a step's start) without moving in the z-order the
    // program reads: that order said "above" while the main window covered
    // this one until the run's end. So under Wine, with the owner (or this
    // window) in front, the window goes to the front; with another program,
    // a question of the owner's or a menu in front, only KeepAboveOwner,
    // which puts nothing over them, as always under Windows (whose screen
    // keeps an owned window above its owner). Asked at each step's start
    // and end, at each progress count, and once the focus or the activation
    // has moved (BringAboveOwnerSoon).
    void BringAboveOwner();
    // BringAboveOwner once the message in hand is done (an activation, a
    // control of the owner taking the focus, a restacking of the owner),
    // while Clean Now works.
    void BringAboveOwnerSoon();
    // The owner's WM_WINDOWPOSCHANGING: while Clean Now works and this
    // window is on show, an owner brought to the top goes right below it
    // instead, so that it is never seen over it even for a moment.
    void KeepOwnerBelow(WINDOWPOS& position) const;

    void FormCreate();
    void FormActivate();
    void FormDestroy();
    void HideProgressPanelButtonClick();
    void StatusLabelMouseDown(forms::MouseButton button);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void FormKeyDown(WPARAM key, bool& handled);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Posted by BringAboveOwnerSoon: the window activated instead, the
    // control focused or the owner restacked is in its place only once that
    // message is done.
    static constexpr UINT kBringAboveOwnerMessage = WM_APP + 1;

    // Right above the owner, when the z-order the program reads has the
    // window behind it.
    void KeepAboveOwner();
    // A menu of this thread is open (the gear's, a list's): on the screen the
    // way through the topmost band would leave the window over it.
    static bool MenuOpen();
    void ShowLines(std::size_t first);
    // The window is sized so that a page of ten lines, the widest line of the
    // log and the current step's text are shown whole, in whatever language
    // (never narrower than designed).
    void FitToTexts();
    // The bar shows `reached` of `of` of the track, however wide the window is.
    void SetBarShare(std::int64_t reached, std::int64_t of);
    void ShowBar();

    bool working_ = false;
    int barRoom_ = kBarWidth; // the track's inner width: kBarWidth at the designed width
    std::int64_t barReached_ = 0;
    std::int64_t barOf_ = 1;
    std::wstring stepText_; // the step's text, without its count
};

} // namespace kv
