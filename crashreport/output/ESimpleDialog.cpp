/*
 * Runs the short crash dialog: a white band with the heading and a bitmap, the exception message,
 * optional lines for terminating and for asking to send, a link to the details, boxes for the
 * steps to reproduce and the user's email, and the buttons. OnInitDialog lays out the items it
 * shows top to bottom by advancing one y value, then hands the width and the height where the
 * layout ends to CenterOnForegroundMonitor. Each way out handled here records the answer in the
 * shared DialogState and ends through CloseSimpleDialog, which takes the email and the steps into
 * the report. ShowCheckTimer closes a dialog that has not painted by its first tick.
 */
#include "crashreport/output/ESimpleDialog.h"

#include <algorithm>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EListView.h"
#include "crashreport/output/EReportState.h"

namespace kv::crashreport {
namespace {

constexpr const char* DialogIniFile = "OspreyLog.ini";
// The white band painted across the top of the client area; the heading is centred in its height.
constexpr int BandWidth = 413;
constexpr int BandHeight = 51;
constexpr int TextWidth = 397;
constexpr int HeadingWidth = 356;

std::string Text(TMessageType type) { return CurrentText(type); }

// A report can be sent when either email or web sending is set.
bool SendModeSet(const TOspreyModuleOptions& options)
{
    return options.EMailSendMode() != esmNoSend || options.WebSendMode() != wsmNoSend;
}

std::string WithoutAmpersands(std::string_view caption)
{
    std::string text(caption);
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

void FireCustomButton() { FireCustomButtonClick(); }

} // namespace

bool IsPlausibleEmail(std::string_view text)
{
    // Only checks that an '@' and a '.' both occur somewhere, in any order: "a.b@c" passes, "a@b"
    // does not.
    return text.find('@') != std::string_view::npos && text.find('.') != std::string_view::npos;
}

void ReplaceReportEmail(std::string& reportText, std::string_view email)
{
    // Only the first item line starting with "  3.3 " after a line end is changed, from just after
    // its ": " to the line end: "\r\n  3.3 X: old\r\n" becomes "\r\n  3.3 X: new\r\n". If the
    // item, its colon or its line end is missing, the text stays as it is.
    const std::size_t item = reportText.find("\r\n  3.3 ");
    if (item == std::string::npos) return;
    const std::size_t colon = reportText.find(": ", item);
    if (colon == std::string::npos) return;
    const std::size_t end = reportText.find("\r\n", colon);
    if (end == std::string::npos) return;
    reportText.replace(colon + 2, end - colon - 2, email);
}

int ButtonWidthFor(HWND window, HGDIOBJ font, std::string_view caption)
{
    // Ampersands mark mnemonics and are not drawn, so the measure leaves them out; borders and a
    // margin are added, and no button is narrower than 75.
    const int width = MeasureText(window, font, WithoutAmpersands(caption)) + 4 * ::GetSystemMetrics(SM_CYBORDER) + 16;
    return std::max(width, 75);
}

std::span<const TSimpleDialog::MessageEntry> TSimpleDialog::MessageMap()
{
    static const MessageEntry map[] = {
        {WM_INITDIALOG, &TSimpleDialog::OnInitDialog},
        {WM_PAINT, &TSimpleDialog::OnPaint},
        {WM_CTLCOLORSTATIC, &TSimpleDialog::OnCtlColorStatic},
        {WM_CTLCOLORDLG, &TSimpleDialog::OnCtlColorDialog},
        {WM_MOUSEMOVE, &TSimpleDialog::OnMouseMove},
        {WM_LBUTTONUP, &TSimpleDialog::OnLeftButtonUp},
        {WM_SETCURSOR, &TSimpleDialog::OnSetCursor},
        {WM_COMMAND, &TSimpleDialog::OnCommand},
        {WM_CLOSE, &TSimpleDialog::OnClose},
        {WM_TIMER, &TSimpleDialog::OnTimer},
        {WM_DESTROY, &TSimpleDialog::OnDestroy},
    };
    return map;
}

void TSimpleDialog::PlaceWrappedText(int x, int& y, HGDIOBJ font, bool advance, const std::string& text, int id,
                                     int width)
{
    SetItemText(id, text);
    SetItemFont(id, font);
    const int height = MeasureWrappedText(Handle(), font, text, width);
    // The item is one pixel taller than the measured text, while y advances by the text height
    // alone.
    PlaceItem(id, x, y, width, height + 1);
    if (advance) y += height;
}

void TSimpleDialog::PlaceLabel(int x, int& y, int width, const std::string& text, int id)
{
    // One line as wide as its text: measured at the heading's width, since at
    // its own width the measure would count its last word as wrapped.
    SetItemText(id, text);
    SetItemFont(id, fonts_.Normal.Get());
    const int height = MeasureWrappedText(Handle(), fonts_.Normal.Get(), text, HeadingWidth);
    PlaceItem(id, x, y, width, height + 1);
    y += height;
}

void TSimpleDialog::PlaceButton(int id, int x, int y, const std::string& caption, int width, int height)
{
    SetItemText(id, caption);
    SetItemFont(id, fonts_.Normal.Get());
    PlaceItem(id, x, y, width, height);
}

INT_PTR TSimpleDialog::OnInitDialog(WPARAM, LPARAM)
{
    const HWND window = Handle();
    const TOspreyModuleOptions& options = DialogOptions();
    TDialogState& state = DialogState();
    PrepareCrashWindow(window, false);
    CreateDialogFonts(window, fonts_);
    bitmap_.Reset(LoadReporterBitmap("EL_ERROR"));
    background_.Reset(::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE)));
    white_.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
    const HGDIOBJ normal = fonts_.Normal.Get();
    const HGDIOBJ bold = fonts_.Bold.Get();
    SetItemText(ReproduceItem, CurrentReport().ReproduceText);
    SetItemFont(ReproduceItem, fonts_.Fixed.Get());
    // The box starts with the address saved by the last dialog that accepted one.
    SetItemText(EmailItem, ReadIniString(DialogIniFile, "User", "Email", ""));
    SetItemFont(EmailItem, normal);
    ::SetWindowTextA(window, Text(mtDialog_Caption).c_str());

