#include "crashreport/output/EExceptionHandling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReadableMemory.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESharedOptions.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/EThreadsList.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/core/ExceptionLog.h"
#include "crashreport/core/capture/EHandledAnalysis.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "crashreport/core/capture/EThreadState.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/core/leaks/ELeakReporting.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/ELogHeader.h"
#include "crashreport/output/ELogManager.h"
#include "crashreport/output/ELogText.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportStacks.h"
#include "crashreport/output/EReportState.h"
#include "crashreport/output/EScreenshot.h"
#include "crashreport/output/EWebTools.h"
#include "platform/Exceptions.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

// The custom sections stand behind the seven sections of the header.
constexpr int kCustomSectionAfter = 7;
// A dialog that keeps asking for another round would hold the report forever.
constexpr int kMaxDialogRounds = 8;
// An environment variable holds at most this many characters.
constexpr std::size_t kMaxEnvironmentValue = 32766;
// A native raise is reported at its return address: the call is 5 bytes before.
constexpr std::uintptr_t kCallLength = 5;
constexpr double kOneMillisecond = 1.0 / 86400000;
constexpr const char* kHostIDEErrorCaption = "The IDE has raised an exception.\r\n ";
constexpr const char* kHostIDERestartCaption = "Restart the IDE";

std::atomic<int> g_reportStep{0};

struct HandlingState {
    int ReportCount = 0;
    // Numbers the reports' folders, one for every report begun.
    int FilesFolderCount = 0;
    const void* LastReportedAddress = nullptr;
    std::unique_ptr<TOspreyStackList> GlobalCallStack;
    bool CanContinue = true;
    // The object a report puts in force, one per module name and handle
    // (kept for the life of the process: another thread may have read it as
    // the options in force). A library loaded again elsewhere gets a new one:
    // the handle names the shared copy its report's events go through.
    std::map<std::pair<std::string, HMODULE>, std::unique_ptr<TOspreyModuleOptionsEx>> ReportOptions;
    // The data of the action or error event being fired.
    std::int32_t EventCode = 0;
    bool* EventFlag = nullptr;
};

HandlingState& State()
{
    // Never destroyed: the leak report runs after every other static destructor.
    static Immortal<HandlingState> state;
    return *state;
}

void SetStep(int step) noexcept { g_reportStep.store(step); }

const TOspreyModuleOptions& Options() { return *CurrentOspreyLogOptions(); }

bool SendModeSet(const TOspreyModuleOptions& options)
{
    return options.EMailSendMode() != esmNoSend || options.WebSendMode() != wsmNoSend;
}

bool SendOption(TCommonSendOption option) { return Options().CommonSendOptions().Contains(option); }
bool LogOption(TLogOption option) { return Options().LogOptions().Contains(option); }

// ---- Events fired by the report, each on the raising thread

void FireActionEventHere()
{
    const HandlingState& state = State();
    CallModuleExceptionActionNotify(CurrentExceptionRecord(), state.EventCode, state.EventFlag);
    CallExceptionActionNotifyHandlers(CurrentExceptionRecord(), state.EventCode, state.EventFlag);
}

void FireErrorEventHere()
{
    const HandlingState& state = State();
    CallModuleExceptionErrorNotify(CurrentExceptionRecord(), state.EventCode, state.EventFlag);
    CallExceptionErrorNotifyHandlers(CurrentExceptionRecord(), state.EventCode, state.EventFlag);
}

void FireCodeEvent(TEventProcedure procedure, std::int32_t code, bool& flag)
{
    HandlingState& state = State();
    state.EventCode = code;
    state.EventFlag = &flag;
    RunOnExceptionThread(procedure);
    state.EventFlag = nullptr;
}

// ---- The options of the report (step 5)

// The options a report copies, and the module whose options they are.
struct TOptionsSource {
    TOspreyModuleOptions* Options = nullptr;
    HMODULE Module = nullptr;
};

