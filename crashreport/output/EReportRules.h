#pragma once
// The decisions a report takes from its options and its history: which
// exception filter applies, whether the report is to be sent, the error
// identifier that finds the same failure again, the message shown for the
// exception, and the rule that ends (or restarts) a program that keeps
// failing.
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/core/debuginfo/EDebugTypes.h"
#include "platform/DateTime.h"

namespace kv::crashreport {

class TOspreyModuleOptions;

// The index of the first active filter of the options in force that takes
// `object`, or -1. `handled`: a handler of the program catches the exception
// (as this report found). An object known only by its class names (an
// exception from another component) matches a filter that names one of them.
int FindExceptionFilter(const void* object, bool handled);

// A send mode is set, the user did not decline, and sending was confirmed or
// no dialog asks.
bool MustSendMessage();

// The four upper-case hexadecimal digits of the CRC-16 of `key` followed by
// the unit, class, procedure and line offset of every source line of the
// first thread in `stack`: a line added above the failing routine leaves it
// as it was, one added inside it before the failure changes it.
std::string ErrorIdentifier(std::string key, const TOspreyStackList& stack);

// The message a filter sets in place of the exception's (empty: none), and
// the one the dialogs and the web page show.
void SetCustomExceptionMessage(std::string text);
std::string GetCustomOrLastExceptionMessage();

// ---- Too many reports too fast: the options' automatic end or restart.
// Notes this report's time; the list keeps the AutoCrashNumber last ones.
// An AutoCrashNumber below 1 turns the rule off.
void NoteReportForAutoCrash(TDateTime now);
const std::vector<TDateTime>& RecentReportTimes() noexcept;
void ClearRecentReportTimes() noexcept;
// Whether the last AutoCrashNumber reports came within AutoCrashMinutes.
bool AutoCrashRuleMet(const TOspreyModuleOptions& options);

} // namespace kv::crashreport
