// A child process for the freeze watchdog's tests: it carries reporter data,
// so its reporter and its watchdog run, with a freeze time-out of one second.
// The report procedure is a recording stand-in: one line per report with what
// it was given, and whether the stack it was handed names the procedure that
// blocked the main thread.
//   kv_freeze_probe CASE LOGFILE
// "done" ends the log of a case that ran to its end.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EFreezeWatchdog.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/EThreadsList.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "platform/Handles.h"
#include "ProbeSupport.h"

namespace {

namespace cr = kv::crashreport;

HANDLE g_log = INVALID_HANDLE_VALUE;
DWORD g_mainThread = 0;
HANDLE g_reported = nullptr;
std::atomic<int> g_reports{0};
std::atomic<ULONGLONG> g_lastReportEnd{0};
ULONGLONG g_gapMs = 0;
// The procedure a report's stack should name.
const char* g_blockingName = "BlockingProcedure";
// What the stand-in does besides recording.
enum class OnReport { Nothing, OffFromEvent, OffFromReport, FocusedText };
OnReport g_onReport = OnReport::Nothing;

void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

std::string Flag(bool value) { return value ? "1" : "0"; }

void TurnWatchdogOff() { cr::CurrentOspreyLogOptions()->SetFreezeActivate(false); }

bool StackNames(const cr::CaughtException& caught, const char* procedure)
{
    const auto stack = cr::BuildRawCallStack(caught.Address, caught.StackPoint, caught.TopOfStack, caught.ThreadID);
    for (int i = 0; i < stack->Count(); ++i)
        if (stack->Items(i)->ProcedureName.find(procedure) != std::string::npos) return true;
    return false;
}

bool InMainStack(std::uint32_t address)
{
    return address < cr::ReporterMainThreadStackTop() && address > cr::ReporterMainThreadStackTop() - 0x100000;
}

bool RecordReport(const cr::CaughtException& caught)
{
    const ULONGLONG start = ::GetTickCount64();
    if (const ULONGLONG lastEnd = g_lastReportEnd.load()) g_gapMs = start - lastEnd;
    const kv::Exception* error = static_cast<const kv::Exception*>(caught.Object);
    Log("report class=" + cr::ClassNameOf(caught.Object) + " thread=" +
        (caught.ThreadID == g_mainThread ? "main" : std::to_string(caught.ThreadID)) + " message=" + error->what() +
        " context=" + Flag(caught.Context && InMainStack(caught.Context->Esp)) +
        " blocking=" + (StackNames(caught, g_blockingName) ? "named" : "missing"));
    if (g_onReport == OnReport::FocusedText) Log("focused=" + caught.ActiveControlClass + " text=" + caught.ActiveControlText);
    if (g_onReport == OnReport::OffFromEvent) cr::RunOnExceptionThread(TurnWatchdogOff);
    if (g_onReport == OnReport::OffFromReport) TurnWatchdogOff();
    ++g_reports;
    g_lastReportEnd = ::GetTickCount64();
    ::SetEvent(g_reported);
    return true;
}

// ---- The main thread's window and its freezes

// The main window hands the focus on to its control, as a form does: the
// window manager's activation may come after the probe focused the control,
// and the default handling of activation would focus the window itself.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETFOCUS)
        if (const HWND child = ::GetWindow(window, GW_CHILD)) {
            ::SetFocus(child);
            return 0;
        }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A control of the main thread that counts the texts asked of it.
int g_textsAsked = 0;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_GETTEXT) ++g_textsAsked;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateMainWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvFreezeProbe";
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, L"KvFreezeProbe", L"Kestrel frozen", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                             200, nullptr, nullptr, windowClass.hInstance, nullptr);
}

// Serves the main thread's messages for a while: the window answers.
void Answer(DWORD ms)
{
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::GetTickCount64() < end) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// The main thread stops answering until a report was made (at most `ms`).
[[gnu::noinline]] void BlockingProcedure(DWORD ms)
{
    ::ResetEvent(g_reported);
    ::WaitForSingleObject(g_reported, ms);
    asm volatile("" ::: "memory");
}

// The main thread is busy allocating (and so often inside the heap's lock)
// until a report was made.
[[gnu::noinline]] void AllocatingProcedure(DWORD ms)
{
    ::ResetEvent(g_reported);
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::WaitForSingleObject(g_reported, 0) == WAIT_TIMEOUT && ::GetTickCount64() < end) {
        auto block = std::make_unique<char[]>(64 + (::GetTickCount() & 255));
        block[0] = 1;
    }
    asm volatile("" ::: "memory");
}

void StartWatchdog()
{
    cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions();
    options->SetFreezeTimeout(1);
    options->SetFreezeActivate(true);
}

bool ThreadEnds(DWORD id)
{
    kv::KernelHandle thread(::OpenThread(SYNCHRONIZE, FALSE, id));
    return !thread || ::WaitForSingleObject(thread.Get(), 10000) == WAIT_OBJECT_0;
}

bool Listed(DWORD id)
{
    cr::TOspreyThreadsList snapshot(*cr::LiveThreadsList());
    return snapshot.FindByThreadID(id) >= 0;
}

