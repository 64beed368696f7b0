#pragma once
// The reporter's process-wide state, which the capture hooks, the exception
// manager and the start-up share: whether the reporter is on, whose data the
// program carries, whether reports are made at all, the main thread, the
// threads whose exceptions are never reported, the copies of the raising
// threads' stacks and the last exception raised. The start-up and shut-down
// (ExceptionLog) set it; everything else only reads it.
//
// Runs on the capture path: nothing here allocates, and the only locks are
// critical sections made once for the process.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "crashreport/core/capture/EThreadState.h"

namespace kv::crashreport {

// ---- Switches and the main thread
bool ReporterActive() noexcept;
void SetReporterActive(bool active) noexcept;
// This module is a library whose program carries reporter data too: captures
// are passed on to the program's reporter.
bool MainModuleCarriesReporter() noexcept;
void SetMainModuleCarriesReporter(bool carries) noexcept;
bool InstallRuntimeHooks() noexcept;
void SetInstallRuntimeHooks(bool install) noexcept;
// The program's units still start, or already end (platform/ProgramPhase.h).
bool InUnitInitialization() noexcept;
bool InUnitFinalization() noexcept;
// The raise filter reports only while it is set.
bool HandlingEnabled() noexcept;
void SetHandlingEnabled(bool enabled) noexcept;
DWORD ReporterMainThreadId() noexcept;
// A real handle of the main thread (suspend, resume, context, query
// information); nullptr while the reporter is off.
HANDLE ReporterMainThreadHandle() noexcept;
void SetReporterMainThread(DWORD threadId, HANDLE handle) noexcept;
// The main thread's stack top (its stack base) as the start-up found it.
std::uint32_t ReporterMainThreadStackTop() noexcept;
void SetReporterMainThreadStackTop(std::uint32_t top) noexcept;
// The module that holds the reporter's code (the program, or a library
// carrying its own reporter).
HMODULE ReporterModule() noexcept;

// ---- Threads whose exceptions are never reported
// At most kMaxExcludedThreads at once; a thread beyond them stays included.
constexpr std::size_t kMaxExcludedThreads = 64;
void ExcludeThread(DWORD threadId) noexcept;
void IncludeThread(DWORD threadId) noexcept;
bool IsThreadIncluded(DWORD threadId) noexcept;
void ClearExcludedThreads() noexcept;

// ---- Copies of raising threads' stacks, taken at each raise. Each thread
// keeps its own copy (its last raise's) until its report has read it: two
// threads that fault at once each find their own copy, whichever raised
// last. At most kSavedStackSlots threads hold one at a time; beyond them the
// oldest copy gives way.
constexpr std::size_t kSavedStackSize = 102400;
constexpr std::size_t kSavedStackSlots = 8;
struct SavedStackInfo {
    DWORD ThreadId = 0;
    const void* Address = nullptr;
    std::uint32_t Start = 0; // stack address the copy begins at
    std::size_t Length = 0;
};
// The buffers live from the start-up to the shut-down; without them nothing
// is copied.
void AllocateSavedStack() noexcept;
void FreeSavedStack() noexcept;
// Copies the calling thread's stack from `start` (or from here when `start`
// lies outside the thread's stack) towards its base, at most 102400 bytes,
// in place of that thread's previous copy.
void SaveStackCopy(std::uint32_t start, const void* address) noexcept;
// The copy taken last, whichever thread it is of.
SavedStackInfo SavedStackSnapshot() noexcept;
// `threadId`'s copy; empty when it holds none.
SavedStackInfo SavedStackOf(DWORD threadId) noexcept;
// Copies up to `size` bytes of the copy taken last into `buffer`; the count copied.
std::size_t ReadSavedStack(void* buffer, std::size_t size) noexcept;
// The same from `threadId`'s copy, only when it is of the raise at `address`
// (the address as kept: a native raise's minus 5); 0 otherwise. `start`
// receives the stack address the copy begins at.
std::size_t ReadSavedStackOf(DWORD threadId, const void* address, void* buffer, std::size_t size,
                             std::uint32_t* start = nullptr) noexcept;
// `threadId`'s report is over: its copy is no longer kept.
void ReleaseSavedStackOf(DWORD threadId) noexcept;

// ---- The reporter's own failures: what a thread that runs a report raises
// or faults with (reports are made one at a time). Its place and a copy of
// that thread's stack at that moment, for the internal-error report: by the
// time the failure is caught, its frames are gone.
constexpr std::size_t kOwnFailureStackSize = 32768;
struct OwnFailureInfo {
    DWORD ThreadId = 0;
    const void* Address = nullptr;
    bool IsNative = false; // raised by the program: Address is the raising call's return address
    std::size_t StackLength = 0;
};
// Copies the calling thread's stack from `esp` towards its base, at most
// kOwnFailureStackSize bytes.
void RecordOwnFailure(const void* address, bool isNative, std::uint32_t esp) noexcept;
OwnFailureInfo LastOwnFailure() noexcept;
// Copies up to `size` bytes of the stack kept with it; the count copied.
std::size_t ReadOwnFailureStack(void* buffer, std::size_t size) noexcept;

// ---- The last exception raised: the process's (plain stores, no lock) and
// the calling thread's own, both written by each record.
void RecordLastException(const void* object, const void* address, bool isNative) noexcept;
LastExceptionInfo LastException() noexcept;
LastExceptionInfo ThreadLastException() noexcept;
// The address an object was raised at, as this thread or the process last
// recorded it; nullptr when unknown.
const void* RaiseAddressOf(const void* object) noexcept;

} // namespace kv::crashreport
