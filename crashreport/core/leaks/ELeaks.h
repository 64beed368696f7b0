#pragma once
// The memory-leak catcher. Every operator new and delete of a module that
// carries the reporter passes through here (crashreport/startup/ELeaksUnit.cpp
// replaces them, from the module's first initialiser to its last destructor).
// When the module's reporter data turns catching on, every block gets a
// header in front (the links of the list of live blocks, its size, the
// caller's stack) and a guard word behind; a damaged guard (an overrun) and a
// second release of a block (a multiple free) are reported at the release,
// and the blocks still live when the module ends are reported as leaks.
// Without reporter data, or with catching off, new and delete go straight to
// the C heap.
//
// The allocation path allocates nothing of its own (the blocks come from the
// C heap, the manager it wraps) and takes no lock but the list's one-byte
// spin lock; a release reads a block's header only once the read is known to
// be safe.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crashreport/core/ETypes.h"

namespace kv::crashreport {

constexpr std::size_t LeakHeaderSize = 304;
constexpr std::size_t LeakTrailerSize = 8;
constexpr std::size_t LeakBlockOverhead = LeakHeaderSize + LeakTrailerSize;
constexpr std::uint32_t LeakGuardValue = 0x100FAB10;
constexpr int LeakStackEntries = 35;

enum TLeakState : std::uint8_t { lsAllocated, lsReleased };
enum TLeakKind : std::uint8_t { lkMemory, lkObject };

// The header in front of every block made while catching; the caller's data
// follows it, and a guard word follows the data.
struct TLeakRecord {
    TLeakRecord* Prev;
    TLeakRecord* Next;
    TLeakState State;
    // Decided by the report: the data begins with a readable class's vtable.
    TLeakKind Kind;
    // Set when the report took the record: a release then leaves the block
    // to the report, which may be reading it.
    std::uint8_t InReport;
    std::uint8_t Reserved;
    // The size the caller asked for (the trailer guard follows that many
    // bytes of data; the report keeps its totals apart).
    std::int32_t Size;
    // The caller's stack from operator new's return address on (what lies
    // beyond the thread's stack top is zero).
    std::uint32_t StackDump[LeakStackEntries];
    // Return addresses along the frame-pointer chain, zero-filled.
    std::uint32_t CallStack[LeakStackEntries];
    std::uint32_t Reserved2;
    std::uint32_t Guard;
};
static_assert(sizeof(TLeakRecord) == LeakHeaderSize);
// The caller's data keeps the C heap's alignment.
static_assert(LeakHeaderSize % 16 == 0 && LeakTrailerSize % 8 == 0 && LeakBlockOverhead % 8 == 0);

inline void* LeakRecordData(TLeakRecord* record) noexcept { return reinterpret_cast<char*>(record) + LeakHeaderSize; }
inline TLeakRecord* LeakRecordOf(void* data) noexcept
{
    return reinterpret_cast<TLeakRecord*>(static_cast<char*>(data) - LeakHeaderSize);
}

// What the reporter does with what the catcher finds. Set by the reporter's
// start-up when the catcher is on; an empty slot does nothing. None may let
// an exception out.
struct TLeakCallbacks {
    // Before the first leak: the reporter makes again what its shut-down freed.
    void (*ResetLeaks)() = nullptr;
    // One leak: its class name (or "Data"), total size, count and call stack.
    void (*AddLeak)(std::string_view typeName, std::int32_t size, std::int32_t count,
                    const std::uint32_t (&callStack)[LeakStackEntries]) = nullptr;
    // After the last leak: the report of them all.
    void (*ShowLeaks)() = nullptr;
    // A damaged trailer guard or a second release, found at a release by the
    // code at `caller`: reported there and then (operator delete lets nothing
    // out).
    void (*ReportOverrun)(const void* caller) = nullptr;
    void (*ReportMultiFree)(const void* caller) = nullptr;
    // The very end of the catcher.
    void (*Finalization)() = nullptr;
};
void SetLeakCallbacks(const TLeakCallbacks& callbacks) noexcept;
TLeakCallbacks LeakCallbacks() noexcept;
// The overrun and multiple-free reports are no longer made.
void ClearLeakReleaseCallbacks() noexcept;

// ---- The catcher's life (InitLeakCatcher and DoneLeakCatcher: ELeakReport.h)

namespace leaks_detail {
// The catcher's two switches, read by every operator new and delete: inline,
// so that a module whose catcher is off pays one load per call.
extern std::atomic<bool> g_active;
extern std::atomic<bool> g_catching;
} // namespace leaks_detail

// On from InitLeakCatcher on when the data turned catching on; stays on after
// the report, so that blocks made while catching are still known at their
// release.
inline bool LeakCatcherActive() noexcept { return leaks_detail::g_active.load(std::memory_order_relaxed); }
// New blocks are recorded.
inline bool CatchingAllocations() noexcept { return leaks_detail::g_catching.load(std::memory_order_relaxed); }
TLeaksOptions LeakCatcherOptions() noexcept;

// ---- The memory manager's entry points

// A block of `size` bytes, recorded; nullptr when the C heap refuses. `frame`
// is the frame of the operator new that was called (its saved frame pointer,
// then its return address): the caller's stack begins above it.
void* LeakGetMem(std::size_t size, const void* frame) noexcept;
// Releases a block of operator new: one made while catching is checked and
// unlinked first, any other goes straight to the C heap. `caller` is the
// code that released it.
void LeakFreeMem(void* data, const void* caller) noexcept;

// ---- For the report and its tests

// The switches InitLeakCatcher and DoneLeakCatcher throw.
void StartCatchingLeaks(TLeaksOptions options) noexcept;
void StopCatchingLeaks() noexcept;

struct TLeakList {
    TLeakRecord* First = nullptr;
    TLeakRecord* Last = nullptr;
};
// A record for a block of `size` bytes in a fresh C-heap block, filled as
// LeakGetMem fills it (not linked); nullptr when the heap refuses.
TLeakRecord* NewLeakRecord(std::size_t size, const void* frame) noexcept;
void AppendLeakRecord(TLeakList& list, TLeakRecord* record) noexcept;
// The trailer guard is whole.
bool LeakTrailerIntact(const TLeakRecord& record) noexcept;
// The report takes the list of live blocks (a release of one of them from
// then on leaves it to the report), and gives it back at its end: the blocks
// released meanwhile, and with `all` every block, go back to the C heap (a
// later release of one of those is ignored).
TLeakList TakeLeakList() noexcept;
void GiveBackLeakList(TLeakList& list, bool all) noexcept;
bool GivenBackByLeakReport(const void* data) noexcept;

} // namespace kv::crashreport
