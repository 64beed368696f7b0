#pragma once
// The simple crash dialog (EL_MS_DIALOG): the exception in a few words, the
// choice to send the report, the steps to reproduce and the user's e-mail
// address, and a link to the detailed dialog.
#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/ETemplateDialog.h"

namespace kv::crashreport {

// Holds "@" and, anywhere, ".".
bool IsPlausibleEmail(std::string_view text);
// Puts `email` in place of the value of item 3.3 of a report text; nothing
// changes when the text has no such item.
void ReplaceReportEmail(std::string& reportText, std::string_view email);
// The width of a button for its caption in the dialogs' normal font.
int ButtonWidthFor(HWND window, HGDIOBJ font, std::string_view caption);

class TSimpleDialog : public TDialogImpl<TSimpleDialog> {
public:
    TSimpleDialog() = default;
    static std::span<const MessageEntry> MessageMap();

    // The item ids of the template.
    enum : int {
        HeadingItem = 102,
        ExceptionTextItem = 103,
        TerminateItem = 104,
        PleaseItem = 105,
        DescriptionItem = 106,
        SeeDetailsItem = 107,
        ReproduceLabelItem = 108,
        ReproduceItem = 109,
        EmailLabelItem = 110,
        EmailItem = 111,
        SendButton = 1000,
        NoSendButton = 1001,
        CustomButton = 1002,
    };

private:
    INT_PTR OnInitDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCtlColorStatic(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCtlColorDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnMouseMove(WPARAM wParam, LPARAM lParam);
    INT_PTR OnLeftButtonUp(WPARAM wParam, LPARAM lParam);
    INT_PTR OnSetCursor(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam);
    INT_PTR OnClose(WPARAM wParam, LPARAM lParam);
    INT_PTR OnTimer(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam);

    void Cancel();
    // Ends the dialog with the user's answers recorded; `bySend`: an
    // implausible e-mail address is refused with a box (the other ways out
    // drop it), and the dialog stays.
    void CloseSimpleDialog(bool bySend);
    void PlaceWrappedText(int x, int& y, HGDIOBJ font, bool advance, const std::string& text, int id, int width = 397);
    void PlaceLabel(int x, int& y, int width, const std::string& text, int id);
    void PlaceButton(int id, int x, int y, const std::string& caption, int width, int height);

    TDialogFonts fonts_;
    GdiObject bitmap_;
    GdiObject background_;
    GdiObject white_;
    TDialogLink detailsLink_;
    // Escape withdraws a checked Restart, whether or not a send was offered.
    bool escaped_ = false;
};

} // namespace kv::crashreport