// The options a module's report would copy: the options in force for the
// reporter's own module, another module's own when it carries reporter data.
TOptionsSource OptionsOfModule(HMODULE module, TOspreyModuleOptions* inForce)
{
    if (!module) return {};
    if (module == OwnModuleHandle()) return {inForce, module};
    if (!HasReporterData(module)) return {};
    TOspreyModuleInfo* entry = GetModuleInfoByHandle(module);
    if (!entry || !entry->ExtraInformation.Options) return {};
    // The entry was read when the module was first listed; the module may
    // have changed its options since, and keeps them in its shared copy.
    LoadSharedOptions(*entry->ExtraInformation.Options);
    return {entry->ExtraInformation.Options.get(), module};
}

TOptionsSource ChooseOptionsSource(const void* address, HMODULE moduleHandle, TOspreyModuleOptions* inForce)
{
    SetStep(101);
    const HMODULE fallback = moduleHandle == OwnModuleHandle() ? ::GetModuleHandleA(nullptr) : OwnModuleHandle();
    TOptionsSource source = OptionsOfModule(address ? FindModuleOfAddress(address) : nullptr, inForce);
    if (!source.Options) source = OptionsOfModule(moduleHandle, inForce);
    if (!source.Options) source = OptionsOfModule(fallback, inForce);
    if (!source.Options) source = {inForce, OwnModuleHandle()};
    SetStep(102);
    if (source.Options && source.Options->BehaviourOptions().Contains(boUseMainModuleOptions)) {
        const TOptionsSource main = OptionsOfModule(fallback, inForce);
        if (main.Options) source = main;
    }
    return source;
}

// The name the report's options go under: the module's whose options they
// are, so that a library's report goes to the library's log; the reporter's
// own module keeps the name its options in force have.
std::string ReportModuleName(const TOptionsSource& source, const TOspreyModuleOptions* inForce)
{
    if (source.Module != nullptr && source.Module != OwnModuleHandle()) return GetModuleFullName(source.Module);
    return inForce ? inForce->ModuleName() : GetModuleFullName(OwnModuleHandle());
}

// The object the report puts in force: a copy of the chosen options under
// the name and handle of the module they came from (its log file is that
// module's).
TOspreyModuleOptionsEx& ReportOptionsObject(const std::string& moduleName)
{
    auto& object = State().ReportOptions[{moduleName, ::GetModuleHandleA(moduleName.c_str())}];
    if (!object) object = std::make_unique<TOspreyModuleOptionsEx>(moduleName);
    return *object;
}

// Puts the report's options in force for the report, and the options that
// were in force back when it ends.
class ReportOptionsScope {
public:
    ReportOptionsScope(const void* address, HMODULE moduleHandle) : inForce_(CurrentOspreyLogOptions())
    {
        const TOptionsSource source = ChooseOptionsSource(address, moduleHandle, inForce_);
        TOspreyModuleOptionsEx& report = ReportOptionsObject(ReportModuleName(source, inForce_));
        SetStep(103);
        if (source.Options) report.Assign(source.Options);
        SetCurrentOspreyLogOptions(&report);
        CurrentExceptionRecord().CurrentModuleOptions = &report;
    }
    ~ReportOptionsScope()
    {
        SetCurrentOspreyLogOptions(inForce_);
        // The shared copy other modules read is the options in force again.
        if (inForce_) inForce_->Changed();
    }
    ReportOptionsScope(const ReportOptionsScope&) = delete;
    ReportOptionsScope& operator=(const ReportOptionsScope&) = delete;

private:
    TOspreyModuleOptions* inForce_;
};

// ---- Pieces of the road

// Modules whose file changed since they were listed are read again.
void DropChangedModules()
{
    TOspreyModulesList* modules = ModulesList();
    if (!modules) return;
    for (int i = modules->Count() - 1; i >= 0; --i) {
        const TOspreyModuleInfo* module = modules->Items(i);
        // Compared to the millisecond: the x87 unit may hold one side with
        // more bits than the stored other.
        if (std::abs(FileDateOf(module->Name) - module->LastModified) > kOneMillisecond) modules->Delete(i);
    }
}

// An exception carried back from a method run for another thread was
// reported, with its stacks, where it first happened.
bool RaisedAgainBySynchronize(const void* address)
{
    const void* reraise = HandlerWalkSettings().SynchronizeExceptBlock;
    if (!address || !reraise) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(address) + kCallLength;
    const auto point = reinterpret_cast<std::uintptr_t>(reraise);
    const std::uintptr_t distance = at > point ? at - point : point - at;
    return distance <= kSynchronizeReach;
}

