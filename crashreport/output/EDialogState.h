#pragma once
// The state the crash dialogs share with the handling procedure and the
// sender: which dialog the next round shows, the user's answers, and the
// send-progress window the sender writes to. One crash dialog exists at a
// time (reports are serialised under the reporter's main lock); the progress
// window's handle and its "up" flag are written by the dialog's thread and
// read by the sending thread.
#include <windows.h>

#include <atomic>

#include "crashreport/core/ETypes.h"

namespace kv::crashreport {

struct TDialogState {
    // Which dialog the next round shows; every dialog sets edtNone when it
    // closes, except the simple dialog's details link (edtOspreyLog).
    TExceptionDialogType PendingDialog = edtNone;
    // The user's answers, read by the handling procedure after the rounds.
    bool SendConfirmed = false;
    bool CopyToClipboard = false;
    bool SendDeclined = false;
    // A dialog could not be shown (the reproduce request is then skipped).
    bool DialogFailed = false;
    // The detailed dialog's second round, after the simple dialog's details
    // link: detailed mode, no Details button, no beep.
    bool ForcedDetailed = false;
    bool SendOptionShown = false;
    bool TopMostMode = false;
    int CaptionMetric = SM_CYCAPTION;
    HWND CurrentDialog = nullptr;
    // The work area of the foreground window's monitor, taken before the
    // dialogs are shown: every dialog is placed in it.
    RECT WorkArea{};
};

TDialogState& DialogState() noexcept;

// The send-progress window and what the sender keeps of its progress.
struct TSendProgress {
    std::atomic<HWND> SendProgressWindow{nullptr};
    // Set by the window when it first takes the focus; the sender waits for it.
    std::atomic<bool> SendDialogUp{false};
    int Attempt = 0;      // 1-based recipient being served
    int AttemptCount = 0; // recipients
    // The bar never moves back through a plain position write; kept across
    // sends of one run.
    int BarPosition = 0;
};

TSendProgress& SendProgress() noexcept;

} // namespace kv::crashreport
