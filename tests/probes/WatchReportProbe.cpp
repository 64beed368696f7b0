// The freeze watchdog and the leak catcher end to end: a GUI program, as
// Kestrelvane is, carrying the program's composition root and reporter data
// that turn both on (WatchReportProbeOptions.txt). Its reports are made by
// the program's own report procedure and go to the log beside the program
// (the test runs a copy of it in a scratch folder).
//   kv_watch_report_probe CASE LOGFILE
// What the case saw goes to LOGFILE, one line per fact; "done" when the case
// ran to its end.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EFreezeWatchdog.h"
#include "platform/ProgramPhase.h"
#include "ProbeSupport.h"

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;

void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

HWND CreateMainWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvWatchReportProbe";
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, L"KvWatchReportProbe", L"Kestrel watched", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                             300, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
}

// The report log beside the program holds a report.
bool ReportLogged()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length < 4 || length >= MAX_PATH) return false;
    std::wstring log(path, length - 4);
    log += L".elf";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
}

// Serves the main thread's messages for a while: the window answers.
void Answer(DWORD ms)
{
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::GetTickCount64() < end) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::Sleep(10);
    }
}

volatile int g_sink = 0;
char* volatile g_leaked = nullptr;
// Set when the frozen main thread of the "freeze-marker" case may go on.
volatile LONG g_letGo = 0;

// Lets the frozen main thread go once the report is in the log, or after
// a minute.
DWORD WINAPI LetGoWhenReported(void*)
{
    for (int turn = 0; turn < 3000 && !ReportLogged(); ++turn) ::Sleep(20);
    ::InterlockedExchange(&g_letGo, 1);
    return 0;
}

} // namespace

// Outside any namespace: the reports name them plainly.
// The main thread stops answering its window here.
[[gnu::noinline]] void FrozenProcedure(DWORD ms)
{
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::GetTickCount64() < end) ::Sleep(20);
    g_sink = g_sink + 1;
}

// The main thread stops answering its window until the report is in the log
// (or for `ms` at most); whether the report came while it was stopped.
[[gnu::noinline]] bool FrozenUntilReported(DWORD ms)
{
    const ULONGLONG end = ::GetTickCount64() + ms;
    bool logged = false;
    while (!(logged = ReportLogged()) && ::GetTickCount64() < end) ::Sleep(20);
    g_sink = g_sink + 1;
    return logged;
}

// The value on top of the frozen main thread's stack in "freeze-marker".
constexpr unsigned kStackMarker = 0x4B56E55A;

// The main thread stops answering with the marker as the last value pushed,
// spinning without a call, so that its ESP points at the marker for as long
// as it is frozen.
[[gnu::noinline]] void FrozenOnAMarker()
{
    asm volatile("pushl %1\n"
                 "1:\n\t"
                 "cmpl $0, %0\n\t"
                 "je 1b\n\t"
                 "addl $4, %%esp"
                 :
                 : "m"(g_letGo), "i"(kStackMarker)
                 : "memory", "cc");
    g_sink = g_sink + 1;
}

// A block nobody gives back: the leak report at the program's end names it.
[[gnu::noinline]] void LeakingProcedure()
{
    g_leaked = new char[24];
    g_sink = g_sink + 1;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 3) return 98;
    const std::wstring name = arguments[1];
    g_log = kvprobe::OpenProbeLog(arguments[2]);
    ::LocalFree(arguments);
    if (g_log == INVALID_HANDLE_VALUE) return 97;
    kv::MarkProgramStarted();
    if (name == L"freeze") {
        Log(std::string("watchdog=") + (kv::crashreport::FreezeWatchdogRunning() ? "1" : "0"));
        CreateMainWindow();
        Answer(500);
        FrozenProcedure(2500);
        Log("main ran on");
        // The report is made on the reporter's own thread meanwhile.
        Answer(3000);
    } else if (name == L"freeze-minimized") {
        Log(std::string("watchdog=") + (kv::crashreport::FreezeWatchdogRunning() ? "1" : "0"));
        // The report shows a dialog (which closes itself), so it brings the
        // minimized main window back first.
        kv::crashreport::TOspreyModuleOptions* options = kv::crashreport::CurrentOspreyLogOptions();
        options->SetExceptionDialogType(kv::crashreport::edtOspreyLog);
        options->SetAutoCloseDialogSecs(1);
        const HWND window = CreateMainWindow();
        ::ShowWindow(window, SW_MINIMIZE);
        Answer(500);
        Log(std::string("minimized=") + (::IsIconic(window) ? "1" : "0"));
        Log(std::string("reported while frozen=") + (FrozenUntilReported(60000) ? "1" : "0"));
        Log("main ran on");
        // A report that waited for the main thread is made now.
        for (int turn = 0; turn < 600 && !ReportLogged(); ++turn) Answer(100);
        // The restore the report left for this thread comes with its messages.
        for (int turn = 0; turn < 100 && ::IsIconic(window); ++turn) Answer(100);
        Log(std::string("restored=") + (::IsIconic(window) ? "0" : "1"));
    } else if (name == L"freeze-marker") {
        Log(std::string("watchdog=") + (kv::crashreport::FreezeWatchdogRunning() ? "1" : "0"));
        CreateMainWindow();
        Answer(500);
        const HANDLE watcher = ::CreateThread(nullptr, 0, LetGoWhenReported, nullptr, 0, nullptr);
        FrozenOnAMarker();
        Log(std::string("reported while frozen=") + (ReportLogged() ? "1" : "0"));
        ::WaitForSingleObject(watcher, INFINITE);
        ::CloseHandle(watcher);
        Log("main ran on");
        Answer(1000);
    } else if (name == L"leak") {
        LeakingProcedure();
    } else {
        return 99;
    }
    Log("done");
    return 0;
}
