/*
 * Plays the part of the reporter's exception-handling procedure so that tests can drive the report
 * dialogs directly. HarnessReport copies a caught exception into the current report state and
 * exception record. It then builds the call stack of the faulting thread and of the other threads
 * the options show, builds the log text and runs the dialog rounds through the reporter services
 * until no dialog is pending. The observer, duplicate flag and filter message set through the Set*
 * functions are read during each report, so they must be set before the fault.
 * ApplyOptionArguments turns key=value arguments into module options, and RunWindowFault raises a
 * fault from inside a window procedure.
 */
#include "DialogHarness.h"

#include <cstdio>
#include <cwchar>
#include <memory>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/EThreadsList.h"
#include "crashreport/core/ExceptionLog.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EExceptionHandling.h"
#include "crashreport/output/ELogHeader.h"
#include "crashreport/output/ELogText.h"
#include "crashreport/output/EReportRules.h"
#include "crashreport/output/EReportState.h"
#include "ProbeSupport.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/TextCodec.h"

namespace kvprobe {
namespace cr = kv::crashreport;
namespace {

// Called once per report with the round count, elapsed time and answers; when empty, nothing is
// called.
std::function<void(const HarnessResult&)> g_afterRounds;
// Copied into the report's DuplicateReport flag on every report.
bool g_duplicate = false;
// Handed to SetCustomExceptionMessage on every report, empty or not.
std::string g_filterMessage;
// The report's call stack lives as long as the record points at it.
std::unique_ptr<cr::TOspreyStackList> g_callStack;

// Parses base 10 and stops at the first non-digit, so "3x" gives 3 and "x" gives 0.
int Number(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

// Only the exact text "1" turns the member on; "true" or "2" turn it off.
template <class Set, class Member>
void Switch(Set& set, Member member, const std::wstring& value)
{
    set.Set(member, value == L"1");
}

// The stacks of the program's other threads whose stacks the options show,
// each read while the thread is suspended.
void AddOtherThreads(cr::TOspreyStackList& stack, DWORD faultingThread)
{
    // Adds nothing when either the live thread list or the options are missing.
    cr::TOspreyThreadsList* live = cr::LiveThreadsList();
    const cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions();
    if (live == nullptr || options == nullptr) return;
    // Works on a copy, so the loop walks a fixed set of records.
    const cr::TOspreyThreadsList snapshot(*live);
    for (int i = 0; i < snapshot.Count(); ++i) {
        const cr::TOspreyThreadInfo& record = *snapshot.Items(i);
        // The faulting thread's stack is already in the list; suspending the current thread would
        // stop the harness itself; a thread without a handle cannot be suspended.
        if (record.ID == faultingThread || record.ID == ::GetCurrentThreadId() || record.Handle == nullptr) continue;
        if (!cr::ShowThreadCallStack(record, *options)) continue;
        // A thread whose suspend fails is skipped and is not resumed.
        if (::SuspendThread(record.Handle) == static_cast<DWORD>(-1)) continue;
        CONTEXT context{};
        context.ContextFlags = 0x10003;
        // A zero Eip or Esp gives nothing to scan, but the thread is still resumed below.
        if (::GetThreadContext(record.Handle, &context) && context.Eip != 0 && context.Esp != 0) {
            cr::TOspreyScanSettings settings;
            settings.FollowCallTargets = true;
            settings.GetDebugInfo = true;
            settings.RunningThread = true;
            settings.ThreadID = record.ID;
            // Scans the suspended thread's stack from its Esp up to the top of stack recorded for
            // the thread.
            cr::ScanStackForCalls(stack, nullptr, context.Esp, settings, record.TopOfStack);
        }
        ::ResumeThread(record.Handle);
    }
}

// Prints each answer as 0 or 1 (bools promote to int under %d), with PendingDialog as its enum
// number, e.g. "send=1 declined=0 ...".
std::string AnswersLine()
{
    const cr::TDialogState& state = cr::DialogState();
    const cr::TReportState& report = cr::CurrentReport();
    char line[512];
    std::snprintf(line, sizeof line,
                  "send=%d declined=%d copy=%d screenshot=%d terminate=%d failed=%d pending=%d", state.SendConfirmed,
                  state.SendDeclined, state.CopyToClipboard, report.ScreenshotChosen, cr::TerminateRequested(),
                  state.DialogFailed, static_cast<int>(state.PendingDialog));
    return line;
}

// Lies in the WM_APP range, so it cannot collide with system messages.
constexpr UINT FaultMessage = WM_APP + 7;

// The reporter's start, as near as a harness knows it: the process's.
kv::TDateTime ProcessStartTime()
{
    // If any of the three calls fails, the current time stands in for the start.
    FILETIME created{}, exited{}, kernel{}, user{}, local{};
    SYSTEMTIME time{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) ||
        !::FileTimeToLocalFileTime(&created, &local) || !::FileTimeToSystemTime(&local, &time))
        return kv::Now();
    return kv::SystemTimeToDateTime(time);
}

// Every message runs inside GuardedCallback, so the null write for FaultMessage reaches the
// reporter through the guard.
LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return kv::GuardedCallback<LRESULT>(0, [&]() -> LRESULT {
        if (message == FaultMessage) WriteThroughNull();
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

// The class is registered on every call; when it already exists, registration fails and
// CreateWindowExW uses the class that is already registered.
HWND MakeWindow(const wchar_t* className, const wchar_t* title, DWORD style, HWND parent)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, className, title, style, 40, 40, 300, 200, parent, nullptr, windowClass.hInstance,
                             nullptr);
}

} // namespace

// A visible window is a normal overlapped top-level window; otherwise the style is 0.
HWND MakeProbeWindow(const wchar_t* className, const wchar_t* title, bool visible)
{
    return MakeWindow(className, title, visible ? (WS_OVERLAPPEDWINDOW | WS_VISIBLE) : 0, nullptr);
}

void RunWindowFault()
{
    // HWND_MESSAGE makes a message-only window, which is never shown.
    const HWND window = MakeWindow(L"KvDialogHarnessFault", L"", 0, HWND_MESSAGE);
    ::PostMessageW(window, FaultMessage, 0, 0);
    // The thread serves its messages while it waits for the report (the
    // close among them): the loop ends with the fault's own message.
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        // Checked after dispatch, so the fault's report has finished before the loop ends.
        if (message.message == FaultMessage) break;
    }
    // DestroyWindow runs only if the window still exists at this point.
    if (::IsWindow(window)) ::DestroyWindow(window);
}

