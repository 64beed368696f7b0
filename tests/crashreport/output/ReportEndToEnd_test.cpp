// The report procedure end to end, in kv_report_probe: a GUI program that
// carries the program's own reporter data and composition root, so that its
// reports are the program's. Each case runs in a child process; the tests
// read its report log and check the call stacks against addr2line.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

namespace {

constexpr wchar_t kProbe[] = L"kv_report_probe.exe";
constexpr char kProbeImage[] = "pass1/kv_report_probe.exe";
constexpr char kUnit[] = "ReportProbe.cpp";
// Twenty reports one after the other under the i386 emulation.
constexpr DWORD kLongCaseMs = 600000;

struct ProbeRun {
    int ExitCode = -1;
    std::string Events;
    std::string Log;
    std::vector<std::string> Reports;
};

ProbeRun RunCase(const wchar_t* name, DWORD timeoutMs = 180000)
{
    const std::wstring folder = kvtest::ScratchFolder(std::wstring(L"report-") + name);
    ProbeRun run;
    run.ExitCode = kvtest::RunProbe(kProbe, name, folder + L"events.log", timeoutMs);
    run.Events = kvtest::ReadBytes(folder + L"events.log");
    if (kvtest::PathExists(folder + L"kv_report_probe.elf")) run.Log = kvtest::ReadBytes(folder + L"kv_report_probe.elf");
    run.Reports = kvtest::SplitCrashReports(run.Log);
    return run;
}

bool Names(const std::vector<kvtest::CallStackRow>& rows, const std::string& procedure)
{
    for (const kvtest::CallStackRow& row : rows)
        if (row.Procedure == procedure && row.Unit == kUnit && row.Line > 0) return true;
    return false;
}

// The faulting thread's rows: the error line in `depth3`, the calls through
// `depth2` and `depth1` below it, each as addr2line places its address.
void ExpectThreeCallsDeep(const std::string& report, const std::string& depth3, const std::string& depth2,
                          const std::string& depth1, const wchar_t* folderName)
{
    const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(report);
    ASSERT_FALSE(rows.empty()) << report;
    EXPECT_EQ(rows[0].Procedure, depth3) << report;
    EXPECT_EQ(rows[0].Unit, kUnit);
    EXPECT_GT(rows[0].Line, 0);
    EXPECT_TRUE(Names(rows, depth2)) << report;
    EXPECT_TRUE(Names(rows, depth1)) << report;
    std::vector<unsigned long> addresses;
    for (const kvtest::CallStackRow& row : rows) addresses.push_back(row.Address);
    const std::vector<kvtest::Addr2LineAnswer> answers =
        kvtest::Addr2Line(kvtest::ScratchFolder(folderName), kProbeImage, addresses);
    EXPECT_EQ(kvtest::CompareWithAddr2Line(rows, answers, kUnit, {depth3, depth2, depth1}), "");
}

TEST(ReportEndToEnd, AThrowThreeCallsDeepInAWindowProcedureGivesOneReport)
{
    const ProbeRun run = RunCase(L"window-throw");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u) << run.Events;
    EXPECT_NE(run.Events.find("failure served 1\ndone\n"), std::string::npos) << run.Events;
    EXPECT_EQ(kvtest::CrashReportItem(run.Reports[0], "2.5"), "ReportProbeError");
    EXPECT_EQ(kvtest::CrashReportItem(run.Reports[0], "2.6"), "report probe");
    ExpectThreeCallsDeep(run.Reports[0], "WindowDepth3", "WindowDepth2", "WindowDepth1", L"addr2line-window");
}

TEST(ReportEndToEnd, AnAccessViolationInAWorkerThreadGivesOneReport)
{
    const ProbeRun run = RunCase(L"worker-fault");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u) << run.Events;
    EXPECT_EQ(kvtest::CrashReportItem(run.Reports[0], "2.5"), "kv::EAccessViolation");
    ExpectThreeCallsDeep(run.Reports[0], "WorkerDepth3", "WorkerDepth2", "WorkerDepth1", L"addr2line-worker");
}

