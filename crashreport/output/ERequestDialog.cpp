#include "crashreport/output/ERequestDialog.h"

#include <commctrl.h>

#include <memory>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EListView.h"
#include "crashreport/output/EReportState.h"
#include "crashreport/output/EWebTools.h"

namespace kv::crashreport {
namespace {

constexpr UINT SendProgressEndMessage = WM_USER + 1234;
// Posted to itself by the send-progress window: its messages are being served.
constexpr UINT SendProgressLoopRunning = WM_APP + 1;

// The work area the handling procedure took for the report, or the
// foreground window's when none was taken.
RECT ReportWorkArea()
{
    RECT area = DialogState().WorkArea;
    if (area.right <= area.left || area.bottom <= area.top) ForegroundMonitorWorkArea(area);
    return area;
}

} // namespace

void ShowReproduceRequestDialog()
{
    const TOspreyModuleOptions& options = DialogOptions();
    const TDialogState& state = DialogState();
    if (!options.LogOptions().Contains(loAppendReproduceText) || !IsGUIApplication() ||
        CurrentReport().DuplicateReport || !(state.SendConfirmed || options.SaveLogFile()) || state.DialogFailed)
        return;
    SetDialogPainted(false);
    PrepareDialogControls();
    TRequestDialog dialog;
    dialog.ShowModal("EL_REQUEST");
    SetDialogPainted(false);
}

void ShowSendProgressDialog(bool centred)
{
    SetDialogPainted(false);
    PrepareDialogControls();
    if (ReportInline()) {
        // Served by the sender's own pumping; the window frees its object
        // when it is destroyed.
        auto dialog = std::make_unique<TSendProgressDialog>(centred);
        if (dialog->CreateModeless("EL_SERVER", nullptr) != nullptr) dialog.release();
    } else {
        TSendProgressDialog dialog(centred);
        dialog.ShowModal("EL_SERVER");
    }
    SetDialogPainted(false);
}

// ---- The steps-to-reproduce request

std::span<const TRequestDialog::MessageEntry> TRequestDialog::MessageMap()
{
    static const MessageEntry map[] = {
        {WM_INITDIALOG, &TRequestDialog::OnInitDialog}, {WM_COMMAND, &TRequestDialog::OnCommand},
        {WM_NCPAINT, &TRequestDialog::OnNcPaint},       {WM_NCACTIVATE, &TRequestDialog::OnNcActivate},
        {WM_PAINT, &TRequestDialog::OnPaint},           {WM_TIMER, &TRequestDialog::OnTimer},
        {WM_DESTROY, &TRequestDialog::OnDestroy},
    };
    return map;
}

INT_PTR TRequestDialog::OnInitDialog(WPARAM, LPARAM)
{
    const HWND window = Handle();
    PrepareCrashWindow(window, false);
    CreateDialogFonts(window, fonts_);
    ::SetWindowTextA(window, CurrentText(mtReproduceDialog_Caption).c_str());
    const std::string request = CurrentText(mtReproduceDialog_Request);
    SetItemText(RequestItem, request);
    SetItemText(OkButton, CurrentText(mtReproduceDialog_OKButtonCaption));
    SetItemFont(RequestItem, fonts_.Normal.Get());
    SetItemFont(OkButton, fonts_.Normal.Get());
    SetItemFont(StepsItem, fonts_.Fixed.Get());
    SetItemText(StepsItem, CurrentReport().ReproduceText);

    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    const int a = width - 27;
    const int c = MeasureWrappedText(window, fonts_.Normal.Get(), request, a);
    const int m = height - c - 83;
    ::SetWindowPos(window, nullptr, 0, 0, width, height + c - 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceItem(RequestItem, 10, 10, a, c);
    PlaceItem(StepsItem, 10, c + 14, a, m);
    PlaceItem(OkButton, a - 65, c + m + 20, 75, 23);
    StartAutoClose(window);
    CenterInWorkArea(window, ReportWorkArea());
    StartKeepInFront(window);
    ::SetFocus(Item(StepsItem));
    return FALSE;
}

INT_PTR TRequestDialog::OnCommand(WPARAM wParam, LPARAM)
{
    // The button's id is IDCANCEL: Escape and the window's close end it the same way.
    if (LOWORD(wParam) != OkButton) return FALSE;
    CurrentReport().ReproduceText = TrimText(ItemText(StepsItem));
    End(IDOK);
    return TRUE;
}

INT_PTR TRequestDialog::OnNcPaint(WPARAM wParam, LPARAM)
{
    return PaintCaptionMessage(WM_NCPAINT, wParam, CurrentText(mtReproduceDialog_Caption), fonts_.Caption.Get());
}

INT_PTR TRequestDialog::OnNcActivate(WPARAM wParam, LPARAM)
{
    return PaintCaptionMessage(WM_NCACTIVATE, wParam, CurrentText(mtReproduceDialog_Caption), fonts_.Caption.Get());
}

INT_PTR TRequestDialog::OnPaint(WPARAM, LPARAM)
{
    SetDialogPainted(true);
    return FALSE;
}

INT_PTR TRequestDialog::OnTimer(WPARAM wParam, LPARAM) { return ServeCrashDialogTimer(Handle(), wParam); }

INT_PTR TRequestDialog::OnDestroy(WPARAM, LPARAM)
{
    StopAutoClose(Handle());
    StopKeepInFront(Handle());
    ReleaseDialogFonts(fonts_);
    return FALSE;
}

// ---- The send-progress window

std::span<const TSendProgressDialog::MessageEntry> TSendProgressDialog::MessageMap()
{
    static const MessageEntry map[] = {
        {WM_INITDIALOG, &TSendProgressDialog::OnInitDialog},
        {WM_SETFOCUS, &TSendProgressDialog::OnSetFocus},
        {SendProgressLoopRunning, &TSendProgressDialog::OnLoopRunning},
        {WM_PAINT, &TSendProgressDialog::OnPaint},
        {WM_NCPAINT, &TSendProgressDialog::OnNcPaint},
        {WM_NCACTIVATE, &TSendProgressDialog::OnNcActivate},
        {WM_TIMER, &TSendProgressDialog::OnTimer},
        {SendProgressEndMessage, &TSendProgressDialog::OnEnd},
        {WM_DESTROY, &TSendProgressDialog::OnDestroy},
    };
    return map;
}

INT_PTR TSendProgressDialog::OnInitDialog(WPARAM, LPARAM)
{
    const HWND window = Handle();
    PrepareCrashWindow(window, !centred_);
    CreateDialogFonts(window, fonts_);
    SendProgress().SendProgressWindow = window;
    SetSendDialogOpen(true);
    ::SetWindowTextA(window, CurrentText(mtSendDialog_Caption).c_str());
    SetItemFont(StatusItem, fonts_.Normal.Get());
    ::SendDlgItemMessageA(window, ProgressItem, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    bitmap_.Reset(LoadReporterBitmap("EL_SEND"));
    const RECT area = ReportWorkArea();
    if (centred_) {
        CenterInWorkArea(window, area);
        StartKeepInFront(window);
    } else {
        RECT bounds{};
        ::GetWindowRect(window, &bounds);
        ::SetWindowPos(window, nullptr, area.right - (bounds.right - bounds.left),
                       area.bottom - (bounds.bottom - bounds.top), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::PostMessageA(window, SendProgressLoopRunning, 0, 0);
    return TRUE;
}

INT_PTR TSendProgressDialog::OnSetFocus(WPARAM, LPARAM)
{
    SendProgress().SendDialogUp = true;
    return FALSE;
}

INT_PTR TSendProgressDialog::OnLoopRunning(WPARAM, LPARAM)
{
    // The sender waits for the window without a limit: a window that never
    // takes the focus (another program keeps the foreground) is up as soon
    // as its messages are served.
    SendProgress().SendDialogUp = true;
    return TRUE;
}

INT_PTR TSendProgressDialog::OnPaint(WPARAM, LPARAM)
{
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(Handle(), &paint);
    SetDialogPainted(true);
    if (bitmap_) DrawMaskedBitmap(dc, static_cast<HBITMAP>(bitmap_.Get()), 8, 8, 32, 32);
    ::EndPaint(Handle(), &paint);
    return TRUE;
}

INT_PTR TSendProgressDialog::OnNcPaint(WPARAM wParam, LPARAM)
{
    return PaintCaptionMessage(WM_NCPAINT, wParam, CurrentText(mtSendDialog_Caption), fonts_.Caption.Get());
}

INT_PTR TSendProgressDialog::OnNcActivate(WPARAM wParam, LPARAM)
{
    return PaintCaptionMessage(WM_NCACTIVATE, wParam, CurrentText(mtSendDialog_Caption), fonts_.Caption.Get());
}

INT_PTR TSendProgressDialog::OnTimer(WPARAM wParam, LPARAM) { return ServeCrashDialogTimer(Handle(), wParam); }

INT_PTR TSendProgressDialog::OnEnd(WPARAM, LPARAM)
{
    End(0);
    return TRUE;
}

INT_PTR TSendProgressDialog::OnDestroy(WPARAM, LPARAM)
{
    if (centred_) StopKeepInFront(Handle());
    // The sender's writes stop here; they test the handle first.
    SendProgress().SendProgressWindow = nullptr;
    SetSendDialogOpen(false);
    ReleaseDialogFonts(fonts_);
    bitmap_.Reset();
    return FALSE;
}

void TSendProgressDialog::OnFinalMessage()
{
    if (!IsModal()) delete this;
}

} // namespace kv::crashreport