const CONTEXT* ReadableContext(const CONTEXT* context)
{
    if (!context || !IsReadableMemory(context, kContextCopySize) || context->ContextFlags == 0) return nullptr;
    return context;
}

const EXCEPTION_RECORD* ReadableRecord(const EXCEPTION_RECORD* record)
{
    return record && IsReadableMemory(record, kRecordCopySize) ? record : nullptr;
}

void SetReportVariable(const char* name, const std::string& value)
{
    SetReportTag(name, value);
    // The environment takes what it can hold; the report's tags hold it all.
    ::SetEnvironmentVariableA(name, value.substr(0, kMaxEnvironmentValue).c_str());
}

void SetModuleVariables(const char* name, const char* description, const char* version,
                        const TOspreyModuleInfo* module)
{
    SetReportVariable(name, module ? ExtractFileName(module->Name) : std::string());
    SetReportVariable(description, module ? module->Description : std::string());
    SetReportVariable(version, module ? module->Version : std::string());
}

void SetReportVariables(const void* address)
{
    const TReportState& report = CurrentReport();
    SetModuleVariables("_MainModuleName", "_MainModuleDesc", "_MainModuleVer",
                       GetModuleInfoByHandle(::GetModuleHandleA(nullptr)));
    SetModuleVariables("_ExceptModuleName", "_ExceptModuleDesc", "_ExceptModuleVer",
                       address ? GetModuleInfoByAddress(address) : nullptr);
    SetReportVariable("_ExceptMsg", report.ExceptionMessage);
    SetReportVariable("_BugReport", report.LogText);
    SetReportVariable("_LineBreak", "\r\n");
}

// The report text changed (a custom section): the events see the new one.
void KeepLogText() { CurrentExceptionRecord().LogText = CurrentReport().LogText; }

void RestoreMainWindowHere()
{
    const HWND window = FindProcessMainWindow(::GetCurrentProcessId());
    // Only a minimized window is brought back: showing a maximized one
    // "normal" would shrink it under the dialog.
    if (!window || !::IsIconic(window)) return;
    if (::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId()) {
        // Another thread's window: a freeze report runs here on the
        // watchdog, and the window's thread is the frozen one. A synchronous
        // call would wait for that thread while the report holds the reports'
        // lock; the restore waits in the window's queue instead, bringing it
        // back as it was before it was minimized once the thread answers.
        ::ShowWindowAsync(window, SW_RESTORE);
        ::SetForegroundWindow(window);
        return;
    }
    ::PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    MSG message;
    if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Taken off the queue by the peek: it is put back, or the thread
            // would never end its message loop.
            ::PostQuitMessage(static_cast<int>(message.wParam));
        } else {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The restore dispatched above brings a window back as it was before it
    // was minimized (maximized, say); shown "normal" only when it is still down.
    if (::IsIconic(window)) ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
}

bool MainWindowToBeRestored(TRaiserType raiser)
{
    const bool local = raiser == rtLocal || (raiser == rtUnknown && IsGUIApplication());
    const bool sendWindow = MustSendMessage() && (SendOption(sndShowSendDialog) || SendOption(sndSendScreenshot));
    return local && (sendWindow || Options().ExceptionDialogType() != edtNone);
}

// A report may carry a screenshot only when it may be sent with one.
bool MayCarryScreenshot() { return SendOption(sndSendScreenshot) && SendModeSet(Options()); }

