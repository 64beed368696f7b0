#pragma once
// The crash reporter's start and end, and the process's last-chance filter.
// The state they set up lives in EReporterState.h; the services the report
// calls above core are in EReporterServices.h, filled before the start.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace kv::crashreport {

// The unit start of the reporter's main unit: StartCrashReporter under
// GuardedCall "ExceptionLog.Init", the 5 MB out-of-memory reserve, the
// last-chance filter (installed even when the reporter stays off). Counted:
// only the first call acts, only the last FinalizeExceptionLog does, which
// also puts back the filter the start replaced.
void InitializeExceptionLog();
void FinalizeExceptionLog();

void StartCrashReporter();
void StopCrashReporter();

LONG WINAPI ReporterUnhandledFilter(EXCEPTION_POINTERS* pointers);

// The message of the last report made (control characters as blanks): the
// last-chance filter does not report the same message twice in a row. No
// report made yet: the filter reports whatever comes, an empty message too.
// A report keeps its message through MessageWithoutControls.
std::string MessageWithoutControls(std::string message);
void SetLastReportedMessage(std::string_view message);
bool IsLastReportedMessage(std::string_view message);
// Empty until a report was made.
std::string LastReportedMessage();

// When the reporter started (its reports give the program's up time).
TDateTime ReporterStartTime() noexcept;

} // namespace kv::crashreport
