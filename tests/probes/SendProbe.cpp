// A GUI program that sends reports, for the sending tests: the send-progress
// window is only shown by a GUI program. It carries reporter data
// (SendProbeOptions.txt: mail by SMTP to 127.0.0.1); the SMTP port is the
// loopback peer's, from KV_TEST_SMTP_PORT. The window is the tests' own
// (tests/crashreport/delivery/ProgressWindow.h) in the reporter services'
// ShowSendProgressDialog slot.
//   kv_send_probe.exe CASE LOG
//     progress-thread  a report sent on a send thread, the window modal on a
//                      thread of its own
//     progress-inline  a report sent on this thread, the window modeless here
//     never-up         a window that never comes up: how long the sender waits
//     worker-fault     a worker thread writes through a null pointer: the
//                      report procedure makes the report and its send thread
//                      mails it, with the screenshot and the XML copy; the
//                      report log goes beside LOG
//     leak-at-end      (kv_send_leak_probe, whose reporter data turns the leak
//                      catcher on) a block left allocated: the leak report of
//                      the program's end is mailed; the report log goes
//                      beside LOG
//     two-worker-faults  two worker threads fault 10 ms apart (a write
//                      through a null pointer, then one at address 0x24):
//                      two reports, each mailed by a send thread of its own
//     stalled-faults   the same with a large attachment, mailed to the peer
//                      that stops reading at DATA (KV_TEST_STALLED_SMTP_PORT)
//                      under short delivery deadlines, and a second worker
//                      faulting while the first report's send is held: the
//                      log tells when each worker ended and when the sends did
//     library-fault    a worker thread faults in kv_send_probe_dll, whose
//                      own reporter data mails its reports with a subject
//                      of its own (SendProbeDllOptions.txt); its log goes
//                      beside LOG as well
//     library-fault-main-options  the same, the library's options saying
//                      that the program's options are used
// The log gets "key value" lines; the exit code is 0 when the case ran.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../crashreport/delivery/ProgressWindow.h"
#include "ProbeSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "crashreport/delivery/ESendReport.h"
#include "crashreport/output/EReportState.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/ProgramPhase.h"
#include "platform/TextCodec.h"
#include "platform/WorkerThread.h"

namespace cr = kv::crashreport;

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;

