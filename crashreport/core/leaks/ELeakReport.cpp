/*
 * Reports the blocks still live when leak catching stops. The blocks are copied into a vector of
 * entries, and the stages run over it in a fixed order. The stages mark entries as removed instead
 * of erasing them, so indexes stay valid for the "later entries" loops. In order, they decide
 * whether each record is an object or raw data, drop known runtime leftovers, cap the count, turn
 * stack return addresses into call sites, fold same-site blocks of the same size together, fold
 * blocks made during an object's construction into that object, and hand the rest to the
 * callbacks. One page cache is shared by every stage, so the readability of each page is asked of
 * the system only once per report.
 */
#include "crashreport/core/leaks/ELeakReport.h"

#include <windows.h>

#include <cstring>
#include <exception>

#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReadableMemory.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/debuginfo/EDebug.h"

namespace kv::crashreport {
namespace {

// 2^20 pages of 4096 bytes cover the whole 4 GB 32-bit address space, so the cache needs one byte
// per page, which is 1 MB.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kPageCount = std::size_t{1} << 20;
// These values are the cache's byte values. Freshly committed pages are zero-filled, so every page
// starts as kPageUnknown.
enum : std::uint8_t { kPageUnknown, kPageReadable, kPageUnreadable };

// A son's stack passes through the constructor call that follows its parent's
// allocation within this many bytes of code (C++ allocates an object and then
// calls its constructor: the allocation's own call site is not on the stack
// of what the constructor allocates).
constexpr std::uint32_t kConstructorCallReach = 64;

// When runtime leaks are hidden, one record of each of these classes is taken out.
constexpr const char* kRuntimeLeakClasses[] = {"TIdThreadSafeInteger"};
// The runtime's forms leave memory blocks of these sizes behind, one each.
constexpr std::int32_t kFormLeakSizes[] = {60, 32, 32, 64};

// An entry counts only while the report has not removed it and its record is still marked
// allocated.
bool IsIn(const TLeakEntry& entry) noexcept { return !entry.Removed && entry.Record->State == lsAllocated; }

template <class Visit>
void EachIn(TLeakEntries& entries, Visit visit)
{
    for (TLeakEntry& entry : entries)
        if (IsIn(entry)) visit(entry);
}

// The first entry still in that `matches`, taken out; false when none.
template <class Match>
bool RemoveFirst(TLeakEntries& entries, Match matches)
{
    // At most one entry is taken out per call, the earliest in list order.
    for (TLeakEntry& entry : entries)
        if (IsIn(entry) && matches(*entry.Record)) {
            entry.Removed = true;
            return true;
        }
    return false;
}

// Keeps only the part after the last "::", so a qualified name such as "a::b::TIntConst" compares
// as "TIntConst".
std::string ShortClassName(const TLeakRecord& record)
{
    const std::string name = ClassNameOf(LeakRecordData(const_cast<TLeakRecord*>(&record)));
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

bool IsObjectOfClass(const TLeakRecord& record, std::string_view className)
{
    return record.Kind == lkObject && ShortClassName(record) == className;
}

// ---- Cleaning an address list

// The call instructions that return to an address, by how far back from it
// they start: the opcode bytes, the ModRM bytes they take, and what follows.
struct TCallShape {
    std::uint8_t length;   // bytes from the call's first byte to the return address
    std::uint8_t opcode;   // 0xE8 or 0xFF
    std::uint8_t modrmLow; // ModRM range (0 when the opcode stands alone)
    std::uint8_t modrmHigh;
    std::uint8_t sib;      // a required SIB byte (0x24: [esp]), or 0
};

// Shapes are tried in this order and the first match wins. The longest shape is 7 bytes, which is
// why CallBefore checks 7 readable bytes before the return address.
constexpr TCallShape kCallShapes[] = {
    {5, 0xE8, 0, 0, 0},          // call rel32
    {2, 0xFF, 0xD0, 0xD7, 0},    // call reg
    {2, 0xFF, 0x10, 0x13, 0},    // call [reg]
    {2, 0xFF, 0x16, 0x17, 0},
    {3, 0xFF, 0x50, 0x53, 0},    // call [reg+disp8]
    {3, 0xFF, 0x55, 0x57, 0},
    {6, 0xFF, 0x90, 0x93, 0},    // call [reg+disp32]
    {6, 0xFF, 0x95, 0x97, 0},
    {3, 0xFF, 0x14, 0x14, 0x24}, // call [esp]
    {4, 0xFF, 0x54, 0x54, 0x24}, // call [esp+disp8]
    {7, 0xFF, 0x94, 0x94, 0x24}, // call [esp+disp32]
    {6, 0xFF, 0x15, 0x15, 0},    // call [address]
};

// For 0xE8 the opcode alone decides. Every shape with a SIB byte is at least 3 bytes long, so
// call[2] lies inside the 7 bytes already checked.
bool MatchesShape(const std::uint8_t* call, const TCallShape& shape)
{
    if (call[0] != shape.opcode) return false;
    if (shape.opcode == 0xE8) return true;
    return call[1] >= shape.modrmLow && call[1] <= shape.modrmHigh && (shape.sib == 0 || call[2] == shape.sib);
}

// What the shape needs beyond its bytes: a direct call's target and an
// indirect call's pointer must be readable.
bool OperandReadable(const std::uint8_t* call, const TCallShape& shape, TLeakPageCache& pages)
{
    std::uint32_t operand = 0;
    if (shape.opcode == 0xE8) {
        std::memcpy(&operand, call + 1, 4);
        // The target is the call's address + 5 + rel32. The unsigned 32-bit sum wraps, so backward
        // calls work: a call at 0x401000 with rel 0xFFFFFFF0 targets 0x400FF5.
        return pages.IsReadable(reinterpret_cast<std::uint32_t>(call) + 5 + operand, 1);
    }
    // ModRM 0x15 takes an absolute 32-bit address of the pointer, so that address can be checked.
    // For the register forms the operand is not known here, so they pass.
    if (call[1] == 0x15) {
        std::memcpy(&operand, call + 2, 4);
        return pages.IsReadable(operand, 4);
    }
    return true;
}

// The call instruction that returns to `returnAddress`; 0 when none does.
std::uint32_t CallBefore(std::uint32_t returnAddress, TLeakPageCache& pages)
{
    // The < 7 test keeps the subtraction from wrapping. Example: a return address of 0x401005
    // preceded by E8 at 0x401000 yields 0x401000.
    if (returnAddress < 7 || !pages.IsReadable(returnAddress - 7, 7)) return 0;
    for (const TCallShape& shape : kCallShapes) {
        const auto* call = reinterpret_cast<const std::uint8_t*>(returnAddress - shape.length);
        if (MatchesShape(call, shape) && OperandReadable(call, shape, pages)) return returnAddress - shape.length;
    }
    return 0;
}

// ---- Merging

// Merges the sons of entries[index] into it, each son's own sons first.
void MergeSons(TLeakEntries& entries, std::size_t index)
{
    // Only later entries are tried as sons. A son that is an object first absorbs its own sons, so
    // its Size already includes them when it is added to the parent's.
    TLeakEntry& parent = entries[index];
    for (std::size_t later = index + 1; later < entries.size(); ++later) {
        TLeakEntry& son = entries[later];
        if (!IsIn(son) || !IsLeakSon(*son.Record, *parent.Record)) continue;
        if (son.Record->Kind == lkObject) MergeSons(entries, later);
        parent.Size += son.Size;
        son.Removed = true;
    }
}

// The pair (first, second) at a position from 1 to 33; a call just after
// `first` stands for it too (the object's constructor call, or, when the
// constructor was inlined, an allocation of its own, then at position 0).
bool HoldsPair(const std::uint32_t (&entries)[LeakStackEntries], std::uint32_t first, std::uint32_t second)
{
    const auto followsFirst = [&](std::uint32_t entry) {
        return entry > first && entry - first <= kConstructorCallReach;
    };
    // At position 0 only a call just after `first` counts. Example: first = 0x401000, so
    // entries[0] = 0x401020 (32 bytes on, within 64) followed by `second` matches.
    if (followsFirst(entries[0]) && entries[1] == second) return true;
    for (int position = 1; position <= LeakStackEntries - 2; ++position) {
        const std::uint32_t entry = entries[position];
        // entries[position + 1] stays within the array because position stops at LeakStackEntries
        // - 2.
        if ((entry == first || followsFirst(entry)) && entries[position + 1] == second) return true;
    }
    return false;
}

// The box is task-modal with no owner window, so it blocks the calling thread's task until it is
// dismissed.
void ShowError(const std::string& text)
{
    ::MessageBoxA(nullptr, text.c_str(), "Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

} // namespace

// ---- The page cache

TLeakPageCache::TLeakPageCache()
    : pages_(static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, kPageCount, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
{
    // Throwing here makes ReportLeaks show its first stage, "Initialize the Memory Pages Cache".
    if (!pages_) throw std::bad_alloc();
}

TLeakPageCache::~TLeakPageCache() { ::VirtualFree(pages_, 0, MEM_RELEASE); }

bool TLeakPageCache::IsReadable(const void* address, std::size_t size)
{
    // Null addresses and empty ranges are never readable. The check after this one rejects a range
    // that wraps past the top of the address space.
    if (!address || size == 0) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t last = first + size - 1;
    if (last < first) return false;
    // Each page the range touches is probed once, on its first byte, and the result is cached.
    // Example: address 0x1FFE with size 4 spans pages 1 and 2.
    for (std::uintptr_t page = first / kPageSize; page <= last / kPageSize; ++page) {
        std::uint8_t& known = pages_[page];
        if (known == kPageUnknown)
            known = IsReadableMemory(reinterpret_cast<const void*>(page * kPageSize), 1) ? kPageReadable
                                                                                          : kPageUnreadable;
        if (known != kPageReadable) return false;
    }
    return true;
}

// ---- The stages

TLeakEntries LeakEntriesOf(const TLeakList& list)
{
    TLeakEntries entries;
    for (TLeakRecord* record = list.First; record; record = record->Next)
        if (record->State == lsAllocated) entries.push_back({record, record->Size, 1, false});
    return entries;
}

void PurgeInvalidLeaks(TLeakEntries& entries, TLeaksOptions options, TLeakPageCache& pages)
{
    EachIn(entries, [&](TLeakEntry& entry) {
        const void* data = LeakRecordData(entry.Record);
        // The object test runs only when at least one pointer's worth of the block can be read.
        // Anything else is kept as raw data.
        entry.Record->Kind = pages.IsReadable(data, sizeof(void*)) && IsValidObject(data) ? lkObject : lkMemory;
    });
    if (options.Contains(loHideRuntimeLeaks)) {
        // Only one critical section is dropped: a TIdCriticalSection if there is one, otherwise a
        // TCriticalSection.
        if (!RemoveFirst(entries, [](const TLeakRecord& r) { return IsObjectOfClass(r, "TIdCriticalSection"); }))
            RemoveFirst(entries, [](const TLeakRecord& r) { return IsObjectOfClass(r, "TCriticalSection"); });
        for (const char* name : kRuntimeLeakClasses)
            RemoveFirst(entries, [&](const TLeakRecord& r) { return IsObjectOfClass(r, name); });
        // Unlike the classes above, every TIntConst record is dropped.
        EachIn(entries, [](TLeakEntry& entry) {
            if (IsObjectOfClass(*entry.Record, "TIntConst")) entry.Removed = true;
        });
    }
    bool formLives = false;
    EachIn(entries, [&](TLeakEntry& entry) {
        formLives = formLives || (entry.Record->Kind == lkObject &&
                                  ObjectInheritsFromName(LeakRecordData(entry.Record), "TForm"));
    });
    // When any live object derives from TForm, one raw block of each listed size is dropped, which
    // means two of 32 bytes.
    if (formLives)
        for (const std::int32_t size : kFormLeakSizes)
            RemoveFirst(entries, [&](const TLeakRecord& r) { return r.Kind == lkMemory && r.Size == size; });
}

void RemoveExtraLeaks(TLeakEntries& entries)
{
    int in = 0;
    EachIn(entries, [&](TLeakEntry& entry) {
        // Keeps the first MaxReportedLeaks entries in list order. Entries from 1026 onward are
        // taken out.
        if (++in > MaxReportedLeaks) entry.Removed = true;
    });
}

void PurgeCallStacks(TLeakEntries& entries, TLeakPageCache& pages)
{
    EachIn(entries, [&](TLeakEntry& entry) {
        TLeakRecord& record = *entry.Record;
        CleanLeakAddressList(record.CallStack, pages);
        // When no call site is left in the dump, the already cleaned call stack is copied into it
        // and cleaned again. If that also leaves nothing, both lists end up all zero, and the
        // record is neither reported nor taken as a parent.
        if (CleanLeakAddressList(record.StackDump, pages)) return;
        std::memcpy(record.StackDump, record.CallStack, sizeof record.StackDump);
        if (!CleanLeakAddressList(record.StackDump, pages)) std::memset(record.CallStack, 0, sizeof record.CallStack);
    });
}

void CountAllLeaks(TLeakEntries& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TLeakEntry& entry = entries[i];
        if (!IsIn(entry)) continue;
        for (std::size_t later = i + 1; later < entries.size(); ++later) {
            TLeakEntry& other = entries[later];
            // Blocks with the same first call site and the same size fold into the earliest one.
            // Example: three 16-byte blocks from one site give Size 48 and Count 3.
            if (IsIn(other) && other.Record->StackDump[0] == entry.Record->StackDump[0] &&
                other.Record->Size == entry.Record->Size) {
                entry.Size += other.Size;
                ++entry.Count;
                other.Removed = true;
            }
        }
    }
}

void RemoveLeaksSons(TLeakEntries& entries, TLeaksOptions options)
{
    // Runs after CountAllLeaks, so a parent also absorbs the totals already grouped into its sons.
    if (!options.Contains(loGroupsSonLeaks)) return;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (IsIn(entries[i]) && entries[i].Record->Kind == lkObject) MergeSons(entries, i);
}

void HandleAnyLeak(TLeakEntries& entries, const TLeakCallbacks& callbacks)
{
    bool any = false;
    EachIn(entries, [&](TLeakEntry& entry) {
        const TLeakRecord& record = *entry.Record;
        // Records with no call site left are skipped and never reported.
        if (record.StackDump[0] == 0) return;
        try {
            // ResetLeaks runs once, just before the first AddLeak. A throw from a callback skips
            // only the current entry, and `any` is already set by then, so ShowLeaks still runs.
            if (!any && callbacks.ResetLeaks) callbacks.ResetLeaks();
            any = true;
            if (callbacks.AddLeak) callbacks.AddLeak(LeakTypeName(record), entry.Size, entry.Count, record.StackDump);
        } catch (...) {
        }
    });
    if (any && callbacks.ShowLeaks) callbacks.ShowLeaks();
}

bool CleanLeakAddressList(std::uint32_t (&entries)[LeakStackEntries], TLeakPageCache& pages)
{
    int kept = 0;
    for (const std::uint32_t entry : entries)
        if (const std::uint32_t call = entry ? CallBefore(entry, pages) : 0) entries[kept++] = call;
    std::memset(entries + kept, 0, (LeakStackEntries - kept) * sizeof *entries);
    return kept > 0;
}

bool IsLeakSon(const TLeakRecord& son, const TLeakRecord& parent)
{
    // A record with no call site is never a parent.
    if (parent.StackDump[0] == 0) return false;
    if (HoldsPair(son.StackDump, parent.StackDump[0], parent.StackDump[1])) return true;
    // The call-stack test applies only when the parent's dump and its call stack start at the same
    // call site.
    return parent.StackDump[0] == parent.CallStack[0] && parent.CallStack[0] != 0 &&
           HoldsPair(son.CallStack, parent.CallStack[0], parent.CallStack[1]);
}

std::string LeakTypeName(const TLeakRecord& record)
{
    return record.Kind == lkObject ? ClassNameOf(LeakRecordData(const_cast<TLeakRecord*>(&record))) : "Data";
}

// ---- The catcher's life

TLeaksOptions LeakOptionsFromHeaders(std::uint8_t ownOptions, std::uint8_t fromMainModule,
                                     const std::uint8_t* mainModuleOptions) noexcept
{
    // The main module's options apply only when both the flag byte is set and the main module's
    // byte was supplied.
    if (fromMainModule != 0 && mainModuleOptions) return TLeaksOptions::FromValue(*mainModuleOptions);
    return TLeaksOptions::FromValue(ownOptions);
}

void InitLeakCatcher() noexcept
{
    try {
        // Nothing is caught when the process is the host IDE.
        if (IsHostIDEFileName(GetExeFileName())) return;
        const std::optional<TReporterDataHeader> own = ReadReporterDataHeader(ReporterModule());
        // A missing header, or one older than version 6000, leaves catching off.
        if (!own || own->Version < 6000) return;
        std::optional<TReporterDataHeader> main;
        const HMODULE mainModule = ::GetModuleHandleW(nullptr);
        if (own->LeaksFromMainModule && mainModule != ReporterModule()) main = ReadReporterDataHeader(mainModule);
        // If the main module has no header, or has an older one, this module's own options apply.
        const bool mainDecides = main && main->Version >= 6000;
        const TLeaksOptions options = LeakOptionsFromHeaders(own->LeaksOptions, own->LeaksFromMainModule ? 1 : 0,
                                                             mainDecides ? &main->LeaksOptions : nullptr);
        // Every module links its own copy of the runtime: there is no shared
        // runtime whose objects another module makes.
        if (options.Contains(loCatchLeaks)) StartCatchingLeaks(options);
    } catch (...) {
        ShowError("Error in ELeaks Initialization.");
    }
}

void DoneLeakCatcher() noexcept
{
    try {
        if (LeakCatcherActive()) {
            StopCatchingLeaks();
            ReportLeaks();
        }
        // Finalization runs even when catching was never active.
        if (const auto finalization = LeakCallbacks().Finalization) finalization();
    } catch (...) {
        ShowError("Error in ELeaks Finalization.");
    }
}

void ReportLeaks() noexcept
{
    // `stage` is moved on before each step, so the error message names the step that threw.
    const char* stage = "Initialize the Memory Pages Cache";
    try {
        TLeakPageCache pages;
        stage = "Lock AllocatedList_Lock";
        TLeakList list = TakeLeakList();
        bool freeAll = false;
        // The first record's header must be readable. Otherwise the blocks are taken to be already
        // freed by another memory manager, and that is only said when a debugger is attached.
        if (list.First && pages.IsReadable(list.First, LeakHeaderSize)) {
            const TLeaksOptions options = LeakCatcherOptions();
            stage = "PurgeInvalidLeaks";
            TLeakEntries entries = LeakEntriesOf(list);
            PurgeInvalidLeaks(entries, options, pages);
            stage = "RemoveExtraLeaks";
            RemoveExtraLeaks(entries);
            stage = "PurgeCallStacks";
            PurgeCallStacks(entries, pages);
            stage = "CountAllLeaks";
            CountAllLeaks(entries);
            stage = "RemoveLeaksSons";
            RemoveLeaksSons(entries, options);
            stage = "HandleAnyLeak";
            HandleAnyLeak(entries, LeakCallbacks());
            stage = "FreeAllLeaks";
            // Blocks are freed only after every stage has finished. If a stage throws, the list is
            // not given back at all.
            freeAll = options.Contains(loFreeAllLeaks);
        } else if (list.First && DebuggerAttached()) {
            ShowError("The application contains some memory leaks but it's impossible to show them because another "
                      "Memory Manager has already freed them.\r\nUse the latest memory manager of the runtime's "
                      "C heap.");
        }
        stage = "Unlock AllocatedList_Lock";
        GiveBackLeakList(list, freeAll);
        // This stage covers the cache's release when `pages` goes out of scope.
        stage = "Free The Memory Pages Cache";
    } catch (...) {
        ShowError(std::string("Error in ELeaks \"") + stage + "\" section.");
    }
}

} // namespace kv::crashreport
