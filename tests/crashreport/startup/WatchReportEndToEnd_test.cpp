// The freeze watchdog and the leak catcher end to end, in kv_watch_report_probe:
// a GUI program with the program's composition root whose reporter data turns
// both on. Each case runs a copy of the probe in a scratch folder, where its
// report log (kv_watch_report_probe.elf) is written beside it, and reads that
// log as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"

namespace {

constexpr wchar_t kProbe[] = L"kv_watch_report_probe.exe";
constexpr char kUnit[] = "WatchReportProbe.cpp";

struct ProbeRun {
    int ExitCode = -1;
    std::string Events;
    std::vector<std::string> Reports;
};

ProbeRun RunCase(const wchar_t* name)
{
    const std::wstring folder = kvtest::ScratchFolder(std::wstring(L"watch-") + name);
    const std::wstring program = kvtest::CopyProgramTo(kProbe, folder);
    ProbeRun run;
    run.ExitCode = kvtest::RunProcess(L"\"" + program + L"\" " + name + L" \"" + folder + L"events.log\"", 180000);
    run.Events = kvtest::ReadBytes(folder + L"events.log");
    const std::wstring log = folder + L"kv_watch_report_probe.elf";
    if (kvtest::PathExists(log)) run.Reports = kvtest::SplitCrashReports(kvtest::ReadBytes(log));
    return run;
}

bool NamesInUnit(const std::string& report, const std::string& procedure)
{
    for (const kvtest::CallStackRow& row : kvtest::ExceptionThreadRows(report))
        if (row.Procedure == procedure && row.Unit == kUnit && row.Line > 0) return true;
    return false;
}

// The main thread stops answering its window for longer than the freeze
// time-out: the log holds a report of the frozen application whose main
// thread stack names the procedure it was stuck in, and the program goes on.
TEST(WatchReportEndToEnd, AFrozenMainThreadBecomesAReportInTheLog)
{
    const ProbeRun run = RunCase(L"freeze");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_EQ(run.Events, "watchdog=1\nmain ran on\ndone\n");
    // Every report is of the freeze: what the reports made is the
    // reporter's, and the leak catcher at the end finds no leak in it.
    ASSERT_FALSE(run.Reports.empty()) << run.Events;
    for (const std::string& report : run.Reports) {
        EXPECT_EQ(kvtest::CrashReportItem(report, "2.5"), "kv::crashreport::EFrozenApplication") << report;
        EXPECT_EQ(kvtest::CrashReportItem(report, "2.6"), "The application seems to be frozen.") << report;
        EXPECT_TRUE(NamesInUnit(report, "FrozenProcedure")) << report;
    }
}

// The same with the main window minimized and a report that shows a dialog:
// the report brings the window back without waiting for the frozen thread,
// so the report is in the log while the main thread is still stopped, and
// the window is back once that thread answers again.
TEST(WatchReportEndToEnd, AFrozenMinimizedMainWindowIsReportedWhileTheThreadStaysFrozen)
{
    const ProbeRun run = RunCase(L"freeze-minimized");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_EQ(run.Events, "watchdog=1\nminimized=1\nreported while frozen=1\nmain ran on\nrestored=1\ndone\n");
    ASSERT_FALSE(run.Reports.empty()) << run.Events;
    for (const std::string& report : run.Reports) {
        EXPECT_EQ(kvtest::CrashReportItem(report, "2.5"), "kv::crashreport::EFrozenApplication") << report;
        EXPECT_TRUE(NamesInUnit(report, "FrozenUntilReported")) << report;
    }
}

// The CPU section of a freeze report shows the frozen thread's stack from
// its ESP, with the thread's own addresses, although the report reads it
// from the copy the watchdog took: the main thread froze with a marker as
// the last value pushed, so the first stack line is ESP and the marker.
TEST(WatchReportEndToEnd, AFreezeReportsStackLinesStartAtTheFrozenThreadsESP)
{
    const ProbeRun run = RunCase(L"freeze-marker");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_EQ(run.Events, "watchdog=1\nreported while frozen=1\nmain ran on\ndone\n");
    ASSERT_FALSE(run.Reports.empty()) << run.Events;
    const std::string& report = run.Reports[0];
    EXPECT_EQ(kvtest::CrashReportItem(report, "2.5"), "kv::crashreport::EFrozenApplication") << report;
    const kvtest::CPUStackTop top = kvtest::CPUSectionStackTop(report);
    ASSERT_EQ(top.ESP.size(), 8u) << report;
    EXPECT_EQ(top.FirstLine.substr(0, 18), top.ESP + ": 4B56E55A") << report;
}

// A block nobody gives back, in a program whose data asks for leak checks:
// at the program's end the log holds one leak report naming the procedure
// that made it.
TEST(WatchReportEndToEnd, ALeakBecomesAReportInTheLogAtTheProgramsEnd)
{
    const ProbeRun run = RunCase(L"leak");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_EQ(run.Events, "done\n");
    ASSERT_EQ(run.Reports.size(), 1u);
    const std::string& report = run.Reports[0];
    EXPECT_EQ(kvtest::CrashReportItem(report, "2.5"), "kv::crashreport::EMemoryLeak") << report;
    EXPECT_EQ(kvtest::CrashReportItem(report, "2.6"), "Memory Leak: Total size=24 - Count=1") << report;
    EXPECT_NE(report.find("LeakingProcedure"), std::string::npos) << report;
}

} // namespace
