// The leak report's stages on lists made here: records in real heap blocks,
// with call stacks of addresses of code bytes laid out here.
#include "crashreport/core/leaks/ELeakReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace kv::crashreport;

// ---- Classes the runtime-leak rules know by name

class TIdCriticalSection {
public:
    virtual ~TIdCriticalSection() = default;
};
class TCriticalSection {
public:
    virtual ~TCriticalSection() = default;
};
class TIdThreadSafeInteger {
public:
    virtual ~TIdThreadSafeInteger() = default;
};
class TIntConst {
public:
    virtual ~TIntConst() = default;
};
class TForm {
public:
    virtual ~TForm() = default;
};
class TMainForm : public TForm {};
class Plain {
public:
    virtual ~Plain() = default;
};

// Records the test owns, in a list; every record goes back to the heap at
// the end.
class Records {
public:
    ~Records()
    {
        for (TLeakRecord* record : all_) std::free(record);
    }

    TLeakRecord* Memory(std::int32_t size)
    {
        TLeakRecord* record = NewLeakRecord(static_cast<std::size_t>(size), __builtin_frame_address(0));
        if (!record) throw std::bad_alloc();
        std::memset(record->StackDump, 0, sizeof record->StackDump);
        std::memset(record->CallStack, 0, sizeof record->CallStack);
        AppendLeakRecord(list_, record);
        all_.push_back(record);
        return record;
    }

    template <class T>
    TLeakRecord* Object()
    {
        TLeakRecord* record = Memory(sizeof(T));
        new (LeakRecordData(record)) T();
        return record;
    }

    // The report's entries of the records made so far.
    TLeakEntries& Entries()
    {
        if (entries_.size() != all_.size()) entries_ = LeakEntriesOf(list_);
        return entries_;
    }

    // The records of the entries still in.
    std::vector<TLeakRecord*> In() const
    {
        std::vector<TLeakRecord*> in;
        for (const TLeakEntry& entry : entries_)
            if (!entry.Removed && entry.Record->State == lsAllocated) in.push_back(entry.Record);
        return in;
    }

    const TLeakEntry& EntryOf(const TLeakRecord* record) const
    {
        return *std::find_if(entries_.begin(), entries_.end(), [&](const TLeakEntry& e) { return e.Record == record; });
    }

private:
    TLeakList list_;
    TLeakEntries entries_;
    std::vector<TLeakRecord*> all_;
};

void SetStack(std::uint32_t (&entries)[LeakStackEntries], const std::vector<std::uint32_t>& values)
{
    std::memset(entries, 0, sizeof entries);
    std::copy(values.begin(), values.end(), entries);
}

// ---- Call instructions, each followed by the address it returns to

std::uint32_t g_pointer = 0;

struct CallBytes {
    alignas(16) std::uint8_t code[256];
    std::vector<std::uint32_t> returns; // after each call, in order
    std::vector<std::uint32_t> calls;   // each call's first byte

    // Appends `bytes` after seven bytes of padding; returns where it begins.
    std::uint32_t Add(std::initializer_list<std::uint8_t> bytes)
    {
        std::memset(code + used, 0x90, 7);
        used += 7;
        const auto start = reinterpret_cast<std::uint32_t>(code + used);
        for (std::uint8_t b : bytes) code[used++] = b;
        calls.push_back(start);
        returns.push_back(reinterpret_cast<std::uint32_t>(code + used));
        return start;
    }
    std::size_t used = 0;
};