// Returns the value of the first argument that is the key followed by '='. For key "tab", "tab=2"
// gives "2", "tabs=2" does not match, and "tab=" gives an empty string.
std::wstring ArgumentValue(const std::vector<std::wstring>& arguments, const std::wstring& key,
                           const std::wstring& fallback)
{
    for (const std::wstring& argument : arguments)
        if (argument.size() > key.size() && argument.compare(0, key.size(), key) == 0 && argument[key.size()] == L'=')
            return argument.substr(key.size() + 1);
    return fallback;
}

// Edits copies of the four option sets and writes them all back after the loop, so when a key
// repeats, the last argument wins. Arguments are split at their first '=', so a value may itself
// contain '='. Arguments without '=' and unknown keys are ignored.
void ApplyOptionArguments(const std::vector<std::wstring>& arguments, cr::TOspreyModuleOptions& options)
{
    auto dialogOptions = options.ExceptionDialogOptions();
    auto logOptions = options.LogOptions();
    auto sendOptions = options.CommonSendOptions();
    auto stackOptions = options.CallStackOptions();
    for (const std::wstring& argument : arguments) {
        const std::size_t equals = argument.find(L'=');
        if (equals == std::wstring::npos) continue;
        const std::wstring key = argument.substr(0, equals);
        const std::wstring value = argument.substr(equals + 1);
        // Numeric values are cast straight to the option's enumeration.
        if (key == L"dialog") options.SetExceptionDialogType(static_cast<cr::TExceptionDialogType>(Number(value)));
        else if (key == L"email") options.SetEMailSendMode(static_cast<cr::TEmailSendMode>(Number(value)));
        else if (key == L"web") options.SetWebSendMode(static_cast<cr::TWebSendMode>(Number(value)));
        else if (key == L"autoclose") options.SetAutoCloseDialogSecs(Number(value));
        else if (key == L"detailed") Switch(dialogOptions, cr::edoShowInDetailedMode, value);
        else if (key == L"details") Switch(dialogOptions, cr::edoShowDetailsButton, value);
        else if (key == L"topmost") Switch(dialogOptions, cr::edoShowInTopMostMode, value);
        else if (key == L"custom") Switch(dialogOptions, cr::edoShowCustomButton, value);
        else if (key == L"copy") Switch(dialogOptions, cr::edoShowCopyToClipOption, value);
        else if (key == L"send-option") Switch(dialogOptions, cr::edoShowSendErrorReportOption, value);
        else if (key == L"send-checked") Switch(dialogOptions, cr::edoSendErrorReportChecked, value);
        else if (key == L"screenshot-option") Switch(dialogOptions, cr::edoShowAttachScreenshotOption, value);
        else if (key == L"lookfeel") Switch(dialogOptions, cr::edoUseOspreyLogLookAndFeel, value);
        else if (key == L"reproduce") Switch(logOptions, cr::loAppendReproduceText, value);
        else if (key == L"modules") Switch(logOptions, cr::loSaveModulesAndProcessesSections, value);
        else if (key == L"asm") Switch(logOptions, cr::loSaveAssemblerAndCPUSections, value);
        else if (key == L"tab") options.SetForegroundTab(static_cast<cr::TForegroundType>(Number(value)));
        else if (key == L"terminate") options.SetTerminateBtnOperation(static_cast<cr::TTerminateBtnOperation>(Number(value)));
        else if (key == L"terminate-after") options.SetErrorsNumberToShowTerminateBtn(Number(value));
        else if (key == L"support") options.SetSupportURL(kv::WideToAnsi(value));
        else if (key == L"threads") {
            // One "threads" argument switches both the runtime and the Windows thread stacks
            // together.
            Switch(stackOptions, cr::csoShowRuntimeThreads, value);
            Switch(stackOptions, cr::csoShowWindowsThreads, value);
        }
    }
    // Nothing edited through the copies takes effect until these setters run.
    options.SetExceptionDialogOptions(dialogOptions);
    options.SetLogOptions(logOptions);
    options.SetCommonSendOptions(sendOptions);
    options.SetCallStackOptions(stackOptions);
}