// The work area of the monitor of the foreground window: the dialogs are placed in it.
RECT ForegroundWorkArea()
{
    RECT area{};
    using MonitorFromWindowFn = HMONITOR(WINAPI*)(HWND, DWORD);
    using GetMonitorInfoFn = BOOL(WINAPI*)(HMONITOR, MONITORINFO*);
    const HMODULE user32 = ::GetModuleHandleA("user32.dll");
    const auto fromWindow =
        user32 ? reinterpret_cast<MonitorFromWindowFn>(::GetProcAddress(user32, "MonitorFromWindow")) : nullptr;
    const auto info = user32 ? reinterpret_cast<GetMonitorInfoFn>(::GetProcAddress(user32, "GetMonitorInfoA")) : nullptr;
    HWND window = ::GetForegroundWindow();
    if (!window) window = ::GetDesktopWindow();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (fromWindow && info && info(fromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

void WriteToConsole(const std::string& text)
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const std::string line = text + "\r\n";
    DWORD written = 0;
    if (!output || output == INVALID_HANDLE_VALUE ||
        !::WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size())
        throw Exception(L"Cannot write the report to the standard output");
}

// The dialog rounds: a dialog may ask for the other one to follow (the
// simple dialog's details link asks for the detailed one).
void ShowDialogRounds(TExceptionDialogType type)
{
    TDialogState& dialog = DialogState();
    dialog.PendingDialog = type;
    const auto show = ReporterServices().ShowExceptionDialog;
    if (!show) {
        dialog.PendingDialog = edtNone;
        return;
    }
    show(true);
    for (int round = 1; dialog.PendingDialog != edtNone && round < kMaxDialogRounds; ++round) {
        if (dialog.PendingDialog == edtOspreyLog) dialog.ForcedDetailed = true;
        show(false);
    }
    dialog.PendingDialog = edtNone;
}

void DeleteLogAtVersionChange()
{
    struct Closer {
        ~Closer() { CloseLogFile(); }
    } closer;
    OpenLogFile();
    TLogFile* log = SharedLogFile();
    if (!log || log->Count() == 0) return;
    const std::string version = log->GetItemValue("1.3", log->Count() - 1);
    if (version.empty() || version == GetAppVersionText()) return;
    const std::string name = log->FileName();
    CloseLogFile();
    ::DeleteFileA(name.c_str());
}

// ---- One report

class THandlingRun {
public:
    explicit THandlingRun(const CaughtException& caught) : caught_(caught) {}

    bool Run();

private:
    void Begin();
    void ChooseHandler();
    void TakeParamsDefaults();
    void BuildStacks();
    void BuildReportText();
    void SetStackDumpStart(TReportState& report) const;
    void AddCustomData();
    void CountReport();
    void ShowOutput();
    void ShowDialogOutput();
    void AskForReproduction();
    void SaveAndSend();
    void RequestFilterAction();
    void Finish();

    const CaughtException& caught_;
    const void* address_ = nullptr;
    bool result_ = false;
    TFilterHandlerType handler_ = fhtOspreyLog;
    TFilterActionType action_ = fatNone;
    TExceptionDialogType dialog_ = edtNone;
    bool filterChoseDialog_ = false;
    bool sendNow_ = false;
    bool askReproduce_ = false;
    const CONTEXT* context_ = nullptr;
    const EXCEPTION_RECORD* record_ = nullptr;
    std::uint32_t stackPoint_ = 0;
    std::uint32_t topOfStack_ = 0;
    std::unique_ptr<TOspreyThreadsList> snapshot_;
    std::unique_ptr<ReportOptionsScope> options_;
};

// Sending on a thread of its own applies the automatic-crash rule, frees the
// call stack and ends the program there.
bool SendsOnItsOwnThread(bool sendNow)
{
    return sendNow && SendOption(sndSendInSeparatedThread) && !ReportInline() &&
           ReporterServices().StartSendReport != nullptr;
}

void THandlingRun::Begin()
{
    TReportState& report = CurrentReport();
    report.ExceptionTime = Now();
    report.ExceptionObject = caught_.Object;
    report.FilesFolder = NumberedReportFilesFolder(++State().FilesFolderCount);
    SetStep(1);
    if (const TOspreyThreadsList* live = LiveThreadsList()) snapshot_ = std::make_unique<TOspreyThreadsList>(*live);
    address_ = caught_.Address;
    State().LastReportedAddress = address_;
    if (caught_.IsNative && address_) address_ = static_cast<const char*>(address_) - kCallLength;

    DropChangedModules();

    TOspreyExceptionRecord& record = CurrentExceptionRecord();
    record.ExceptionObject = caught_.Object;
    record.ExceptionAddress = address_;
    record.ExceptionThreadID = caught_.ThreadID;

    options_ = std::make_unique<ReportOptionsScope>(address_, caught_.ModuleHandle);
    report.ReproduceText.clear();
    report.LeakMultiFreeText = Options().GetExpandedText(mtException_LeakMultiFree);
    report.LeakMemoryOverrunText = Options().GetExpandedText(mtException_LeakMemoryOverrun);
    SetLeakReleaseTexts(report.LeakMemoryOverrunText, report.LeakMultiFreeText);
    SetStep(104);
    if (IsHostIDE()) AdaptOptionsToHostIDE(*CurrentOspreyLogOptions());

    // The user's answers of an earlier report do not carry over.
    TDialogState& dialog = DialogState();
    dialog.PendingDialog = edtNone;
    dialog.SendConfirmed = dialog.SendDeclined = dialog.CopyToClipboard = false;
    dialog.DialogFailed = dialog.ForcedDetailed = false;
    report.ScreenshotChosen = false;
    report.WebResponseWritten = false;
}

void THandlingRun::ChooseHandler()
{
    SetStep(2);
    SetCustomExceptionMessage(std::string());
    handler_ = fhtOspreyLog;
    action_ = fatNone;
    dialog_ = Options().ExceptionDialogType();
    filterChoseDialog_ = false;
    if (caught_.AsynchronousException != aeSynchronize && Options().ActivateHandle()) {
        SetStep(201);
        const int index = FindExceptionFilter(caught_.Object, caught_.Handled);
        if (index != -1) {
            const TOspreyExceptionFilter& filter = *Options().ExceptionsFilters()[index];
            action_ = filter.ActionType;
            handler_ = filter.HandlerType;
            switch (filter.DialogType) {
            case fdtNone:
                dialog_ = edtNone;
                break;
            case fdtUnchanged:
                dialog_ = Options().ExceptionDialogType();
                break;
            case fdtMessageBox:
                dialog_ = edtMessageBox;
                break;
            case fdtMSClassic:
                dialog_ = edtMSClassic;
                break;
            case fdtOspreyLog:
                dialog_ = edtOspreyLog;
                break;
            }
            filterChoseDialog_ = true;
            SetCustomExceptionMessage(ExpandPathTags(filter.ExceptionMessage));
        }
    }
    sendNow_ = MustSendMessage();
    SetStep(3);
}

void THandlingRun::TakeParamsDefaults()
{
    const ThreadExceptionState* state = ExistingThreadState();
    topOfStack_ = caught_.TopOfStack ? caught_.TopOfStack : reinterpret_cast<std::uint32_t>(GetStackTop());
    stackPoint_ = caught_.StackPoint ? caught_.StackPoint : state ? state->StackPoint : 0;
    // The manager always hands a context over; only a filled one counts.
    context_ = ReadableContext(caught_.Context ? caught_.Context : state ? &state->Context : nullptr);
    record_ = ReadableRecord(caught_.ExceptionRecord ? caught_.ExceptionRecord : state ? &state->ExceptionRecord : nullptr);
    SetStep(4);
}

void THandlingRun::BuildStacks()
{
    if (RaisedAgainBySynchronize(address_)) return;
    HandlingState& state = State();
    FreeGlobalCallStack();
    // The caller's stack outlives the report when the send runs on a thread of its own.
    state.GlobalCallStack = TakeCallStack(caught_);
    if (!state.GlobalCallStack)
        state.GlobalCallStack = BuildRawCallStack(address_, stackPoint_, topOfStack_, caught_.ThreadID);
    TOspreyStackList& stack = *state.GlobalCallStack;

    TReportFacts& facts = SystemReportFacts();
    CurrentReport().ExceptionID = ErrorIdentifier(
        facts.ApplicationName() + facts.ModuleTextOf(address_) + GetExceptionClassName(caught_.Object), stack);

    if (snapshot_) {
        const int own = snapshot_->FindByThreadID(caught_.ThreadID);
        if (own != -1) AddCreatorStack(stack, *snapshot_->Items(own));
        AddOtherThreadStacks(stack, CopyOtherThreadStacks(*snapshot_, caught_.ThreadID, Options()));
    }
}

// The CPU section's stack lines start at the context's ESP. When the report
// scans a copy of the stack (the thread has gone on since), they are read
// from the copy, at ESP's place in it, and show the thread's own addresses.
void THandlingRun::SetStackDumpStart(TReportState& report) const
{
    const std::uint32_t origin = caught_.StackOrigin;
    if (origin == 0 || stackPoint_ != caught_.StackPoint) {
        report.StackPoint = reinterpret_cast<const void*>(stackPoint_);
        report.StackAddress = 0;
        return;
    }
    const std::uint32_t length = topOfStack_ > stackPoint_ ? topOfStack_ - stackPoint_ : 0;
    const std::uint32_t esp = context_ ? context_->Esp : origin;
    const std::uint32_t offset = esp >= origin && esp - origin < length ? esp - origin : 0;
    report.StackPoint = reinterpret_cast<const void*>(stackPoint_ + offset);
    report.StackAddress = origin + offset;
}

void THandlingRun::BuildReportText()
{
    SetStep(7);
    TReportState& report = CurrentReport();
    TOspreyExceptionRecord& record = CurrentExceptionRecord();
    record.CallStack = State().GlobalCallStack.get();
    record.CurrentModuleOptions = CurrentOspreyLogOptions();
    record.Win32ExceptionRecord = const_cast<EXCEPTION_RECORD*>(record_);
    record.Win32Context = const_cast<CONTEXT*>(context_);
    SetStep(702);
    report.ExceptionAddress = address_;
    SetStackDumpStart(report);
    report.Context = context_;
    report.ActiveControlClass = caught_.ActiveControlClass;
    report.ActiveControlText = caught_.ActiveControlText;
    report.StartTime = ReporterStartTime();
    BuildLogText({record.CallStack, ModulesList(), ProcessesList()});
    KeepLogText();
    SetStep(703);
    record.ModulesList = ModulesList();
    SetStep(704);
    UpdateDuplicateReportCount(true);
    SetStep(705);
    ClearLastWarning();
    SetStep(706);
    SetReportVariables(address_);
    if (IsCGIApplication()) {
        const std::string page = ReadTextFile(GetLastHTMLPageFileName());
        if (!page.empty()) report.LastHTMLPageText = page;
    }
}

void THandlingRun::AddCustomData()
{
    CustomDataFields().Clear();
    RunOnExceptionThread(FireCustomDataRequest);
    const AnsiStringList& fields = CustomDataFields();
    if (fields.Count() == 0 || !Options().ShowOptions().Contains(soCustomData)) return;
    std::vector<std::string> lines(fields.begin(), fields.end());
    AddReportValuesSection(kCustomSectionAfter, CurrentText(mtLog_CustInfoHeader), lines);
    KeepLogText();
}

void THandlingRun::CountReport()
{
    SetStep(9);
    CountReportMade();
    SetStep(10);
    SetLastReportedMessage(MessageWithoutControls(CurrentReport().ExceptionMessage));
    askReproduce_ = false;
    SetStep(11);
    if (!filterChoseDialog_) dialog_ = Options().ExceptionDialogType();
    DialogState().WorkArea = ForegroundWorkArea();
}

void THandlingRun::ShowDialogOutput()
{
    const bool web = (caught_.RaiserType == rtUnknown && IsWebApplication()) || caught_.RaiserType == rtWeb;
    const bool console = (caught_.RaiserType == rtUnknown || caught_.RaiserType == rtLocal) && IsConsoleApplication();
    bool& canContinue = State().CanContinue;
    if (web) {
        if (IsIntraWebApplication())
            result_ = true; // the framework's own handler shows its page
        else
            OutputWebErrorPage(CurrentReport().LogText);
    } else if (console) {
        try {
            WriteToConsole(CurrentReport().DialogErrorText + CurrentReport().LogText);
        } catch (...) {
            canContinue = false;
            OutputSectionError(eeConsoleError, "Console");
        }
    } else {
        askReproduce_ = dialog_ == edtOspreyLog;
        try {
            ShowDialogRounds(dialog_);
        } catch (...) {
            canContinue = false;
            DialogState().PendingDialog = edtNone;
            OutputSectionError(eeGUIError, "GUI");
        }
    }
}

void THandlingRun::ShowOutput()
{
    TDialogState& dialog = DialogState();
    if (dialog_ != edtNone) {
        SetStep(12);
        bool& canContinue = State().CanContinue;
        canContinue = true;
        ClearLastWarning();
        FireExceptionActionNotify(raBeforeShow, canContinue);
        dialog.SendConfirmed = SendModeSet(Options());
        CurrentReport().ScreenshotChosen = SendOption(sndSendScreenshot);
        if (canContinue) {
            SetStep(13);
            ShowDialogOutput();
        }
        SetStep(14);
        FireExceptionActionNotify(raAfterShow, canContinue);
    } else {
        dialog.SendConfirmed = SendModeSet(Options());
        CurrentReport().ScreenshotChosen = SendOption(sndSendScreenshot);
        if (IsWebApplication()) OutputWebErrorPage(GetCustomOrLastExceptionMessage());
    }
}

void THandlingRun::AskForReproduction()
{
    if (askReproduce_ && !DialogState().DialogFailed)
        if (const auto ask = ReporterServices().ShowReproduceRequestDialog) ask();
    if (LogOption(loAppendReproduceText)) {
        AddReportSection(kCustomSectionAfter, CurrentText(mtReproduceDialog_Caption), CurrentReport().ReproduceText);
        KeepLogText();
    }
}

void THandlingRun::SaveAndSend()
{
    const std::string screenshot = MustSendMessage() ? GetChosenScreenshotFileName() : std::string();
    if (!screenshot.empty()) {
        CreateReportFilesFolder();
        SaveScreenshotPng(screenshot);
    }
    ReleaseScreenshot();
    SetStep(15);
    if (LogOption(loDeleteLogAtVersionChange)) DeleteLogAtVersionChange();
    sendNow_ = MustSendMessage();
    if (Options().SaveLogFile()) SaveLogWithEvents();
    if (DialogState().CopyToClipboard) SetClipboardAnsiText(CurrentReport().LogText);
    SetStep(16);
    const auto send = ReporterServices().StartSendReport;
    // A send thread takes the report's end with it, the filter's action too.
    if (SendsOnItsOwnThread(sendNow_)) RequestFilterAction();
    if (sendNow_ && send) send();
    if (!SendsOnItsOwnThread(sendNow_)) ApplyAutoCrashRule();
}

void THandlingRun::RequestFilterAction()
{
    if (TerminateRequested()) return;
    if (action_ == fatTerminate) ForceTerminateBtnOperation(tbTerminate);
    if (action_ == fatRestart) ForceTerminateBtnOperation(tbRestart);
}

void THandlingRun::Finish()
{
    SetStep(17);
    if (!SendsOnItsOwnThread(sendNow_)) FreeGlobalCallStack();
    RequestFilterAction();
    if (Options().BehaviourOptions().Contains(boCallRTLExceptionEvent)) result_ = true;
    SetStep(18);
    if (caught_.AsynchronousException != aeSynchronize && !SendsOnItsOwnThread(sendNow_)) TerminateIfRequested();
}

bool THandlingRun::Run()
{
    // The component web framework's handler calls the reporter itself.
    if (IsIntraWebApplication() && caught_.ThreadID == ReporterMainThreadId()) return true;
    Begin();
    ChooseHandler();
    if (handler_ == fhtRTL) return true;
    if (handler_ != fhtOspreyLog) return false;

    TakeParamsDefaults();
    BuildStacks();
    SetStep(5);
    // The threads of the program are not paused for the rest of the report:
    // a paused thread may hold a lock the report needs (see EReportStacks.h).
    SetStep(6);
    EventHandled() = true;
    if (Options().LogOptions().Contains(loSaveModulesAndProcessesSections)) {
        BuildModulesList();
        BuildProcessesList();
    }
    BuildReportText();
    if (MainWindowToBeRestored(caught_.RaiserType)) RunOnExceptionThread(RestoreMainWindowHere);
    RunOnExceptionThread(caught_.Handled ? FireHandledExceptionNotify : FireExceptionNotify);
    SetStep(8);
    if (!EventHandled()) {
        // Cancelled by the program: nothing is shown, logged or sent.
        result_ = true;
        Finish();
        return result_;
    }
    if (MayCarryScreenshot()) CaptureScreenshot();
    NoteReportForAutoCrash(Now());
    AddCustomData();
    CountReport();
    ShowOutput();
    AskForReproduction();
    SaveAndSend();
    Finish();
    return result_;
}

struct GuardedRun {
    THandlingRun* run;
    bool result;
};

void ReportFailureAtStep(const std::exception_ptr& error) noexcept
{
    ReportOwnFailure(error, std::to_string(g_reportStep.load()));
}

} // namespace

bool RunExceptionHandling(const CaughtException& exception)
{
    THandlingRun run(exception);
    GuardedRun guarded{&run, false};
    kv::detail::RunGuarded(
        [](void* context) {
            auto* guarded = static_cast<GuardedRun*>(context);
            guarded->result = guarded->run->Run();
        },
        &guarded, ReportFailureAtStep);
    ReleaseScreenshot();
    return guarded.result;
}

int ReportStep() noexcept { return g_reportStep.load(); }
int ReportCount() noexcept { return State().ReportCount; }

void CountReportMade() noexcept { ++State().ReportCount; }

TOspreyStackList* GlobalCallStack() noexcept { return State().GlobalCallStack.get(); }

std::unique_ptr<TOspreyStackList> ExchangeGlobalCallStack(std::unique_ptr<TOspreyStackList> stack) noexcept
{
    State().GlobalCallStack.swap(stack);
    return stack;
}

void FreeGlobalCallStack()
{
    State().GlobalCallStack.reset();
    CurrentExceptionRecord().CallStack = nullptr;
}

bool& CanContinue() noexcept { return State().CanContinue; }

void FireExceptionActionNotify(std::int32_t action, bool& flag) { FireCodeEvent(FireActionEventHere, action, flag); }
void FireExceptionErrorNotify(std::int32_t errorCode, bool& retry) { FireCodeEvent(FireErrorEventHere, errorCode, retry); }

void SaveLogWithEvents()
{
    if (!CurrentOspreyLogOptions()) return;
    bool& canContinue = State().CanContinue;
    canContinue = true;
    ClearLastWarning();
    FireExceptionActionNotify(raBeforeSaveLog, canContinue);
    bool retry = false;
    do {
        // A try asked for by the error handler starts afresh: the log is read
        // again, so the report is in it once.
        if (retry) canContinue = true;
        try {
            struct Closer {
                ~Closer() { CloseLogFile(); }
            } closer;
            OpenLogFile();
            TLogFile* log = SharedLogFile();
            if (!log) throw Exception(L"The log file cannot be opened");
            // A duplicate's count was raised on the report the log keeps; a
            // copy of it would be the one the next search finds, counting
            // from one again.
            const bool duplicate = CurrentReport().DuplicateReport;
            if (!DialogState().SendDeclined && !duplicate)
                log->Append(CurrentReport().LogText, Options().ErrorsNumberToSave());
            if (SendOption(sndSendEntireLog)) CurrentReport().EntireLogText = log->Text();
            if (canContinue && Options().SaveLogFile()) log->Save();
        } catch (...) {
            OutputSectionError(eeLogError, "Log");
            canContinue = false;
        }
        retry = false;
        if (Options().SaveLogFile() && !canContinue) FireExceptionErrorNotify(ReportErrorSaveLog, retry);
    } while (retry);
    FireExceptionActionNotify(raAfterSaveLog, canContinue);
}

void ApplyAutoCrashRule()
{
    const std::string screenshot = GetScreenshotFileName();
    if (!screenshot.empty()) ::DeleteFileA(screenshot.c_str());
    RemoveEmptyReportFilesFolder();
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (IsHostIDE() || !options || !AutoCrashRuleMet(*options)) return;
    ForceTerminateBtnOperation(options->AutoCrashOperation());
}

void TerminateIfRequested()
{
    if (!TerminateRequested()) return;
    const TOspreyModuleOptions* options = CurrentExceptionRecord().CurrentModuleOptions;
    if (!options) options = CurrentOspreyLogOptions();
    TerminateOrRestartApplication(options && options->TerminateBtnOperation() == tbRestart);
}

void AdaptOptionsToHostIDE(TOspreyModuleOptions& options)
{
    TExceptionDialogOptions dialog = options.ExceptionDialogOptions();
    dialog.Exclude(edoUseOspreyLogLookAndFeel);
    options.SetExceptionDialogOptions(dialog);
    options.SetCustomizedTexts(mtMSDialog_ErrorMsgCaption, kHostIDEErrorCaption);
    options.SetCustomizedTexts(mtMSDialog_RestartCaption, kHostIDERestartCaption);
}

} // namespace kv::crashreport