void Log(const std::string& key, const std::string& value)
{
    const std::string line = key + " " + value + "\n";
    DWORD written = 0;
    ::WriteFile(g_log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void LogWindow(const deliverytest::ProgressWindow& window)
{
    const std::vector<std::string> texts = window.Texts();
    const std::vector<int> positions = window.Positions();
    for (std::size_t i = 0; i < texts.size(); ++i) Log("text", std::to_string(positions[i]) + " " + texts[i]);
    Log("bar", std::to_string(::IsWindow(window.Handle()) ? window.BarPosition() : window.LastBarPosition()));
}

DWORD g_mainThread = 0;

// The slot's window for a report sent on another thread: it lives on the
// send-dialog thread until the sender's close message ends it.
void ShowModalWindow(bool modal)
{
    Log("shown-modal", modal ? "1" : "0");
    Log("shown-on-main-thread", ::GetCurrentThreadId() == g_mainThread ? "1" : "0");
    deliverytest::ProgressWindow window;
    window.quitOnClose_ = true;
    window.Install();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    Log("closed", window.Closed() ? "1" : "0");
    LogWindow(window);
}

std::unique_ptr<deliverytest::ProgressWindow> g_inlineWindow;

// The slot's window for a report sent on the raising thread: modeless, served
// by the sender's own message pumping.
void ShowModelessWindow(bool modal)
{
    Log("shown-modal", modal ? "1" : "0");
    Log("shown-on-main-thread", ::GetCurrentThreadId() == g_mainThread ? "1" : "0");
    g_inlineWindow = std::make_unique<deliverytest::ProgressWindow>();
    g_inlineWindow->Install();
}

void NeverUp(bool) { ::Sleep(120000); }

cr::TOspreyModuleOptions& Options() { return *cr::CurrentOspreyLogOptions(); }

void UseTheTestPeer(bool separateThread)
{
    char port[16] = {};
    ::GetEnvironmentVariableA("KV_TEST_SMTP_PORT", port, sizeof port);
    Options().SetSMTPPort(static_cast<std::uint16_t>(std::atoi(port)));
    cr::TCommonSendOptions send;
    send.Include(cr::sndShowSendDialog);
    if (separateThread) send.Include(cr::sndSendInSeparatedThread);
    Options().SetCommonSendOptions(send);
    cr::CurrentReport().LogText = "OspreyLog 6.0.23\r\n\r\nException:\r\n----------\r\n  2.6 Message: from the probe\r\n";
}

std::string FolderOf(const std::wstring& path)
{
    const std::string narrow = kv::WideToAnsi(path);
    return narrow.substr(0, narrow.find_last_of('\\') + 1);
}

[[gnu::noinline]] void WriteNearNull()
{
    volatile int* volatile low = reinterpret_cast<int*>(0x24);
    *low = 1;
}

using kvprobe::FaultingWorker;
using kvprobe::FaultProcedure;

// What the program's handling goes on to after the report: a line here,
// never a message box.
void LogThreadSlot(const std::exception_ptr&) { Log("thread-slot", "1"); }

int SMTPPeerPort()
{
    char port[16] = {};
    ::GetEnvironmentVariableA("KV_TEST_SMTP_PORT", port, sizeof port);
    return std::atoi(port);
}

// The program's side of every worker case: the reporter's thread slot, the
// loopback peer, the log beside LOG, no automatic end.
void PrepareWorkerFaults(const std::wstring& logPath)
{
    kv::MarkProgramStarted();
    // The reporter's hook stays in front of the slot it wraps.
    const bool slotsHooked = cr::ReporterActive() && !cr::IsHostIDE();
    if (slotsHooked) cr::UnhookPackageHandlers();
    kv::SetThreadExceptionHandler(LogThreadSlot);
    if (slotsHooked) cr::HookPackageHandlers();
    Options().SetSMTPPort(static_cast<std::uint16_t>(SMTPPeerPort()));
    Options().SetOutputPath(FolderOf(logPath));
    Options().SetAutoCrashOperation(cr::tbNone);
}

// Workers that fault, the first at once, each next one `spacingMs` later;
// then the send threads they left.
int RunFaultingWorkers(const std::vector<FaultProcedure>& faults, DWORD spacingMs)
{
    std::vector<kv::KernelHandle> goes, workers;
    for (FaultProcedure fault : faults) {
        goes.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        workers.emplace_back(::OpenThread(
            SYNCHRONIZE, FALSE, kv::WorkerThread::Start<FaultingWorker>(goes.back().Get(), fault)->ThreadId()));
    }
    for (std::size_t i = 0; i < goes.size(); ++i) {
        // The faults' spacing is the case itself, not a wait for something.
        if (i > 0) ::Sleep(spacingMs);
        ::SetEvent(goes[i].Get());
    }
    for (const kv::KernelHandle& worker : workers)
        if (worker && ::WaitForSingleObject(worker.Get(), 240000) != WAIT_OBJECT_0) return 23;
    Log("worker-ended", "1");
    if (!cr::WaitForSendThreads(240000)) return 24;
    Log("send-ended", "1");
    return 0;
}

// Left allocated on purpose: the leak report of the program's end has it.
char* volatile g_leftAllocated = nullptr;

int RunLeakAtEnd(const std::wstring& logPath)
{
    kv::MarkProgramStarted();
    Options().SetSMTPPort(static_cast<std::uint16_t>(SMTPPeerPort()));
    Options().SetOutputPath(FolderOf(logPath));
    Options().SetAutoCrashOperation(cr::tbNone);
    // The leak report reads the options in force from the process's data
    // file, which the reporter's shut-down writes.
    g_leftAllocated = new char[45];
    return 0;
}

// The whole road of a crash: the capture, the report procedure with the
// probe's own reporter data, the send thread, the SMTP peer.
int RunWorkerFault(const std::wstring& logPath)
{
    PrepareWorkerFaults(logPath);
    return RunFaultingWorkers({kvprobe::WriteThroughNull}, 0);
}

int RunTwoWorkerFaults(const std::wstring& logPath)
{
    PrepareWorkerFaults(logPath);
    return RunFaultingWorkers({kvprobe::WriteThroughNull, WriteNearNull}, 10);
}

using kvprobe::FaultOnAWorker;

using kvprobe::WriteIncompressibleFile;

int RunStalledFaults(const std::wstring& logPath)
{
    kv::MarkProgramStarted();
    const bool slotsHooked = cr::ReporterActive() && !cr::IsHostIDE();
    if (slotsHooked) cr::UnhookPackageHandlers();
    kv::SetThreadExceptionHandler(LogThreadSlot);
    if (slotsHooked) cr::HookPackageHandlers();
    char port[16] = {};
    ::GetEnvironmentVariableA("KV_TEST_STALLED_SMTP_PORT", port, sizeof port);
    Options().SetSMTPPort(static_cast<std::uint16_t>(std::atoi(port)));
    Options().SetOutputPath(FolderOf(logPath));
    Options().SetAutoCrashOperation(cr::tbNone);
    const std::string attachment = FolderOf(logPath) + "large.bin";
    WriteIncompressibleFile(attachment, 4 * 1024 * 1024);
    Options().SetAttachedFiles(attachment);
    static cr::TDeliveryDeadlines bounds;
    bounds.StallMs = 2000;
    bounds.DialogueBaseMs = 3000;
    cr::SetDeliveryDeadlines(&bounds);

    const DWORD start = ::GetTickCount();
    if (!FaultOnAWorker(240000)) return 23;
    Log("first-ended", std::to_string(::GetTickCount() - start));
    const DWORD second = ::GetTickCount();
    if (!FaultOnAWorker(240000)) return 25;
    Log("second-ended", std::to_string(::GetTickCount() - second));
    if (!cr::WaitForSendThreads(240000)) return 24;
    Log("sends-ended", std::to_string(::GetTickCount() - start));
    return 0;
}

FaultProcedure g_libraryFault = nullptr;

void FaultInLibrary() { g_libraryFault(); }

// A library with reporter data of its own faults on a worker thread.
int RunLibraryFault(const std::wstring& logPath, bool useMainModuleOptions)
{
    PrepareWorkerFaults(logPath);
    const HMODULE library = ::LoadLibraryW(L"kv_send_probe_dll.dll");
    if (library == nullptr) return 30;
    using UseMailPeer = void (*)(int, const char*, int);
    const auto usePeer = reinterpret_cast<UseMailPeer>(::GetProcAddress(library, "ProbeDllUseMailPeer"));
    g_libraryFault = reinterpret_cast<FaultProcedure>(::GetProcAddress(library, "ProbeDllWriteThroughNull"));
    if (usePeer == nullptr || g_libraryFault == nullptr) return 31;
    // The library sets its own options, as its code would: the program's
    // reporter reads them from the copy the library shares.
    usePeer(SMTPPeerPort(), FolderOf(logPath).c_str(), useMainModuleOptions ? 1 : 0);
    return RunFaultingWorkers({FaultInLibrary}, 0);
}

int RunCase(const std::wstring& name, const std::wstring& logPath)
{
    if (cr::CurrentOspreyLogOptions() == nullptr) return 20;
    if (name == L"progress-thread") {
        cr::ReplaceReporterService(&cr::TReporterServices::ShowSendProgressDialog, ShowModalWindow);
        UseTheTestPeer(true);
        cr::StartSendReport();
        Log("started", "1");
        if (!cr::WaitForSendThreads(120000)) return 21;
        return 0;
    }
    if (name == L"progress-inline") {
        cr::ReplaceReporterService(&cr::TReporterServices::ShowSendProgressDialog, ShowModelessWindow);
        UseTheTestPeer(false);
        cr::SetReportInline(true);
        Log("sent", cr::SendReport() ? "1" : "0");
        cr::SetReportInline(false);
        if (!g_inlineWindow) return 22;
        Log("window-left", ::IsWindow(g_inlineWindow->Handle()) ? "1" : "0");
        LogWindow(*g_inlineWindow);
        return 0;
    }
    if (name == L"never-up") {
        cr::ReplaceReporterService(&cr::TReporterServices::ShowSendProgressDialog, NeverUp);
        UseTheTestPeer(true);
        const DWORD start = ::GetTickCount();
        cr::StartSendProgressDialog(true);
        Log("waited", std::to_string(::GetTickCount() - start));
        Log("up", cr::SendProgress().SendDialogUp.load() ? "1" : "0");
        // The thread of the window that never came is left behind.
        ::ExitProcess(0);
    }
    if (name == L"worker-fault") return RunWorkerFault(logPath);
    if (name == L"leak-at-end") return RunLeakAtEnd(logPath);
    if (name == L"two-worker-faults") return RunTwoWorkerFaults(logPath);
    if (name == L"stalled-faults") return RunStalledFaults(logPath);
    if (name == L"library-fault") return RunLibraryFault(logPath, false);
    if (name == L"library-fault-main-options") return RunLibraryFault(logPath, true);
    return 99;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3) return 98;
    g_log = kvprobe::OpenProbeLog(arguments[2]);
    if (g_log == INVALID_HANDLE_VALUE) return 97;
    g_mainThread = ::GetCurrentThreadId();
    const int code = RunCase(arguments[1], arguments[2]);
    Log("done", std::to_string(code));
    return code;
}
