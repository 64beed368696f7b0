#pragma once
// The request for the steps to reproduce the error (EL_REQUEST), shown after
// the detailed crash dialog, and the send-progress window (EL_SERVER) the
// sender writes its progress to.
#include <windows.h>

#include <span>

#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/ETemplateDialog.h"

namespace kv::crashreport {

// Shows the request when the options ask for the steps, the program has
// windows, the report is new, it is to be sent or logged, and no dialog of
// the report failed.
void ShowReproduceRequestDialog();

// The send-progress window. `centred`: the report is sent on the handling
// thread itself (centred in the work area and kept in front); otherwise it
// sits in the work area's lower right corner. The window is modeless when
// the report is handled on the raising thread itself (served by the
// sender's own pumping), else modal on the calling thread until the sender
// ends it (WM_USER + 1234).
void ShowSendProgressDialog(bool centred);

class TRequestDialog : public TDialogImpl<TRequestDialog> {
public:
    static std::span<const MessageEntry> MessageMap();
    enum : int { RequestItem = 100, StepsItem = 101, OkButton = IDCANCEL };

private:
    INT_PTR OnInitDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNcPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNcActivate(WPARAM wParam, LPARAM lParam);
    INT_PTR OnPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnTimer(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam);

    TDialogFonts fonts_;
};

class TSendProgressDialog : public TDialogImpl<TSendProgressDialog> {
public:
    explicit TSendProgressDialog(bool centred) : centred_(centred) {}
    static std::span<const MessageEntry> MessageMap();
    enum : int { StatusItem = 100, ProgressItem = 101 };

protected:
    void OnFinalMessage() override;

private:
    INT_PTR OnInitDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnSetFocus(WPARAM wParam, LPARAM lParam);
    INT_PTR OnLoopRunning(WPARAM wParam, LPARAM lParam);
    INT_PTR OnPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNcPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNcActivate(WPARAM wParam, LPARAM lParam);
    INT_PTR OnTimer(WPARAM wParam, LPARAM lParam);
    INT_PTR OnEnd(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam);

    bool centred_;
    TDialogFonts fonts_;
    GdiObject bitmap_;
};

} // namespace kv::crashreport
