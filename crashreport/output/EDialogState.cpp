#include "crashreport/output/EDialogState.h"

#include "platform/Immortal.h"

namespace kv::crashreport {

TDialogState& DialogState() noexcept
{
    // Never destroyed: the leak report runs after every other static destructor.
    static Immortal<TDialogState> state;
    return *state;
}

TSendProgress& SendProgress() noexcept
{
    static Immortal<TSendProgress> progress;
    return *progress;
}

} // namespace kv::crashreport
