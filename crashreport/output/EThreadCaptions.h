#pragma once
// What a thread's caption in a report or a crash dialog tells of a live
// thread: its priority, its worker class and whether it is the main thread.
#include <cstdint>

#include "crashreport/core/EReporterServices.h"

namespace kv::crashreport {

// From the live threads list: a thread not in it has priority "??" and no
// class. A priority not yet known is read from the thread now and kept.
TThreadCaptionFacts LiveThreadCaptionFacts(std::uint32_t threadId);

} // namespace kv::crashreport
