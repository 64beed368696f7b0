#include "crashreport/output/EReportStacks.h"

#include <winternl.h>

#include <algorithm>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/EThreadsList.h"
#include "crashreport/core/capture/EThreadHooks.h"

namespace kv::crashreport {
namespace {

constexpr DWORD kContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER; // 0x10003
constexpr std::size_t kPage = 4096;
// Where the stack base stands in a thread information block.
constexpr std::size_t kStackBaseOffset = offsetof(NT_TIB, StackBase);

bool ReadOwnMemory(std::uint32_t address, std::uint8_t* buffer, std::size_t size, std::size_t& read) noexcept
{
    SIZE_T done = 0;
    const bool ok = ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(address), buffer, size,
                                        &done) != FALSE;
    read = ok ? done : 0;
    return ok;
}

// From Esp towards the stack base: in one read, or page by page up to the
// first page that cannot be read. Takes no lock and allocates nothing.
std::size_t CopyStack(std::uint32_t esp, std::uint32_t top, std::uint8_t* buffer, std::size_t capacity) noexcept
{
    if (esp == 0 || top <= esp) return 0;
    const std::size_t wanted = std::min<std::size_t>(top - esp, capacity);
    std::size_t read = 0;
    if (ReadOwnMemory(esp, buffer, wanted, read)) return read;
    std::size_t copied = 0;
    while (copied < wanted) {
        const std::uint32_t at = esp + static_cast<std::uint32_t>(copied);
        const std::size_t toPageEnd = kPage - (at % kPage);
        if (!ReadOwnMemory(at, buffer + copied, std::min(toPageEnd, wanted - copied), read) || read == 0) break;
        copied += read;
    }
    return copied;
}

std::uint32_t StackTopOf(const TOspreyThreadInfo& record)
{
    return record.TopOfStack ? record.TopOfStack : ThreadStackBase(record.Handle);
}

} // namespace

bool TSuspendedThreads::Suspend(HANDLE thread, const TOspreyThreadsList* liveList) noexcept
{
    // The slot first: nothing may be allocated while the thread is suspended.
    try {
        threads_.push_back(thread);
    } catch (...) {
        return false;
    }
    if (liveList) liveList->BeginWrite();
    const DWORD previous = ::SuspendThread(thread);
    if (liveList) liveList->EndWrite();
    if (previous == static_cast<DWORD>(-1)) {
        threads_.pop_back();
        return false;
    }
    return true;
}

void TSuspendedThreads::Resume(HANDLE thread) noexcept
{
    const auto found = std::find(threads_.begin(), threads_.end(), thread);
    if (found == threads_.end()) return;
    ::ResumeThread(thread);
    threads_.erase(found);
}

void TSuspendedThreads::ResumeAll() noexcept
{
    for (HANDLE thread : threads_) ::ResumeThread(thread);
    threads_.clear();
}

std::uint32_t ThreadStackBase(HANDLE thread)
{
    struct BasicInformation {
        NTSTATUS ExitStatus;
        void* TebBaseAddress;
        CLIENT_ID ClientId;
        ULONG_PTR AffinityMask;
        LONG Priority;
        LONG BasePriority;
    };
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFn>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread"));
    BasicInformation information{};
    if (!query || query(thread, 0, &information, sizeof information, nullptr) != 0 || !information.TebBaseAddress)
        return 0;
    std::uint32_t base = 0;
    std::size_t read = 0;
    const auto field = reinterpret_cast<std::uint32_t>(information.TebBaseAddress) + kStackBaseOffset;
    if (!ReadOwnMemory(field, reinterpret_cast<std::uint8_t*>(&base), sizeof base, read) || read != sizeof base)
        return 0;
    return base;
}

std::vector<TThreadStackCopy> CopyOtherThreadStacks(const TOspreyThreadsList& snapshot, DWORD faultingThread,
                                                   const TOspreyModuleOptions& options)
{
    const DWORD self = ::GetCurrentThreadId();
    std::vector<TThreadStackCopy> copies;
    std::vector<std::uint32_t> tops;
    for (int i = 0; i < snapshot.Count(); ++i) {
        const TOspreyThreadInfo* record = snapshot.Items(i);
        if (record->ID == faultingThread || record->ID == self || !record->Handle) continue;
        if (!ShowThreadCallStack(*record, options)) continue;
        TThreadStackCopy& copy = copies.emplace_back();
        copy.Record = record;
        copy.Stack.resize(MaxScannedStackBytes);
        // Read before anything is suspended: it asks the system about the thread.
        tops.push_back(StackTopOf(*record));
    }
    TSuspendedThreads suspended;
    suspended.Reserve(copies.size());
    const TOspreyThreadsList* live = LiveThreadsList();
    for (std::size_t i = 0; i < copies.size(); ++i) {
        TThreadStackCopy& copy = copies[i];
        const HANDLE thread = copy.Record->Handle;
        if (!suspended.Suspend(thread, live)) continue;
        copy.Context.ContextFlags = kContextFlags;
        copy.ContextRead = ::GetThreadContext(thread, &copy.Context) != FALSE;
        if (copy.ContextRead)
            copy.StackSize = CopyStack(copy.Context.Esp, tops[i], copy.Stack.data(), copy.Stack.size());
        suspended.Resume(thread);
    }
    return copies;
}

void AddOtherThreadStacks(TOspreyStackList& stack, const std::vector<TThreadStackCopy>& copies)
{
    for (const TThreadStackCopy& copy : copies) {
        if (!copy.ContextRead || copy.Context.Eip == 0 || copy.Context.Esp == 0) continue;
        TOspreyScanSettings settings;
        settings.FollowCallTargets = true;
        settings.GetDebugInfo = true;
        settings.RunningThread = true;
        settings.ThreadID = copy.Record->ID;
        ScanStackCopyForCalls(stack, nullptr, copy.Stack.data(), copy.StackSize, settings);
        AddCreatorStack(stack, *copy.Record);
    }
}

} // namespace kv::crashreport