TEST(ReportEndToEnd, AnUncaughtThrowIsReportedBeforeTheProgramEnds)
{
    const ProbeRun run = RunCase(L"uncaught-throw");
    EXPECT_EQ(run.ExitCode, 1) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u) << run.Events;
    ExpectThreeCallsDeep(run.Reports[0], "UncaughtDepth3", "UncaughtDepth2", "UncaughtDepth1", L"addr2line-uncaught");
}

// Twenty threads fault at once: each gets its report, one after the other,
// and none waits for ever on another (each report copies the other threads'
// stacks while they are suspended).
TEST(ReportEndToEnd, TwentyThreadsFaultingAtOnceGiveTwentyReports)
{
    const ProbeRun run = RunCase(L"twenty-faults", kLongCaseMs);
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("threads ended 20\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 20u);
    std::set<std::string> threads;
    for (const std::string& report : run.Reports) {
        std::string caption;
        const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(report, &caption);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].Procedure, "WorkerDepth3");
        threads.insert(caption.substr(0, caption.find(';')));
    }
    EXPECT_EQ(threads.size(), 20u) << "every report is of its own thread";
}

// A thread started by kernel32's own CreateThread, which no hook of the
// reporter sees (as a library's or another process's thread), at an address
// outside any module: one report, whose call stack marks that thread as the
// exception thread and starts at the fault's address, with the fault's
// registers; then the process ends as Windows ends it, with the fault's code.
TEST(ReportEndToEnd, AFaultInAThreadTheProgramDidNotStartGivesOneReportMarkingThatThread)
{
    const ProbeRun run = RunCase(L"foreign-thread-fault");
    EXPECT_EQ(static_cast<DWORD>(run.ExitCode), 0xC0000005u) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u) << run.Log;
    const std::size_t at = run.Events.find("foreign thread ");
    ASSERT_NE(at, std::string::npos) << run.Events;
    const std::string id = run.Events.substr(at + 15, run.Events.find('\n', at) - at - 15);
    const std::string& report = run.Reports[0];
    std::string caption;
    const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(report, &caption);
    EXPECT_EQ(caption.rfind("Exception Thread: ID=" + id + ";", 0), 0u) << report;
    ASSERT_FALSE(rows.empty()) << report;
    EXPECT_EQ(rows[0].Address, 0x10ul);
    EXPECT_NE(report.find("EIP: 00000010"), std::string::npos) << report;
}

// The exception thread's rows of a report, one text per row.
std::vector<std::string> RowTexts(const std::string& report)
{
    std::vector<std::string> texts;
    for (const kvtest::CallStackRow& row : kvtest::ExceptionThreadRows(report)) {
        char address[16];
        std::snprintf(address, sizeof address, "%08lX", row.Address);
        texts.push_back(std::string(address) + " " + row.Module + " " + row.Unit + " " + row.Class + " " +
                        row.Procedure + " " + std::to_string(row.Line));
    }
    return texts;
}

// The report among `reports` whose fault is in `procedure`; nullptr when none.
const std::string* ReportOfFaultIn(const std::vector<std::string>& reports, const std::string& procedure)
{
    for (const std::string& report : reports) {
        const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(report);
        if (!rows.empty() && rows[0].Procedure == procedure) return &report;
    }
    return nullptr;
}