TEST(LeakAddressList, EveryCallShapeIsMovedBackToItsFirstByte)
{
    CallBytes bytes;
    bytes.Add({0xE8, 0, 0, 0, 0});       // call rel32 (to the next byte)
    bytes.Add({0xFF, 0xD2});             // call edx
    bytes.Add({0xFF, 0x13});             // call [ebx]
    bytes.Add({0xFF, 0x56, 0x08});       // call [esi+8]
    bytes.Add({0xFF, 0x97, 1, 0, 0, 0}); // call [edi+1]
    bytes.Add({0xFF, 0x14, 0x24});       // call [esp]
    bytes.Add({0xFF, 0x54, 0x24, 0x04}); // call [esp+4]
    bytes.Add({0xFF, 0x94, 0x24, 4, 0, 0, 0});
    const auto pointer = reinterpret_cast<std::uint32_t>(&g_pointer);
    bytes.Add({0xFF, 0x15, static_cast<std::uint8_t>(pointer), static_cast<std::uint8_t>(pointer >> 8),
               static_cast<std::uint8_t>(pointer >> 16), static_cast<std::uint8_t>(pointer >> 24)});
    std::uint32_t entries[LeakStackEntries] = {};
    std::copy(bytes.returns.begin(), bytes.returns.end(), entries);
    TLeakPageCache pages;
    EXPECT_TRUE(CleanLeakAddressList(entries, pages));
    EXPECT_EQ(std::vector<std::uint32_t>(entries, entries + bytes.calls.size()), bytes.calls);
    EXPECT_EQ(entries[bytes.calls.size()], 0u);
}

TEST(LeakAddressList, WhatNoCallPrecedesIsDroppedAndTheListClosedUp)
{
    CallBytes bytes;
    const std::uint32_t first = bytes.Add({0xE8, 0, 0, 0, 0});
    bytes.Add({0x90, 0x90});                     // no call
    bytes.Add({0xFF, 0x15, 0x10, 0x00, 0x00, 0x00}); // call [0x10]: nothing to read there
    const std::uint32_t last = bytes.Add({0xFF, 0xD0});
    std::uint32_t entries[LeakStackEntries] = {};
    entries[0] = bytes.returns[0];
    entries[1] = bytes.returns[1];
    entries[2] = 0x10; // nothing readable before it
    entries[3] = bytes.returns[2];
    entries[4] = bytes.returns[3];
    TLeakPageCache pages;
    EXPECT_TRUE(CleanLeakAddressList(entries, pages));
    EXPECT_EQ(entries[0], first);
    EXPECT_EQ(entries[1], last);
    for (int i = 2; i < LeakStackEntries; ++i) EXPECT_EQ(entries[i], 0u) << i;

    std::uint32_t none[LeakStackEntries] = {bytes.returns[1]};
    EXPECT_FALSE(CleanLeakAddressList(none, pages));
}

TEST(LeakPageCache, AsksEachPageOnce)
{
    TLeakPageCache pages;
    int local = 0;
    EXPECT_TRUE(pages.IsReadable(&local, sizeof local));
    EXPECT_TRUE(pages.IsReadable(&local, sizeof local));
    EXPECT_FALSE(pages.IsReadable(nullptr, 4));
    EXPECT_FALSE(pages.IsReadable(std::uint32_t{0x10}, 4));
}

// ---- The stages

TEST(LeakStages, AtMost1025LiveRecordsStay)
{
    Records records;
    for (int i = 0; i < 2000; ++i) records.Memory(i + 1);
    // One released by the program meanwhile: no longer counted.
    records.Entries().front().Record->State = lsReleased;
    RemoveExtraLeaks(records.Entries());
    const auto in = records.In();
    ASSERT_EQ(in.size(), 1025u);
    EXPECT_EQ(in.front()->Size, 2);
    EXPECT_EQ(in.back()->Size, 1026);
}

