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
// The report's log goes beside LOGFILE; LOGFILE gets one line per fact and
// "done" when the case ran to its end.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "ProbeSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/delivery/ESendReport.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/ProgramPhase.h"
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

int RunTwoWorkerFaults()
{
    const bool slotsHooked = cr::ReporterActive() && !cr::IsHostIDE();
    if (slotsHooked) cr::UnhookPackageHandlers();
    kv::SetThreadExceptionHandler(QuietThreadSlot);
    if (slotsHooked) cr::HookPackageHandlers();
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

int RunCase(const std::wstring& name)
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
    return 99;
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
    const int code = RunCase(name);
    Log("done");
    return code;
}
