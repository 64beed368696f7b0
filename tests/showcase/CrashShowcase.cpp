// The crash reporter's dialogs on show, for people to look at
// (tools/screenshot.sh): a program that carries reporter data faults in one
// of its window procedures, with a worker thread waiting beside it, and the
// reporter shows the dialog asked for.
//   kv_crash_showcase.exe simple [seconds]        the simple dialog
//   kv_crash_showcase.exe compact [seconds]       the detailed dialog, compact
//   kv_crash_showcase.exe detailed PAGE [seconds] the detailed dialog on a page:
//       general, callstack, modules, processes, assembler, cpu
//   kv_crash_showcase.exe request [seconds]       the steps-to-reproduce request
//   kv_crash_showcase.exe send [seconds]          the send-progress window
// The dialog ends by itself after `seconds` (default 30).
#include <windows.h>
#include <commctrl.h>

#include <cwchar>
#include <string>
#include <vector>

#include "../probes/DialogHarness.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EDialogState.h"
#include "platform/ProgramPhase.h"
#include "platform/WorkerThread.h"

namespace cr = kv::crashreport;

namespace {

constexpr const wchar_t* Pages[] = {L"general", L"callstack", L"modules", L"processes", L"assembler", L"cpu"};

class ShowcaseWorker : public kv::WorkerThread {
public:
    explicit ShowcaseWorker(HANDLE stop) : stop_(stop) {}

protected:
    void Execute() override { ::WaitForSingleObject(stop_, INFINITE); }

private:
    HANDLE stop_;
};

DWORD WINAPI ShowModalProgress(void*)
{
    cr::ReporterServices().ShowSendProgressDialog(true);
    return 0;
}

int ShowSendProgress(DWORD seconds)
{
    cr::ForegroundMonitorWorkArea(cr::DialogState().WorkArea);
    HANDLE thread = ::CreateThread(nullptr, 0, ShowModalProgress, nullptr, 0, nullptr);
    cr::TSendProgress& progress = cr::SendProgress();
    for (int tries = 0; tries < 600 && !progress.SendDialogUp; ++tries) ::Sleep(50);
    const HWND window = progress.SendProgressWindow.load();
    ::SetDlgItemTextA(window, 100, (cr::CurrentText(cr::mtSendDialog_Message) + " 1/1: " +
                                    cr::CurrentText(cr::mtSendDialog_Sending))
                                       .c_str());
    ::SendDlgItemMessageA(window, 101, PBM_SETPOS, 62, 0);
    ::Sleep(seconds * 1000);
    ::SendMessageA(window, WM_USER + 1234, 0, 0);
    ::WaitForSingleObject(thread, 10000);
    ::CloseHandle(thread);
    return 0;
}

DWORD g_seconds = 30;

DWORD WINAPI EndDialogLater(void*)
{
    ::Sleep(g_seconds * 1000);
    if (const HWND dialog = cr::DialogState().CurrentDialog) ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    return 0;
}

DWORD WINAPI CloseFirstDialog(void*)
{
    // Closed before it painted, the dialog would count as not shown.
    for (int tries = 0; tries < 600 && (cr::DialogState().CurrentDialog == nullptr || !cr::DialogPainted()); ++tries)
        ::Sleep(50);
    ::Sleep(500);
    if (const HWND dialog = cr::DialogState().CurrentDialog) ::PostMessageW(dialog, WM_COMMAND, 102, 0);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    kv::MarkProgramStarted();
    if (!cr::ReporterActive()) return 96;
    const std::wstring what = argc > 1 ? argv[1] : L"detailed";
    int page = -1;
    int next = 2;
    if (what == L"detailed" && argc > 2) {
        for (int i = 0; i < 6; ++i)
            if (Pages[i] == std::wstring(argv[2])) page = i;
        if (page >= 0) next = 3;
    }
    if (argc > next) g_seconds = static_cast<DWORD>(std::wcstol(argv[next], nullptr, 10));
    if (what == L"send") return ShowSendProgress(g_seconds);

    // A report as a user would meet it: sent by the mail client, with the
    // screenshot, the clipboard and the steps to reproduce on offer.
    std::vector<std::wstring> options = {L"email=1", L"reproduce=1", L"threads=1", L"terminate=2",
                                         L"terminate-after=0", L"custom=0"};
    if (what == L"simple") options.push_back(L"dialog=2");
    else options.push_back(L"dialog=3");
    if (what == L"compact" || what == L"request") options.push_back(L"detailed=0");
    if (what == L"detailed") {
        options.push_back(L"detailed=1");
        options.push_back(L"tab=" + std::to_wstring(page < 0 ? 0 : page));
    }
    kvprobe::ApplyOptionArguments(options, *cr::CurrentOspreyLogOptions());
    cr::ReplaceReporterService(&cr::TReporterServices::RunExceptionHandling, kvprobe::HarnessReport);
    if (what == L"request") {
        // The request follows the dialog: the dialog goes at once.
        kvprobe::SetHarnessObserver(nullptr);
        ::CreateThread(nullptr, 0, CloseFirstDialog, nullptr, 0, nullptr);
    }
    ::CreateThread(nullptr, 0, EndDialogLater, nullptr, 0, nullptr);
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    kv::WorkerThread::Start<ShowcaseWorker>(stop);
    kvprobe::MakeProbeWindow(L"KvCrashShowcase", L"Kestrelvane crash showcase", false);
    kvprobe::RunWindowFault();
    ::SetEvent(stop);
    return 0;
}