TEST(LeakStages, SamePlaceAndSizeAreCountedAsOne)
{
    Records records;
    std::vector<TLeakRecord*> same;
    for (int i = 0; i < 10; ++i) {
        same.push_back(records.Memory(8));
        SetStack(same.back()->StackDump, {0x401000, 0x402000 + static_cast<std::uint32_t>(i)});
    }
    TLeakRecord* otherSize = records.Memory(9);
    SetStack(otherSize->StackDump, {0x401000});
    TLeakRecord* otherPlace = records.Memory(8);
    SetStack(otherPlace->StackDump, {0x401010});
    CountAllLeaks(records.Entries());
    EXPECT_EQ(records.In(), (std::vector<TLeakRecord*>{same[0], otherSize, otherPlace}));
    EXPECT_EQ(records.EntryOf(same[0]).Count, 10);
    EXPECT_EQ(records.EntryOf(same[0]).Size, 80);
    EXPECT_EQ(records.EntryOf(otherSize).Count, 1);
    // The totals are the report's own: the block's header still tells its
    // size and guard, and a release still finds its trailer.
    EXPECT_EQ(same[0]->Size, 8);
    EXPECT_EQ(same[0]->Guard, LeakGuardValue);
    EXPECT_TRUE(LeakTrailerIntact(*same[0]));
}

struct SonCase {
    const char* name;
    std::vector<std::uint32_t> sonStack;
    bool son;
};

// The parent object was allocated at 0x401000 by a procedure called from 0x402000.
const SonCase kSonCases[] = {
    {"ThroughTheAllocationAndTheCaller", {0x405000, 0x401000, 0x402000}, true},
    {"ThroughTheConstructorCallJustAfter", {0x405000, 0x401010, 0x402000}, true},
    {"InlinedConstructorAllocatesJustAfter", {0x401010, 0x402000}, true},
    {"DeeperInTheConstructor", {0x405000, 0x406000, 0x401008, 0x402000}, true},
    {"ACallFarAfterIsNoConstructor", {0x405000, 0x401100, 0x402000}, false},
    {"SameCallerOtherPlace", {0x403000, 0x402000}, false},
    {"PairNotConsecutive", {0x405000, 0x401000, 0x407000, 0x402000}, false},
    {"TheParentsOwnPlace", {0x401000, 0x402000}, false},
};

void PrintTo(const SonCase& c, std::ostream* out) { *out << c.name; }

class LeakSons : public testing::TestWithParam<SonCase> {};

TEST_P(LeakSons, SonOfTheObjectAllocatedBefore)
{
    Records records;
    TLeakRecord* parent = records.Object<Plain>();
    parent->Kind = lkObject;
    SetStack(parent->StackDump, {0x401000, 0x402000});
    TLeakRecord* son = records.Memory(7);
    SetStack(son->StackDump, GetParam().sonStack);
    EXPECT_EQ(IsLeakSon(*son, *parent), GetParam().son);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeakSons, testing::ValuesIn(kSonCases),
                         [](const testing::TestParamInfo<SonCase>& info) { return std::string(info.param.name); });

TEST(LeakStages, SonsAreMergedIntoTheirObjectOnlyWhenAsked)
{
    for (const bool grouped : {true, false}) {
        Records records;
        TLeakRecord* parent = records.Object<Plain>();
        parent->Kind = lkObject;
        SetStack(parent->StackDump, {0x401000, 0x402000});
        // The son is an object with a son of its own, merged into it first.
        TLeakRecord* son = records.Object<Plain>();
        son->Kind = lkObject;
        SetStack(son->StackDump, {0x405000, 0x401010, 0x402000});
        TLeakRecord* grandson = records.Memory(3);
        SetStack(grandson->StackDump, {0x409000, 0x405008, 0x401010});
        TLeakRecord* stranger = records.Memory(5);
        SetStack(stranger->StackDump, {0x408000, 0x402000});
        RemoveLeaksSons(records.Entries(), grouped ? TLeaksOptions{loGroupsSonLeaks} : TLeaksOptions{});
        if (grouped) {
            EXPECT_EQ(records.In(), (std::vector<TLeakRecord*>{parent, stranger}));
            EXPECT_EQ(records.EntryOf(parent).Size, static_cast<std::int32_t>(2 * sizeof(Plain) + 3));
        } else {
            EXPECT_EQ(records.In().size(), 4u);
        }
    }
}

