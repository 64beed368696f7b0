/*
 * Services the crash dialogs share. ShowExceptionDialog picks the pending dialog kind and falls
 * back to a message box when nothing was painted, then runs the terminate-action notifications.
 * Fonts and text measurement, the auto-close and keep-in-front timers (dispatched through
 * ServeCrashDialogTimer), the custom-painted caption, link areas and monitor work areas are also
 * here. State outlives single calls in g_beep, g_autoCloseSeconds and g_captionActive, and in
 * DialogState's PendingDialog, CurrentDialog, CaptionMetric and TopMostMode. PrepareCrashWindow
 * sets the CaptionMetric that PaintCrashCaption sizes its band by.
 */
#include "crashreport/output/EDialogServices.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/core/ExceptionLog.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EExceptionDialog.h"
#include "crashreport/output/EExceptionHandling.h"
#include "crashreport/output/EListView.h"
#include "crashreport/output/EReportRules.h"
#include "crashreport/output/EReportState.h"
#include "crashreport/output/ESimpleDialog.h"
#include "platform/StringList.h"

namespace kv::crashreport {
namespace {

constexpr UINT CrashMessageBoxStyle = MB_ICONHAND | MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION;

// Replaceable through SetDialogBeep; called with MB_ICONHAND before a dialog is shown.
std::atomic<DialogBeepProcedure> g_beep{&::MessageBeep};
// The auto-close count: one crash dialog counts at a time, and its pages
// restart it too.
std::atomic<int> g_autoCloseSeconds{0};
// The painted caption's active state (one crash dialog at a time).
std::atomic<bool> g_captionActive{true};

// The terminate request as the action event's handlers see it (they may clear it).
bool g_terminateData = false;

// Both run through RunOnExceptionThread, so they take no arguments and share the flag by address.
// The module's notification runs before the handlers, and either may clear the flag, which then
// becomes the terminate request.
void FireTerminateActionModule()
{
    CallModuleExceptionActionNotify(CurrentExceptionRecord(), 8, &g_terminateData);
}
void FireTerminateActionHandlers()
{
    CallExceptionActionNotifyHandlers(CurrentExceptionRecord(), 8, &g_terminateData);
}

// Shows the last or custom exception message under the dialog caption's text.
void ShowExceptionMessageBox()
{
    ::MessageBoxA(nullptr, DialogExceptionMessage().c_str(), CurrentText(mtDialog_Caption).c_str(),
                  CrashMessageBoxStyle);
}

// Each channel scaled to 96% and rounded, e.g. 130 becomes 125 (124.8), capped at 255.
COLORREF ScaledColour(COLORREF colour)
{
    auto scale = [](int channel) { return std::min(255, static_cast<int>(std::lround(channel * 0.96))); };
    return RGB(scale(GetRValue(colour)), scale(GetGValue(colour)), scale(GetBValue(colour)));
}

void FillSolid(HDC dc, const RECT& area, COLORREF colour)
{
    const GdiObject brush(::CreateSolidBrush(colour));
    ::FillRect(dc, &area, static_cast<HBRUSH>(brush.Get()));
}

void FrameSolid(HDC dc, const RECT& area, COLORREF colour)
{
    const GdiObject brush(::CreateSolidBrush(colour));
    ::FrameRect(dc, &area, static_cast<HBRUSH>(brush.Get()));
}

using MonitorFromWindowProc = HMONITOR(WINAPI*)(HWND, DWORD);
using GetMonitorInfoProc = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);

// Word pieces of a line: each ends after a separator, which it keeps.
std::vector<std::string> SplitWords(const std::string& line)
{
    // E.g. "Access violation (x)" gives "Access ", "violation ", "(", "x)". An empty line gives no
    // pieces, and text after the last separator forms the final piece.
    static constexpr std::string_view separators = " !%()-?[]{}\xA7\xB0";
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        word += c;
        if (separators.find(c) != std::string_view::npos) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The fixed and list fonts: the faces' size at the screen's resolution.
HFONT CreateFixedFont(HDC screen, const char* face)
{
    // A negative height asks GDI for that character height in pixels, e.g. 8 points at 96 dpi
    // gives -MulDiv(8, 96, 72) = -11.
    const int height = -::MulDiv(DialogFaces().Size, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    return ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DRAFT_QUALITY, FIXED_PITCH | FF_MODERN, face);
}

} // namespace

std::string DialogExceptionMessage() { return GetCustomOrLastExceptionMessage(); }

int ReportsMadeInThisRun() noexcept { return ReportCount(); }

// Registers the tab, list-view and progress-bar classes the dialogs' controls need before any
// dialog is created.
void PrepareDialogControls()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
}

