// The reporter's process-wide state in this process (its reporter is off:
// the state works all the same).
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <thread>
#include <vector>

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

// A copy of the calling thread's stack from a marker of its own, kept for
// the raise at `address`; the thread's id.
DWORD SaveMarkedCopy(int marker, const void* address)
{
    volatile int onStack = marker;
    cr::SaveStackCopy(reinterpret_cast<std::uint32_t>(&onStack), address);
    return ::GetCurrentThreadId();
}

// A thread that keeps a copy and lives on until the test's end: a thread
// that ended could give its id to the next one.
class CopyingThread {
public:
    CopyingThread(int marker, const void* address)
        : thread_([this, marker, address] {
              id_ = SaveMarkedCopy(marker, address);
              ::SetEvent(saved_);
              ::WaitForSingleObject(end_, 60000);
          })
    {
        ::WaitForSingleObject(saved_, 60000);
    }
    ~CopyingThread()
    {
        ::SetEvent(end_);
        thread_.join();
        ::CloseHandle(saved_);
        ::CloseHandle(end_);
    }
    CopyingThread(const CopyingThread&) = delete;
    CopyingThread& operator=(const CopyingThread&) = delete;
    DWORD Id() const { return id_; }

private:
    HANDLE saved_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE end_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile DWORD id_ = 0;
    std::thread thread_;
};

int FirstWordOf(DWORD threadId, const void* address)
{
    int first = 0;
    return cr::ReadSavedStackOf(threadId, address, &first, sizeof first) == sizeof first ? first : 0;
}

// Two threads that raise one after the other each find their own copy, not
// the one taken last; a copy goes when its thread's report is over, and
// only then, unless more threads than there are slots keep one: the
// oldest copy gives way.
TEST(ReporterState, EachThreadKeepsItsOwnSavedStackUntilItsReportIsOver)
{
    cr::AllocateSavedStack();
    static const int places[cr::kSavedStackSlots + 2] = {};
    const DWORD main = SaveMarkedCopy(0x1111, &places[0]);
    const CopyingThread otherThread(0x2222, &places[1]);
    const DWORD other = otherThread.Id();
    EXPECT_EQ(cr::SavedStackSnapshot().ThreadId, other);
    EXPECT_EQ(FirstWordOf(main, &places[0]), 0x1111);
    EXPECT_EQ(FirstWordOf(other, &places[1]), 0x2222);
    EXPECT_EQ(FirstWordOf(main, &places[1]), 0) << "another raise of the same thread";
    EXPECT_EQ(cr::SavedStackOf(main).Address, &places[0]);

    // The main thread raises again: its new copy replaces its own old one only.
    SaveMarkedCopy(0x3333, &places[2]);
    EXPECT_EQ(FirstWordOf(main, &places[0]), 0);
    EXPECT_EQ(FirstWordOf(main, &places[2]), 0x3333);
    EXPECT_EQ(FirstWordOf(other, &places[1]), 0x2222);

    cr::ReleaseSavedStackOf(main);
    EXPECT_EQ(FirstWordOf(main, &places[2]), 0);
    EXPECT_EQ(cr::SavedStackOf(main).Length, 0u);
    EXPECT_EQ(FirstWordOf(other, &places[1]), 0x2222);

    // `other` and kSavedStackSlots - 1 threads more fill the slots; one
    // more takes the place of the oldest, `other`'s.
    std::vector<std::unique_ptr<CopyingThread>> threads;
    for (std::size_t i = 1; i < cr::kSavedStackSlots; ++i)
        threads.push_back(std::make_unique<CopyingThread>(0x4000 + static_cast<int>(i), &places[i + 1]));
    EXPECT_EQ(FirstWordOf(other, &places[1]), 0x2222);
    const CopyingThread last(0x5555, &places[cr::kSavedStackSlots + 1]);
    EXPECT_EQ(FirstWordOf(other, &places[1]), 0);
    EXPECT_EQ(FirstWordOf(last.Id(), &places[cr::kSavedStackSlots + 1]), 0x5555);
    for (std::size_t i = 1; i < cr::kSavedStackSlots; ++i)
        EXPECT_EQ(FirstWordOf(threads[i - 1]->Id(), &places[i + 1]), 0x4000 + static_cast<int>(i));
    cr::FreeSavedStack();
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
