// The blocks of the reporter's per-thread data: set aside when a thread is
// registered (the CreateThread hook, for the new thread before it runs) or
// when the reporter starts and reports, never on the capture path.
#include <new>

#include "crashreport/core/capture/EThreadState.h"

namespace kv::crashreport {

ThreadExceptionState* NewThreadState() noexcept
{
    const DWORD lastError = ::GetLastError();
    void* block = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadExceptionState));
    ::SetLastError(lastError);
    return block ? new (block) ThreadExceptionState() : nullptr;
}

void FreeThreadState(ThreadExceptionState* state) noexcept
{
    if (!state) return;
    if (state->ReportStack) ::VirtualFree(state->ReportStack, 0, MEM_RELEASE);
    if (state->CarriedStack) ::VirtualFree(state->CarriedStack, 0, MEM_RELEASE);
    ::HeapFree(::GetProcessHeap(), 0, state);
}

ThreadExceptionState* CurrentThreadState() noexcept
{
    if (ThreadExceptionState* state = ExistingThreadState()) return state;
    ThreadExceptionState* state = NewThreadState();
    if (state) {
        AdoptThreadState(state);
        if (ExistingThreadState() != state) {
            FreeThreadState(state);
            state = nullptr;
        }
    }
    return state;
}

void ReleaseThreadState() noexcept
{
    ThreadExceptionState* state = ExistingThreadState();
    if (!state) return;
    AdoptThreadState(nullptr);
    FreeThreadState(state);
}

} // namespace kv::crashreport
