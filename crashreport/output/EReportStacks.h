#pragma once
// The call stacks of a report besides the faulting thread's own: the stacks
// of the program's other threads and of the threads that started them.
//
// A suspended thread may hold the heap's lock, the loader's or the graphics
// system's, and a report that allocates, loads or draws while it is
// suspended would wait for it forever. So another thread is suspended only
// while its registers and at most MaxScannedStackBytes of its stack are
// copied into buffers set aside beforehand, and is resumed before anything
// else happens; its call stack is then read from the copies.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "crashreport/core/debuginfo/EDebugTypes.h"

namespace kv::crashreport {

class TOspreyModuleOptions;
class TOspreyThreadsList;
struct TOspreyThreadInfo;

// Threads suspended by a report; each is resumed when the object goes, on
// every way out, unless it was resumed before.
class TSuspendedThreads {
public:
    TSuspendedThreads() = default;
    ~TSuspendedThreads() { ResumeAll(); }
    TSuspendedThreads(const TSuspendedThreads&) = delete;
    TSuspendedThreads& operator=(const TSuspendedThreads&) = delete;

    // Reserves room for `count` threads: Suspend then takes none.
    void Reserve(std::size_t count) { threads_.reserve(count); }
    // Under the live list's write lock, so that the thread holds neither it
    // nor any lock that is taken inside it. False when the thread could not
    // be suspended.
    bool Suspend(HANDLE thread, const TOspreyThreadsList* liveList) noexcept;
    void Resume(HANDLE thread) noexcept;
    void ResumeAll() noexcept;
    std::size_t Count() const noexcept { return threads_.size(); }

private:
    std::vector<HANDLE> threads_;
};

// What a report keeps of one other thread: its registers and a copy of its
// stack from Esp upwards.
struct TThreadStackCopy {
    const TOspreyThreadInfo* Record = nullptr;
    CONTEXT Context{};
    bool ContextRead = false;
    std::vector<std::uint8_t> Stack; // MaxScannedStackBytes set aside
    std::size_t StackSize = 0;       // bytes copied
};

// Copies the registers and stack of every thread of `snapshot` whose call
// stack the options show, other than `faultingThread` and the calling
// thread: each is suspended, copied and resumed at once.
std::vector<TThreadStackCopy> CopyOtherThreadStacks(const TOspreyThreadsList& snapshot, DWORD faultingThread,
                                                   const TOspreyModuleOptions& options);
// The call stack of each copied thread (where Eip and Esp were read), each
// followed by the stack of the thread that started it.
void AddOtherThreadStacks(TOspreyStackList& stack, const std::vector<TThreadStackCopy>& copies);

// The stack base of a thread, from its thread information block; 0 when it
// cannot be read.
std::uint32_t ThreadStackBase(HANDLE thread);

} // namespace kv::crashreport
