// A child process for the crash report's tests, carrying reporter data made
// from the program's own options (resources/ReporterOptions.txt) and the
// program's composition root: its reports are real, made by the program's
// report procedure, and go to <folder of LOGFILE>\kv_report_probe.elf.
//   kv_report_probe CASE LOGFILE
// Only the cases "detailed-dialog" and "restore-dialog..." show the program's
// crash dialog.
// The "restart-..." cases end in a report that starts the program again:
// before the fault they leave a marker beside LOGFILE, and the instance
// started again, finding it, only writes what it was started with to
// restarted.log there (pid, command line, current folder, the report's
// variables it found in its environment) and ends.
// A GUI program, as Kestrelvane is (a console program gets its report on its
// standard output instead of a dialog). What the case saw goes to LOGFILE,
// one line per fact; "done" when the case ran to its end. The exit code is
// the case's, or what the process ended with.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unwind.h>

#include "crashreport/core/ECommon.h"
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
#include "platform/Handles.h"
#include "platform/ProgramPhase.h"
#include "platform/TextCodec.h"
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

// Another access violation three calls deep in a worker thread.
[[gnu::noinline]] void OtherWorkerDepth3()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = g_reportProbeSink + 1;
}
[[gnu::noinline]] void OtherWorkerDepth2()
{
    OtherWorkerDepth3();
    g_reportProbeSink = g_reportProbeSink + 2;
}
[[gnu::noinline]] void OtherWorkerDepth1()
{
    OtherWorkerDepth2();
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

// ---- Stale stack cells: return addresses that earlier calls left behind.
// Each source leaves the return address of its own direct call; a chain
// procedure leaves one of its own as well (a frame that would show twice).
volatile std::uint32_t g_noted = 0;
[[gnu::noinline]] void NoteReturn() { g_noted = reinterpret_cast<std::uint32_t>(__builtin_return_address(0)); }
[[gnu::noinline]] std::uint32_t StaleSource0() { NoteReturn(); return g_noted + 0; }
[[gnu::noinline]] std::uint32_t StaleSource1() { NoteReturn(); return g_noted + 0; }
[[gnu::noinline]] std::uint32_t StaleSource2() { NoteReturn(); return g_noted + 0; }
[[gnu::noinline]] std::uint32_t StaleSource3() { NoteReturn(); return g_noted + 0; }
[[gnu::noinline]] std::uint32_t StaleSource4() { NoteReturn(); return g_noted + 0; }
[[gnu::noinline]] std::uint32_t StaleSource5() { NoteReturn(); return g_noted + 0; }

constexpr int kStaleSlack = 8;
std::uint32_t g_staleValues[7];

void CollectStaleValues()
{
    std::uint32_t (*const sources[])() = {StaleSource0, StaleSource1, StaleSource2,
                                          StaleSource3, StaleSource4, StaleSource5};
    for (int i = 0; i < 6; ++i) g_staleValues[i] = sources[i]();
}

// Fills a frame's slack with a different choice of stale values for each
// variant, as the cells of earlier calls differ from one fault to the next.
[[gnu::noinline]] void PlantStale(volatile std::uint32_t* slack, int variant, int level)
{
    for (int i = 0; i < kStaleSlack; ++i) {
        const int pick = (i * (variant + 1) + level + variant) % 9;
        slack[i] = pick < 7 ? g_staleValues[pick] : 0;
    }
}

_Unwind_Reason_Code NoteFrame(_Unwind_Context* context, void* data)
{
    char text[16];
    std::snprintf(text, sizeof text, " %lx", static_cast<unsigned long>(_Unwind_GetIP(context)));
    *static_cast<std::string*>(data) += text;
    return _URC_NO_REASON;
}

void LogLine(const std::string& line);

// The unwinder's view of the real call chain, from the caller of this
// procedure up to the first frame it cannot pass (a guard, a system frame).
[[gnu::noinline]] void LogCallChain(const char* name, int variant)
{
    std::string line = std::string(name) + " " + std::to_string(variant) + ":";
    _Unwind_Backtrace(NoteFrame, &line);
    LogLine(line);
}

[[gnu::noinline]] void StaleFault(int variant)
{
    LogCallChain("inner chain", variant);
    volatile int* volatile nowhere = nullptr;
    *nowhere = variant;
}
[[gnu::noinline]] void StaleLevelD(int variant)
{
    volatile std::uint32_t slack[kStaleSlack];
    PlantStale(slack, variant, 4);
    StaleFault(variant);
    g_reportProbeSink = g_reportProbeSink + static_cast<int>(slack[0] & 1);
}
[[gnu::noinline]] void StaleLevelC(int variant)
{
    volatile std::uint32_t slack[kStaleSlack];
    NoteReturn();
    g_staleValues[6] = g_noted; // a return address into this very procedure
    PlantStale(slack, variant, 3);
    StaleLevelD(variant);
    g_reportProbeSink = g_reportProbeSink + static_cast<int>(slack[0] & 1);
}

// The value the "cpu-stack" case leaves on top of the stack when it faults.
constexpr std::uint32_t kStackMarker = 0x4B56E55A;

// Faults with the marker as the last value pushed: the fault's ESP points at it.
[[gnu::noinline]] void PushMarkerAndFault()
{
    asm volatile("pushl %0\n\t"
                 "xorl %%eax, %%eax\n\t"
                 "movl %%eax, (%%eax)\n\t"
                 "addl $4, %%esp"
                 :
                 : "i"(kStackMarker)
                 : "eax", "memory");
}

// A step of the report that fails (the assembler listing of the report text).
[[gnu::noinline]] std::string FailingAssemblerSection(const void*, std::string&)
{
    throw std::runtime_error("the listing failed");
}

namespace {

namespace cr = kv::crashreport;

HANDLE g_log = INVALID_HANDLE_VALUE;

void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

std::string FolderOf(const std::wstring& path)
{
    const std::string narrow(path.begin(), path.end());
    return narrow.substr(0, narrow.find_last_of('\\') + 1);
}

cr::TOspreyModuleOptions& Options() { return *cr::CurrentOspreyLogOptions(); }

// ---- A window of the program's kind

constexpr UINT kFailMessage = WM_APP + 7;
constexpr UINT kMarkerFaultMessage = WM_APP + 8;

// Set: the window procedure catches its failure and hands it to the reporter
// as a handler of this kind would.
const cr::TRaiserType* g_handOverAs = nullptr;

void FailInWindow()
{
    if (!g_handOverAs) {
        WindowDepth1();
        return;
    }
    try {
        WindowDepth1();
    } catch (...) {
        cr::ExceptionManager(kv::runtime::CaughtExceptionObject(), reinterpret_cast<const void*>(&WindowDepth3),
                             *g_handOverAs, ::GetModuleHandleW(nullptr));
    }
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return kv::GuardedCallback<LRESULT>(0, [&]() -> LRESULT {
        if (message == kFailMessage) FailInWindow();
        if (message == kMarkerFaultMessage) PushMarkerAndFault();
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

HWND g_mainWindow = nullptr;

HWND CreateProbeWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvReportProbe";
    ::RegisterClassW(&windowClass);
    g_mainWindow = ::CreateWindowExW(0, L"KvReportProbe", L"Report probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                     nullptr, nullptr, windowClass.hInstance, nullptr);
    return g_mainWindow;
}

std::string WindowState(const char* when)
{
    return std::string(when) + " iconic=" + (::IsIconic(g_mainWindow) ? "1" : "0") +
           " zoomed=" + (::IsZoomed(g_mainWindow) ? "1" : "0") +
           " foreground=" + (::GetForegroundWindow() == g_mainWindow ? "1" : "0");
}

// Posts `failures` failing messages to a window of its own and serves them.
// The window stays hidden, unless show commands put it on show as the
// program's main window (whose state is then logged after the report).
int RunWindowCase(int failures, std::initializer_list<int> showCommands = {})
{
    HWND window = CreateProbeWindow();
    for (int command : showCommands) ::ShowWindow(window, command);
    for (int i = 0; i < failures; ++i) {
        ::PostMessageW(window, kFailMessage, 0, 0);
        Log("failure posted");
    }
    // Posted once the failures are served: a quit message that waits while a
    // report is shown is lost, as the program must not end under it.
    if (failures == 0) ::PostQuitMessage(0);
    MSG message;
    int served = 0;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
        if (message.message != kFailMessage) continue;
        Log("failure served " + std::to_string(++served));
        if (served == failures) ::PostQuitMessage(0);
    }
    if (showCommands.size() != 0) Log(WindowState("after"));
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

// ---- Two faults at the same moment, made to meet on purpose: the first
// faulting thread is held just after its fault was first seen (by a
// vectored handler behind the reporter's) until the second has faulted.
struct Interleaving {
    volatile DWORD Held = 0;
    volatile DWORD Second = 0;
    volatile LONG HeldSeen = 0;
    volatile LONG SecondSeen = 0;
    HANDLE HeldRaised = nullptr;
    HANDLE SecondRaised = nullptr;
};
Interleaving g_interleaving;

LONG CALLBACK HoldFirstFaultUntilTheSecond(EXCEPTION_POINTERS* pointers)
{
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    const DWORD self = ::GetCurrentThreadId();
    if (self == g_interleaving.Held && ::InterlockedExchange(&g_interleaving.HeldSeen, 1) == 0) {
        ::SetEvent(g_interleaving.HeldRaised);
        ::WaitForSingleObject(g_interleaving.SecondRaised, 120000);
    } else if (self == g_interleaving.Second && ::InterlockedExchange(&g_interleaving.SecondSeen, 1) == 0) {
        ::SetEvent(g_interleaving.SecondRaised);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD StartFaultingWorker(HANDLE go, kvprobe::FaultProcedure fault, std::vector<kv::KernelHandle>& threads)
{
    const DWORD id = kv::WorkerThread::Start<kvprobe::FaultingWorker>(go, fault)->ThreadId();
    threads.emplace_back(::OpenThread(SYNCHRONIZE, FALSE, id));
    return id;
}

bool AllEnded(const std::vector<kv::KernelHandle>& threads)
{
    for (const kv::KernelHandle& thread : threads)
        if (!thread || ::WaitForSingleObject(thread.Get(), 600000) != WAIT_OBJECT_0) return false;
    return true;
}

// Each fault alone, one after the other; then both at once, interleaved.
int RunInterleavedFaultsCase()
{
    const kvprobe::FaultProcedure faults[] = {WorkerDepth1, OtherWorkerDepth1};
    for (kvprobe::FaultProcedure fault : faults) {
        if (!kvprobe::FaultOnAWorker(600000, fault)) return 50;
        Log("alone reported");
    }
    kv::KernelHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    kv::KernelHandle heldRaised(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    kv::KernelHandle secondRaised(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_interleaving.HeldRaised = heldRaised.Get();
    g_interleaving.SecondRaised = secondRaised.Get();
    // Last in line: the reporter's own handler has seen each fault first.
    PVOID hold = ::AddVectoredExceptionHandler(0, HoldFirstFaultUntilTheSecond);
    std::vector<kv::KernelHandle> threads;
    g_interleaving.Held = StartFaultingWorker(go.Get(), WorkerDepth1, threads);
    g_interleaving.Second = StartFaultingWorker(heldRaised.Get(), OtherWorkerDepth1, threads);
    ::SetEvent(go.Get());
    const bool ended = AllEnded(threads);
    ::RemoveVectoredExceptionHandler(hold);
    Log(std::string("interleaved held=") + std::to_string(g_interleaving.HeldSeen) +
        " second=" + std::to_string(g_interleaving.SecondSeen));
    return ended ? 0 : 51;
}

// ---- A thread the program did not start (kernel32's own CreateThread,
// looked up now: no hook of the reporter sees it), started at an address
// outside any module, as another process may start one in this one.
int RunForeignThreadFaultCase()
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto create = reinterpret_cast<decltype(&::CreateThread)>(::GetProcAddress(kernel, "CreateThread"));
    const auto resume = reinterpret_cast<decltype(&::ResumeThread)>(::GetProcAddress(kernel, "ResumeThread"));
    DWORD id = 0;
    kv::KernelHandle thread(
        create(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(0x10), nullptr, CREATE_SUSPENDED, &id));
    if (!thread) return 60;
    Log("foreign thread " + std::to_string(id));
    resume(thread.Get());
    // The last-chance filter ends the process first.
    ::WaitForSingleObject(thread.Get(), 600000);
    return 61;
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

// ---- Restart

std::wstring WideFolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring RestartMarker(const std::wstring& logPath) { return WideFolderOf(logPath) + L"restart.marker"; }

std::wstring CurrentFolder()
{
    std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

// The instance the report started again: what it was started with, nothing more.
int RunRestartedInstance(const std::wstring& logPath)
{
    const kv::FileHandle out(kvprobe::OpenProbeLog((WideFolderOf(logPath) + L"restarted.log").c_str()));
    if (!out) return 95;
    std::string inherited;
    for (const char* variable : cr::ReportVariableNames)
        if (::GetEnvironmentVariableA(variable, nullptr, 0) != 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
            inherited += std::string(inherited.empty() ? "" : " ") + variable;
    const std::string text = "pid=" + std::to_string(::GetCurrentProcessId()) + "\ncommand line=" +
                             kv::WideToUtf8(::GetCommandLineW()) + "\nfolder=" + kv::WideToUtf8(CurrentFolder()) +
                             "\nreport variables=" + inherited + "\nend\n";
    DWORD written = 0;
    ::WriteFile(out.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}

void AskForTerminationInTheDialog(bool)
{
    // What the dialog's terminate button leaves behind.
    cr::SetTerminateRequested(true);
    cr::DialogState().PendingDialog = cr::edtNone;
}

// Each route to a restart. The program has moved on to another folder
// (its log's) before the fault: the instance started again starts where
// the program started.
int RunRestartCase(const std::wstring& name, const std::wstring& logPath)
{
    const std::wstring startFolder = CurrentFolder();
    // Made and closed at once: the instance started again only looks for it.
    kv::FileHandle(::CreateFileW(RestartMarker(logPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    Log("command line=" + kv::WideToUtf8(::GetCommandLineW()));
    Log("start folder=" + kv::WideToUtf8(startFolder));
    if (name == L"restart-filter" || name == L"restart-folder-gone") {
        AddFilter(cr::fhtOspreyLog, cr::fatRestart);
    } else if (name == L"restart-auto-crash") {
        Options().SetAutoCrashOperation(cr::tbRestart);
        Options().SetAutoCrashNumber(1);
        Options().SetAutoCrashMinutes(1);
    } else if (name == L"restart-button") {
        Options().SetTerminateBtnOperation(cr::tbRestart);
        Options().SetExceptionDialogType(cr::edtMSClassic);
        cr::ReplaceReporterService(&cr::TReporterServices::ShowExceptionDialog, AskForTerminationInTheDialog);
    } else {
        return 99;
    }
    ::SetCurrentDirectoryW(WideFolderOf(logPath).c_str());
    if (name == L"restart-folder-gone")
        Log(std::string("start folder removed=") + (::RemoveDirectoryW(startFolder.c_str()) ? "1" : "0"));
    return RunWindowCase(2);
}

// ---- The main window brought back for the report

// The first event of the report, fired after the main window was restored.
void LogWindowAtNotify(cr::TOspreyExceptionRecord*, bool&) { Log(WindowState("notify")); }

void RecordSend() { Log("send"); }

struct RestoreCase {
    const wchar_t* Name;
    cr::TExceptionDialogType Dialog;
    cr::TWebSendMode Send;
    cr::TCommonSendOptions SendOptions;
    std::initializer_list<int> ShowCommands;
    const cr::TRaiserType* HandOverAs; // nullptr: the fault reaches the reporter by itself
};

const cr::TRaiserType kLocal = cr::rtLocal;
const cr::TRaiserType kWeb = cr::rtWeb;

const RestoreCase kRestoreCases[] = {
    {L"restore-dialog", cr::edtMSClassic, cr::wsmNoSend, {}, {SW_SHOWMINIMIZED}, nullptr},
    {L"restore-dialog-local", cr::edtMSClassic, cr::wsmNoSend, {}, {SW_SHOWMINIMIZED}, &kLocal},
    {L"restore-dialog-was-maximized", cr::edtMSClassic, cr::wsmNoSend, {}, {SW_SHOWMAXIMIZED, SW_MINIMIZE}, nullptr},
    {L"restore-send-window", cr::edtNone, cr::wsmHTTP, {cr::sndShowSendDialog}, {SW_SHOWMINIMIZED}, nullptr},
    {L"restore-send-screenshot", cr::edtNone, cr::wsmHTTP, {cr::sndSendScreenshot}, {SW_SHOWMINIMIZED}, nullptr},
    {L"restore-quiet-send", cr::edtNone, cr::wsmHTTP, {}, {SW_SHOWMINIMIZED}, nullptr},
    {L"restore-no-dialog", cr::edtNone, cr::wsmNoSend, {}, {SW_SHOWMINIMIZED}, nullptr},
    {L"restore-dialog-web", cr::edtMSClassic, cr::wsmNoSend, {}, {SW_SHOWMINIMIZED}, &kWeb},
    {L"restore-dialog-maximized", cr::edtMSClassic, cr::wsmNoSend, {}, {SW_SHOWMAXIMIZED}, nullptr},
};

// The report options of a restore case; sending goes to a stand-in.
void SetRestoreOptions(cr::TExceptionDialogType dialog, cr::TWebSendMode send, cr::TCommonSendOptions sendOptions)
{
    Options().SetExceptionDialogType(dialog);
    Options().SetWebSendMode(send);
    Options().SetWebURL("http://127.0.0.1:9/");
    Options().SetCommonSendOptions(sendOptions);
    cr::ReplaceReporterService(&cr::TReporterServices::StartSendReport, RecordSend);
    cr::ExceptionNotifyProc = LogWindowAtNotify;
    cr::HandledExceptionNotifyProc = LogWindowAtNotify;
}

// Tells the parent test when the crash dialog has painted: an answer that
// came sooner would end a dialog that never showed.
DWORD WINAPI WatchDialogPainted(void*)
{
    for (int turn = 0; turn < 30000 && !cr::DialogPainted(); ++turn) ::Sleep(20);
    if (cr::DialogPainted()) Log("dialog painted");
    return 0;
}

int RunRestoreCase(const RestoreCase& restore)
{
    SetRestoreOptions(restore.Dialog, restore.Send, restore.SendOptions);
    g_handOverAs = restore.HandOverAs;
    kv::KernelHandle watcher;
    if (restore.Dialog != cr::edtNone)
        watcher.Reset(::CreateThread(nullptr, 0, WatchDialogPainted, nullptr, 0, nullptr));
    return RunWindowCase(1, restore.ShowCommands);
}

// A worker thread with a message loop of its own, whose quit message is
// waiting, reports a failure while the main window is minimized: the window
// comes back, and the worker's quit message is still there afterwards.
DWORD WINAPI QuittingWorker(void*)
{
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // its message queue
    ::PostQuitMessage(7);
    try {
        WindowDepth1();
    } catch (...) {
        cr::ExceptionManager(kv::runtime::CaughtExceptionObject(), reinterpret_cast<const void*>(&WindowDepth3),
                             cr::rtLocal, ::GetModuleHandleW(nullptr));
    }
    const bool kept = ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && message.message == WM_QUIT;
    Log(std::string("worker quit kept=") + (kept ? "1 code=" + std::to_string(message.wParam) : "0"));
    return 0;
}

int RunWorkerQuitCase()
{
    SetRestoreOptions(cr::edtNone, cr::wsmHTTP, {cr::sndShowSendDialog});
    HWND window = CreateProbeWindow();
    ::ShowWindow(window, SW_SHOWMINIMIZED);
    kv::KernelHandle worker(::CreateThread(nullptr, 0, QuittingWorker, nullptr, 0, nullptr));
    // The main thread serves its window meanwhile, as a program's does.
    const HANDLE waitFor = worker.Get();
    while (::MsgWaitForMultipleObjects(1, &waitFor, FALSE, 120000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    Log(WindowState("after"));
    ::DestroyWindow(window);
    return 0;
}

// ---- Ten identical faults over different stale cells

constexpr UINT kStaleFaultMessage = WM_APP + 9;

LRESULT CALLBACK StaleWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return kv::GuardedCallback<LRESULT>(0, [&]() -> LRESULT {
        if (message == kStaleFaultMessage) StaleLevelC(static_cast<int>(wParam));
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

HWND g_staleWindow = nullptr;

// Clears the cells below the caller's frame: the unwinder's own calls leave
// return addresses there, which are not this probe's planted ones.
[[gnu::noinline]] void ScrubStackBelow()
{
    volatile std::uint8_t cells[16384];
    for (std::size_t i = 0; i < sizeof cells; ++i) cells[i] = 0;
}

[[gnu::noinline]] void StaleLevelB(int variant)
{
    LogCallChain("outer chain", variant);
    ScrubStackBelow();
    ::SendMessageW(g_staleWindow, kStaleFaultMessage, static_cast<WPARAM>(variant), 0);
}

void (*volatile g_throughPointer)(int) = StaleLevelB;

[[gnu::noinline]] void StaleLevelA(int variant)
{
    volatile std::uint32_t slack[kStaleSlack];
    PlantStale(slack, variant, 1);
    g_throughPointer(variant);
    g_reportProbeSink = g_reportProbeSink + static_cast<int>(slack[0] & 1);
}

// Ten faults at one place, each reached the same way over other stale cells.
int RunStaleChainCase(bool noDuplicates)
{
    if (noDuplicates) {
        auto logOptions = Options().LogOptions();
        logOptions.Include(cr::loNoDuplicateErrors);
        Options().SetLogOptions(logOptions);
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StaleWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvStaleProbe";
    ::RegisterClassW(&windowClass);
    g_staleWindow = ::CreateWindowExW(0, L"KvStaleProbe", L"Stale probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
    CollectStaleValues();
    for (int variant = 0; variant < 10; ++variant) {
        StaleLevelA(variant);
        Log("fault " + std::to_string(variant) + " reported");
    }
    ::DestroyWindow(g_staleWindow);
    return 0;
}

int RunCase(const std::wstring& name, const std::wstring& logPath)
{

    if (name == L"window-throw") return RunWindowCase(1);
    if (name == L"worker-fault") return RunWorkerFaults(1);
    if (name == L"twenty-faults") return RunWorkerFaults(20);
    if (name == L"interleaved-faults") return RunInterleavedFaultsCase();
    if (name == L"foreign-thread-fault") return RunForeignThreadFaultCase();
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
    if (name == L"stale-chain") return RunStaleChainCase(false);
    if (name == L"cpu-stack") {
        HWND window = CreateProbeWindow();
        ::SendMessageW(window, kMarkerFaultMessage, 0, 0);
        Log("marker fault reported");
        ::DestroyWindow(window);
        return 0;
    }
    if (name == L"stale-chain-no-duplicates") return RunStaleChainCase(true);
    if (name.rfind(L"restart-", 0) == 0) return RunRestartCase(name, logPath);
    for (const RestoreCase& restore : kRestoreCases)
        if (name == restore.Name) return RunRestoreCase(restore);
    if (name == L"restore-worker-quit") return RunWorkerQuitCase();
    if (name == L"detailed-dialog") {
        // The program's own dialog, with its button that ends the program
        // from the first report on.
        Options().SetTerminateBtnOperation(cr::tbTerminate);
        Options().SetErrorsNumberToShowTerminateBtn(0);
        return RunWindowCase(1);
    }
    return 99;
}

// What the report's slots call on to when the report lets the program's own
// handling go on: lines here, never a message box.
void LogSlot(const std::exception_ptr&) { Log("slot"); }
void LogThreadSlot(const std::exception_ptr&) { Log("thread-slot"); }

} // namespace

void LogLine(const std::string& line) { Log(line); }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 3) return 98;
    const std::wstring name = arguments[1];
    const std::wstring logPath = arguments[2];
    ::LocalFree(arguments);
    // Started again by a report: it only tells what it was started with.
    if (::GetFileAttributesW(RestartMarker(logPath).c_str()) != INVALID_FILE_ATTRIBUTES)
        return RunRestartedInstance(logPath);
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
    if (name != L"detailed-dialog" && name.rfind(L"restore-dialog", 0) != 0) {
        // The other cases are about the report itself: no dialog waits for a
        // user, as when the dialog slots are empty (the dialog-rounds cases
        // put in stand-ins of their own).
        cr::ReplaceReporterService(&cr::TReporterServices::ShowExceptionDialog, nullptr);
        cr::ReplaceReporterService(&cr::TReporterServices::ShowReproduceRequestDialog, nullptr);
    }
    const int code = RunCase(name, logPath);
    Log("done");
    return code;
}
