#include "crashreport/core/EWindows.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <vector>

#include "crashreport/core/ECommon.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

// Never destroyed: a report may run after every other static destructor
// (the leak report).
std::vector<HWND>& OwnWindowsSnapshot()
{
    static Immortal<std::vector<HWND>> snapshot;
    return *snapshot;
}

// The folder current at reporter start, kept off the heap: a block that
// lives as long as the process would be counted as a leak of the start-up.
wchar_t g_restartFolder[MAX_PATH] = {};

constexpr LONG kToolWindowStyle = WS_EX_TOOLWINDOW; // 0x80
constexpr LONG kAppWindowStyle = WS_EX_APPWINDOW;   // 0x40000

bool HasClassName(HWND window, const char* className)
{
    char buffer[64] = {};
    return ::GetClassNameA(window, buffer, sizeof buffer) > 0 && std::strcmp(buffer, className) == 0;
}

DWORD WindowProcessId(HWND window)
{
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    return processId;
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM data)
{
    return GuardedCallback<BOOL>(FALSE, [&] {
        auto& search = *reinterpret_cast<WindowSearch*>(data);
        if (search.processId == 0 || WindowProcessId(window) == search.processId) search.windows.push_back(window);
        return TRUE;
    });
}

// Top-level windows of one process (or of every process with processId 0).
std::vector<HWND> TopLevelWindows(DWORD processId)
{
    WindowSearch search{processId, {}};
    ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

// Stops at the first main window, which it keeps in `data`.
BOOL CALLBACK TakeMainWindow(HWND window, LPARAM data)
{
    return GuardedCallback<BOOL>(FALSE, [&] {
        if (!IsProcessMainWindow(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    });
}

bool IsStandAloneOwner(HWND owner)
{
    return owner == nullptr || owner == ::GetDesktopWindow() || IsAppObjectWindow(owner);
}

bool IsReportVariable(std::wstring_view name)
{
    return std::any_of(std::begin(ReportVariableNames), std::end(ReportVariableNames), [&](const char* variable) {
        const std::string_view known(variable);
        return known.size() == name.size() &&
               std::equal(known.begin(), known.end(), name.begin(), [](char a, wchar_t b) {
                   return b < 128 && std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<int>(b));
               });
    });
}

// This process's environment without the variables the report set: the
// program started again has had no report yet, and its texts must not show
// the last one's.
std::wstring EnvironmentForRestart()
{
    struct EnvironmentStrings {
        wchar_t* Block = ::GetEnvironmentStringsW();
        ~EnvironmentStrings()
        {
            if (Block) ::FreeEnvironmentStringsW(Block);
        }
    } strings;
    std::wstring environment;
    for (const wchar_t* entry = strings.Block; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // A per-drive folder ("=C:=C:\Data") starts with "=": its name runs to the second one.
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        if (IsReportVariable(name)) continue;
        environment.append(text);
        environment.push_back(L'\0');
    }
    // The block ends with an empty entry; an empty environment is two zeros.
    if (environment.empty()) environment.push_back(L'\0');
    environment.push_back(L'\0');
    return environment;
}

} // namespace

bool WindowHasArea(HWND window)
{
    RECT r{};
    return ::GetWindowRect(window, &r) && r.right - r.left > 0 && r.bottom - r.top > 0;
}

bool IsAppObjectWindow(HWND window) { return HasClassName(window, "TApplication"); }

bool IsProcessMainWindow(HWND window)
{
    if (!::IsWindowVisible(window) || !WindowHasArea(window)) return false;
    HWND owner = ::GetWindow(window, GW_OWNER);
    if (!IsStandAloneOwner(owner) && (::GetWindowLongA(owner, GWL_EXSTYLE) & kToolWindowStyle))
        owner = ::GetWindow(owner, GW_OWNER);
    if (!IsStandAloneOwner(owner)) return false;
    const LONG style = ::GetWindowLongA(window, GWL_EXSTYLE);
    return !((style & kToolWindowStyle) && !(style & kAppWindowStyle));
}

HWND FindProcessMainWindow(DWORD processId)
{
    for (HWND window : TopLevelWindows(processId))
        if (IsProcessMainWindow(window)) return window;
    return nullptr;
}

HWND FindThreadMainWindow(DWORD threadId)
{
    HWND found = nullptr;
    ::EnumThreadWindows(threadId, TakeMainWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool ProcessHasIDEWindow(DWORD processId)
{
    const std::vector<HWND> windows = TopLevelWindows(processId);
    return std::any_of(windows.begin(), windows.end(), [](HWND w) { return HasClassName(w, "TAppBuilder"); });
}

RECT GetProcessWindowsRect(DWORD processId)
{
    RECT total{-1, -1, -1, -1};
    bool any = false;
    for (HWND window : TopLevelWindows(processId)) {
        RECT r{};
        if (!::IsWindowVisible(window) || !::GetWindowRect(window, &r) || r.right - r.left <= 0) continue;
        if (!any)
            total = r;
        else
            ::UnionRect(&total, &total, &r);
        any = true;
    }
    return total;
}

bool IsOwnProcessWindow(HWND window) { return WindowProcessId(window) == ::GetCurrentProcessId(); }

bool IsNewTopLevelWindow(HWND window)
{
    return std::find(OwnWindowsSnapshot().begin(), OwnWindowsSnapshot().end(), window) == OwnWindowsSnapshot().end();
}

void SnapshotOwnWindows() { OwnWindowsSnapshot() = TopLevelWindows(::GetCurrentProcessId()); }

bool SetClipboardAnsiText(std::string_view text)
{
    if (text.empty() || !::OpenClipboard(nullptr)) return false;
    bool handedOver = false;
    GlobalMemory block(::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1));
    if (block) {
        if (void* target = ::GlobalLock(block.Get())) {
            std::memcpy(target, text.data(), text.size());
            static_cast<char*>(target)[text.size()] = '\0';
            ::GlobalUnlock(block.Get());
            ::EmptyClipboard();
            // From here on the block belongs to the clipboard.
            if (::SetClipboardData(CF_TEXT, block.Get())) {
                block.Release();
                handedOver = true;
            }
        }
    }
    ::CloseClipboard();
    return handedOver;
}

void SetRestartFolder(const wchar_t* folder)
{
    // No current folder is that long: none is kept, and the new instance
    // starts in the folder current when it is started.
    const std::size_t length = std::wcslen(folder);
    if (length >= MAX_PATH) return;
    std::wmemcpy(g_restartFolder, folder, length + 1);
}

bool StartProgramAgain()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    PROCESS_INFORMATION process{};
    // Wide throughout: a program or start-up folder whose name lies outside
    // the ANSI code page must start again as well.
    std::wstring commandLine = ::GetCommandLineW();
    std::wstring environment = EnvironmentForRestart();
    const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                          CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT,
                                          environment.data(), g_restartFolder[0] ? g_restartFolder : nullptr, &startup,
                                          &process);
    if (!started) return false;
    KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    return true;
}

void TerminateOrRestartApplication(bool restart)
{
    if (restart) StartProgramAgain();
    // No unit finalisation after a crash: they may run into the damage.
    ::TerminateProcess(::GetCurrentProcess(), 1);
    ::ExitProcess(1);
}

} // namespace kv::crashreport
