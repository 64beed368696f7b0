// The reporter's process-wide state in this process (its reporter is off:
// the state works all the same).
#include <gtest/gtest.h>

#include <windows.h>

#include "crashreport/core/EReporterState.h"

namespace {

namespace cr = kv::crashreport;

TEST(ReporterState, LastExceptionKeepsTheLastNonNilValues)
{
    int a = 0, b = 0;
    cr::RecordLastException(&a, &b, true);
    cr::RecordLastException(nullptr, nullptr, false);
    const cr::LastExceptionInfo last = cr::LastException();
    EXPECT_EQ(last.Object, nullptr);
    EXPECT_EQ(last.Address, nullptr);
    EXPECT_FALSE(last.IsNative);
    EXPECT_EQ(last.LastNonNilObject, &a);
    EXPECT_EQ(last.LastNonNilAddress, &b);
    EXPECT_EQ(cr::RaiseAddressOf(&a), &b);
}

TEST(ReporterState, ExcludedThreadsAreKeptWithoutAllocatingAndAThreadBeyondThemStaysIncluded)
{
    cr::ClearExcludedThreads();
    for (DWORD id = 1; id <= cr::kMaxExcludedThreads; ++id) cr::ExcludeThread(id);
    cr::ExcludeThread(1); // twice is once
    cr::ExcludeThread(100000);
    EXPECT_FALSE(cr::IsThreadIncluded(1));
    EXPECT_FALSE(cr::IsThreadIncluded(cr::kMaxExcludedThreads));
    EXPECT_TRUE(cr::IsThreadIncluded(100000));
    cr::IncludeThread(1);
    EXPECT_TRUE(cr::IsThreadIncluded(1));
    cr::ExcludeThread(100000);
    EXPECT_FALSE(cr::IsThreadIncluded(100000));
    cr::ClearExcludedThreads();
    EXPECT_TRUE(cr::IsThreadIncluded(2));
}

TEST(ReporterState, TheSavedStackIsOfTheLastRaiseAndReadOnlyForIt)
{
    cr::AllocateSavedStack();
    int marker = 0x5A5A5A5A;
    const void* address = &marker;
    cr::SaveStackCopy(reinterpret_cast<std::uint32_t>(&marker), address);
    const cr::SavedStackInfo saved = cr::SavedStackSnapshot();
    EXPECT_EQ(saved.ThreadId, ::GetCurrentThreadId());
    EXPECT_EQ(saved.Start, reinterpret_cast<std::uint32_t>(&marker));
    EXPECT_GT(saved.Length, 0u);
    int first = 0;
    EXPECT_EQ(cr::ReadSavedStackOf(::GetCurrentThreadId(), address, &first, sizeof first), sizeof first);
    EXPECT_EQ(first, 0x5A5A5A5A);
    EXPECT_EQ(cr::ReadSavedStackOf(::GetCurrentThreadId() + 1, address, &first, sizeof first), 0u);
    cr::FreeSavedStack();
    EXPECT_EQ(cr::ReadSavedStack(&first, sizeof first), 0u);
}

// The reporter's own failure keeps its place and a copy of the failing
// thread's stack from the given stack pointer; a pointer outside the
// thread's stack keeps the place and copies nothing.
TEST(ReporterState, AnOwnFailureKeepsItsPlaceAndACopyOfTheStackFromItsPointer)
{
    volatile int marker = 0x0BADF00D;
    const void* place = reinterpret_cast<const void*>(0x401234);
    cr::RecordOwnFailure(place, true, reinterpret_cast<std::uint32_t>(&marker));
    const cr::OwnFailureInfo failure = cr::LastOwnFailure();
    EXPECT_EQ(failure.ThreadId, ::GetCurrentThreadId());
    EXPECT_EQ(failure.Address, place);
    EXPECT_TRUE(failure.IsNative);
    ASSERT_GT(failure.StackLength, 0u);
    EXPECT_LE(failure.StackLength, cr::kOwnFailureStackSize);
    int first = 0;
    EXPECT_EQ(cr::ReadOwnFailureStack(&first, sizeof first), sizeof first);
    EXPECT_EQ(first, 0x0BADF00D);

    int outside = 0;
    static int notOnTheStack = 0;
    cr::RecordOwnFailure(place, false, reinterpret_cast<std::uint32_t>(&notOnTheStack));
    EXPECT_FALSE(cr::LastOwnFailure().IsNative);
    EXPECT_EQ(cr::LastOwnFailure().StackLength, 0u);
    EXPECT_EQ(cr::ReadOwnFailureStack(&outside, sizeof outside), 0u);
}

} // namespace
