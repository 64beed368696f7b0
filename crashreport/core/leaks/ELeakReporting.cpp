/*
 * Supplies the leak report's callbacks and turns what the report finds into one crash report of
 * the reporter. The callbacks must run in order: ResetLeaks clears g_report, makes a stack list
 * and, if the reporter had already shut down, makes again what it needs. Each AddLeak then
 * resolves a leak's stack to debug entries and adds them to that list while summing the totals.
 * ShowLeaks wraps the totals in a memory-leak exception, hands the list to the reporter, and
 * undoes what ResetLeaks made. Overruns and double frees are instead reported as they happen, with
 * texts that any thread may change under a lock.
 */
#include "crashreport/core/leaks/ELeakReporting.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESharedOptions.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"
#include "platform/runtime/SpinLock.h"

namespace kv::crashreport {
namespace {

// The messages of the release reports: plain arrays, which no static
// destructor touches.
constexpr std::size_t kReleaseTextSize = 256;
// This lock guards both texts. SetLeakReleaseTexts writes them, and whichever thread releases a
// bad block reads them.
SRWLOCK g_textsLock = SRWLOCK_INIT;
char g_overrunText[kReleaseTextSize] = "Memory Overrun leak";
char g_multiFreeText[kReleaseTextSize] = "Multi Free memory leak";

void CopyText(char (&target)[kReleaseTextSize], std::string_view text) noexcept
{
    // Longer texts are cut to 255 characters, so the array always ends in a NUL.
    const std::size_t length = std::min(text.size(), kReleaseTextSize - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::string ReleaseText(const char (&text)[kReleaseTextSize])
{
    // The copy is taken under the lock, so a concurrent SetLeakReleaseTexts cannot change the text
    // halfway through the read.
    ExclusiveSrwHold hold(g_textsLock);
    return text;
}

// What the leak report made and found. Plain pointers: the report runs after
// every static destructor, and what it makes it frees itself.
struct TLeakReportState {
    bool Running = false;
    // The reporter had shut down: the report made what it needs again.
    bool Restarted = false;
    TOspreyStackList* Stack = nullptr;
    TOspreyModuleOptionsEx* Options = nullptr;
    HANDLE MainThread = nullptr;
    std::int64_t TotalSize = 0;
    std::int64_t TotalCount = 0;
    bool FirstAddressSet = false;
    const void* FirstAddress = nullptr;
};
TLeakReportState g_report;

HANDLE MainThreadHandle()
{
    HANDLE handle = nullptr;
    // GetCurrentThread returns a pseudo-handle, so on the main thread it is duplicated into a real
    // one. From any other thread the handle is opened by id. Either call may leave the handle
    // null.
    if (::GetCurrentThreadId() == ReporterMainThreadId())
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &handle, 0x4A, FALSE,
                          0);
    else
        handle = ::OpenThread(0x4A, FALSE, ReporterMainThreadId());
    return handle;
}

// The reporter's shut-down freed what a report needs: made again, as its
// start-up makes it, without the hooks.
void RestartReporter()
{
    auto options = ReporterModuleOptions();
    const std::string dataFile = GetProcessDataFileName();
    // The options come from the process data file written by SaveOptionsForLeakReport, when that
    // file exists. Otherwise the module's own options apply.
    if (::GetFileAttributesA(dataFile.c_str()) != INVALID_FILE_ATTRIBUTES) options->LoadFromFile(dataFile);
    // g_report now owns the options until StopRestartedReporter deletes them.
    g_report.Options = options.release();
    SetCurrentOspreyLogOptions(g_report.Options);
    ClearSharedOptions(ReporterModule());
    CreateModulesLists();
    g_report.MainThread = MainThreadHandle();
    SetReporterMainThread(ReporterMainThreadId(), g_report.MainThread);
    StartThreadsList(ReporterMainThreadId(), g_report.MainThread, ReporterMainThreadStackTop());
    AllocateSavedStack();
    ReserveOutOfMemorySpace();
    SetReporterActive(true);
}

void StopRestartedReporter() noexcept
{
    // A report may have switched the freeze watchdog on again (its options
    // copied over those in force): nothing of the reporter outlives the
    // leak report.
    if (const auto watchdog = ReporterServices().FreezeWatchdog) watchdog(false);
    // Undoes RestartReporter step by step, roughly in reverse order.
    SetReporterActive(false);
    ReleaseOutOfMemorySpace();
    FreeSavedStack();
    StopThreadsList();
    // The handle is closed only if one was obtained, since MainThreadHandle may return null.
    if (g_report.MainThread) ::CloseHandle(g_report.MainThread);
    SetReporterMainThread(ReporterMainThreadId(), nullptr);
    g_report.MainThread = nullptr;
    DestroyModulesLists();
    ReleaseSharedOptionsMapping();
    SetCurrentOspreyLogOptions(nullptr);
    delete g_report.Options;
    g_report.Options = nullptr;
}

void InternalResetLeaks()
{
    try {
        // The state is cleared so totals and first address from an earlier report do not carry
        // over. Events stay disabled until InternalShowLeaks enables them again.
        g_report = TLeakReportState{};
        g_report.Running = true;
        SetEventsDisabled(true);
        g_report.Stack = new TOspreyStackList();
        // Recording whether the reporter was restarted means teardown undoes only what this report
        // made.
        g_report.Restarted = !ReporterActive();
        if (g_report.Restarted) RestartReporter();
    } catch (...) {
        ReportOwnFailure(std::current_exception(), "Internal_ResetLeaks");
    }
}

// The entries of a leak's call stack that the report shows; none when its
// first such entry has no line.
std::vector<std::unique_ptr<TOspreyDebugInfo>> LeakEntries(std::string_view typeName, std::int32_t size,
                                                           std::int32_t count,
                                                           const std::uint32_t (&callStack)[LeakStackEntries])
{
    std::vector<std::unique_ptr<TOspreyDebugInfo>> entries;
    for (const std::uint32_t address : callStack) {
        if (address == 0) break;
        auto entry = std::make_unique<TOspreyDebugInfo>();
        GetDebugInfoOfAddress(reinterpret_cast<const void*>(address), 0, *entry, entries.empty(), true);
        // Addresses with no detail, or only module detail, are skipped. If the first kept address
        // lacks source-code detail, the whole leak is dropped.
        if (entry->DebugDetail == ddNone || entry->DebugDetail == ddModule) continue;
        if (entries.empty() && entry->DebugDetail != ddSourceCode) return {};
        entry->IsALeak = true;
        // The type name is cut to LeakTypeLength characters.
        entry->LeakType = std::string(typeName.substr(0, LeakTypeLength));
        entry->LeakSize = static_cast<std::uint32_t>(size);
        entry->LeakCount = static_cast<std::uint32_t>(count);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void InternalAddLeak(std::string_view typeName, std::int32_t size, std::int32_t count,
                     const std::uint32_t (&callStack)[LeakStackEntries])
{
    try {
        // Leaks are ignored when ResetLeaks did not run or failed before creating the list.
        if (!g_report.Stack) return;
        auto entries = LeakEntries(typeName, size, count, callStack);
        if (entries.empty()) return;
        const void* address = reinterpret_cast<const void*>(entries.front()->Addr);
        for (auto& entry : entries) g_report.Stack->Add(std::move(entry));
        g_report.TotalSize += size;
        g_report.TotalCount += count;
        // The report's address is the leaks' common first address, if they share one.
        if (!g_report.FirstAddressSet) {
            g_report.FirstAddressSet = true;
            g_report.FirstAddress = address;
        } else if (g_report.FirstAddress != address) {
            // Once two leaks differ, the address stays null. Example: A then A keeps A, but A, B,
            // A gives nullptr.
            g_report.FirstAddress = nullptr;
        }
    } catch (...) {
        ReportOwnFailure(std::current_exception(), "Internal_AddLeak");
    }
}

void ReportCollectedLeaks()
{
    TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    // Nothing is reported when no leak was added or no options are in force.
    if (g_report.TotalSize == 0 || !g_report.Stack || g_report.Stack->Empty() || !options) return;
    auto logOptions = options->LogOptions();
    // The assembler and CPU sections are left out of the options in force.
    logOptions.Exclude(loSaveAssemblerAndCPUSections);
    options->SetLogOptions(logOptions);
    const EMemoryLeak leak(AnsiToWide(Format(
        "%s: %s=%d - %s=%d", {CurrentText(mtCallStack_LeakCaption), CurrentText(mtCallStack_LeakSize),
                              g_report.TotalSize, CurrentText(mtCallStack_LeakCount), g_report.TotalCount})));
    // The report takes the call stack over, as it takes every call stack it
    // is given.
    TOspreyStackList* stack = std::exchange(g_report.Stack, nullptr);
    ProcessCaughtException(&leak, g_report.FirstAddress, false, stack, false, aeNone, ReporterModule(), rtUnknown,
                           nullptr, nullptr, 0, 0);
}

void InternalShowLeaks()
{
    try {
        // The second try block runs the teardown even when reporting failed.
        ReportCollectedLeaks();
    } catch (...) {
        ReportOwnFailure(std::current_exception(), "Internal_ShowLeaks");
    }
    try {
        g_report.Running = false;
        delete std::exchange(g_report.Stack, nullptr);
        if (g_report.Restarted) StopRestartedReporter();
        // The release callbacks are cleared and the texts emptied, so no overrun or double free is
        // reported after this point.
        ClearLeakReleaseCallbacks();
        SetLeakReleaseTexts("", "");
        SetEventsDisabled(false);
    } catch (...) {
        ::MessageBoxA(nullptr, "Error in Internal_ShowLeaks Finalization.", "Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
}

// Reported where the block is released: on this thread, as an exception
// raised here would be, with this thread's stack from here on.
template <class Problem>
void ReportReleaseProblem(const char (&text)[kReleaseTextSize], const void* caller) noexcept
{
    try {
        const Problem problem(AnsiToWide(ReleaseText(text)));
        // Passing this function's frame address makes the reported stack start here. Failures are
        // swallowed because this runs inside a release path that must not throw.
        ProcessCaughtException(&problem, caller, false, nullptr, false, aeNone, ReporterModule(), rtLocal, nullptr,
                               nullptr, reinterpret_cast<std::uint32_t>(__builtin_frame_address(0)), 0);
    } catch (...) {
    }
}

void ReportOverrun(const void* caller) { ReportReleaseProblem<EMemoryOverrun>(g_overrunText, caller); }
void ReportMultiFree(const void* caller) { ReportReleaseProblem<EMultiFree>(g_multiFreeText, caller); }

void DeleteProcessDataFile() { ::DeleteFileA(GetProcessDataFileName().c_str()); }

} // namespace

TLeakCallbacks ReporterLeakCallbacks() noexcept
{
    TLeakCallbacks callbacks;
    callbacks.ResetLeaks = InternalResetLeaks;
    callbacks.AddLeak = InternalAddLeak;
    callbacks.ShowLeaks = InternalShowLeaks;
    callbacks.ReportOverrun = ReportOverrun;
    callbacks.ReportMultiFree = ReportMultiFree;
    // Finalization deletes the data file that SaveOptionsForLeakReport wrote.
    callbacks.Finalization = DeleteProcessDataFile;
    return callbacks;
}

void SetLeakReleaseTexts(std::string_view overrun, std::string_view multiFree) noexcept
{
    ExclusiveSrwHold hold(g_textsLock);
    CopyText(g_overrunText, overrun);
    CopyText(g_multiFreeText, multiFree);
}

void SaveOptionsForLeakReport(const TOspreyModuleOptions& options) noexcept
{
    try {
        // A failed save is ignored. RestartReporter then falls back to the module's own options,
        // since it finds no file.
        options.SaveToFile(GetProcessDataFileName());
    } catch (...) {
    }
}

// True from ResetLeaks until the teardown in InternalShowLeaks begins.
bool LeakReportRunning() noexcept { return g_report.Running; }

} // namespace kv::crashreport
