// A child process for the crash report's tests, carrying reporter data made
// from the program's own options (resources/ReporterOptions.txt) and the
// program's composition root: its reports are real, made by the program's
// report procedure, and go to <folder of LOGFILE>\kv_report_probe.elf.
//   kv_report_probe CASE LOGFILE
// A GUI program, as Kestrelvane is (a console program gets its report on its
// standard output instead of a dialog). What the case saw goes to LOGFILE,
// one line per fact; "done" when the case ran to its end. The exit code is
// the case's, or what the process ended with.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/capture/EThreadState.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EReportState.h"
#include "platform/Exceptions.h"
#include "platform/ProgramPhase.h"
#include "platform/WorkerThread.h"
#include "platform/runtime/RuntimeObserver.h"
#include "ProbeSupport.h"

// Outside any namespace: the reports show their plain names.
class ReportProbeError : public std::runtime_error {
public:
    ReportProbeError() : std::runtime_error("report probe") {}
};

volatile int g_reportProbeSink = 0;

// Three calls deep in a window procedure: the report names each.
[[gnu::noinline]] void WindowDepth3()
{
    if (g_reportProbeSink >= 0) throw ReportProbeError();
}
[[gnu::noinline]] void WindowDepth2()
{
    WindowDepth3();
    g_reportProbeSink = g_reportProbeSink + 2;
}
[[gnu::noinline]] void WindowDepth1()
{
    WindowDepth2();
    g_reportProbeSink = g_reportProbeSink + 1;
}

// An access violation three calls deep in a worker thread.
[[gnu::noinline]] void WorkerDepth3()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = g_reportProbeSink;
}
[[gnu::noinline]] void WorkerDepth2()
{
    WorkerDepth3();
    g_reportProbeSink = g_reportProbeSink + 2;
}
[[gnu::noinline]] void WorkerDepth1()
{
    WorkerDepth2();
    g_reportProbeSink = g_reportProbeSink + 1;
}

// A throw no catch block takes.
[[gnu::noinline]] void UncaughtDepth3()
{
    if (g_reportProbeSink >= 0) throw ReportProbeError();
}
[[gnu::noinline]] void UncaughtDepth2()
{
    UncaughtDepth3();
    g_reportProbeSink = g_reportProbeSink + 2;
}
[[gnu::noinline]] void UncaughtDepth1()
{
    UncaughtDepth2();
    g_reportProbeSink = g_reportProbeSink + 1;
}

// A step of the report that fails (the assembler listing of the report text).
[[gnu::noinline]] std::string FailingAssemblerSection(const void*, std::string&)
{
    throw std::runtime_error("the listing failed");
}

namespace {

namespace cr = kv::crashreport;

HANDLE g_log = INVALID_HANDLE_VALUE;

void Log(const std::string& line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(g_log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string FolderOf(const std::wstring& path)
{
    const std::string narrow(path.begin(), path.end());
    return narrow.substr(0, narrow.find_last_of('\\') + 1);
}

cr::TOspreyModuleOptions& Options() { return *cr::CurrentOspreyLogOptions(); }

// ---- A window of the program's kind

constexpr UINT kFailMessage = WM_APP + 7;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return kv::GuardedCallback<LRESULT>(0, [&]() -> LRESULT {
        if (message == kFailMessage) WindowDepth1();
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

// Posts `failures` failing messages to a window of its own and serves them.
int RunWindowCase(int failures)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvReportProbe";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, L"KvReportProbe", L"Report probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                    nullptr, windowClass.hInstance, nullptr);
    for (int i = 0; i < failures; ++i) {
        ::PostMessageW(window, kFailMessage, 0, 0);
        Log("failure posted");
    }
    ::PostQuitMessage(0);
    MSG message;
    int served = 0;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
        if (message.message == kFailMessage) Log("failure served " + std::to_string(++served));
    }
    ::DestroyWindow(window);
    return 0;
}

// ---- Worker threads

class FaultingWorker : public kv::WorkerThread {
public:
    explicit FaultingWorker(HANDLE go) : go_(go) {}

protected:
    void Execute() override
    {
        if (go_) ::WaitForSingleObject(go_, 30000);
        WorkerDepth1();
    }

private:
    HANDLE go_;
};

// `count` workers fault at once; each report is made while the others wait.
int RunWorkerFaults(int count)
{
    kv::KernelHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<kv::KernelHandle> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(::OpenThread(SYNCHRONIZE, FALSE, kv::WorkerThread::Start<FaultingWorker>(go.Get())->ThreadId()));
    ::SetEvent(go.Get());
    int ended = 0;
    for (const kv::KernelHandle& thread : threads)
        if (thread && ::WaitForSingleObject(thread.Get(), 600000) == WAIT_OBJECT_0) ++ended;
    Log("threads ended " + std::to_string(ended));
    return ended == count ? 0 : 40;
}

// A thread that runs on by itself: the report must leave it running.
class Spinner : public kv::WorkerThread {
public:
    volatile LONG Turns = 0;

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ::InterlockedIncrement(&Turns);
            ::Sleep(1);
        }
    }
};

// ---- Cases

void CancelEveryReport(cr::TOspreyExceptionRecord*, bool& handled) { handled = false; }

