// A GUI program whose reports go over the web, for the end-to-end test of
// the send road: it carries reporter data (WebReportProbeOptions.txt: no
// dialog, upload by HTTP) and the program's composition root, so a fault in
// one of its window procedures is reported and sent by the program's own
// report procedure and send procedure. The web peer's port comes from
// KV_TEST_WEB_WEB_PORT, the token the peer files the upload under from
// KV_TEST_WEB_TOKEN.
//   kv_web_report_probe CASE LOGFILE
//     window-fault         an access violation in a window procedure; the
//                          report is sent while the faulting thread waits
//     window-fault-thread  the same, sent on the send thread
//     two-worker-faults-thread  two worker threads fault 10 ms apart (a
//                          write through a null pointer, then one at
//                          address 0x24); each report, with its screenshot,
//                          is sent on a send thread of its own
//     stalled-http-faults  under short delivery deadlines, a worker faults
//                          with a large attached file, uploaded by HTTP to the
//                          peer that stops reading (stalled-upload); once the
//                          peer holds the send (a file matching
//                          KV_TEST_HELD_WHEN exists) a second worker faults:
//                          the log tells when each worker ended (its report
//                          made, logged and handed on) and when the sends did
//     stalled-ftp-faults   the same by FTP to the peer whose data connection
//                          stops reading (ftp-stalled), into the folder named
//                          by the token
//     drip-headers-fault   one worker's report uploaded by HTTP to the peer
//                          that drips its reply's headers, under a short cap
//                          and no stall bound
//     drip-body-fault      the same sent to a Mantis tracker whose pages the
//                          peer drips
// In the deadline cases a failed send keeps its unsent copy beside the log.
// The report's log goes beside LOGFILE; LOGFILE gets one line per fact and
// "done" when the case ran to its end.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "ProbeSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "crashreport/delivery/ESendReport.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/ProgramPhase.h"
#include "platform/TextCodec.h"
#include "platform/WorkerThread.h"

volatile int g_webProbeSink = 0;

[[gnu::noinline]] void WebProbeFault()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = g_webProbeSink;
}

[[gnu::noinline]] void WebProbeFaultNearNull()
{
    volatile int* volatile low = reinterpret_cast<int*>(0x24);
    *low = g_webProbeSink;
}

