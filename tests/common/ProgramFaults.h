#pragma once
// Faults made in Kestrelvane.exe's own window procedure from another process,
// as the end-to-end crash tests make them: its synchronisation window (a
// message-only window) is sent or posted the message that runs a method on
// the main thread, with a pointer that is no call of the program's.
#include <windows.h>

#include <string>

namespace kvtest {

// The program's synchronisation window, or null while it has none.
HWND SyncWindowOf(DWORD processId);
// The same, polled for until it comes (null when `timeoutMs` passed first).
HWND WaitForSyncWindow(DWORD processId, DWORD timeoutMs = 10000);

// Sent: returns once the fault's report is over (whether it returned in time).
bool SendFault(HWND sync, UINT timeoutMs);
// Posted: the program meets it at its next message.
bool PostFault(HWND sync);

// A window's text read across processes without waiting on a hung thread.
std::wstring ChildWindowText(HWND window);

} // namespace kvtest
