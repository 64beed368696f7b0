// The crash dialogs' child process: it carries reporter data, faults in one
// of its window procedures and lets the reporter show its dialogs (through
// the dialog harness, the handling procedure's rounds), then logs the user's
// answers. The parent test works the dialogs from outside with posted
// messages; what needs pointers (the list views) is done here by an action.
//   kv_dialog_probe LOGFILE [key=value...]
// Besides the report options of DialogHarness.h:
//   worker=1          a worker thread waits while the report runs (captions)
//   customclose=1     the custom button's handler closes the dialog
//   action=NAME       keep-front | activate | collapse | columns
//   duplicate=1       the report counts as one the log has already
//   filter-message=TEXT   an exception filter with this message took the report
//   earlier=N         N reports that show no dialog come first
//   send=modal|modeless   no fault: the send-progress window alone
//   key-before-paint=VK   the key is typed into the crash window as it comes
//                     up, before its first paint; any later window of the
//                     same round (the fallback box) is logged and closed
// Log lines: "ready", "beep N", "rounds=R send=S declined=D ...",
// "elapsed=MS", "email ...", "reproduce=...", the action's own lines,
// "logtext-begin" ... "logtext-end", "done".
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DialogHarness.h"
#include "ProbeSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EReportState.h"
#include "platform/ProgramPhase.h"
#include "platform/TextCodec.h"
#include "platform/WorkerThread.h"

namespace cr = kv::crashreport;

// Outside any namespace: the captions show its plain name.
class DialogProbeWorker : public kv::WorkerThread {
public:
    explicit DialogProbeWorker(HANDLE stop) : stop_(stop) {}

protected:
    void Execute() override { ::WaitForSingleObject(stop_, 60000); }

private:
    HANDLE stop_;
};

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;
std::vector<std::wstring> g_arguments;

void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

std::wstring Argument(const wchar_t* key, const wchar_t* fallback = L"")
{
    return kvprobe::ArgumentValue(g_arguments, key, fallback);
}

BOOL WINAPI RecordBeep(UINT type)
{
    Log("beep " + std::to_string(type));
    return TRUE;
}

// The value of item 3.3 of a report text.
std::string EmailItem(const std::string& text)
{
    const std::size_t item = text.find("\r\n  3.3 ");
    if (item == std::string::npos) return "<none>";
    const std::size_t colon = text.find(": ", item);
    const std::size_t end = text.find("\r\n", colon);
    if (colon == std::string::npos || end == std::string::npos) return "<none>";
    return text.substr(colon + 2, end - colon - 2);
}

void LogAnswers(const kvprobe::HarnessResult& result)
{
    const cr::TReportState& report = cr::CurrentReport();
    Log("rounds=" + std::to_string(result.Rounds) + " " + result.Answers);
    Log("elapsed=" + std::to_string(result.ElapsedMs));
    Log("email user=" + report.UserEmail + " header=" + EmailItem(report.HeaderText) +
        " log=" + EmailItem(report.LogText) + " entire=" + EmailItem(report.EntireLogText) +
        " record=" + EmailItem(cr::CurrentExceptionRecord().LogText) + " from=" +
        cr::CurrentOspreyLogOptions()->SMTPFrom());
    Log("reproduce=" + report.ReproduceText);
    Log("logtext-begin\n" + report.LogText + "logtext-end");
}

// ---- Windows of the probe

// ---- In-process actions on the dialog (pointers do not cross processes)

BOOL CALLBACK CollectOwnDialog(HWND window, LPARAM data)
{
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) && std::wstring(name) == L"#32770")
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

std::vector<HWND> OwnDialogs()
{
    std::vector<HWND> dialogs;
    ::EnumWindows(CollectOwnDialog, reinterpret_cast<LPARAM>(&dialogs));
    return dialogs;
}

HWND WaitForDialog()
{
    for (int tries = 0; tries < 600; ++tries) {
        const std::vector<HWND> dialogs = OwnDialogs();
        if (!dialogs.empty() && cr::DialogPainted()) return dialogs.front();
        ::Sleep(50);
    }
    return nullptr;
}

