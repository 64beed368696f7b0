#include "crashreport/output/EDialogState.h"

namespace kv::crashreport {

TDialogState& DialogState() noexcept
{
    static TDialogState state;
    return state;
}

TSendProgress& SendProgress() noexcept
{
    static TSendProgress progress;
    return progress;
}

} // namespace kv::crashreport
