// The allocation path of the leak catcher: it runs inside every operator new
// and delete of the module, so it allocates nothing of its own (the blocks
// come from the C heap, the manager it wraps) and takes no lock but the
// list's own one-byte spin lock.
#include "crashreport/core/leaks/ELeaks.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crashreport/core/capture/EThreadState.h"
#include "platform/runtime/SehGuard.h"
#include "platform/runtime/SpinLock.h"

namespace kv::crashreport {

namespace leaks_detail {
std::atomic<bool> g_active{false};
std::atomic<bool> g_catching{false};
} // namespace leaks_detail

namespace {

using leaks_detail::g_active;
using leaks_detail::g_catching;
std::atomic<std::uint8_t> g_options{0};

// The list of live blocks and its one-byte lock.
TLeakList g_live;
std::atomic<std::uint8_t> g_listLock{0};

// Where the report stands: the records it took stay its own while it runs.
enum TReportPhase : std::uint8_t { rpNone, rpRunning, rpDone };
std::atomic<std::uint8_t> g_reportPhase{rpNone};
// The blocks the report gave back, sorted: a release of one of them later
// (a destructor that runs after the report) must not give it back again.
const void** g_givenBack = nullptr;
std::size_t g_givenBackCount = 0;

// The callbacks are read on every thread and set once by the start-up.
SRWLOCK g_callbacksLock = SRWLOCK_INIT;
TLeakCallbacks g_callbacks;

bool TryLockList() noexcept
{
    std::uint8_t expected = 0;
    return g_listLock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

// On a first failure the holder gets the rest of this time slice, after that
// ten milliseconds at a time.
void LockList() noexcept
{
    if (TryLockList()) return;
    ::Sleep(0);
    while (!TryLockList()) ::Sleep(10);
}

void UnlockList() noexcept { g_listLock.store(0, std::memory_order_release); }

class ListHold {
public:
    ListHold() noexcept { LockList(); }
    ~ListHold() { UnlockList(); }
    ListHold(const ListHold&) = delete;
    ListHold& operator=(const ListHold&) = delete;
};

const std::uint32_t* ThreadStackTop() noexcept
{
    return static_cast<const std::uint32_t*>(reinterpret_cast<const NT_TIB*>(::NtCurrentTeb())->StackBase);
}

// The caller's stack from operator new's return address on, never past the
// thread's stack top.
void FillStackDump(std::uint32_t (&dump)[LeakStackEntries], const void* frame) noexcept
{
    const auto* from = static_cast<const std::uint32_t*>(frame) + 1;
    const std::uint32_t* top = ThreadStackTop();
    const std::size_t count = from < top ? std::min<std::size_t>(LeakStackEntries, top - from) : 0;
    std::memcpy(dump, from, count * sizeof *dump);
    std::memset(dump + count, 0, (LeakStackEntries - count) * sizeof *dump);
}

// Return addresses along the frame-pointer chain, from operator new's own
// frame on, while each frame lies above the one before and below the stack
// top (memory between the stack pointer and the stack top is always there to
// read). A caller built without frame pointers leaves any value in the
// register, near the top of the address space too: the bound is measured
// from the frame, never past it, where the sum would wrap.
void FillCallStack(std::uint32_t (&calls)[LeakStackEntries], const void* frame) noexcept
{
    const std::uint32_t* top = ThreadStackTop();
    const auto* current = static_cast<const std::uint32_t*>(frame);
    int count = 0;
    while (count < LeakStackEntries && current < top && top - current >= 2) {
        calls[count++] = current[1];
        const auto* next = reinterpret_cast<const std::uint32_t*>(current[0]);
        if (next <= current) break;
        current = next;
    }
    std::memset(calls + count, 0, (LeakStackEntries - count) * sizeof *calls);
}

void Unlink(TLeakList& list, TLeakRecord* record) noexcept
{
    (record->Prev ? record->Prev->Next : list.First) = record->Next;
    (record->Next ? record->Next->Prev : list.Last) = record->Prev;
    record->Prev = record->Next = nullptr;
}

// What a release reads of a block before it touches it: whether the block is
// one of ours, and its trailer guard. Read under the fault guard: a pointer
// that was never a block of ours may have nothing readable in front of it.
struct TReleaseRead {
    const void* data;
    bool ours;
    bool trailerIntact;
};

void ReadHeader(void* argument)
{
    auto* read = static_cast<TReleaseRead*>(argument);
    const auto* record = reinterpret_cast<const TLeakRecord*>(static_cast<const char*>(read->data) - LeakHeaderSize);
    read->ours = record->Guard == LeakGuardValue;
    read->trailerIntact = read->ours && LeakTrailerIntact(*record);
}

void HeaderUnreadable(void* argument, const EXCEPTION_RECORD*, const CONTEXT*)
{
    static_cast<TReleaseRead*>(argument)->ours = false;
}

TReleaseRead ReadForRelease(const void* data) noexcept
{
    TReleaseRead read{data, false, false};
    ProbingScope probing;
    kv_seh_guard(ReadHeader, &read, HeaderUnreadable);
    return read;
}

enum class TRelease { Free, Keep, MultipleFree };

// Under the lock: the block's state moves to released, and it leaves the list
// it is in; one the running report took stays in the report's list, which
// gives it back at its end.
TRelease MarkReleased(TLeakRecord* record) noexcept
{
    ListHold hold;
    if (record->State == lsReleased) return TRelease::MultipleFree;
    record->State = lsReleased;
    if (!record->InReport) {
        Unlink(g_live, record);
        return TRelease::Free;
    }
    return g_reportPhase.load() == rpRunning ? TRelease::Keep : TRelease::Free;
}

} // namespace

void SetLeakCallbacks(const TLeakCallbacks& callbacks) noexcept
{
    ExclusiveSrwHold hold(g_callbacksLock);
    g_callbacks = callbacks;
}

TLeakCallbacks LeakCallbacks() noexcept
{
    ExclusiveSrwHold hold(g_callbacksLock);
    return g_callbacks;
}

void ClearLeakReleaseCallbacks() noexcept
{
    ExclusiveSrwHold hold(g_callbacksLock);
    g_callbacks.ReportOverrun = nullptr;
    g_callbacks.ReportMultiFree = nullptr;
}

TLeaksOptions LeakCatcherOptions() noexcept { return TLeaksOptions::FromValue(g_options.load()); }

void StartCatchingLeaks(TLeaksOptions options) noexcept
{
    g_options = static_cast<std::uint8_t>(options.Value());
    g_active = true;
    g_catching = true;
}

void StopCatchingLeaks() noexcept { g_catching = false; }

TLeakRecord* NewLeakRecord(std::size_t size, const void* frame) noexcept
{
    if (size > 0x7FFFFFFF - LeakBlockOverhead) return nullptr;
    auto* record = static_cast<TLeakRecord*>(std::malloc(size + LeakBlockOverhead));
    if (!record) return nullptr;
    record->Prev = record->Next = nullptr;
    record->State = lsAllocated;
    record->Kind = lkMemory;
    record->InReport = 0;
    record->Reserved = 0;
    record->Size = static_cast<std::int32_t>(size);
    FillStackDump(record->StackDump, frame);
    FillCallStack(record->CallStack, frame);
    record->Reserved2 = 0;
    record->Guard = LeakGuardValue;
    const std::uint32_t trailer[2] = {LeakGuardValue, 0};
    std::memcpy(static_cast<char*>(LeakRecordData(record)) + size, trailer, sizeof trailer);
    // The report takes a block for an object when it begins with a class's
    // vtable: a block the heap gives again must not show its last user's.
    if (size >= sizeof(std::uint32_t)) std::memset(LeakRecordData(record), 0, sizeof(std::uint32_t));
    return record;
}

void AppendLeakRecord(TLeakList& list, TLeakRecord* record) noexcept
{
    record->Next = nullptr;
    record->Prev = list.Last;
    (list.Last ? list.Last->Next : list.First) = record;
    list.Last = record;
}

bool LeakTrailerIntact(const TLeakRecord& record) noexcept
{
    std::uint32_t trailer = 0;
    std::memcpy(&trailer, reinterpret_cast<const char*>(&record) + LeakHeaderSize + record.Size, sizeof trailer);
    return trailer == LeakGuardValue;
}

void* LeakGetMem(std::size_t size, const void* frame) noexcept
{
    // What a report makes is the reporter's, kept for the next report or
    // given back with the reporter: never a leak of the program. Such a block
    // has no header, and its release passes it to the C heap as any block
    // the catcher did not make.
    if (ReportRunsOnThisThread()) return std::malloc(size);
    TLeakRecord* record = NewLeakRecord(size, frame);
    if (!record) return nullptr;
    {
        ListHold hold;
        AppendLeakRecord(g_live, record);
    }
    return LeakRecordData(record);
}

void LeakFreeMem(void* data, const void* caller) noexcept
{
    if (!data) return;
    if (GivenBackByLeakReport(data)) return;
    const TReleaseRead read = ReadForRelease(data);
    if (!read.ours) {
        std::free(data);
        return;
    }
    TLeakRecord* record = LeakRecordOf(data);
    const TRelease release = MarkReleased(record);
    const bool report = LeakCatcherOptions().Contains(loCatchLeaksExceptions);
    if (release == TRelease::MultipleFree) {
        // Given back once already: the C heap never sees it again.
        if (report)
            if (const auto multiFree = LeakCallbacks().ReportMultiFree) multiFree(caller);
        return;
    }
    if (!read.trailerIntact && report)
        if (const auto overrun = LeakCallbacks().ReportOverrun) overrun(caller);
    if (release == TRelease::Free) std::free(record);
}

bool GivenBackByLeakReport(const void* data) noexcept
{
    if (g_reportPhase.load() != rpDone || !g_givenBack) return false;
    return std::binary_search(g_givenBack, g_givenBack + g_givenBackCount, data);
}

TLeakList TakeLeakList() noexcept
{
    ListHold hold;
    TLeakList list = g_live;
    g_live = TLeakList{};
    for (TLeakRecord* record = list.First; record; record = record->Next) record->InReport = 1;
    g_reportPhase = rpRunning;
    return list;
}

void GiveBackLeakList(TLeakList& list, bool all) noexcept
{
    ListHold hold;
    std::size_t count = 0;
    for (TLeakRecord* record = list.First; record; record = record->Next)
        if (all || record->State == lsReleased) ++count;
    auto* givenBack = count ? static_cast<const void**>(::VirtualAlloc(nullptr, count * sizeof(void*),
                                                                         MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
                            : nullptr;
    // Without the record of what it gave back, the report gives back only what
    // the program released already: a block still in use stays where it is.
    if (!givenBack) all = false;
    std::size_t kept = 0;
    for (TLeakRecord* record = list.First; record;) {
        TLeakRecord* next = record->Next;
        if (all || record->State == lsReleased) {
            if (givenBack) givenBack[kept++] = LeakRecordData(record);
            std::free(record);
        }
        record = next;
    }
    std::sort(givenBack, givenBack + kept);
    g_givenBack = givenBack;
    g_givenBackCount = kept;
    list = TLeakList{};
    g_reportPhase = rpDone;
}

} // namespace kv::crashreport
