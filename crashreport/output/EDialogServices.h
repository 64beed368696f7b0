#pragma once
// What every crash dialog uses: the entry point that shows the dialog of a
// report's round, the dialogs' fonts, the auto-close and keep-in-front
// timers, the caption of the reporter's own look, the work area dialogs are
// placed in, and text measures for their layouts.
#include <windows.h>

#include <string>
#include <string_view>

#include "crashreport/core/ETypes.h"
#include "platform/Handles.h"

namespace kv::crashreport {

class TOspreyModuleOptions;

// Shows the dialog DialogState().PendingDialog names; beeps first on the
// first round (the handling procedure calls it again while a dialog leaves
// a dialog type pending).
void ShowExceptionDialog(bool beep);

// The exception's message as every dialog shows it: the message of the
// filter that took the report, else the last reported one.
std::string DialogExceptionMessage();
// The reports made in this run, those shown without a dialog too (the
// handling procedure counts them): the dialogs offer to end the program only
// after a number of them.
int ReportsMadeInThisRun() noexcept;

// The common controls of the dialogs' pages, lists and progress bar.
void PrepareDialogControls();

// The beep of the first round; a test puts a recorder here. Returns the previous one.
using DialogBeepProcedure = BOOL(WINAPI*)(UINT type);
DialogBeepProcedure SetDialogBeep(DialogBeepProcedure beep) noexcept;

// The options the dialogs follow: the options in force (the report's), else
// the defaults. The detailed dialog writes the user's check-box choices back.
TOspreyModuleOptions& ActiveDialogOptions();
const TOspreyModuleOptions& DialogOptions();
bool DialogOption(TExceptionDialogOption option);

// ---- Fonts (one set per dialog, from its creation to its destruction)
struct TDialogFaces {
    int Size;               // points
    const char* DialogFace; // the caption font's face
    const char* FixedFace;  // the fixed font's face (also the rich-text pages')
    const char* ListFace;
};
// By the user's default character set: Verdana, Lucida Console and Tahoma
// at 8 points for ANSI_CHARSET, else MS Sans Serif and Courier New at 10.
TDialogFaces DialogFaces();

struct TDialogFonts {
    GdiObject Caption, Normal, UnderlinedBold, Underlined, Bold, Fixed, List;
};
void CreateDialogFonts(HWND window, TDialogFonts& fonts);
void ReleaseDialogFonts(TDialogFonts& fonts) noexcept;

// ---- Timers of a dialog window
constexpr UINT_PTR ShowCheckTimer = 1;   // a dialog that never painted ends itself
constexpr UINT_PTR AutoCloseTimer = 2;   // a second's tick of the auto-close count
constexpr UINT_PTR KeepInFrontTimer = 3; // every 10 ms

void StartAutoClose(HWND window);
void StopAutoClose(HWND window);
void RestartAutoCloseCount() noexcept;
// A tick of timer 2: the dialog gets WM_CLOSE once the count is reached.
void AutoCloseTick(HWND window);
void StartKeepInFront(HWND window);
void StopKeepInFront(HWND window);
// A tick of timer 3: an older window of this process in front of the dialog
// goes behind it again.
void KeepInFrontTick(HWND window);

// Timers 2 and 3 of a crash dialog: false for any other timer.
bool ServeCrashDialogTimer(HWND window, WPARAM timer);

// A link drawn on a dialog: its text in an underlined font and a colour of
// its own, the hand cursor while the mouse is over it.
class TDialogLink {
public:
    RECT Area{};
    bool Shown = false;

    void Paint(HDC dc, const std::string& text, HGDIOBJ font, COLORREF colour, HGDIOBJ background, UINT format) const;
    // WM_MOUSEMOVE: whether the mouse is over the link.
    void Track(LPARAM position) noexcept;
    // WM_LBUTTONUP: a click on the link.
    bool Contains(LPARAM position) const noexcept;
    // WM_SETCURSOR: true when it set the hand.
    bool SetHandCursor(LPARAM hitTest) const;

private:
    bool hover_ = false;
};

// ---- The caption of the reporter's own look
// Caption style and top-most mode of a crash dialog.
void PrepareCrashWindow(HWND window, bool forceSmallCaption);
// The painted caption for WM_NCPAINT and WM_NCACTIVATE in the reporter's own
// look; true when it painted (the default painting must then not run).
// `frameRects`: further rectangles (window coordinates) framed with the
// caption, such as the tab control's outline; `compact`: the band frame one
// pixel shorter.
struct TCaptionPaint {
    const RECT* Frames = nullptr;
    int FrameCount = 0;
    bool Compact = false;
};
bool PaintCrashCaption(UINT message, WPARAM wParam, const std::string& caption, HWND window, HFONT captionFont,
                       const TCaptionPaint& extra = {});

// ---- Work area
void WindowMonitorWorkArea(HWND window, RECT& area);
void ForegroundMonitorWorkArea(RECT& area);
void CenterInWorkArea(HWND window, const RECT& area);
void CenterOnForegroundMonitor(HWND window, int width, int height);

// ---- Text
int MeasureText(HWND window, HGDIOBJ font, std::string_view text);
// The height of the text word-wrapped to `width` pixels.
int MeasureWrappedText(HWND window, HGDIOBJ font, std::string_view text, int width);
std::string DialogItemText(HWND window, int id);
// The width of a text in the dialogs' fixed font on the screen.
int FixedTextWidth(std::string_view text);

} // namespace kv::crashreport