TEST(LeakStages, ObjectsAreKnownByTheirClassAndTheRuntimesLeaksHidden)
{
    Records records;
    TLeakRecord* data = records.Memory(16);
    TLeakRecord* criticalSection = records.Object<TCriticalSection>();
    TLeakRecord* threadSafe1 = records.Object<TIdThreadSafeInteger>();
    TLeakRecord* threadSafe2 = records.Object<TIdThreadSafeInteger>();
    TLeakRecord* intConst1 = records.Object<TIntConst>();
    TLeakRecord* intConst2 = records.Object<TIntConst>();
    TLeakRecord* plain = records.Object<Plain>();
    TLeakPageCache pages;
    PurgeInvalidLeaks(records.Entries(), {loHideRuntimeLeaks}, pages);
    EXPECT_EQ(data->Kind, lkMemory);
    EXPECT_EQ(plain->Kind, lkObject);
    EXPECT_EQ(LeakTypeName(*data), "Data");
    EXPECT_EQ(LeakTypeName(*plain), "(anonymous namespace)::Plain");
    // No TIdCriticalSection: one TCriticalSection in its place; one
    // TIdThreadSafeInteger; every TIntConst.
    EXPECT_EQ(records.In(), (std::vector<TLeakRecord*>{data, threadSafe2, plain}));
    (void)criticalSection, (void)threadSafe1, (void)intConst1, (void)intConst2;
}

TEST(LeakStages, RuntimeLeaksStayWithoutTheOption)
{
    Records records;
    records.Object<TIdCriticalSection>();
    records.Object<TIntConst>();
    TLeakPageCache pages;
    PurgeInvalidLeaks(records.Entries(), {}, pages);
    EXPECT_EQ(records.In().size(), 2u);
}

TEST(LeakStages, AFormTakesItsFourBlocksWithIt)
{
    Records records;
    TLeakRecord* form = records.Object<TMainForm>();
    std::vector<TLeakRecord*> blocks;
    for (const std::int32_t size : {64, 32, 60, 32, 32, 12}) blocks.push_back(records.Memory(size));
    TLeakPageCache pages;
    PurgeInvalidLeaks(records.Entries(), {}, pages);
    EXPECT_EQ(records.In(), (std::vector<TLeakRecord*>{form, blocks[4], blocks[5]}));
}

struct Calls {
    std::vector<std::string> seen;
    bool throwOnFirstAdd = false;
};
Calls* g_calls = nullptr;

TLeakCallbacks RecordingCallbacks()
{
    TLeakCallbacks callbacks;
    callbacks.ResetLeaks = [] { g_calls->seen.push_back("reset"); };
    callbacks.AddLeak = [](std::string_view type, std::int32_t size, std::int32_t count,
                           const std::uint32_t (&stack)[LeakStackEntries]) {
        g_calls->seen.push_back("add " + std::string(type) + " " + std::to_string(size) + " " +
                                std::to_string(count) + " " + std::to_string(stack[0]));
        if (std::exchange(g_calls->throwOnFirstAdd, false)) throw std::runtime_error("refused");
    };
    callbacks.ShowLeaks = [] { g_calls->seen.push_back("show"); };
    return callbacks;
}

TEST(LeakStages, EveryLeakWithAPlaceGoesToTheCallbacksInOrder)
{
    Calls calls;
    calls.throwOnFirstAdd = true;
    g_calls = &calls;
    Records records;
    SetStack(records.Memory(4)->StackDump, {100});
    records.Memory(5); // no place: not a leak the report can name
    TLeakRecord* released = records.Memory(6);
    SetStack(released->StackDump, {300});
    TLeakRecord* counted = records.Memory(7);
    SetStack(counted->StackDump, {200});
    TLeakRecord* removed = records.Memory(8);
    SetStack(removed->StackDump, {400});
    TLeakEntries& entries = records.Entries();
    released->State = lsReleased;
    entries[3].Count = 3;
    entries[3].Size = 21;
    entries[4].Removed = true;
    HandleAnyLeak(entries, RecordingCallbacks());
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"reset", "add Data 4 1 100", "add Data 21 3 200", "show"}));
}