// Two threads fault at the same moment, made to meet on purpose: the first
// is held just after its fault was first seen until the second has faulted.
// Each fault keeps the identifier and the call-stack rows it has alone.
TEST(ReportEndToEnd, TwoFaultsAtTheSameMomentEachKeepTheIdentityTheyHaveAlone)
{
    const ProbeRun run = RunCase(L"interleaved-faults", kLongCaseMs);
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("interleaved held=1 second=1\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 4u) << run.Events;
    const std::vector<std::string> alone(run.Reports.begin(), run.Reports.begin() + 2);
    const std::vector<std::string> together(run.Reports.begin() + 2, run.Reports.end());
    for (const char* procedure : {"WorkerDepth3", "OtherWorkerDepth3"}) {
        const std::string* single = ReportOfFaultIn(alone, procedure);
        const std::string* interleaved = ReportOfFaultIn(together, procedure);
        ASSERT_NE(single, nullptr) << procedure << "\n" << run.Log;
        ASSERT_NE(interleaved, nullptr) << procedure << "\n" << run.Log;
        EXPECT_EQ(kvtest::CrashReportItem(*interleaved, "2.7"), kvtest::CrashReportItem(*single, "2.7"))
            << procedure << "\n" << *single << *interleaved;
        EXPECT_EQ(RowTexts(*interleaved), RowTexts(*single)) << procedure << "\n" << *single << *interleaved;
    }
}

// The identifier finds the same failure again: the same fault gives the same
// one in another run; another fault another one.
TEST(ReportEndToEnd, TheErrorIdentifierIsStableAcrossRuns)
{
    const ProbeRun first = RunCase(L"window-throw");
    const ProbeRun second = RunCase(L"window-throw");
    const ProbeRun other = RunCase(L"worker-fault");
    ASSERT_EQ(first.Reports.size(), 1u);
    ASSERT_EQ(second.Reports.size(), 1u);
    ASSERT_EQ(other.Reports.size(), 1u);
    const std::string id = kvtest::CrashReportItem(first.Reports[0], "2.7");
    EXPECT_EQ(id.size(), 4u);
    EXPECT_EQ(kvtest::CrashReportItem(second.Reports[0], "2.7"), id);
    EXPECT_NE(kvtest::CrashReportItem(other.Reports[0], "2.7"), id);
}

// ---- Ten identical faults over different stale stack cells

// The return addresses the probe's unwinder saw for one fault ("inner chain
// 3: a b c"), from the procedure that logged them outwards.
std::vector<unsigned long> LoggedChain(const std::string& events, const std::string& name, int variant)
{
    const std::string key = "\n" + name + " " + std::to_string(variant) + ":";
    const std::size_t at = ("\n" + events).find(key);
    std::vector<unsigned long> chain;
    if (at == std::string::npos) return chain;
    std::istringstream values(events.substr(at + key.size() - 1, events.find('\n', at) - (at + key.size() - 1)));
    std::string value;
    while (values >> value) chain.push_back(std::strtoul(value.c_str(), nullptr, 16));
    return chain;
}

bool IsProbeRow(const kvtest::CallStackRow& row) { return row.Module == "kv_report_probe.exe"; }

bool CallReturnsTo(const kvtest::CallStackRow& row, unsigned long returnAddress)
{
    return row.Address < returnAddress && returnAddress - row.Address <= 7;
}

bool NamesAnyOf(const kvtest::CallStackRow& row, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (row.Procedure.find(name) != std::string::npos) return true;
    return false;
}

// "" when the probe's rows of the faulting thread are the real chain and
// nothing else: the faulting procedure; the calls the unwinder saw from it up
// to the window procedure's guard; the guard's caller and the window
// procedure; the call that sent the message; the calls the unwinder saw from
// there outwards. A procedure reached by a direct call also shows its start,
// in the row after its own. The first two frames of each logged chain are the
// logging procedure and its caller, whose shown row is its fault,
// respectively its send; the inner chain's last frame is the guard's, whose
// call through a memory operand no scan knows. Else the first difference.
std::string CompareWithRealChain(const std::vector<kvtest::CallStackRow>& allRows,
                                 const std::vector<unsigned long>& inner, const std::vector<unsigned long>& outer)
{
    std::vector<kvtest::CallStackRow> rows;
    for (const kvtest::CallStackRow& row : allRows)
        if (IsProbeRow(row)) rows.push_back(row);
    const auto describe = [&](std::size_t at) {
        std::ostringstream text;
        text << std::hex << "row " << at << " (" << rows[at].Address << " " << rows[at].Procedure << " "
             << std::dec << rows[at].Line << ")";
        return text.str();
    };
    if (inner.size() < 4 || outer.size() < 3) return "the probe logged no chain";
    if (rows.empty() || rows[0].Procedure != "StaleFault") return "the first row is not the fault";
    std::size_t next = 1;
    const auto skipStartRow = [&] {
        if (next < rows.size() && rows[next].Procedure == rows[next - 1].Procedure &&
            rows[next].Address < rows[next - 1].Address)
            ++next;
    };
    skipStartRow();
    const auto expectCalls = [&](const std::vector<unsigned long>& chain, std::size_t end,
                                 const char* what) -> std::string {
        for (std::size_t frame = 2; frame < end; ++frame) {
            std::ostringstream wanted;
            wanted << std::hex << what << " frame " << frame << " returning to " << chain[frame];
            if (next >= rows.size()) return "no row for the " + wanted.str();
            if (!CallReturnsTo(rows[next], chain[frame])) return describe(next) + " instead of the " + wanted.str();
            ++next;
            skipStartRow();
        }
        return "";
    };
    if (std::string difference = expectCalls(inner, inner.size() - 1, "inner"); !difference.empty()) return difference;
    bool windowProcedure = false;
    while (next < rows.size() && NamesAnyOf(rows[next], {"RunGuarded", "GuardedCallback", "StaleWindowProc"})) {
        windowProcedure = windowProcedure || rows[next].Procedure.rfind("StaleWindowProc", 0) == 0;
        ++next;
    }
    if (!windowProcedure) return "no row of the window procedure";
    if (next >= rows.size() || rows[next].Procedure != "StaleLevelB")
        return next < rows.size() ? describe(next) + " instead of the send" : "no row of the send";
    ++next;
    if (std::string difference = expectCalls(outer, outer.size(), "outer"); !difference.empty()) return difference;
    if (next < rows.size()) return describe(next) + " beyond the chain";
    return "";
}

// The same fault reached the same way ten times, each time over other return
// addresses left on the stack by earlier calls (some into the chain's own
// procedures), through a call by a function pointer, a window procedure
// called back by the system and its guard: each report shows the real chain
// the unwinder saw, and all ten have one identifier.
TEST(ReportEndToEnd, TenIdenticalFaultsOverStaleStackCellsShowTheRealChainAndOneIdentifier)
{
    const ProbeRun run = RunCase(L"stale-chain", kLongCaseMs);
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("fault 9 reported\ndone\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 10u) << run.Events;
    std::set<std::string> identifiers;
    for (int variant = 0; variant < 10; ++variant) {
        const std::string& report = run.Reports[static_cast<std::size_t>(variant)];
        identifiers.insert(kvtest::CrashReportItem(report, "2.7"));
        const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(report);
        for (const kvtest::CallStackRow& row : rows)
            EXPECT_FALSE(NamesAnyOf(row, {"StaleSource", "NoteReturn"})) << "a stale cell shown: " << report;
        EXPECT_EQ(CompareWithRealChain(rows, LoggedChain(run.Events, "inner chain", variant),
                                       LoggedChain(run.Events, "outer chain", variant)),
                  "")
            << "fault " << variant << "\n" << run.Events << report;
    }
    EXPECT_EQ(identifiers.size(), 1u);
}

// With loNoDuplicateErrors the log keeps one report of the ten, counting them.
TEST(ReportEndToEnd, TenIdenticalFaultsWithoutDuplicatesLeaveOneReportCountingTen)
{
    const ProbeRun run = RunCase(L"stale-chain-no-duplicates", kLongCaseMs);
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("fault 9 reported\ndone\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u) << run.Log;
    EXPECT_EQ(kvtest::CrashReportItem(run.Reports[0], "2.8"), "10") << run.Reports[0];
}

// The CPU section's stack lines are the faulting thread's stack from its ESP
// on, with the thread's own addresses, although the report reads them from
// the copy taken at the fault: the first line is ESP and the value the probe
// pushed last before it faulted.
TEST(ReportEndToEnd, TheCPUSectionsFirstStackLineIsTheFaultsESPAndTheValuePushedLast)
{
    const ProbeRun run = RunCase(L"cpu-stack");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("marker fault reported\ndone\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u) << run.Events;
    const std::string& report = run.Reports[0];
    const kvtest::CPUStackTop top = kvtest::CPUSectionStackTop(report);
    ASSERT_EQ(top.ESP.size(), 8u) << report;
    EXPECT_EQ(top.FirstLine.substr(0, 18), top.ESP + ": 4B56E55A") << report;
}

// An ExceptionNotify handler that cancels: nothing is logged, the program's
// own handling goes on, and a thread of the program runs on, suspended by no one.
TEST(ReportEndToEnd, ACancellingExceptionNotifyLeavesEveryThreadRunning)
{
    const ProbeRun run = RunCase(L"cancelled-report");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_TRUE(run.Log.empty()) << run.Log;
    EXPECT_NE(run.Events.find("slot\n"), std::string::npos) << run.Events;
    EXPECT_NE(run.Events.find("spinner running=1 suspended=0\n"), std::string::npos) << run.Events;
}

TEST(ReportEndToEnd, TwoReportsWithinAMinuteEndTheProgramWhenTheRuleSaysTwo)
{
    const ProbeRun run = RunCase(L"auto-crash");
    EXPECT_EQ(run.ExitCode, 1) << run.Events;
    EXPECT_EQ(run.Reports.size(), 2u) << run.Events;
    EXPECT_NE(run.Events.find("failure served 1\n"), std::string::npos) << run.Events;
    EXPECT_EQ(run.Events.find("failure served 2\n"), std::string::npos) << run.Events;
}

TEST(ReportEndToEnd, AnAutoCrashNumberBelowOneTurnsTheRuleOff)
{
    const ProbeRun run = RunCase(L"auto-crash-off");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_EQ(run.Reports.size(), 3u) << run.Events;
}

TEST(ReportEndToEnd, AFilterThatTerminatesEndsTheProgramAfterTheReport)
{
    const ProbeRun run = RunCase(L"filter-terminate");
    EXPECT_EQ(run.ExitCode, 1) << run.Events;
    EXPECT_EQ(run.Reports.size(), 1u) << run.Events;
}

// The dialogs' contract: the simple dialog first with a beep; its details
// link asks for the detailed dialog, shown next without one.
TEST(ReportEndToEnd, TheDialogRoundsFollowWhatEachDialogLeaves)
{
    const ProbeRun run = RunCase(L"dialog-rounds");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("dialog type=2 beep=1 forced=0\ndialog type=3 beep=0 forced=1\nfailure served 1\n"),
              std::string::npos)
        << run.Events;
    EXPECT_EQ(run.Reports.size(), 1u);
}

TEST(ReportEndToEnd, TheStepsToReproduceAreAskedForAfterTheDetailedDialogAndLogged)
{
    const ProbeRun run = RunCase(L"reproduce");
    EXPECT_NE(run.Events.find("dialog type=3 beep=1 forced=0\nreproduce request\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 1u);
    EXPECT_EQ(kvtest::CrashReportItem(run.Reports[0], "8.1"), "Clicked Scan twice") << run.Reports[0];
}

// The program's own crash dialog, the detailed one its reporter data asks
// for, comes up after the fault with its six pages; the user ends the
// program from it, and the program ends once the report is in its log.
TEST(ReportEndToEnd, TheDetailedDialogComesUpAndItsTerminateButtonEndsTheProgramAfterTheLog)
{
    const std::wstring folder = kvtest::ScratchFolder(L"report-detailed-dialog");
    bool shown = false, terminateShown = false;
    DWORD_PTR tabs = 0;
    std::vector<std::wstring> others;
    const int code = kvtest::RunProcessServingWindows(
        L"\"" + kvtest::ExecutableFolder() + kProbe + L"\" detailed-dialog \"" + folder + L"events.log\"",
        [&](HWND window, const std::wstring& className) {
            if (className != L"#32770") return;
            const HWND terminate = ::GetDlgItem(window, 103);
            if (shown || ::GetDlgItem(window, 1000) == nullptr || terminate == nullptr) {
                // No dialog of this run: closed, so that the run never waits on it.
                wchar_t title[128] = {};
                ::GetWindowTextW(window, title, 128);
                others.push_back(title);
                ::PostMessageW(window, WM_CLOSE, 0, 0);
                return;
            }
            shown = true;
            ::SendMessageTimeoutW(::GetDlgItem(window, 1000), TCM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 10000, &tabs);
            terminateShown = ::IsWindowVisible(terminate) != FALSE;
            ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(103, BN_CLICKED), reinterpret_cast<LPARAM>(terminate));
        },
        180000);
    const std::string events = kvtest::ReadBytes(folder + L"events.log");
    EXPECT_TRUE(shown) << events;
    EXPECT_EQ(tabs, 6u);
    EXPECT_TRUE(terminateShown);
    for (const std::wstring& other : others) ADD_FAILURE() << "another dialog showed: " << kv::WideToUtf8(other);
    EXPECT_EQ(code, 1) << events;
    EXPECT_EQ(events.find("done"), std::string::npos) << "the program went on: " << events;
    const std::vector<std::string> reports = kvtest::SplitCrashReports(kvtest::ReadBytes(folder + L"kv_report_probe.elf"));
    ASSERT_EQ(reports.size(), 1u) << events;
    EXPECT_EQ(kvtest::CrashReportItem(reports[0], "2.5"), "ReportProbeError");
}

// Inside the development host a step of the report that fails writes the
// internal-error log beside the program, naming the step, the place the
// failure was raised at and the call stack that led there; the question
// whether to mail it is answered No.
TEST(ReportEndToEnd, AFailingStepInsideTheDevelopmentHostWritesTheInternalErrorLog)
{
    const std::wstring folder = kvtest::ScratchFolder(L"report-development-host");
    const std::wstring host = folder + L"KVDEVHOST.EXE";
    ASSERT_TRUE(::CopyFileW((kvtest::ExecutableFolder() + kProbe).c_str(), host.c_str(), FALSE));
    std::wstring question;
    const int code = kvtest::RunProcessServingWindows(
        L"\"" + host + L"\" development-host \"" + folder + L"events.log\"",
        [&](HWND window, const std::wstring& className) {
            if (className != L"#32770") return;
            wchar_t title[128] = {};
            ::GetWindowTextW(window, title, 128);
            question = title;
            ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(window, IDNO)));
        },
        180000);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(question, L"Probably internal bug");
    const std::string log = kvtest::ReadBytes(folder + L"KVDEVHOST.log");
    EXPECT_NE(log.find("Section   : 702\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Message   : the listing failed\r\n"), std::string::npos) << log;
    const std::size_t address = log.find("Address   : $");
    ASSERT_NE(address, std::string::npos) << log;
    const std::string addressLine = log.substr(address, log.find("\r\n", address) - address);
    EXPECT_NE(addressLine.find("KVDEVHOST.EXE - ReportProbe.cpp -  - FailingAssemblerSection - "), std::string::npos)
        << addressLine;
    const std::size_t stack = log.find("Call Stack: 00 $");
    ASSERT_NE(stack, std::string::npos) << log;
    EXPECT_NE(log.find("FailingAssemblerSection", stack), std::string::npos) << log;
    EXPECT_NE(log.find("BuildLogText", stack), std::string::npos) << log;
    EXPECT_NE(log.find("RunExceptionHandling", stack), std::string::npos) << log;
    EXPECT_FALSE(kvtest::PathExists(folder + L"KVDEVHOST.elf")) << "the failed report is not logged";
}

} // namespace