int RunCancelledReportCase()
{
    cr::ExceptionNotifyProc = CancelEveryReport;
    kv::OwnedWorkerThread<Spinner> spinner = kv::WorkerThread::Create<Spinner>();
    spinner->Resume();
    ::Sleep(50);
    kv::GuardedCallback([] { WindowDepth1(); });
    // Running again: its turns go on, and it is suspended by no one.
    const LONG before = spinner->Turns;
    ::Sleep(300);
    const LONG after = spinner->Turns;
    const DWORD suspendCount = ::SuspendThread(spinner->Handle());
    ::ResumeThread(spinner->Handle());
    spinner->Terminate();
    spinner->WaitFor();
    Log("spinner running=" + std::to_string(after > before ? 1 : 0) + " suspended=" + std::to_string(suspendCount));
    return 0;
}

// The dialogs' side of the contract, as stand-ins: the simple dialog's
// details link asks for the detailed dialog, which closes.
void DialogRound(bool beep)
{
    cr::TDialogState& dialog = cr::DialogState();
    Log(std::string("dialog type=") + std::to_string(dialog.PendingDialog) + " beep=" + (beep ? "1" : "0") +
        " forced=" + (dialog.ForcedDetailed ? "1" : "0"));
    dialog.PendingDialog = dialog.PendingDialog == cr::edtMSClassic ? cr::edtOspreyLog : cr::edtNone;
}

void ReproduceRequest()
{
    Log("reproduce request");
    cr::CurrentReport().ReproduceText = "Clicked Scan twice";
}

// Inside the development host the capture is not installed: a handler of
// the program hands its exception to the reporter itself.
int RunDevelopmentHostCase()
{
    cr::ReplaceReporterService(&cr::TReporterServices::AssemblerSection, FailingAssemblerSection);
    Log(std::string("reporter active=") + (cr::ReporterActive() ? "1" : "0"));
    try {
        WindowDepth1();
    } catch (...) {
        cr::ExceptionManager(kv::runtime::CaughtExceptionObject(), reinterpret_cast<const void*>(&WindowDepth3),
                             cr::rtLocal, ::GetModuleHandleW(nullptr));
    }
    return 0;
}

void AddFilter(cr::TFilterHandlerType handler, cr::TFilterActionType action)
{
    auto filter = std::make_unique<cr::TOspreyExceptionFilter>();
    filter->ExceptionClassName = "ReportProbeError";
    filter->HandlerType = handler;
    filter->ActionType = action;
    filter->DialogType = cr::fdtUnchanged;
    Options().ExceptionsFilters().Add(std::move(filter));
}

int RunCase(const std::wstring& name)
{

    if (name == L"window-throw") return RunWindowCase(1);
    if (name == L"worker-fault") return RunWorkerFaults(1);
    if (name == L"twenty-faults") return RunWorkerFaults(20);
    if (name == L"uncaught-throw") {
        UncaughtDepth1();
        return 0;
    }
    if (name == L"cancelled-report") return RunCancelledReportCase();
    if (name == L"auto-crash") {
        // Two reports within a minute end the program after the second.
        Options().SetAutoCrashOperation(cr::tbTerminate);
        Options().SetAutoCrashNumber(2);
        Options().SetAutoCrashMinutes(1);
        return RunWindowCase(3);
    }
    if (name == L"auto-crash-off") {
        Options().SetAutoCrashOperation(cr::tbTerminate);
        Options().SetAutoCrashNumber(0);
        return RunWindowCase(3);
    }
    if (name == L"filter-terminate") {
        AddFilter(cr::fhtOspreyLog, cr::fatTerminate);
        return RunWindowCase(2);
    }
    if (name == L"dialog-rounds" || name == L"reproduce") {
        Options().SetExceptionDialogType(name == L"reproduce" ? cr::edtOspreyLog : cr::edtMSClassic);
        auto logOptions = Options().LogOptions();
        logOptions.Include(cr::loAppendReproduceText);
        Options().SetLogOptions(logOptions);
        cr::ReplaceReporterService(&cr::TReporterServices::ShowExceptionDialog, DialogRound);
        cr::ReplaceReporterService(&cr::TReporterServices::ShowReproduceRequestDialog, ReproduceRequest);
        return RunWindowCase(1);
    }
    if (name == L"development-host") return RunDevelopmentHostCase();
    return 99;
}

// What the report's slots call on to when the report lets the program's own
// handling go on: lines here, never a message box.
void LogSlot(const std::exception_ptr&) { Log("slot"); }
void LogThreadSlot(const std::exception_ptr&) { Log("thread-slot"); }

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 3) return 98;
    const std::wstring name = arguments[1];
    const std::wstring logPath = arguments[2];
    ::LocalFree(arguments);
    g_log = kvprobe::OpenProbeLog(logPath.c_str());
    if (g_log == INVALID_HANDLE_VALUE) return 97;
    kv::MarkProgramStarted();
    if (cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions()) {
        // The report's log goes beside the case's own; a run of reports is no
        // reason to end the probe unless the case asks for it.
        options->SetOutputPath(FolderOf(logPath));
        options->SetAutoCrashOperation(cr::tbNone);
    }
    const bool slotsHooked = cr::ReporterActive() && !cr::IsHostIDE();
    if (slotsHooked) cr::UnhookPackageHandlers();
    kv::SetApplicationExceptionHandler(LogSlot);
    kv::SetThreadExceptionHandler(LogThreadSlot);
    if (slotsHooked) cr::HookPackageHandlers();
    const int code = RunCase(name);
    Log("done");
    return code;
}
