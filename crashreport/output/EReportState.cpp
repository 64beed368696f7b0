#include "crashreport/output/EReportState.h"

#include "platform/Immortal.h"

namespace kv::crashreport {

TReportState& CurrentReport() noexcept
{
    // Never destroyed: the leak report runs after every other static destructor.
    static Immortal<TReportState> state;
    return *state;
}

} // namespace kv::crashreport