TEST(LeakStages, NoLeakNoCallback)
{
    Calls calls;
    g_calls = &calls;
    Records records;
    records.Memory(5);
    HandleAnyLeak(records.Entries(), RecordingCallbacks());
    EXPECT_TRUE(calls.seen.empty());
}

TEST(LeakStages, TwoThousandLeaksPassEveryStageWithinSeconds)
{
    Calls calls;
    g_calls = &calls;
    Records records;
    void* const here = reinterpret_cast<void*>(&LeakTypeName);
    for (int i = 0; i < 2000; ++i) {
        TLeakRecord* record = records.Memory(i + 1);
        SetStack(record->StackDump, {reinterpret_cast<std::uint32_t>(here) + static_cast<std::uint32_t>(i % 7)});
    }
    const auto start = std::chrono::steady_clock::now();
    TLeakPageCache pages;
    TLeakEntries& entries = records.Entries();
    PurgeInvalidLeaks(entries, {loHideRuntimeLeaks, loGroupsSonLeaks}, pages);
    RemoveExtraLeaks(entries);
    CountAllLeaks(entries);
    RemoveLeaksSons(entries, {loGroupsSonLeaks});
    HandleAnyLeak(entries, RecordingCallbacks());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(calls.seen.size(), 1025u + 2u);
}

TEST(LeakOptions, ALibraryMayTakeTheProgramsOptions)
{
    const std::uint8_t program = 0x1F;
    EXPECT_EQ(LeakOptionsFromHeaders(0x01, 0, &program).Value(), 0x01u);
    EXPECT_EQ(LeakOptionsFromHeaders(0x00, 1, &program).Value(), 0x1Fu);
    // The program carries no data of its own: the library's options stand.
    EXPECT_EQ(LeakOptionsFromHeaders(0x03, 1, nullptr).Value(), 0x03u);
}

TEST(LeakGiveBack, WhatTheReportGaveBackIsNotReleasedAgain)
{
    // Records made and given back here (the catcher of this test program is
    // off): the report gives back every block, and a later release of one of
    // them (a destructor that runs after the report) finds it given back.
    TLeakList list;
    TLeakRecord* first = NewLeakRecord(10, __builtin_frame_address(0));
    TLeakRecord* second = NewLeakRecord(20, __builtin_frame_address(0));
    ASSERT_TRUE(first && second);
    AppendLeakRecord(list, first);
    AppendLeakRecord(list, second);
    void* firstData = LeakRecordData(first);
    void* secondData = LeakRecordData(second);
    GiveBackLeakList(list, true);
    EXPECT_EQ(list.First, nullptr);
    EXPECT_TRUE(GivenBackByLeakReport(firstData));
    EXPECT_TRUE(GivenBackByLeakReport(secondData));
    int unrelated = 0;
    EXPECT_FALSE(GivenBackByLeakReport(&unrelated));
}

// A caller built without frame pointers leaves any value where the chain
// expects the next frame: the walk ends there, with the return address it
// has, and reads nothing beyond the stack (a value near the top of the
// address space once wrapped the bound and faulted inside operator new).
struct ChainEnd {
    const char* name;
    std::uint32_t savedFrame;
};

class LeakFrameChain : public ::testing::TestWithParam<ChainEnd> {};

TEST_P(LeakFrameChain, EndsAtAFrameThatIsNone)
{
    const std::uint32_t returnAddress = 0x00401234;
    volatile std::uint32_t frame[2] = {GetParam().savedFrame, returnAddress};
    TLeakRecord* record = NewLeakRecord(8, const_cast<std::uint32_t*>(frame));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->CallStack[0], returnAddress);
    EXPECT_EQ(record->CallStack[1], 0u);
    std::free(record);
}

INSTANTIATE_TEST_SUITE_P(Values, LeakFrameChain,
                         ::testing::Values(ChainEnd{"AllBitsSet", 0xFFFFFFFFu}, ChainEnd{"JustBelowTheTop", 0xFFFFFFF9u},
                                           ChainEnd{"Zero", 0}, ChainEnd{"SmallNumber", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
