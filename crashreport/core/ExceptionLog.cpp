#include "crashreport/core/ExceptionLog.h"

#include <atomic>
#include <memory>
#include <optional>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EHook.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESharedOptions.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/core/capture/ECapture.h"
#include "crashreport/core/capture/EHandledAnalysis.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "crashreport/core/capture/EThreadState.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EDebugInfoSource.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/core/leaks/ELeakReporting.h"
#include "crashreport/core/leaks/ELeaks.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Immortal.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

std::atomic<int> g_unitStarts{0};

TDateTime g_startTime = 0;
std::uint16_t g_linkCursor = 0;
// Never destroyed: the leak report runs after every other static destructor.
std::unique_ptr<TOspreyModuleOptionsEx>& OptionsInForce()
{
    static Immortal<std::unique_ptr<TOspreyModuleOptionsEx>> options;
    return *options;
}

// The message of the last report; none before the first.
std::optional<std::string>& ReportedMessage()
{
    static Immortal<std::optional<std::string>> message;
    return *message;
}
// The process's filter before ours, put back at the last unit end: a library
// carrying the reporter may be unloaded, and the filter must not point into
// its freed code then.
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

bool ModuleCarriesReporterData(HMODULE module) noexcept
{
    try {
        return HasReporterData(module);
    } catch (...) {
        return false;
    }
}

ThreadExceptionClassRecord* ThreadClassRecord()
{
    ThreadExceptionState* state = ExistingThreadState();
    return state ? &state->Reported : nullptr;
}

// The calling thread's own raise first: threads that raise at once each keep theirs.
const void* CurrentRaiseAddress()
{
    const void* object = ThreadLastException().Object;
    return RaiseAddressOf(object ? object : LastException().Object);
}

// Each hook on its own: a failure leaves the others in place and start-up goes on.
void InstallHooks()
{
    InstallRuntimeCapture();
    HookPackageHandlers();
    InstallImportHooks();
}

void RemoveHooks()
{
    UnhookPackageHandlers();
    RemoveRuntimeCapture();
}

} // namespace

void StartCrashReporter()
{
    // 1. The link cursor; the reporter's own failures go to its internal-error report.
    g_linkCursor = RunningOnWindows95() || RunningOnWindowsNT4() ? 0x7F00 : 0x7F89;
    SetInternalErrorHandler(ReportInternalError);
    SetThreadExceptionClassRecordProvider(ThreadClassRecord);
    SetExceptionAddressProvider(CurrentRaiseAddress);

    // 2. A DLL whose program carries the reporter too passes its captures on.
    // Every module links its own copy of the C++ runtime: its raises pass only
    // its own wraps, so each module installs its runtime hooks.
    const bool isMainModule = ReporterModule() == ::GetModuleHandleW(nullptr);
    SetMainModuleCarriesReporter(!isMainModule && ModuleCarriesReporterData(::GetModuleHandleW(nullptr)));
    SetInstallRuntimeHooks(true);
    SetReporterActive(true);
    wchar_t folder[MAX_PATH] = {};
    if (::GetCurrentDirectoryW(MAX_PATH, folder) < MAX_PATH) SetRestartFolder(folder);
    SetReporterMainThread(::GetCurrentThreadId(), nullptr);
    // The main thread's block of reporter data is set aside now: the capture
    // path never allocates one.
    if (ThreadExceptionState* state = CurrentThreadState()) ClearSyntheticRaise(*state);
    SetDialogPainted(false);

    // 3. The saved stack. 3-4. The handled-exception cache, the handler
    // routines it recognises.
    AllocateSavedStack();
    InitializeHandledAnalysis();

    // 6. Without reporter data nothing else is installed.
    if (!ModuleCarriesReporterData(ReporterModule())) {
        SetReporterActive(false);
        return;
    }

    // Other modules' data versions and passwords through the events; the
    // map, JCL and TD32 readers for modules without data of their own; call
    // stacks described through the embedded data.
    InstallReporterDataEvents();
    InstallOutsideDebugSources();
    SetStackAddressLookup(GetDebugInfoOfAddress);

    // 7. The modules list (a report fills it), the shared copy of the options
    // (empty until the options in force are stored in it), the options in
    // force, the main thread's stack top.
    CreateModulesLists();
    ClearSharedOptions(ReporterModule());
    // The options in force between reports are this module's own, under its
    // own name and handle. A report copies the options of the module it is
    // about over them (all but Active, name and handle).
    OptionsInForce() = ReporterModuleOptions();
    SetCurrentOspreyLogOptions(OptionsInForce().get());
    SetReporterMainThreadStackTop(reinterpret_cast<std::uint32_t>(GetStackTop()));

    // 8. The start time and a real handle of the main thread (suspend, resume,
    // context, query information).
    g_startTime = Now();
    HANDLE mainThread = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &mainThread, 0x4A, FALSE,
                      0);
    SetReporterMainThread(::GetCurrentThreadId(), mainThread);

    // 9. The registry of threads, with the main thread's record.
    StartThreadsList(ReporterMainThreadId(), mainThread, ReporterMainThreadStackTop());

    // 10. The last failure, the excluded threads. The reporter's own units
    // (shown only as module addresses) are the debug lookup's IsHiddenUnit.
    ClearLastWarning();
    ClearExcludedThreads();

    // 11.
    SetHandlingEnabled(true);
    EnterMainLock();
    LeaveMainLock();

    // 12. The runtime's exception procedures, the replaced handlers, the imports.
    if (!IsHostIDE() && InstallRuntimeHooks()) InstallHooks();

    // 13. The freeze watchdog, as the options in force ask.
    if (const auto watchdog = ReporterServices().FreezeWatchdog; watchdog && !IsHostIDE())
        watchdog(OptionsInForce()->Active() && OptionsInForce()->FreezeActivate());

    // 15. The leak catcher reports through the reporter. Its report runs after
    // every other static destructor, the reporter's shut-down included: the
    // catcher's own start is the module's first initialiser, so its end is
    // the last destructor.
    // The first overrun or second release is often the only one: it is told
    // in the texts of the options in force, as those after a report are.
    if (!IsHostIDE() && LeakCatcherActive()) {
        SetLeakReleaseTexts(OptionsInForce()->GetExpandedText(mtException_LeakMemoryOverrun),
                            OptionsInForce()->GetExpandedText(mtException_LeakMultiFree));
        SetLeakCallbacks(ReporterLeakCallbacks());
    }
}