DWORD MainThreadResumer()
{
    cr::TOspreyThreadsList snapshot(*cr::LiveThreadsList());
    const int index = snapshot.FindByThreadID(g_mainThread);
    return index >= 0 ? snapshot.Items(index)->CallerID : 0xFFFFFFFF;
}

// Turns the freeze watchdog of kv_crash_probe_dll on, then unloads it.
int UnloadLibraryWithWatchdog()
{
    HMODULE library = ::LoadLibraryW(L"kv_crash_probe_dll.dll");
    if (!library) return 3;
    using StartProc = DWORD (*)();
    const auto start = reinterpret_cast<StartProc>(::GetProcAddress(library, "ProbeDllStartWatchdog"));
    if (!start) return 4;
    const DWORD watchdog = start();
    Log("library-watchdog=" + Flag(watchdog != 0));
    ::FreeLibrary(library);
    Log("unloaded");
    return 0;
}

int RunCase(const std::string& c)
{
    cr::ReplaceReporterService(&cr::TReporterServices::RunExceptionHandling, RecordReport);
    if (c == "freeze") {
        CreateMainWindow();
        StartWatchdog();
        const DWORD watchdog = cr::FreezeWatchdogThreadId();
        Answer(600);
        Log("answered reports=" + std::to_string(g_reports.load()));
        BlockingProcedure(30000);
        Log("main ran on");
        // Blocked again at once: the count starts from zero after a report.
        BlockingProcedure(30000);
        Log(std::string("gap=") + (g_gapMs >= 950 ? "counted-again" : "short"));
        Answer(1500);
        Log("answered reports=" + std::to_string(g_reports.load()));
        Log("watchdog-listed=" + Flag(Listed(watchdog)) + " main-resumer=" +
            (MainThreadResumer() == 0 ? "none" : std::to_string(MainThreadResumer())));
    } else if (c == "allocating") {
        CreateMainWindow();
        StartWatchdog();
        g_blockingName = "AllocatingProcedure";
        AllocatingProcedure(30000);
        Log("main ran on");
    } else if (c == "focused-control") {
        // The report reads the frozen thread's focused control without a
        // message to it (which it would not answer): none is left to be
        // served once the thread goes on.
        const HWND window = CreateMainWindow();
        WNDCLASSW controlClass{};
        controlClass.lpfnWndProc = CountingProc;
        controlClass.hInstance = ::GetModuleHandleW(nullptr);
        controlClass.lpszClassName = L"KvFreezeControl";
        ::RegisterClassW(&controlClass);
        const HWND control = ::CreateWindowExW(0, L"KvFreezeControl", L"Frozen text", WS_CHILD | WS_VISIBLE, 5, 5,
                                               200, 24, window, nullptr, controlClass.hInstance, nullptr);
        ::SetFocus(control);
        Answer(300);
        g_textsAsked = 0;
        StartWatchdog();
        g_onReport = OnReport::FocusedText;
        BlockingProcedure(30000);
        Answer(1500);
        Log("texts-asked=" + std::to_string(g_textsAsked));
    } else if (c == "no-window") {
        StartWatchdog();
        Log("running=" + Flag(cr::FreezeWatchdogRunning()));
        BlockingProcedure(2500);
        Log("reports=" + std::to_string(g_reports.load()));
    } else if (c == "off-from-event" || c == "off-from-report") {
        CreateMainWindow();
        StartWatchdog();
        const DWORD watchdog = cr::FreezeWatchdogThreadId();
        g_onReport = c == "off-from-event" ? OnReport::OffFromEvent : OnReport::OffFromReport;
        BlockingProcedure(30000);
        Log("running=" + Flag(cr::FreezeWatchdogRunning()) + " ended=" + Flag(ThreadEnds(watchdog)));
        BlockingProcedure(2500);
        Log("reports=" + std::to_string(g_reports.load()));
    } else if (c == "off-from-main") {
        CreateMainWindow();
        StartWatchdog();
        const DWORD watchdog = cr::FreezeWatchdogThreadId();
        cr::TOspreyModuleOptionsEx other("other");
        other.SetFreezeActivate(true);
        other.SetFreezeActivate(false);
        Log("other-options running=" + Flag(cr::FreezeWatchdogRunning()));
        cr::CurrentOspreyLogOptions()->SetFreezeActivate(false);
        Log("running=" + Flag(cr::FreezeWatchdogRunning()) + " ended=" + Flag(ThreadEnds(watchdog)));
        cr::CurrentOspreyLogOptions()->SetFreezeActivate(true);
        Log("again running=" + Flag(cr::FreezeWatchdogRunning()));
    } else if (c == "library-unload") {
        return UnloadLibraryWithWatchdog();
    } else {
        return 99;
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const kvprobe::ProbeStart start = kvprobe::StartReporterProbe(argc, argv);
    if (start.Code) return start.Code;
    g_log = start.Log;
    g_mainThread = ::GetCurrentThreadId();
    g_reported = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int code = RunCase(start.CaseName);
    Log("done");
    return code;
}
