#include "common/ProgramFaults.h"

#include <cwchar>

namespace kvtest {

namespace {
// The program's "run this method on the main thread" message; its pointer
// 0x10 is no method, so the call faults inside the program's window procedure.
constexpr UINT kRunMethodMessage = WM_APP + 0x100;
constexpr LPARAM kNoMethod = 0x10;
} // namespace

HWND SyncWindowOf(DWORD processId)
{
    HWND window = nullptr;
    while ((window = ::FindWindowExW(HWND_MESSAGE, window, L"KestrelvaneSyncWindow", nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return nullptr;
}

HWND WaitForSyncWindow(DWORD processId, DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (HWND sync = SyncWindowOf(processId)) return sync;
        if (::GetTickCount64() >= end) return nullptr;
        ::Sleep(100);
    }
}

bool SendFault(HWND sync, UINT timeoutMs)
{
    DWORD_PTR reply = 0;
    return ::SendMessageTimeoutW(sync, kRunMethodMessage, 0, kNoMethod, SMTO_ABORTIFHUNG, timeoutMs, &reply) != 0;
}

bool PostFault(HWND sync) { return ::PostMessageW(sync, kRunMethodMessage, 0, kNoMethod) != FALSE; }

std::wstring ChildWindowText(HWND window)
{
    std::wstring text(32768, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          10000, &copied);
    text.resize(std::wcslen(text.c_str()));
    return text;
}

} // namespace kvtest