// Tells the parent test when each dialog has painted: input that came
// sooner would end a dialog that never showed.
volatile bool g_finished = false;
DWORD WINAPI WatchDialogs(void*)
{
    std::vector<HWND> told;
    while (!g_finished) {
        for (HWND dialog : OwnDialogs()) {
            if (std::find(told.begin(), told.end(), dialog) != told.end() || !cr::DialogPainted()) continue;
            told.push_back(dialog);
            Log("shown " + std::to_string(reinterpret_cast<std::uintptr_t>(dialog)));
        }
        ::Sleep(20);
    }
    return 0;
}

void Pump(DWORD milliseconds)
{
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < milliseconds) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    }
}

HWND ShownPageList(HWND dialog)
{
    const HWND tabs = ::GetDlgItem(dialog, 1000);
    const HWND page = ::FindWindowExW(tabs, nullptr, L"#32770", nullptr);
    return page ? ::GetDlgItem(page, 103) : nullptr;
}

std::string CellText(HWND list, int row, int column)
{
    char buffer[260] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

RECT RowRect(HWND list, int row)
{
    RECT rect{};
    rect.left = LVIR_BOUNDS;
    ::SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect));
    return rect;
}

void Click(HWND window, int x, int y)
{
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

int ItemCount(HWND list) { return static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

HWND g_olderWindow = nullptr;

void KeepFrontAction(HWND dialog)
{
    ::Sleep(300);
    Log("dialog-front=" + std::to_string(::GetForegroundWindow() == dialog));
    const HWND fresh = kvprobe::MakeProbeWindow(L"KvDialogProbeNewer", L"newer", true);
    ::SetForegroundWindow(fresh);
    Pump(600);
    Log("newer-stays=" + std::to_string(::GetForegroundWindow() == fresh));
    ::SetForegroundWindow(g_olderWindow);
    Pump(600);
    const HWND front = ::GetForegroundWindow();
    Log("older-pushed=" + std::to_string(front == dialog) + " older-front=" + std::to_string(front == g_olderWindow));
    ::DestroyWindow(fresh);
}

void ActivateAction(HWND dialog)
{
    const HWND list = ShownPageList(dialog);
    for (int row = 0; list && row < ItemCount(list); ++row) {
        if (CellText(list, row, 5).empty()) continue;
        LVITEMA state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        const RECT rect = RowRect(list, row);
        Log("activated unit=" + CellText(list, row, 2) + " class=" + CellText(list, row, 3) +
            " procedure=" + CellText(list, row, 4) + " line=" + CellText(list, row, 5));
        ::PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(rect.left + 40, (rect.top + rect.bottom) / 2));
        ::Sleep(1000);
        return;
    }
    Log("activated none");
}

void CollapseAction(HWND dialog)
{
    const HWND list = ShownPageList(dialog);
    if (!list) return;
    const int before = ItemCount(list);
    // The exception thread's group row: select it, then click on its sign.
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    RECT rect = RowRect(list, 0);
    Click(list, rect.left + 6, rect.top + 6);
    ::Sleep(700);
    const int collapsed = ItemCount(list);
    rect = RowRect(list, 0);
    Click(list, rect.left + 60, rect.top + 6); // not on the sign: nothing
    ::Sleep(700);
    const int offSign = ItemCount(list);
    Click(list, rect.left + 6, rect.top + 6);
    ::Sleep(700);
    Log("collapse before=" + std::to_string(before) + " collapsed=" + std::to_string(collapsed) +
        " off-sign=" + std::to_string(offSign) + " expanded=" + std::to_string(ItemCount(list)));
}

void ColumnsAction(HWND dialog)
{
    const HWND list = ShownPageList(dialog);
    if (!list) return;
    std::string widths = "columns";
    const HWND header = reinterpret_cast<HWND>(::SendMessageA(list, LVM_GETHEADER, 0, 0));
    const int count = static_cast<int>(::SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        widths += " " + std::to_string(::SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
    Log(widths);
    ::SendMessageA(list, LVM_SETCOLUMNWIDTH, 2, 150);
}

DWORD WINAPI RunAction(void*)
{
    const std::wstring action = Argument(L"action");
    const HWND dialog = WaitForDialog();
    if (!dialog) {
        Log("action no-dialog");
        return 0;
    }
    if (action == L"keep-front") KeepFrontAction(dialog);
    else if (action == L"activate") ActivateAction(dialog);
    else if (action == L"collapse") CollapseAction(dialog);
    else if (action == L"columns") ColumnsAction(dialog);
    Log("action done");
    // The simple dialog's default button, or the detailed dialog's OK.
    ::PostMessageW(dialog, WM_COMMAND, ::GetDlgItem(dialog, 1001) ? 1001 : 102, 0);
    return 0;
}

// ---- A key typed before the crash window's first paint

// Posted input comes before a window's first paint, so a key posted while
// the window is being activated is answered before anything was drawn: the
// user who types ahead of a busy machine.
UINT g_earlyKey = 0;
HHOOK g_earlyKeyHook = nullptr;
// The round's crash window, the one the key went to, and how many dialog
// windows the round brought up. A window is counted once however often it
// is activated: the crash window may be brought to the front again.
HWND g_answeredWindow = nullptr;
int g_roundWindows = 0;
decltype(cr::TReporterServices::ShowExceptionDialog) g_showDialog = nullptr;

LRESULT CALLBACK TypeBeforeFirstPaint(int code, WPARAM wParam, LPARAM lParam)
{
    const HWND window = reinterpret_cast<HWND>(wParam);
    wchar_t name[32] = {};
    if (code != HCBT_ACTIVATE || window == g_answeredWindow || !::GetClassNameW(window, name, 32) ||
        std::wstring(name) != L"#32770")
        return ::CallNextHookEx(g_earlyKeyHook, code, wParam, lParam);
    ++g_roundWindows;
    if (g_answeredWindow == nullptr) {
        g_answeredWindow = window;
        ::PostMessageW(window, WM_KEYDOWN, g_earlyKey, 1);
        ::PostMessageW(window, WM_KEYUP, g_earlyKey, 0xC0000001);
    } else {
        wchar_t caption[128] = {};
        ::GetWindowTextW(window, caption, 128);
        Log("another window: " + kv::WideToUtf8(caption));
        ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    return ::CallNextHookEx(g_earlyKeyHook, code, wParam, lParam);
}

void ShowDialogWithAKeyTypedAhead(bool beep)
{
    g_earlyKeyHook = ::SetWindowsHookExW(WH_CBT, TypeBeforeFirstPaint, nullptr, ::GetCurrentThreadId());
    g_showDialog(beep);
    ::UnhookWindowsHookEx(g_earlyKeyHook);
    Log("round windows=" + std::to_string(g_roundWindows));
    g_answeredWindow = nullptr;
    g_roundWindows = 0;
}

// ---- The send-progress window alone

DWORD WINAPI ShowModalProgress(void*)
{
    cr::ReporterServices().ShowSendProgressDialog(false);
    return 0;
}

int RunSendCase(const std::wstring& kind)
{
    cr::TSendProgress& progress = cr::SendProgress();
    progress.SendProgressWindow = nullptr;
    progress.SendDialogUp = false;
    cr::ForegroundMonitorWorkArea(cr::DialogState().WorkArea);
    const DWORD hold = static_cast<DWORD>(std::wcstol(Argument(L"hold", L"0").c_str(), nullptr, 10));
    if (kind == L"modeless") {
        cr::SetReportInline(true);
        cr::ReporterServices().ShowSendProgressDialog(true);
        const HWND window = progress.SendProgressWindow.load();
        Log("modeless window=" + std::to_string(window != nullptr) + " up=" + std::to_string(progress.SendDialogUp.load()));
        ::SetDlgItemTextA(window, 100, "Sending message...");
        ::SendDlgItemMessageA(window, 101, PBM_SETPOS, 40, 0);
        Pump(hold);
        ::SendMessageA(window, WM_USER + 1234, 0, 0);
        Pump(100);
        Log("modeless ended=" + std::to_string(!::IsWindow(window)) +
            " cleared=" + std::to_string(progress.SendProgressWindow.load() == nullptr));
        cr::SetReportInline(false);
        return 0;
    }
    HANDLE thread = ::CreateThread(nullptr, 0, ShowModalProgress, nullptr, 0, nullptr);
    for (int tries = 0; tries < 600 && !progress.SendDialogUp; ++tries) ::Sleep(50);
    const HWND window = progress.SendProgressWindow.load();
    Log("modal up=" + std::to_string(progress.SendDialogUp.load()) + " window=" + std::to_string(window != nullptr));
    ::SetDlgItemTextA(window, 100, "Message 1/1: Sending message...");
    ::SendDlgItemMessageA(window, 101, PBM_SETPOS, 65, 0);
    ::Sleep(hold);
    ::SendMessageA(window, WM_USER + 1234, 0, 0);
    const DWORD waited = ::WaitForSingleObject(thread, 20000);
    ::CloseHandle(thread);
    Log("modal ended=" + std::to_string(waited == WAIT_OBJECT_0) +
        " cleared=" + std::to_string(progress.SendProgressWindow.load() == nullptr));
    return 0;
}

// ---- The fault

int RunFaultCase()
{
    cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions();
    kvprobe::ApplyOptionArguments(g_arguments, *options);
    if (Argument(L"customclose") == L"1") {
        cr::CustomButtonClickProc = [](cr::TOspreyExceptionRecord*, bool& close) {
            Log("custom");
            close = true;
        };
    }
    HANDLE stopWorker = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (Argument(L"worker") == L"1") kv::WorkerThread::Start<DialogProbeWorker>(stopWorker);
    g_olderWindow = kvprobe::MakeProbeWindow(L"KvDialogProbeOlder", L"older", true);
    HANDLE action = nullptr;
    if (!Argument(L"action").empty()) action = ::CreateThread(nullptr, 0, RunAction, nullptr, 0, nullptr);

    Log("ready");
    const int earlier = static_cast<int>(std::wcstol(Argument(L"earlier", L"0").c_str(), nullptr, 10));
    if (earlier > 0) {
        const cr::TExceptionDialogType dialog = options->ExceptionDialogType();
        options->SetExceptionDialogType(cr::edtNone);
        for (int report = 0; report < earlier; ++report) kvprobe::RunWindowFault();
        options->SetExceptionDialogType(dialog);
    }
    kvprobe::RunWindowFault();
    ::SetEvent(stopWorker);
    if (action) {
        ::WaitForSingleObject(action, 30000);
        ::CloseHandle(action);
    }
    ::CloseHandle(stopWorker);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 98;
    g_log = kvprobe::OpenProbeLog(argv[1]);
    if (g_log == INVALID_HANDLE_VALUE) return 97;
    for (int i = 2; i < argc; ++i) g_arguments.emplace_back(argv[i]);
    kv::MarkProgramStarted();
    if (!cr::ReporterActive()) return 96;
    cr::SetDialogBeep(RecordBeep);
    kvprobe::SetHarnessObserver(LogAnswers);
    kvprobe::SetHarnessDuplicateReport(Argument(L"duplicate") == L"1");
    kvprobe::SetHarnessFilterMessage(kv::WideToAnsi(Argument(L"filter-message")));
    cr::ReplaceReporterService(&cr::TReporterServices::RunExceptionHandling, kvprobe::HarnessReport);
    g_earlyKey = static_cast<UINT>(std::wcstol(Argument(L"key-before-paint", L"0").c_str(), nullptr, 10));
    if (g_earlyKey != 0)
        g_showDialog = cr::ReplaceReporterService(&cr::TReporterServices::ShowExceptionDialog,
                                                  ShowDialogWithAKeyTypedAhead);
    const std::wstring send = Argument(L"send");
    HANDLE watcher = ::CreateThread(nullptr, 0, WatchDialogs, nullptr, 0, nullptr);
    const int code = send.empty() ? RunFaultCase() : RunSendCase(send);
    g_finished = true;
    ::WaitForSingleObject(watcher, 5000);
    ::CloseHandle(watcher);
    Log("done");
    return code;
}
