/*
 * Tests how the stacks of threads other than the faulting one are copied. The fixture starts a
 * worker thread that keeps a marker on its own stack and publishes the marker's address, then puts
 * that thread, by ID and handle, into a one-entry thread snapshot. CopyOtherThreadStacks is
 * checked on that snapshot for register context, stack bytes and leaving the thread running. It is
 * also checked for skipping the faulting thread and for doing nothing when no call stacks are
 * wanted. Other tests check that TSuspendedThreads resumes on unwinding and that ThreadStackBase
 * finds a base above the marker.
 */
#include "crashreport/output/EReportStacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EThreadsList.h"
#include "platform/Handles.h"

using namespace kv::crashreport;

namespace {

constexpr std::uint32_t kMarker = 0x5A17C0DE;

// A thread that keeps a marker on its stack and runs until told to stop.
struct Runner {
    std::atomic<long> turns{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> markerAt{0};
};

DWORD WINAPI RunUntilStopped(void* parameter)
{
    auto* runner = static_cast<Runner*>(parameter);
    volatile std::uint32_t marker = kMarker;
    // The marker's address is kept as a 32-bit value so it can be compared directly with the
    // copied context's Esp.
    runner->markerAt = reinterpret_cast<std::uint32_t>(&marker);
    while (!runner->stop) {
        ++runner->turns;
        ::Sleep(1);
    }
    // A nonzero exit code would mean the marker's bytes changed while the stack was being copied.
    return marker == kMarker ? 0 : 1;
}

class OtherThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_.Reset(::CreateThread(nullptr, 0, RunUntilStopped, &runner_, 0, &threadId_));
        // SetUp then waits for three turns, so markerAt has been stored before any test reads it.
        ASSERT_TRUE(thread_.IsValid());
        while (runner_.turns < 3) ::Sleep(1);
        options_.SetCallStackOptions(TCallStackOptions::All());
        auto record = TOspreyThreadsList::NewItem();
        record->ID = threadId_;
        record->Handle = thread_.Get();
        snapshot_.Add(std::move(record));
    }
    void TearDown() override
    {
        runner_.stop = true;
        ::WaitForSingleObject(thread_.Get(), 10000);
    }
    // SuspendThread returns the count from before its own call, and the resume undoes it. The
    // result is 0 for a running thread.
    DWORD SuspendCount() const
    {
        const DWORD count = ::SuspendThread(thread_.Get());
        ::ResumeThread(thread_.Get());
        return count;
    }

    Runner runner_;
    kv::KernelHandle thread_;
    DWORD threadId_ = 0;
    TOspreyModuleOptions options_{""};
    TOspreyThreadsList snapshot_;
};

TEST_F(OtherThreads, AreCopiedAndRunOnAtOnce)
{
    const std::vector<TThreadStackCopy> copies = CopyOtherThreadStacks(snapshot_, 0, options_);
    ASSERT_EQ(copies.size(), 1u);
    const TThreadStackCopy& copy = copies[0];
    ASSERT_TRUE(copy.ContextRead);
    EXPECT_NE(copy.Context.Esp, 0u);
    ASSERT_GT(copy.StackSize, 0u);
    // The copy runs from Esp up to the stack's base, and holds what the thread keeps there.
    const std::uint32_t at = runner_.markerAt;
    ASSERT_GE(at, copy.Context.Esp);
    // The four marker bytes must lie inside the copy. For example, Esp 0x1000 and marker 0x1010
    // give offset 16, so StackSize must exceed 20.
    ASSERT_LT(at - copy.Context.Esp + 4, copy.StackSize);
    std::uint32_t value = 0;
    std::memcpy(&value, copy.Stack.data() + (at - copy.Context.Esp), 4);
    EXPECT_EQ(value, kMarker);
    EXPECT_EQ(SuspendCount(), 0u) << "the thread was left suspended";
    // The turns keep rising after the copy, so the thread was resumed and still runs.
    const long turns = runner_.turns;
    ::Sleep(50);
    EXPECT_GT(runner_.turns, turns);
}

TEST_F(OtherThreads, TheFaultingThreadAndThreadsNotShownAreLeftAlone)
{
    // The only listed thread is the faulting one, so nothing is copied.
    EXPECT_TRUE(CopyOtherThreadStacks(snapshot_, threadId_, options_).empty());
    // With empty call-stack options no thread is copied, even with no faulting thread given.
    options_.SetCallStackOptions(TCallStackOptions{});
    EXPECT_TRUE(CopyOtherThreadStacks(snapshot_, 0, options_).empty());
}

TEST_F(OtherThreads, ASuspendedThreadIsResumedOnEveryWayOut)
{
    try {
        TSuspendedThreads suspended;
        // The suspension lasts until `suspended` is destroyed. The throw below leaves the scope
        // that way, and the count read afterwards must be back to 0.
        ASSERT_TRUE(suspended.Suspend(thread_.Get(), nullptr));
        EXPECT_EQ(SuspendCount(), 1u);
        throw std::runtime_error("a failing step");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(SuspendCount(), 0u);
}

TEST_F(OtherThreads, TheStackBaseComesFromTheThreadInformationBlock)
{
    const std::uint32_t base = ThreadStackBase(thread_.Get());
    EXPECT_GT(base, runner_.markerAt.load());
    // The base must lie above the marker and less than 1 MiB beyond it.
    EXPECT_LT(base - runner_.markerAt, 1u << 20);
}

} // namespace