// Returns the previous procedure, so a caller can restore it.
DialogBeepProcedure SetDialogBeep(DialogBeepProcedure beep) noexcept { return g_beep.exchange(beep); }

TOspreyModuleOptions& ActiveDialogOptions() { return OptionsInForceOrDefaults(); }

const TOspreyModuleOptions& DialogOptions() { return ActiveDialogOptions(); }

bool DialogOption(TExceptionDialogOption option) { return DialogOptions().ExceptionDialogOptions().Contains(option); }

// DialogFailed is reset at the start and set only when nothing was painted. RICHED20.DLL is loaded
// before the dialog is created. The foreground window is taken before any dialog appears and is
// restored at the end.
void ShowExceptionDialog(bool beep)
{
    TDialogState& state = DialogState();
    state.DialogFailed = false;
    // The rich-text pages' control class lives in RICHED20.DLL.
    const ModuleHandle richEdit(::LoadLibraryA("RICHED20.DLL"));
    PrepareDialogControls();
    const HWND foreground = ::GetForegroundWindow();
    state.CurrentDialog = nullptr;
    // No beep for the message-box kind.
    if (beep && state.PendingDialog != edtMessageBox) g_beep.load()(MB_ICONHAND);

    // Painting is recorded as not done, so a dialog that never paints leaves it false. That
    // triggers the message-box fallback (except on Windows 9x), then the warning and DialogFailed.
    // The message box and unknown kinds mark themselves painted.
    SetDialogPainted(false);
    switch (state.PendingDialog) {
    case edtOspreyLog: {
        TExceptionDialog dialog;
        dialog.ShowModal("EL_DIALOG");
        break;
    }
    case edtMSClassic: {
        TSimpleDialog dialog;
        dialog.ShowModal("EL_MS_DIALOG");
        break;
    }
    case edtMessageBox:
        SetDialogPainted(true);
        ShowExceptionMessageBox();
        // The message-box kind is consumed: PendingDialog is set to edtNone after one showing.
        state.PendingDialog = edtNone;
        break;
    default:
        SetDialogPainted(true);
        break;
    }
    if (!DialogPainted() && !RunningOnWindows9x()) ShowExceptionMessageBox();

    // The last warning is cleared first. The flag starts true, the module and handlers may clear
    // it, and whatever remains is the terminate request.
    if (TerminateRequested()) {
        ClearLastWarning();
        g_terminateData = true;
        RunOnExceptionThread(FireTerminateActionModule);
        RunOnExceptionThread(FireTerminateActionHandlers);
        SetTerminateRequested(g_terminateData);
    }
    if (!DialogPainted()) {
        OutputWarning(eeNone, "Cannot show the DialogBox window.");
        state.PendingDialog = edtNone;
        state.DialogFailed = true;
    }
    if (foreground != nullptr) ::SetForegroundWindow(foreground);
}

TDialogFaces DialogFaces()
{
    // Only the ANSI charset gets 8-point Verdana, Lucida Console and Tahoma; every other charset
    // gets 10-point faces.
    if (GetDefaultAnsiCharset() == ANSI_CHARSET) return {8, "Verdana", "Lucida Console", "Tahoma"};
    return {10, "MS Sans Serif", "Courier New", "Courier New"};
}