    state.SendOptionShown = SendModeSet(options) && !CurrentReport().DuplicateReport &&
                            DialogOption(edoShowSendErrorReportOption);
    // Without the send choice, the Send button is hidden, disabled and loses its default style,
    // and No Send becomes the default button that Enter presses.
    if (!state.SendOptionShown) {
        ShowItem(SendButton, false);
        ::EnableWindow(Item(SendButton), FALSE);
        ::SendMessageA(Item(SendButton), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        ::SendMessageA(Item(NoSendButton), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        ::SendMessageA(window, DM_SETDEFID, NoSendButton, 0);
    }

    const std::string heading = Text(mtMSDialog_ErrorMsgCaption);
    const int headingHeight = MeasureWrappedText(window, bold, heading, HeadingWidth);
    SetItemText(HeadingItem, heading);
    SetItemFont(HeadingItem, bold);
    // The heading is centred vertically in the band: a 26-pixel heading is placed at (51 - 26) / 2
    // = 12.
    PlaceItem(HeadingItem, 8, (BandHeight - headingHeight) / 2, HeadingWidth, headingHeight + 1);

    int y = 59;
    PlaceWrappedText(8, y, normal, true, DialogExceptionMessage(), ExceptionTextItem);

    if (options.TerminateBtnOperation() != tbNone &&
        ReportsMadeInThisRun() > options.ErrorsNumberToShowTerminateBtn()) {
        y += 10;
        PlaceWrappedText(8, y, normal, true,
                         Text(options.TerminateBtnOperation() == tbTerminate ? mtMSDialog_TerminateCaption
                                                                             : mtMSDialog_RestartCaption),
                         TerminateItem);
    } else {
        ShowItem(TerminateItem, false);
    }

    if (state.SendOptionShown) {
        y += 10;
        PlaceWrappedText(8, y, bold, true, Text(mtMSDialog_PleaseCaption), PleaseItem);
        y += 2;
        PlaceWrappedText(8, y, normal, true, Text(mtMSDialog_DescriptionCaption), DescriptionItem);
    } else {
        ShowItem(PleaseItem, false);
        ShowItem(DescriptionItem, false);
    }

    detailsLink_.Shown = DialogOption(edoShowDetailsButton);
    if (detailsLink_.Shown) {
        y += 12;
        const std::string lead = TrimText(Text(mtMSDialog_SeeDetailsCaption)) + " ";
        const int leadWidth = MeasureText(window, normal, lead);
        const std::string click = Text(mtMSDialog_SeeClickCaption);
        // The link's hit and paint area starts right after the lead text, at x = leadWidth + 8,
        // and is as tall as the underlined caption wrapped at the heading width.
        detailsLink_.Area = RECT{leadWidth + 8, y, leadWidth + 8 + MeasureText(window, fonts_.Underlined.Get(), click),
                     y + MeasureWrappedText(window, fonts_.Underlined.Get(), click, HeadingWidth)};
        PlaceLabel(8, y, leadWidth, lead, SeeDetailsItem);
    } else {
        ShowItem(SeeDetailsItem, false);
    }

    // The normal font's line height, replaced by the fixed font's when the reproduce box is shown;
    // the email box and the buttons are sized from whichever is left.
    int lineHeight = MeasureWrappedText(window, normal, "O", HeadingWidth);
    const int border = ::GetSystemMetrics(SM_CYBORDER);
    if (options.LogOptions().Contains(loAppendReproduceText)) {
        y += 12;
        PlaceWrappedText(8, y, normal, true, Text(mtMSDialog_HowToReproduceCaption), ReproduceLabelItem);
        y += 2;
        lineHeight = MeasureWrappedText(window, fonts_.Fixed.Get(), "O", HeadingWidth);
        // Four fixed-font lines plus eight borders; y then steps back 4 pixels, so the next gap
        // starts just above the box's bottom.
        const int height = 8 * border + 4 * lineHeight;
        PlaceItem(ReproduceItem, 8, y, TextWidth, height);
        y += height - 4;
    } else {
        ShowItem(ReproduceLabelItem, false);
        ShowItem(ReproduceItem, false);
    }

    // The email box is left out only when no send is offered, or when email goes through the email
    // client alone with no web send.
    if (state.SendOptionShown && (options.EMailSendMode() != esmEmailClient || options.WebSendMode() != wsmNoSend)) {
        y += 12;
        const std::string label = Text(mtMSDialog_EmailCaption) + " ";
        const int labelWidth = MeasureText(window, normal, label);
        PlaceItem(EmailItem, labelWidth + 8, y, TextWidth - labelWidth, lineHeight + 8 * border);
        // The label starts 4 borders below the box's top, and y then advances by the label's own
        // height.
        y += 4 * border;
        PlaceLabel(8, y, labelWidth, label, EmailLabelItem);
    } else {
        ShowItem(EmailLabelItem, false);
        ShowItem(EmailItem, false);
    }

    y += 12;
    const int buttonHeight = 4 * border + lineHeight + 6;
    const std::string custom = Text(mtDialog_CustomButtonCaption);
    PlaceButton(CustomButton, 8, y, custom, ButtonWidthFor(window, normal, custom), buttonHeight);
    ShowItem(CustomButton, DialogOption(edoShowCustomButton));
    const std::string noSend = Text(mtMSDialog_NoSendButtonCaption);
    const int noSendWidth = ButtonWidthFor(window, normal, noSend);
    // No Send ends at x = 405 and Send sits to its left at 397 - noSendWidth - sendWidth, leaving
    // 8 pixels between them; No Send shows the OK caption unless a send was already confirmed and
    // the send choice is shown.
    PlaceButton(NoSendButton, 405 - noSendWidth, y,
                state.SendConfirmed && state.SendOptionShown ? noSend : Text(mtDialog_OKButtonCaption), noSendWidth,
                buttonHeight);
    const std::string send = Text(mtMSDialog_SendButtonCaption);
    const int sendWidth = ButtonWidthFor(window, normal, send);
    PlaceButton(SendButton, TextWidth - noSendWidth - sendWidth, y, send, sendWidth, buttonHeight);
    CenterOnForegroundMonitor(window, 419,
                              ::GetSystemMetrics(SM_CYFRAME) + buttonHeight + ::GetSystemMetrics(SM_CYCAPTION) + y + 10);
    ::SetTimer(window, ShowCheckTimer, 1, nullptr);
    StartAutoClose(window);
    StartKeepInFront(window);
    // Made on the report's own thread, the dialog takes the keys only once
    // it is brought to the foreground.
    ::SetForegroundWindow(window);
    ::SetFocus(Item(state.SendOptionShown ? SendButton : NoSendButton));
    // FALSE because the focus was set here; TRUE would let the dialog manager move it to its first
    // control.
    return FALSE;
}

INT_PTR TSimpleDialog::OnPaint(WPARAM, LPARAM)
{
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(Handle(), &paint);
    // This mark is what ShowCheckTimer checks.
    SetDialogPainted(true);
    const RECT band{0, 0, BandWidth, BandHeight};
    ::FillRect(dc, &band, static_cast<HBRUSH>(white_.Get()));
    ::FrameRect(dc, &band, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    if (bitmap_) DrawMaskedBitmap(dc, static_cast<HBITMAP>(bitmap_.Get()), 372, 9, 32, 32);
    detailsLink_.Paint(dc, Text(mtMSDialog_SeeClickCaption), fonts_.Underlined.Get(), RGB(0, 0, 255),
                       background_.Get(), DT_WORDBREAK);
    ::EndPaint(Handle(), &paint);
    return TRUE;
}

INT_PTR TSimpleDialog::OnCtlColorStatic(WPARAM wParam, LPARAM lParam)
{
    // Only the heading, which lies on the white band, is drawn transparently with the white brush;
    // every other static keeps the default colours.
    if (reinterpret_cast<HWND>(lParam) != Item(HeadingItem)) return FALSE;
    ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
    return reinterpret_cast<INT_PTR>(white_.Get());
}

INT_PTR TSimpleDialog::OnCtlColorDialog(WPARAM, LPARAM) { return reinterpret_cast<INT_PTR>(background_.Get()); }

INT_PTR TSimpleDialog::OnMouseMove(WPARAM, LPARAM lParam)
{
    detailsLink_.Track(lParam);
    return TRUE;
}

INT_PTR TSimpleDialog::OnLeftButtonUp(WPARAM, LPARAM lParam)
{
    if (!detailsLink_.Contains(lParam)) return FALSE;
    // The next round shows the detailed dialog, opened in detailed mode.
    DialogState().PendingDialog = edtOspreyLog;
    DialogState().ForcedDetailed = true;
    // CloseSimpleDialog leaves PendingDialog alone, so the request set here survives the close,
    // unlike the paths through OnClose.
    CloseSimpleDialog(false);
    return TRUE;
}

INT_PTR TSimpleDialog::OnSetCursor(WPARAM, LPARAM lParam)
{
    return detailsLink_.SetHandCursor(lParam) ? SetMessageResult(TRUE) : FALSE;
}

void TSimpleDialog::Cancel()
{
    TDialogState& state = DialogState();
    state.SendConfirmed = false;
    // Closing the dialog declines only a send it offered: otherwise the
    // report the user just saw is kept like OK keeps it.
    state.SendDeclined = state.SendOptionShown;
    // escaped_ makes CloseSimpleDialog clear any terminate request.
    escaped_ = true;
    state.PendingDialog = edtNone;
    ::SendMessageA(Handle(), WM_CLOSE, 0, 0);
}

INT_PTR TSimpleDialog::OnCommand(WPARAM wParam, LPARAM)
{
    TDialogState& state = DialogState();
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (code == EN_KILLFOCUS) {
        // Escape in a multi-line edit takes the focus away instead of reaching the dialog.
        if ((id == ExceptionTextItem || id == ReproduceItem) && ::GetKeyState(VK_ESCAPE) < 0) Cancel();
        return TRUE;
    }
    // An answer by key or click: the dialog was on screen, even when the key
    // came before its first paint; it is no dialog that failed to show.
    if (id == IDCANCEL || id == SendButton || id == NoSendButton) SetDialogPainted(true);
    switch (id) {
    case IDCANCEL:
        Cancel();
        return TRUE;
    case SendButton:
        state.SendConfirmed = true;
        state.PendingDialog = edtNone;
        CloseSimpleDialog(true);
        return TRUE;
    case NoSendButton:
        // No Send keeps an earlier confirmation only when no send was offered; with the choice
        // shown, it declines.
        state.SendConfirmed = state.SendConfirmed && !state.SendOptionShown;
        state.PendingDialog = edtNone;
        CloseSimpleDialog(false);
        return TRUE;
    case CustomButton:
        // The handler runs on the exception's thread and may set CustomButtonCloseDialog to have
        // the dialog closed; resetting the flag first keeps an earlier click from closing it.
        CustomButtonCloseDialog() = false;
        RunOnExceptionThread(FireCustomButton);
        if (CustomButtonCloseDialog()) {
            state.PendingDialog = edtNone;
            CloseSimpleDialog(false);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR TSimpleDialog::OnClose(WPARAM, LPARAM)
{
    DialogState().PendingDialog = edtNone;
    CloseSimpleDialog(false);
    return TRUE;
}

INT_PTR TSimpleDialog::OnTimer(WPARAM wParam, LPARAM)
{
    switch (wParam) {
    case ShowCheckTimer:
        ::KillTimer(Handle(), ShowCheckTimer);
        // A dialog that has not painted by the first tick never reached the screen and is closed
        // without an answer.
        if (!DialogPainted()) {
            DialogState().PendingDialog = edtNone;
            CloseSimpleDialog(false);
        }
        return TRUE;
    default:
        // Every other timer goes to the shared crash dialog handler.
        return ServeCrashDialogTimer(Handle(), wParam);
    }
}

INT_PTR TSimpleDialog::OnDestroy(WPARAM, LPARAM)
{
    ::KillTimer(Handle(), ShowCheckTimer);
    StopAutoClose(Handle());
    StopKeepInFront(Handle());
    ReleaseDialogFonts(fonts_);
    bitmap_.Reset();
    background_.Reset();
    white_.Reset();
    return FALSE;
}

void TSimpleDialog::CloseSimpleDialog(bool bySend)
{
    TReportState& report = CurrentReport();
    TDialogState& state = DialogState();
    const std::string email = TrimText(ItemText(EmailItem));
    // A plausible address goes into the report's three texts, the exception record's log, the SMTP
    // sender and the ini file, where the next dialog reads it back.
    if (IsPlausibleEmail(email)) {
        report.UserEmail = email;
        ActiveDialogOptions().SetSMTPFrom(email);
        ReplaceReportEmail(report.HeaderText, email);
        ReplaceReportEmail(report.LogText, email);
        ReplaceReportEmail(report.EntireLogText, email);
        CurrentExceptionRecord().LogText = report.LogText;
        WriteIniString(DialogIniFile, "User", "Email", email);
    } else if (!email.empty()) {
        if (bySend) {
            // The dialog stays; it must not close by itself behind the box.
            StopAutoClose(Handle());
            ::MessageBoxA(nullptr, Text(mtInvalidEmailMsg).c_str(), Text(mtErrorMsgCaption).c_str(),
                          MB_ICONHAND | MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION);
            StartAutoClose(Handle());
            ::SetFocus(Item(EmailItem));
            return;
        }
        // Any other way out drops the address without a word: an auto-close
        // must never wait on a box.
    }
    report.ReproduceText = TrimText(ItemText(ReproduceItem));
    // Escaping always clears the terminate request; otherwise an earlier request stays, and a new
    // one comes from the terminate checkbox.
    if (TerminateRequested()) SetTerminateRequested(!escaped_);
    else SetTerminateRequested(::IsDlgButtonChecked(Handle(), TerminateItem) == BST_CHECKED && !escaped_);
    // Every path that gets here ends the dialog with IDOK; the answer itself is kept in
    // DialogState.
    End(IDOK);
}

} // namespace kv::crashreport
