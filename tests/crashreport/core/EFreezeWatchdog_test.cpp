// The freeze watchdog seen from a child process (kv_freeze_probe): its
// reporter runs with a freeze time-out of one second, headless (Wine's null
// driver still answers window messages), and a recording report procedure
// writes one line per report. A case that hangs is ended by the time bound.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>

#include "common/TestSupport.h"

namespace {

struct FreezeCase {
    const char* name;
    const wchar_t* argument;
    const char* log;
};

const FreezeCase kCases[] = {
    // While the window answers nothing is reported; a main thread that stops
    // answering gives one report about the main thread, made from its
    // registers and a copy of its stack, and then runs on. Blocked again at
    // once, it is reported again only after a full time-out: the count
    // starts from zero after each report. The watchdog is never listed among
    // the program's threads, nor recorded as the main thread's resumer.
    {"FrozenMainThreadIsReportedAndRunsOn", L"freeze",
     "answered reports=0\n"
     "report class=kv::crashreport::EFrozenApplication thread=main message=The application seems to be frozen. "
     "context=1 blocking=named\n"
     "main ran on\n"
     "report class=kv::crashreport::EFrozenApplication thread=main message=The application seems to be frozen. "
     "context=1 blocking=named\n"
     "gap=counted-again\nanswered reports=2\nwatchdog-listed=0 main-resumer=none\ndone\n"},
    // A main thread stopped inside the heap's lock: the report allocates only
    // after the main thread has gone on.
    {"MainThreadStoppedWhileAllocatingIsReported", L"allocating",
     "report class=kv::crashreport::EFrozenApplication thread=main message=The application seems to be frozen. "
     "context=1 blocking=named\nmain ran on\ndone\n"},
    // The focused control of the frozen thread is read without a message to it.
    {"FocusedControlReadWithoutAskingTheFrozenThread", L"focused-control",
     "report class=kv::crashreport::EFrozenApplication thread=main message=The application seems to be frozen. "
     "context=1 blocking=named\nfocused=KvFreezeControl text=Frozen text\ntexts-asked=0\ndone\n"},
    // Without a main window there is nothing to watch.
    {"NoMainWindowNoReport", L"no-window", "running=1\nreports=0\ndone\n"},
    // Turning the watchdog off from the report's events (they run on the
    // watchdog's own thread) or from the report's thread (the watchdog waits
    // for it) only asks it to end; it ends after its report and reports no
    // more, and the program's end waits for it.
    {"OffFromTheWatchdogsOwnEvent", L"off-from-event",
     "report class=kv::crashreport::EFrozenApplication thread=main message=The application seems to be frozen. "
     "context=1 blocking=named\nrunning=0 ended=1\nreports=1\ndone\n"},
    {"OffFromTheReportThread", L"off-from-report",
     "report class=kv::crashreport::EFrozenApplication thread=main message=The application seems to be frozen. "
     "context=1 blocking=named\nrunning=0 ended=1\nreports=1\ndone\n"},
    // From the main thread the watchdog is stopped and waited for; another
    // module's options object switches nothing.
    {"OffFromTheMainThread", L"off-from-main", "other-options running=1\nrunning=0 ended=1\nagain running=1\ndone\n"},
    // A library's watchdog does not hold up the library's unloading.
    {"LibraryUnloadDoesNotWaitForItsWatchdog", L"library-unload", "library-watchdog=1\nunloaded\ndone\n"},
};

void PrintTo(const FreezeCase& c, std::ostream* out) { *out << c.name; }

class FreezeProbeTest : public testing::TestWithParam<FreezeCase> {};

TEST_P(FreezeProbeTest, ReportsAndEnds)
{
    const FreezeCase& c = GetParam();
    const std::wstring log = kvtest::ScratchFolder(L"freeze") + L"events.log";
    const int code = kvtest::RunProbe(L"kv_freeze_probe.exe", c.argument, log, 60000);
    const std::string events = kvtest::PathExists(log) ? kvtest::ReadBytes(log) : std::string();
    EXPECT_EQ(code, 0) << events;
    EXPECT_EQ(events, c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreezeProbeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FreezeCase>& info) { return std::string(info.param.name); });

} // namespace
