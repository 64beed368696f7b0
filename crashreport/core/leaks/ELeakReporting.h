#pragma once
// The reporter's side of the leak catcher: the leaks of the module's end go
// into one report of their own, an EMemoryLeak whose call stack lists every
// leak, and an overrun or a second release is reported where the block is
// released. All of them enter the report through ProcessCaughtException.
//
// The leak report runs after the reporter's shut-down (the catcher stops
// last): its first leak makes again what a report needs (the active flag, the
// options in force, the modules and threads lists, the saved stack), and the
// report's end lets go of it again.
#include <string>
#include <string_view>

#include "crashreport/core/leaks/ELeaks.h"
#include "platform/Exceptions.h"

namespace kv::crashreport {

class TOspreyModuleOptions;

class EMemoryLeak : public kv::Exception {
public:
    using kv::Exception::Exception;
};
class EMemoryOverrun : public kv::Exception {
public:
    using kv::Exception::Exception;
};
class EMultiFree : public kv::Exception {
public:
    using kv::Exception::Exception;
};

// The callbacks the start-up registers with the catcher when it is on.
TLeakCallbacks ReporterLeakCallbacks() noexcept;

// The messages of the overrun and multiple-free reports: the start-up sets
// those of the options in force, and each report those of its options. Before
// the start-up they are "Memory Overrun leak" and "Multi Free memory leak";
// the leak report's end clears them.
void SetLeakReleaseTexts(std::string_view overrun, std::string_view multiFree) noexcept;

// The shut-down keeps the options in force in the process data file, for the
// leak report that runs after it.
void SaveOptionsForLeakReport(const TOspreyModuleOptions& options) noexcept;

// Between the leak report's first leak and its end.
bool LeakReportRunning() noexcept;

} // namespace kv::crashreport