void StopCrashReporter()
{
    if (ReporterActive()) {
        // 1. A report in progress ends first.
        EnterMainLock();
        // Hooks test the flag under their locks: from here on they pass through.
        SetReporterActive(false);
        LeaveMainLock();
        // 2. The watchdog; the registry goes before the main thread's handle it holds.
        if (const auto watchdog = ReporterServices().FreezeWatchdog) watchdog(false);
        StopThreadsList();
        SetStackAddressLookup(nullptr);
        if (HANDLE mainThread = ReporterMainThreadHandle()) ::CloseHandle(mainThread);
        SetReporterMainThread(ReporterMainThreadId(), nullptr);
        // 3. The hooks; an exception object the runtime's own code took during
        // the units' start or end is the runtime's to free: the reporter only
        // lets go of what it kept of it.
        if (!IsHostIDE() && InstallRuntimeHooks()) RemoveHooks();
        if (PendingObjectToFree()) {
            RecordLastException(nullptr, nullptr, false);
            ClearPendingObjectToFree();
        }
        // 4.
        if (HandlingEnabled()) SetHandlingEnabled(IsThreadIncluded(::GetCurrentThreadId()));
        // 5.
        ClearExcludedThreads();
        // 6. The options in force, for the leak report that runs later.
        if (LeakCatcherActive()) SaveOptionsForLeakReport(*OptionsInForce());
        // 7. The lists and the options in force; the shared copy of the options.
        SetCurrentOspreyLogOptions(nullptr);
        OptionsInForce().reset();
        DestroyModulesLists();
        ReleaseSharedOptionsMapping();
    }
    // 8. In every case: the saved stack.
    SetReporterActive(false);
    FreeSavedStack();
}

void InitializeExceptionLog()
{
    if (g_unitStarts.fetch_add(1) != 0) return;
    InitializeOptionsUnit();
    InitializeHookUnit();
    GuardedCall(StartCrashReporter, "ExceptionLog.Init");
    ReserveOutOfMemorySpace();
    g_previousFilter = ::SetUnhandledExceptionFilter(ReporterUnhandledFilter);
}

void FinalizeExceptionLog()
{
    if (g_unitStarts.fetch_sub(1) != 1) return;
    // Only our own filter is replaced: one installed after ours stays.
    const LPTOP_LEVEL_EXCEPTION_FILTER current = ::SetUnhandledExceptionFilter(g_previousFilter);
    if (current != ReporterUnhandledFilter) ::SetUnhandledExceptionFilter(current);
    GuardedCall(StopCrashReporter, "ExceptionLog.Done");
    ReleaseOutOfMemorySpace();
    // The unit's texts: nothing of the reporter's is left to the leak report.
    ReportedMessage().reset();
    // The import cells and detours go back last.
    FinalizeHookUnit();
    FinalizeOptionsUnit();
}

namespace {

// The message the report of this exception would keep as the last reported one.
std::string ReportedMessageOf(const std::exception_ptr& error)
{
    const auto reportText = ReporterServices().ExceptionMessageText;
    return MessageWithoutControls(reportText ? reportText(runtime::ExceptionObjectOf(error))
                                             : WideToAnsi(ExceptionMessage(error)));
}

} // namespace

std::string MessageWithoutControls(std::string message)
{
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return message;
}

void SetLastReportedMessage(std::string_view message) { ReportedMessage() = std::string(message); }

bool IsLastReportedMessage(std::string_view message)
{
    return ReportedMessage() && *ReportedMessage() == message;
}

std::string LastReportedMessage() { return ReportedMessage().value_or(std::string()); }

TDateTime ReporterStartTime() noexcept { return g_startTime; }

LONG WINAPI ReporterUnhandledFilter(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    try {
        SetReportInline(true);
        std::exception_ptr object;
        if (void* caught = runtime::CaughtExceptionObject(); caught && ObjectInheritsFromName(caught, "exception"))
            object = std::current_exception();
        else
            object = MakeExceptionObject(*record, pointers->ContextRecord);
        if (!object)
            object = std::make_exception_ptr(
                EExternalException(AnsiToWide(Format("External exception %x", {static_cast<unsigned>(record->ExceptionCode)})),
                                   *record));
        // Made off the main thread, the object was reported as it was made,
        // with the fault's registers and stack: not again from here.
        const void* instance = runtime::ExceptionObjectOf(object);
        if (!TakeReportedAtRaise(instance) && !IsLastReportedMessage(ReportedMessageOf(object)))
            ReportOSException(instance, record->ExceptionAddress);
    } catch (...) {
    }
    ::TerminateProcess(::GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace kv::crashreport