void CreateDialogFonts(HWND window, TDialogFonts& fonts)
{
    const TDialogFaces faces = DialogFaces();
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // Older systems know the structure without its last field.
        metrics.cbSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
        ::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    }
    // Bold, with the height of the system caption font but the dialog face.
    fonts.Caption.Reset(::CreateFontA(metrics.lfCaptionFont.lfHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                      DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DRAFT_QUALITY,
                                      VARIABLE_PITCH | FF_SWISS, faces.DialogFace));
    // Variants built from the system message font. Underlined keeps the underline from the bold
    // variant with the weight reset to default. Bold restarts from the message font, so it is not
    // underlined.
    LOGFONTA message = metrics.lfMessageFont;
    fonts.Normal.Reset(::CreateFontIndirectA(&message));
    LOGFONTA variant = message;
    variant.lfUnderline = TRUE;
    variant.lfWeight = FW_BOLD;
    fonts.UnderlinedBold.Reset(::CreateFontIndirectA(&variant));
    variant.lfWeight = 0;
    fonts.Underlined.Reset(::CreateFontIndirectA(&variant));
    variant = message;
    variant.lfWeight = FW_BOLD;
    fonts.Bold.Reset(::CreateFontIndirectA(&variant));
    const WindowDC screen(nullptr);
    fonts.Fixed.Reset(CreateFixedFont(screen.Get(), faces.FixedFace));
    fonts.List.Reset(CreateFixedFont(screen.Get(), faces.ListFace));
    (void)window;
}