// Stored and read at the end of each later HarnessReport.
void SetHarnessObserver(std::function<void(const HarnessResult&)> afterRounds) { g_afterRounds = std::move(afterRounds); }

void SetHarnessDuplicateReport(bool duplicate) { g_duplicate = duplicate; }

void SetHarnessFilterMessage(std::string message) { g_filterMessage = std::move(message); }


// Fills the report for a caught exception and runs the dialog rounds. It returns false on every
// path, including when there are no options.
bool HarnessReport(const cr::CaughtException& caught)
{
    cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions();
    if (options == nullptr) return false;
    cr::TReportState& report = cr::CurrentReport();
    report.ExceptionTime = kv::Now();
    // Filled only when zero, so a start time set earlier is kept across reports.
    if (report.StartTime == 0) report.StartTime = ProcessStartTime();
    report.ExceptionObject = caught.Object;
    report.ExceptionAddress = caught.Address;
    report.StackPoint = reinterpret_cast<const void*>(caught.StackPoint);
    report.Context = caught.Context;
    report.ActiveControlClass = caught.ActiveControlClass;
    report.ActiveControlText = caught.ActiveControlText;

    // Reassigning frees the previous report's stack, which the exception record pointed at until
    // now.
    g_callStack = cr::BuildRawCallStack(caught.Address, caught.StackPoint, caught.TopOfStack, caught.ThreadID);
    AddOtherThreads(*g_callStack, caught.ThreadID);
    // Without this log option, the modules and processes lists are not rebuilt, and the record
    // uses whatever lists already exist.
    if (options->LogOptions().Contains(cr::loSaveModulesAndProcessesSections)) {
        cr::BuildModulesList();
        cr::BuildProcessesList();
    }
    cr::TOspreyExceptionRecord& record = cr::CurrentExceptionRecord();
    record.ExceptionObject = caught.Object;
    record.ExceptionAddress = caught.Address;
    record.ExceptionThreadID = caught.ThreadID;
    record.CallStack = g_callStack.get();
    record.ModulesList = cr::ModulesList();
    record.CurrentModuleOptions = options;
    // The log text is built into the report first; only then is it copied into the record.
    cr::BuildLogText({g_callStack.get(), cr::ModulesList(), cr::ProcessesList()});
    record.LogText = report.LogText;
    report.DuplicateReport = g_duplicate;
    // The report's message is stored with its control characters replaced.
    cr::SetLastReportedMessage(cr::ReplaceControlChars(report.ExceptionMessage));
    // As the handling procedure's choice of a filter leaves it.
    cr::SetCustomExceptionMessage(g_filterMessage);
    cr::ForegroundMonitorWorkArea(cr::DialogState().WorkArea);

    // The dialog rounds, as the handling procedure runs them.
    cr::TDialogState& state = cr::DialogState();
    const cr::TReporterServices& services = cr::ReporterServices();
    state.PendingDialog = options->ExceptionDialogType();
    // Sending starts confirmed when either the e-mail or the web send mode is anything but "no
    // send".
    state.SendConfirmed = options->EMailSendMode() != cr::esmNoSend || options->WebSendMode() != cr::wsmNoSend;
    state.SendDeclined = false;
    state.ForcedDetailed = false;
    report.ScreenshotChosen = options->CommonSendOptions().Contains(cr::sndSendScreenshot);
    // Taken before the rounds, because the rounds end only once PendingDialog is edtNone.
    const bool askReproduce = state.PendingDialog == cr::edtOspreyLog;
    HarnessResult result;
    const DWORD start = ::GetTickCount();
    // Counted and shown as the handling procedure counts and shows a report:
    // a report without a dialog counts all the same.
    cr::CountReportMade();
    // The first call passes true and each later call passes false, and every call counts as a
    // round. If the first call leaves no dialog pending, Rounds is 1. Nothing is shown when the
    // service is missing or the dialog type is edtNone.
    if (services.ShowExceptionDialog != nullptr && state.PendingDialog != cr::edtNone) {
        services.ShowExceptionDialog(true);
        ++result.Rounds;
        while (state.PendingDialog != cr::edtNone) {
            services.ShowExceptionDialog(false);
            ++result.Rounds;
        }
    }
    // The DWORD subtraction still gives the right span if the tick count wraps between the two
    // reads.
    result.ElapsedMs = ::GetTickCount() - start;
    // The reproduce request follows the rounds only when the dialog type was edtOspreyLog before
    // they began.
    if (askReproduce && services.ShowReproduceRequestDialog != nullptr) services.ShowReproduceRequestDialog();
    result.Answers = AnswersLine();
    // The observer sees the answers as the rounds left them.
    if (g_afterRounds) g_afterRounds(result);
    return false;
}

} // namespace kvprobe
