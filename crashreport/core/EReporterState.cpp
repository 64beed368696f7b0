/*
 * Keeps the reporter's process-wide state: atomic flags, the main thread's id, handle and stack
 * top, and a bounded list of excluded threads. It also holds a fixed pool of stack copies (one
 * slot per raising thread), the reporter's last own failure with its stack, and the last raised
 * exception, kept both globally and per thread. The three critical sections are created once,
 * lazily, by whichever Locked guard runs first. No path allocates from the heap: the stack pool
 * comes from VirtualAlloc in AllocateSavedStack and the failure stack is a static buffer. Stack
 * copies must therefore wait until AllocateSavedStack has run, and are dropped after
 * FreeSavedStack.
 */
#include "crashreport/core/EReporterState.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crashreport/core/EReadableMemory.h"
#include "platform/ProgramPhase.h"

// A linker-defined symbol at this module's own image base, so ReporterModule names the module this
// code is linked into rather than the process's executable.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace kv::crashreport {
namespace {

std::atomic<bool> g_reporterActive{false};
std::atomic<bool> g_mainModuleCarriesReporter{false};
std::atomic<bool> g_installRuntimeHooks{false};
std::atomic<bool> g_handlingEnabled{true};
std::atomic<DWORD> g_mainThreadId{0};
std::atomic<HANDLE> g_mainThreadHandle{nullptr};
std::atomic<std::uint32_t> g_mainThreadStackTop{0};

// The locks live as long as the process: a hook that tested ReporterActive
// just before shut-down may still be waiting on one, and finds under it that
// the data has gone.
CRITICAL_SECTION g_excludedLock;
CRITICAL_SECTION g_savedStackLock;
CRITICAL_SECTION g_ownFailureLock;
// InitOnceExecuteOnce makes the first Locked on any thread create all three sections exactly once,
// so no static constructor has to run first.
INIT_ONCE g_locksOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK InitializeLocks(PINIT_ONCE, PVOID, PVOID*)
{
    ::InitializeCriticalSection(&g_excludedLock);
    ::InitializeCriticalSection(&g_savedStackLock);
    ::InitializeCriticalSection(&g_ownFailureLock);
    return TRUE;
}

class Locked {
public:
    explicit Locked(CRITICAL_SECTION& lock) noexcept : lock_(lock)
    {
        ::InitOnceExecuteOnce(&g_locksOnce, InitializeLocks, nullptr, nullptr);
        ::EnterCriticalSection(&lock_);
    }
    ~Locked() { ::LeaveCriticalSection(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

// Filled from the front: the first g_excludedCount entries are the excluded ids.
DWORD g_excludedThreads[kMaxExcludedThreads] = {};
std::size_t g_excludedCount = 0;

// The saved stacks: one slot per raising thread, set aside at start-up.
// A slot is free while its Info.ThreadId is 0; Taken orders the copies.
struct SavedStackSlot {
    SavedStackInfo Info;
    std::uint32_t Taken = 0;
    std::uint8_t* Buffer = nullptr;
};
std::uint8_t* g_savedStackBlock = nullptr;
SavedStackSlot g_savedStacks[kSavedStackSlots];
// Bumped on each copy; the Taken values compare by unsigned difference so that ordering survives
// the counter wrapping.
std::uint32_t g_savedStackTurn = 0;

SavedStackSlot* SlotOf(DWORD threadId) noexcept
{
    // Id 0 marks a free slot, so searching for it would match a free slot rather than a thread.
    if (!g_savedStackBlock || threadId == 0) return nullptr;
    for (SavedStackSlot& slot : g_savedStacks)
        if (slot.Info.ThreadId == threadId) return &slot;
    return nullptr;
}

// The calling thread's slot for a new copy: its own, else a free one, else
// the one whose copy is oldest.
SavedStackSlot* SlotForCopy(DWORD threadId) noexcept
{
    if (!g_savedStackBlock) return nullptr;
    if (SavedStackSlot* own = SlotOf(threadId)) return own;
    SavedStackSlot* chosen = &g_savedStacks[0];
    for (SavedStackSlot& slot : g_savedStacks) {
        if (slot.Info.ThreadId == 0) return &slot;
        // Taken 5 against 7 gives 0xFFFFFFFE, above the half range, so slot 5 is the earlier one;
        // after a wrap, 1 against 0xFFFFFFFF gives 2, so slot 1 is the later one.
        if (slot.Taken - chosen->Taken > 0x80000000u) chosen = &slot; // earlier, across the counter's wrap
    }
    return chosen;
}

const SavedStackSlot* LatestSlot() noexcept
{
    const SavedStackSlot* latest = nullptr;
    if (!g_savedStackBlock) return nullptr;
    for (const SavedStackSlot& slot : g_savedStacks)
        if (slot.Info.ThreadId != 0 && (!latest || slot.Taken - latest->Taken < 0x80000000u)) latest = &slot;
    return latest;
}

std::size_t ReadSlot(const SavedStackSlot* slot, void* buffer, std::size_t size) noexcept
{
    if (!slot) return 0;
    // Never copies more than the slot holds, even when the caller's buffer is larger.
    const std::size_t count = std::min(size, slot->Info.Length);
    std::memcpy(buffer, slot->Buffer, count);
    return count;
}

LastExceptionInfo g_last;

// The reporter's last own failure: static storage, nothing to allocate.
OwnFailureInfo g_ownFailure;
std::uint8_t g_ownFailureStack[kOwnFailureStackSize];

// The thread environment block begins with the NT_TIB, whose StackBase is the stack's top address
// and StackLimit its lowest committed address.
NT_TIB* ThreadInformationBlock() noexcept { return reinterpret_cast<NT_TIB*>(::NtCurrentTeb()); }

// The calling thread's stack from `start` towards `base`, at most `capacity`
// bytes; a fault while copying leaves nothing copied. The count copied.
std::size_t CopyOwnStack(std::uint32_t start, std::uint32_t base, std::uint8_t* buffer, std::size_t capacity) noexcept
{
    // The stack grows down, so base - start is the number of bytes from start up to the base.
    // Callers first make sure start lies inside the stack.
    return CopyGuarded(buffer, reinterpret_cast<const void*>(start), std::min<std::size_t>(base - start, capacity));
}

void Record(LastExceptionInfo& last, const void* object, const void* address, bool isNative) noexcept
{
    // The LastNonNil fields survive a later record with a null object or address, so
    // RaiseAddressOf can still match them.
    if (address) last.LastNonNilAddress = address;
    if (object) last.LastNonNilObject = object;
    last.Address = address;
    last.Object = object;
    last.IsNative = isNative;
}

const void* AddressIn(const LastExceptionInfo& last, const void* object) noexcept
{
    if (last.Object == object) return last.Address;
    if (last.LastNonNilObject == object) return last.LastNonNilAddress;
    return nullptr;
}

} // namespace

// A relaxed load: it reads the flag alone and orders no other memory around it.
bool ReporterActive() noexcept { return g_reporterActive.load(std::memory_order_relaxed); }
void SetReporterActive(bool active) noexcept { g_reporterActive = active; }
bool MainModuleCarriesReporter() noexcept { return g_mainModuleCarriesReporter.load(); }
void SetMainModuleCarriesReporter(bool carries) noexcept { g_mainModuleCarriesReporter = carries; }
bool InstallRuntimeHooks() noexcept { return g_installRuntimeHooks.load(); }
void SetInstallRuntimeHooks(bool install) noexcept { g_installRuntimeHooks = install; }
bool InUnitInitialization() noexcept { return kv::InUnitInitialization(); }
bool InUnitFinalization() noexcept { return kv::InUnitFinalization(); }
bool HandlingEnabled() noexcept { return g_handlingEnabled.load(); }
void SetHandlingEnabled(bool enabled) noexcept { g_handlingEnabled = enabled; }
DWORD ReporterMainThreadId() noexcept { return g_mainThreadId.load(); }
HANDLE ReporterMainThreadHandle() noexcept { return g_mainThreadHandle.load(); }

void SetReporterMainThread(DWORD threadId, HANDLE handle) noexcept
{
    g_mainThreadId = threadId;
    g_mainThreadHandle = handle;
}

std::uint32_t ReporterMainThreadStackTop() noexcept { return g_mainThreadStackTop.load(); }
void SetReporterMainThreadStackTop(std::uint32_t top) noexcept { g_mainThreadStackTop = top; }

HMODULE ReporterModule() noexcept { return reinterpret_cast<HMODULE>(&__ImageBase); }

void ExcludeThread(DWORD threadId) noexcept
{
    Locked locked(g_excludedLock);
    const DWORD* begin = g_excludedThreads;
    const DWORD* end = begin + g_excludedCount;
    // A duplicate id is ignored, and once the list holds kMaxExcludedThreads ids a new one is
    // dropped without notice.
    if (std::find(begin, end, threadId) == end && g_excludedCount < kMaxExcludedThreads)
        g_excludedThreads[g_excludedCount++] = threadId;
}

void IncludeThread(DWORD threadId) noexcept
{
    Locked locked(g_excludedLock);
    DWORD* end = g_excludedThreads + g_excludedCount;
    // std::remove compacts the remaining ids to the front, and the count shrinks by the number of
    // copies removed.
    g_excludedCount = static_cast<std::size_t>(std::remove(g_excludedThreads, end, threadId) - g_excludedThreads);
}

bool IsThreadIncluded(DWORD threadId) noexcept
{
    Locked locked(g_excludedLock);
    const DWORD* begin = g_excludedThreads;
    const DWORD* end = begin + g_excludedCount;
    return std::find(begin, end, threadId) == end;
}

void ClearExcludedThreads() noexcept
{
    Locked locked(g_excludedLock);
    g_excludedCount = 0;
}

void AllocateSavedStack() noexcept
{
    Locked locked(g_savedStackLock);
    // The block is allocated only once; a later call keeps it but clears every slot. If
    // VirtualAlloc fails, every slot gets a null buffer and a null block, so SlotOf and
    // SlotForCopy return null and copies are skipped.
    if (!g_savedStackBlock)
        g_savedStackBlock = static_cast<std::uint8_t*>(::VirtualAlloc(
            nullptr, kSavedStackSize * kSavedStackSlots, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    for (std::size_t i = 0; i < kSavedStackSlots; ++i)
        g_savedStacks[i] = {{}, 0, g_savedStackBlock ? g_savedStackBlock + i * kSavedStackSize : nullptr};
}

void FreeSavedStack() noexcept
{
    Locked locked(g_savedStackLock);
    // Clearing the slots makes SlotOf treat every thread as having no copy.
    if (g_savedStackBlock) ::VirtualFree(g_savedStackBlock, 0, MEM_RELEASE);
    g_savedStackBlock = nullptr;
    for (SavedStackSlot& slot : g_savedStacks) slot = {};
}

void SaveStackCopy(std::uint32_t start, const void* address) noexcept
{
    const NT_TIB* tib = ThreadInformationBlock();
    const auto base = reinterpret_cast<std::uint32_t>(tib->StackBase);
    const auto limit = reinterpret_cast<std::uint32_t>(tib->StackLimit);
    // A start outside [StackLimit, StackBase) is replaced by this function's own frame, so the
    // copy always begins inside the calling thread's stack.
    if (start < limit || start >= base) start = reinterpret_cast<std::uint32_t>(__builtin_frame_address(0));
    const DWORD threadId = ::GetCurrentThreadId();
    Locked locked(g_savedStackLock);
    // The copy runs under the lock, so a reader never sees a slot half written.
    SavedStackSlot* slot = SlotForCopy(threadId);
    if (!slot) return;
    slot->Info.ThreadId = threadId;
    slot->Info.Length = CopyOwnStack(start, base, slot->Buffer, kSavedStackSize);
    slot->Info.Address = address;
    slot->Info.Start = start;
    // Taken is set last; the new copy then counts as the latest for SavedStackSnapshot and
    // ReadSavedStack.
    slot->Taken = ++g_savedStackTurn;
}

SavedStackInfo SavedStackSnapshot() noexcept
{
    Locked locked(g_savedStackLock);
    const SavedStackSlot* latest = LatestSlot();
    return latest ? latest->Info : SavedStackInfo{};
}

SavedStackInfo SavedStackOf(DWORD threadId) noexcept
{
    Locked locked(g_savedStackLock);
    const SavedStackSlot* slot = SlotOf(threadId);
    return slot ? slot->Info : SavedStackInfo{};
}

std::size_t ReadSavedStack(void* buffer, std::size_t size) noexcept
{
    Locked locked(g_savedStackLock);
    return ReadSlot(LatestSlot(), buffer, size);
}

std::size_t ReadSavedStackOf(DWORD threadId, const void* address, void* buffer, std::size_t size,
                             std::uint32_t* start) noexcept
{
    Locked locked(g_savedStackLock);
    const SavedStackSlot* slot = SlotOf(threadId);
    // A copy taken for another raise address is refused, so a thread's older copy is never read as
    // the stack of a newer raise.
    if (!slot || !address || slot->Info.Address != address) return 0;
    if (start) *start = slot->Info.Start;
    return ReadSlot(slot, buffer, size);
}

void ReleaseSavedStackOf(DWORD threadId) noexcept
{
    Locked locked(g_savedStackLock);
    if (SavedStackSlot* slot = SlotOf(threadId)) {
        // Clearing ThreadId frees the slot for other threads; the buffer stays with the slot.
        slot->Info = {};
        slot->Taken = 0;
    }
}

void RecordOwnFailure(const void* address, bool isNative, std::uint32_t esp) noexcept
{
    const NT_TIB* tib = ThreadInformationBlock();
    const auto base = reinterpret_cast<std::uint32_t>(tib->StackBase);
    const auto limit = reinterpret_cast<std::uint32_t>(tib->StackLimit);
    Locked locked(g_ownFailureLock);
    // Replaces the previous failure whole, so only the last one is kept.
    g_ownFailure = {::GetCurrentThreadId(), address, isNative, 0};
    // An esp outside the thread's stack still records the failure, with StackLength 0 and no stack
    // copied.
    if (esp < limit || esp >= base) return;
    g_ownFailure.StackLength = CopyOwnStack(esp, base, g_ownFailureStack, kOwnFailureStackSize);
}

OwnFailureInfo LastOwnFailure() noexcept
{
    Locked locked(g_ownFailureLock);
    return g_ownFailure;
}

std::size_t ReadOwnFailureStack(void* buffer, std::size_t size) noexcept
{
    Locked locked(g_ownFailureLock);
    const std::size_t count = std::min(size, g_ownFailure.StackLength);
    std::memcpy(buffer, g_ownFailureStack, count);
    return count;
}

void RecordLastException(const void* object, const void* address, bool isNative) noexcept
{
    Record(g_last, object, address, isNative);
    // The global record is written on every call; the per-thread record only when the thread
    // already has a state.
    if (ThreadExceptionState* state = ExistingThreadState()) Record(state->Last, object, address, isNative);
}

LastExceptionInfo LastException() noexcept { return g_last; }

LastExceptionInfo ThreadLastException() noexcept
{
    const ThreadExceptionState* state = ExistingThreadState();
    return state ? state->Last : LastExceptionInfo{};
}

// Looks in the calling thread's own record first, so a raise on this thread wins over a later one
// on another thread that reused the same object address.
const void* RaiseAddressOf(const void* object) noexcept
{
    if (!object) return nullptr;
    if (const ThreadExceptionState* state = ExistingThreadState())
        if (const void* address = AddressIn(state->Last, object)) return address;
    // Another thread's raise (a carried exception, a report on the exception thread).
    return AddressIn(g_last, object);
}

} // namespace kv::crashreport
