// Read and written on the capture path: nothing here allocates (the blocks
// are set aside in EThreadStateBlocks.cpp).
#include "crashreport/core/capture/EThreadState.h"

#include <cstring>

#include "platform/Immortal.h"
#include "platform/runtime/TlsSlot.h"

namespace kv::crashreport {
namespace {

// Function-local: the slot exists from the reporter's first use on, whatever
// the order of the units' static initialisers; never freed: the leak report
// runs after every other static destructor.
TlsSlot& StateSlot() noexcept
{
    static Immortal<TlsSlot> slot;
    return *slot;
}

} // namespace

ThreadExceptionState* ExistingThreadState() noexcept
{
    return static_cast<ThreadExceptionState*>(StateSlot().Get());
}


void AdoptThreadState(ThreadExceptionState* state) noexcept { StateSlot().Set(state); }

void ReleaseThreadStateSlot() noexcept
{
    ReleaseThreadState();
    StateSlot().Free();
}

bool ReportRunsOnThisThread() noexcept
{
    const ThreadExceptionState* state = ExistingThreadState();
    return state && state->HandlingInProgress;
}

void ClearSyntheticRaise(ThreadExceptionState& state) noexcept
{
    state.StackPoint = 0;
    std::memset(&state.Context, 0, kContextCopySize);
    std::memset(&state.ExceptionRecord, 0, kRecordCopySize);
}

ProbingScope::ProbingScope() noexcept : state_(ExistingThreadState()), previous_(state_ ? state_->Probing : 0)
{
    if (state_) state_->Probing = 1;
}

ProbingScope::~ProbingScope()
{
    if (state_) state_->Probing = previous_;
}

} // namespace kv::crashreport