// Makes a new fixed font on each call and measures on the screen's DC; the result is the width in
// pixels.
int FixedTextWidth(std::string_view text)
{
    const WindowDC screen(nullptr);
    const GdiObject font(CreateFixedFont(screen.Get(), DialogFaces().FixedFace));
    const SelectedObject selected(screen.Get(), font.Get());
    SIZE size{};
    ::GetTextExtentPoint32A(screen.Get(), text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

void ReleaseDialogFonts(TDialogFonts& fonts) noexcept
{
    for (GdiObject* font : {&fonts.Caption, &fonts.Normal, &fonts.UnderlinedBold, &fonts.Underlined, &fonts.Bold,
                            &fonts.Fixed, &fonts.List})
        font->Reset();
}

// Nothing starts unless AutoCloseDialogSecs is positive; the count starts from 0 and ticks once a
// second.
void StartAutoClose(HWND window)
{
    if (DialogOptions().AutoCloseDialogSecs() <= 0) return;
    g_autoCloseSeconds = 0;
    ::SetTimer(window, AutoCloseTimer, 1000, nullptr);
}

void StopAutoClose(HWND window)
{
    // Killed only under the same condition that started it.
    if (DialogOptions().AutoCloseDialogSecs() > 0) ::KillTimer(window, AutoCloseTimer);
}

void RestartAutoCloseCount() noexcept { g_autoCloseSeconds = 0; }

// E.g. with a limit of 30, the 30th tick sends WM_CLOSE; RestartAutoCloseCount sets the count back
// to 0 and delays it.
void AutoCloseTick(HWND window)
{
    const int limit = DialogOptions().AutoCloseDialogSecs();
    if (limit > 0 && ++g_autoCloseSeconds >= limit) ::SendMessageA(window, WM_CLOSE, 0, 0);
}

// The snapshot comes first, so IsNewTopLevelWindow can tell windows opened after the dialog. The
// tick runs every 10 ms.
void StartKeepInFront(HWND window)
{
    SnapshotOwnWindows();
    DialogState().CurrentDialog = window;
    ::SetTimer(window, KeepInFrontTimer, 10, nullptr);
}

void StopKeepInFront(HWND window)
{
    ::KillTimer(window, KeepInFrontTimer);
    DialogState().CurrentDialog = nullptr;
}

void KeepInFrontTick(HWND window)
{
    const TDialogState& state = DialogState();
    // Topmost mode needs no pulling forward, and a null CurrentDialog means StopKeepInFront has
    // run.
    if (state.TopMostMode || state.CurrentDialog == nullptr) return;
    const HWND foreground = ::GetForegroundWindow();
    if (foreground == nullptr || foreground == state.CurrentDialog) return;
    // Windows of other programs, and those this program opened after the
    // dialog, stay in front.
    if (IsOwnProcessWindow(foreground) && !IsNewTopLevelWindow(foreground)) ::SetForegroundWindow(state.CurrentDialog);
    (void)window;
}

// False for any other timer, so the caller can handle it.
bool ServeCrashDialogTimer(HWND window, WPARAM timer)
{
    if (timer == AutoCloseTimer) AutoCloseTick(window);
    else if (timer == KeepInFrontTimer) KeepInFrontTick(window);
    else return false;
    return true;
}

namespace {
// Each word is sign-extended through short, so points left of or above the origin stay negative,
// e.g. 0xFFF6 gives -10.
POINT PointOf(LPARAM position)
{
    return {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
}
} // namespace

// Hidden links draw nothing. The area is filled with the background brush and the text drawn
// transparently; DT_NOPREFIX shows '&' as is.
void TDialogLink::Paint(HDC dc, const std::string& text, HGDIOBJ font, COLORREF colour, HGDIOBJ background,
                        UINT format) const
{
    if (!Shown) return;
    ::FillRect(dc, &Area, static_cast<HBRUSH>(background));
    const SelectedObject selected(dc, font);
    ::SetTextColor(dc, colour);
    ::SetBkMode(dc, TRANSPARENT);
    RECT area = Area;
    ::DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area, format | DT_NOPREFIX);
}

// Track stores the hover state that SetHandCursor reads; Contains answers without storing.
void TDialogLink::Track(LPARAM position) noexcept
{
    const POINT point = PointOf(position);
    hover_ = Shown && ::PtInRect(&Area, point);
}

bool TDialogLink::Contains(LPARAM position) const noexcept
{
    const POINT point = PointOf(position);
    return Shown && ::PtInRect(&Area, point);
}

// The hand is set only while hovering over the client area; false lets the caller keep its own
// cursor.
bool TDialogLink::SetHandCursor(LPARAM hitTest) const
{
    if (!hover_ || LOWORD(hitTest) != HTCLIENT) return false;
    ::SetCursor(::LoadCursor(nullptr, IDC_HAND));
    return true;
}

void PrepareCrashWindow(HWND window, bool forceSmallCaption)
{
    TDialogState& state = DialogState();
    g_captionActive = true;
    // The small caption applies with the OspreyLog look (except for the MS classic dialog) or when
    // forced. Otherwise WS_EX_TOOLWINDOW is removed and the full caption height is used.
    if ((DialogOption(edoUseOspreyLogLookAndFeel) && state.PendingDialog != edtMSClassic) || forceSmallCaption) {
        state.CaptionMetric = SM_CYSMCAPTION;
    } else {
        const LONG_PTR extended = ::GetWindowLongPtrA(window, GWL_EXSTYLE);
        ::SetWindowLongPtrA(window, GWL_EXSTYLE, extended & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
        state.CaptionMetric = SM_CYCAPTION;
    }
    state.TopMostMode = DialogOption(edoShowInTopMostMode);
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    // The height changes by the chosen caption height less 18 pixels. The z-order is changed only
    // in topmost mode.
    const int height = bounds.bottom - bounds.top + ::GetSystemMetrics(state.CaptionMetric) - 18;
    ::SetWindowPos(window, state.TopMostMode ? HWND_TOPMOST : nullptr, 0, 0, bounds.right - bounds.left, height,
                   SWP_NOMOVE | SWP_FRAMECHANGED | SWP_NOACTIVATE | (state.TopMostMode ? 0 : SWP_NOZORDER));
}

bool PaintCrashCaption(UINT message, WPARAM wParam, const std::string& caption, HWND window, HFONT captionFont,
                       const TCaptionPaint& extra)
{
    // Only with the OspreyLog look. WM_NCACTIVATE records the active state from wParam and then
    // paints; WM_NCPAINT paints with the last recorded state; any other message returns false.
    if (!DialogOption(edoUseOspreyLogLookAndFeel)) return false;
    if (message == WM_NCACTIVATE) g_captionActive = wParam != 0;
    else if (message != WM_NCPAINT) return false;

    const bool active = g_captionActive;
    const COLORREF bandStart = active ? RGB(130, 155, 194) : RGB(151, 151, 151);
    const COLORREF frame = active ? RGB(64, 64, 64) : RGB(48, 48, 48);
    const COLORREF border = active ? RGB(128, 128, 128) : RGB(96, 96, 96);

    const WindowDC dc(window, WindowDC::WholeWindow{});
    if (!dc) return false;
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    // The client rectangle is mapped to screen coordinates and then offset by the window origin,
    // giving window-relative coordinates for the border fills.
    RECT client{};
    ::GetClientRect(window, &client);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    ::OffsetRect(&client, -bounds.left, -bounds.top);

    const int fx = ::GetSystemMetrics(SM_CXFRAME) - 1;
    const int fy = ::GetSystemMetrics(SM_CYFRAME) - 1;
    // The band's height is the caption metric PrepareCrashWindow chose.
    RECT band{fx, fy, width - fx, fy + ::GetSystemMetrics(DialogState().CaptionMetric)};

    // The border between the outline and the client area.
    FillSolid(dc.Get(), RECT{1, 1, width - 1, client.top}, border);
    FillSolid(dc.Get(), RECT{1, client.bottom, width - 1, height - 1}, border);
    FillSolid(dc.Get(), RECT{1, client.top, client.left, client.bottom}, border);
    FillSolid(dc.Get(), RECT{client.right, client.top, width - 1, client.bottom}, border);

    // Each step darkens the colour by 4% and shrinks the band by 2 pixels top and bottom; there
    // are height/5 steps, e.g. 3 for an 18-pixel band.
    RECT step = band;
    COLORREF colour = bandStart;
    for (int i = 0, steps = (band.bottom - band.top) / 5; i < steps; ++i) {
        colour = ScaledColour(colour);
        FillSolid(dc.Get(), step, colour);
        step.top += 2;
        step.bottom -= 2;
    }
    FrameSolid(dc.Get(), RECT{0, 0, width, height}, frame);
    RECT bandFrame = band;
    // Compact trims the band's frame by one pixel; the caller's extra frames are drawn in the same
    // colour.
    if (extra.Compact) --bandFrame.bottom;
    FrameSolid(dc.Get(), bandFrame, frame);
    for (int i = 0; i < extra.FrameCount; ++i) FrameSolid(dc.Get(), extra.Frames[i], frame);

    const SelectedObject font(dc.Get(), captionFont ? captionFont : ::GetStockObject(DEFAULT_GUI_FONT));
    const int savedMode = ::SetBkMode(dc.Get(), TRANSPARENT);
    // When active, the caption is drawn twice: a dark shadow at offset 5, one pixel lower, then
    // white at 4. When inactive, one light-grey pass. Each pass is a single line, centred
    // vertically, with an ellipsis when too long.
    auto draw = [&](int offset, COLORREF textColour) {
        RECT area{band.left + offset, band.top + (offset == 5 ? 1 : 0), band.right, band.bottom};
        ::SetTextColor(dc.Get(), textColour);
        ::DrawTextA(dc.Get(), caption.c_str(), static_cast<int>(caption.size()), &area,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    };
    if (active) {
        draw(5, RGB(34, 34, 34));
        draw(4, RGB(255, 255, 255));
    } else {
        draw(4, RGB(224, 224, 224));
    }
    ::SetBkMode(dc.Get(), savedMode);
    return true;
}

void WindowMonitorWorkArea(HWND window, RECT& area)
{
    // Both functions are looked up at run time. When either is missing or yields nothing, the
    // primary work area from SPI_GETWORKAREA is used.
    const HMODULE user = ::GetModuleHandleA("user32.dll");
    const auto monitorFromWindow =
        user ? reinterpret_cast<MonitorFromWindowProc>(::GetProcAddress(user, "MonitorFromWindow")) : nullptr;
    const auto getMonitorInfo =
        user ? reinterpret_cast<GetMonitorInfoProc>(::GetProcAddress(user, "GetMonitorInfoA")) : nullptr;
    if (monitorFromWindow && getMonitorInfo) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        const HMONITOR monitor = monitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
        if (monitor && getMonitorInfo(monitor, &info)) {
            area = info.rcWork;
            return;
        }
    }
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
}

void ForegroundMonitorWorkArea(RECT& area)
{
    HWND window = ::GetForegroundWindow();
    // Without a foreground window, the desktop's monitor is used.
    if (window == nullptr) window = ::GetDesktopWindow();
    WindowMonitorWorkArea(window, area);
}

// The size is kept. A window larger than the area gets a negative offset, e.g. an area from 0 to
// 1000 and a width of 1200 give a left edge of -100.
void CenterInWorkArea(HWND window, const RECT& area)
{
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    ::SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sets the size as well as the position, on the work area of the foreground window's monitor.
void CenterOnForegroundMonitor(HWND window, int width, int height)
{
    RECT area{};
    ForegroundMonitorWorkArea(area);
    ::SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The width in pixels of the text as a single line in that font.
int MeasureText(HWND window, HGDIOBJ font, std::string_view text)
{
    const WindowDC dc(window);
    const SelectedObject selected(dc.Get(), font);
    SIZE size{};
    ::GetTextExtentPoint32A(dc.Get(), text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// Estimates height by word wrap within width less 6. Each line starts a row at its first piece;
// when the running width reaches room, running/room rows are added and the count restarts with
// that piece's width. E.g. room 100 and pieces of 60 and 50 give two rows. Empty text or an empty
// line counts as one row.
int MeasureWrappedText(HWND window, HGDIOBJ font, std::string_view text, int width)
{
    const WindowDC dc(window);
    const SelectedObject selected(dc.Get(), font);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc.Get(), &metrics);
    const int lineHeight = metrics.tmHeight;
    const int room = width - 6;
    int height = 0;
    const AnsiStringList lines{std::string(text)};
    for (std::size_t i = 0; i < std::max<std::size_t>(lines.Count(), 1); ++i) {
        const std::string line = i < lines.Count() && !lines[i].empty() ? lines[i] : std::string(" ");
        int running = 0;
        for (const std::string& word : SplitWords(line)) {
            SIZE size{};
            ::GetTextExtentPoint32A(dc.Get(), word.data(), static_cast<int>(word.size()), &size);
            if (running == 0) height += lineHeight;
            else if (room <= 0) {
                // No room for even one word beside another: a line per word.
                height += lineHeight;
                continue;
            }
            running += size.cx;
            if (room > 0 && running >= room) {
                height += running / room * lineHeight;
                running = size.cx;
            }
        }
    }
    return height;
}

// Empty for a missing item or no text. The buffer has room for the terminator and is cut to the
// characters actually copied.
std::string DialogItemText(HWND window, int id)
{
    const HWND item = ::GetDlgItem(window, id);
    if (item == nullptr) return {};
    const int length = ::GetWindowTextLengthA(item);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = ::GetWindowTextA(item, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

} // namespace kv::crashreport