namespace {

namespace cr = kv::crashreport;

HANDLE g_log = INVALID_HANDLE_VALUE;

void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

std::string Environment(const char* name)
{
    char value[256] = {};
    const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

std::string FolderOf(const std::wstring& path)
{
    const std::string narrow(path.begin(), path.end());
    return narrow.substr(0, narrow.find_last_of('\\') + 1);
}

constexpr UINT kFaultMessage = WM_APP + 7;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return kv::GuardedCallback<LRESULT>(0, [&]() -> LRESULT {
        if (message == kFaultMessage) WebProbeFault();
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

// One faulting message to a window of its own, served here.
void RunWindowFault()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvWebReportProbe";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, L"KvWebReportProbe", L"Web report probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
    ::PostMessageW(window, kFaultMessage, 0, 0);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
        if (message.message != kFaultMessage) continue;
        Log("fault served");
        // Posted only now: a quit waiting while a report is sent on this
        // thread is taken by the send's message pump.
        ::PostQuitMessage(0);
    }
    ::DestroyWindow(window);
}

using kvprobe::FaultingWorker;

// The program's own handling after a worker's report: nothing on screen.
void QuietThreadSlot(const std::exception_ptr&) {}

void UseQuietThreadSlot()
{
    // The reporter's hook stays in front of the slot it wraps.
    const bool slotsHooked = cr::ReporterActive() && !cr::IsHostIDE();
    if (slotsHooked) cr::UnhookPackageHandlers();
    kv::SetThreadExceptionHandler(QuietThreadSlot);
    if (slotsHooked) cr::HookPackageHandlers();
}

int RunTwoWorkerFaults()
{
    UseQuietThreadSlot();
    kv::KernelHandle first(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    kv::KernelHandle second(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    kv::KernelHandle workers[] = {
        kv::KernelHandle(::OpenThread(SYNCHRONIZE, FALSE,
                                      kv::WorkerThread::Start<FaultingWorker>(first.Get(), WebProbeFault)->ThreadId())),
        kv::KernelHandle(::OpenThread(
            SYNCHRONIZE, FALSE, kv::WorkerThread::Start<FaultingWorker>(second.Get(), WebProbeFaultNearNull)->ThreadId())),
    };
    ::SetEvent(first.Get());
    // The faults' spacing is the case itself, not a wait for something.
    ::Sleep(10);
    ::SetEvent(second.Get());
    for (const kv::KernelHandle& worker : workers)
        if (!worker || ::WaitForSingleObject(worker.Get(), 240000) != WAIT_OBJECT_0) return 22;
    Log("workers ended");
    Log(std::string("send threads ended ") + (cr::WaitForSendThreads(240000) ? "1" : "0"));
    return 0;
}

std::string MillisecondsSince(DWORD start) { return std::to_string(::GetTickCount() - start); }

// Bounds short enough for a test; the program's are minutes.
void UseDeliveryDeadlines(DWORD stallMs, DWORD dialogueBaseMs)
{
    static cr::TDeliveryDeadlines bounds;
    bounds.StallMs = stallMs;
    bounds.DialogueBaseMs = dialogueBaseMs;
    cr::SetDeliveryDeadlines(&bounds);
}

// The misbehaving peer's channel: its port from KV_TEST_WEB_<PEER>_PORT,
// each report sent on a send thread, the zip of a failed send kept beside
// the log, and no automatic end after a report.
void UseMisbehavingPeer(cr::TOspreyModuleOptions& options, cr::TWebSendMode mode, const std::string& url,
                        const char* portVariable)
{
    options.SetWebSendMode(mode);
    options.SetWebURL(url);
    options.SetWebPort(std::atoi(Environment(portVariable).c_str()));
    cr::TCommonSendOptions send = options.CommonSendOptions();
    send.Include(cr::sndSendInSeparatedThread);
    options.SetCommonSendOptions(send);
    cr::TBehaviourOptions behaviour = options.BehaviourOptions();
    behaviour.Include(cr::boSaveCompressedCopyInCaseOfError);
    options.SetBehaviourOptions(behaviour);
    options.SetAutoCrashOperation(cr::tbNone);
}

// The peer shows it holds the first send by a file of its record: polled
// with a bound, so a peer that never gets it still lets the case end.
bool PeerHoldsTheSend()
{
    const std::string pattern = Environment("KV_TEST_HELD_WHEN");
    constexpr DWORD PollMs = 50, BoundMs = 120000;
    for (DWORD waited = 0; !pattern.empty() && waited < BoundMs; waited += PollMs) {
        WIN32_FIND_DATAA data{};
        const kv::FindHandle found(::FindFirstFileA(pattern.c_str(), &data));
        if (found.IsValid()) return true;
        ::Sleep(PollMs);
    }
    return false;
}

// The channel's warning on one line of the log.
void LogLastWarning()
{
    std::string warning = cr::LastWarningMessage();
    for (char& c : warning)
        if (c == '\r' || c == '\n') c = ' ';
    Log("warning " + warning);
}

int RunFaultsWhileTheSendIsHeld()
{
    UseQuietThreadSlot();
    const DWORD start = ::GetTickCount();
    if (!kvprobe::FaultOnAWorker(240000, WebProbeFault)) return 23;
    Log("first-ended " + MillisecondsSince(start));
    Log(std::string("held ") + (PeerHoldsTheSend() ? "1" : "0"));
    const DWORD second = ::GetTickCount();
    if (!kvprobe::FaultOnAWorker(240000, WebProbeFaultNearNull)) return 25;
    Log("second-ended " + MillisecondsSince(second));
    if (!cr::WaitForSendThreads(240000)) return 24;
    Log("sends-ended " + MillisecondsSince(start));
    LogLastWarning();
    return 0;
}

int RunOneFaultAtItsCap()
{
    UseQuietThreadSlot();
    if (!kvprobe::FaultOnAWorker(240000, WebProbeFault)) return 23;
    const DWORD handedOn = ::GetTickCount();
    if (!cr::WaitForSendThreads(240000)) return 24;
    Log("send-after-fault " + MillisecondsSince(handedOn));
    LogLastWarning();
    return 0;
}

int RunDeadlineCase(const std::string& name, cr::TOspreyModuleOptions& options, const std::string& folder,
                    const std::string& token)
{
    if (name == "stalled-http-faults" || name == "stalled-ftp-faults") {
        UseDeliveryDeadlines(2000, 3000);
        const bool http = name == "stalled-http-faults";
        // More than the loopback buffers for HTTP; the FTP peer's loopback
        // takes a whole file, slowly but moving, and the stop shows at its end.
        const std::string attachment = folder + "large.bin";
        kvprobe::WriteIncompressibleFile(attachment, http ? 4 * 1024 * 1024 : 256 * 1024);
        options.SetAttachedFiles(attachment);
        if (http) {
            UseMisbehavingPeer(options, cr::wsmHTTP, "http://127.0.0.1/upload/" + token + "/ok/receive.php",
                               "KV_TEST_WEB_STALLED_UPLOAD_PORT");
        } else {
            UseMisbehavingPeer(options, cr::wsmFTP, "ftp://127.0.0.1/" + token, "KV_TEST_WEB_FTP_STALLED_PORT");
            options.SetWebUserID("reporter");
            options.SetWebPassword("s3cret");
        }
        return RunFaultsWhileTheSendIsHeld();
    }
    // The stall bound out of reach, so that the cap ends the exchange: the
    // library hands over nothing of a reply until its headers are whole, so
    // no dripped header byte counts as moving, and with the program's bounds
    // the stall bound would end it first.
    if (name == "drip-headers-fault") {
        UseDeliveryDeadlines(3600000, 3000);
        UseMisbehavingPeer(options, cr::wsmHTTP, "http://127.0.0.1/headers/" + token + "/receive.php",
                           "KV_TEST_WEB_DRIP_PORT");
        return RunOneFaultAtItsCap();
    }
    // An upload reads its reply's status alone; a tracker reads every page.
    if (name == "drip-body-fault") {
        UseDeliveryDeadlines(3600000, 3000);
        UseMisbehavingPeer(options, cr::wsmMantis, "http://127.0.0.1/body/" + token + "/", "KV_TEST_WEB_DRIP_PORT");
        options.SetTrakerUserID("reporter");
        options.SetTrakerPassword("s3cret");
        options.SetTrakerProject("Kestrelvane");
        return RunOneFaultAtItsCap();
    }
    return 99;
}

int RunCase(const std::wstring& name, const std::string& folder)
{
    cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions();
    if (options == nullptr) return 20;
    const std::string port = Environment("KV_TEST_WEB_WEB_PORT");
    const std::string token = Environment("KV_TEST_WEB_TOKEN");
    if (port.empty() || token.empty()) return 21;
    // The reporter data names the peer; the run gives its port and a token of the test's own.
    std::string url = options->WebURL();
    const std::string placeholder = "/probe/";
    url.replace(url.find(placeholder), placeholder.size(), "/" + token + "/");
    options->SetWebURL(url);
    options->SetWebPort(std::atoi(port.c_str()));
    if (name == L"window-fault") {
        RunWindowFault();
        return 0;
    }
    if (name == L"window-fault-thread") {
        cr::TCommonSendOptions send = options->CommonSendOptions();
        send.Include(cr::sndSendInSeparatedThread);
        options->SetCommonSendOptions(send);
        RunWindowFault();
        Log(std::string("send threads ended ") + (cr::WaitForSendThreads(120000) ? "1" : "0"));
        return 0;
    }
    if (name == L"two-worker-faults-thread") {
        cr::TCommonSendOptions send = options->CommonSendOptions();
        send.Include(cr::sndSendInSeparatedThread);
        send.Include(cr::sndSendScreenshot);
        options->SetCommonSendOptions(send);
        options->SetAutoCrashOperation(cr::tbNone);
        return RunTwoWorkerFaults();
    }
    return RunDeadlineCase(kv::WideToAnsi(name), *options, folder, token);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3) return 98;
    const std::wstring name = arguments[1];
    const std::wstring logPath = arguments[2];
    ::LocalFree(arguments);
    g_log = kvprobe::OpenProbeLog(logPath.c_str());
    if (g_log == INVALID_HANDLE_VALUE) return 97;
    kv::MarkProgramStarted();
    // The report's log goes beside the case's own.
    if (cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions()) options->SetOutputPath(FolderOf(logPath));
    const int code = RunCase(name, FolderOf(logPath));
    Log("done");
    return code;
}
