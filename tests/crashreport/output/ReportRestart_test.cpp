// A report that ends by starting the program again, end to end in
// kv_report_probe: the faulting instance ends with exit code 1 after its
// report is in the log, and one new instance starts with the same command
// line, in the folder the program started in, with none of the report's
// environment variables. The new instance finds the marker the first one
// left beside its log and only writes what it was started with.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace {

constexpr wchar_t kProbe[] = L"kv_report_probe.exe";
// Loose bounds: a Windows process takes about a second to start under the
// i386 emulation, much longer on a machine loaded by parallel builds.
constexpr DWORD kRunMs = 180000;
constexpr DWORD kRestartedMs = 180000;

// The value of the first line "key=value" of a log, or "<none>".
std::string LineValue(const std::string& log, const std::string& key)
{
    const std::string text = "\n" + log;
    const std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<none>";
    const std::size_t value = at + key.size() + 2;
    return text.substr(value, text.find('\n', value) - value);
}

int CountLines(const std::string& log, const std::string& prefix)
{
    const std::string text = "\n" + log, start = "\n" + prefix;
    int count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) ++count;
    return count;
}

// The processes of one image that a process started (by its id: the
// instances a report started again).
std::vector<DWORD> ProcessesStartedBy(DWORD parent, const std::wstring& image)
{
    std::vector<DWORD> found;
    kv::KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.Get() == INVALID_HANDLE_VALUE) {
        snapshot.Release();
        ADD_FAILURE() << "no process snapshot";
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry))
        if (entry.th32ParentProcessID == parent && ::lstrcmpiW(entry.szExeFile, image.c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    return found;
}

struct RestartRun {
    int ExitCode = -1;
    std::wstring CommandLine; // what the test started the faulting instance with
    std::wstring StartFolder;
    std::string Events;       // the faulting instance's own log
    std::string Restarted;    // what the instances started again wrote
    std::vector<std::string> Reports;
    std::size_t StartedAgain = 0;
    int StoppedByTheTest = 0; // instances started again that outlived the bound
};

// Runs one case from a start folder of its own (its name given), the program
// taken from the build folder or copied into a folder of the given name.
RestartRun RunRestartCase(const std::wstring& caseName, const std::wstring& programFolderName,
                          const std::wstring& startFolderName)
{
    const std::wstring folder =
        kvtest::ScratchFolder(L"restart-" + caseName + (programFolderName.empty() ? L"" : L"-copied"));
    RestartRun run;
    run.StartFolder = folder + startFolderName;
    EXPECT_TRUE(::CreateDirectoryW(run.StartFolder.c_str(), nullptr));
    std::wstring program = kvtest::ExecutableFolder() + kProbe;
    if (!programFolderName.empty()) {
        const std::wstring programFolder = folder + programFolderName + L"\\";
        EXPECT_TRUE(::CreateDirectoryW(programFolder.c_str(), nullptr));
        program = kvtest::CopyProgramTo(kProbe, programFolder);
    }
    run.CommandLine = L"\"" + program + L"\" " + caseName + L" \"" + folder + L"events.log\"";

    std::wstring line = run.CommandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, run.StartFolder.c_str(),
                          &startup, &process)) {
        ADD_FAILURE() << "the probe did not start: " << ::GetLastError();
        return run;
    }
    kv::KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    if (::WaitForSingleObject(processHandle.Get(), kRunMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the faulting instance did not end";
        ::TerminateProcess(processHandle.Get(), 999);
        ::WaitForSingleObject(processHandle.Get(), 5000);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(processHandle.Get(), &code);
    run.ExitCode = static_cast<int>(code);

    // An instance started again exists from before the first one ended: it
    // is in this list, or it has already written its file and gone.
    const std::wstring image = program.substr(program.find_last_of(L'\\') + 1);
    const std::vector<DWORD> startedAgain = ProcessesStartedBy(process.dwProcessId, image);
    run.StartedAgain = startedAgain.size();
    for (DWORD id : startedAgain) {
        kv::KernelHandle instance(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
        if (!instance) continue;
        if (::WaitForSingleObject(instance.Get(), kRestartedMs) == WAIT_OBJECT_0) continue;
        ++run.StoppedByTheTest;
        ::TerminateProcess(instance.Get(), 999);
        ::WaitForSingleObject(instance.Get(), 5000);
    }
    run.Events = kvtest::ReadBytes(folder + L"events.log");
    if (kvtest::PathExists(folder + L"restarted.log")) run.Restarted = kvtest::ReadBytes(folder + L"restarted.log");
    if (kvtest::PathExists(folder + L"kv_report_probe.elf"))
        run.Reports = kvtest::SplitCrashReports(kvtest::ReadBytes(folder + L"kv_report_probe.elf"));
    return run;
}

struct RestartCase {
    const char* Title;
    const wchar_t* Case;
    const wchar_t* ProgramFolder; // empty: the program runs from the build folder
    const wchar_t* StartFolder;
};

class ReportRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ReportRestart, TheProgramEndsAndStartsOnceAgainAsItWasStarted)
{
    const RestartCase& restart = GetParam();
    const RestartRun run = RunRestartCase(restart.Case, restart.ProgramFolder, restart.StartFolder);
    EXPECT_EQ(run.ExitCode, 1) << run.Events;
    EXPECT_EQ(run.Events.find("failure served"), std::string::npos) << "the program went on: " << run.Events;
    EXPECT_EQ(run.Reports.size(), 1u) << "the report is in the log before the restart";
    EXPECT_EQ(run.StoppedByTheTest, 0) << run.Restarted;

    EXPECT_EQ(CountLines(run.Restarted, "pid="), 1) << "started once: " << run.Restarted;
    EXPECT_EQ(CountLines(run.Restarted, "end"), 1) << run.Restarted;
    const std::string commandLine = LineValue(run.Restarted, "command line");
    EXPECT_EQ(commandLine, LineValue(run.Events, "command line"));
    EXPECT_EQ(commandLine, kv::WideToUtf8(run.CommandLine));
    // It starts where the program started, not in the folder it had moved on to.
    EXPECT_EQ(LineValue(run.Restarted, "folder"), LineValue(run.Events, "start folder"));
    EXPECT_EQ(::lstrcmpiW(kv::Utf8ToWide(LineValue(run.Restarted, "folder")).c_str(), run.StartFolder.c_str()), 0)
        << LineValue(run.Restarted, "folder");
    EXPECT_EQ(LineValue(run.Restarted, "report variables"), "") << "the last report's texts went along";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ReportRestart,
    ::testing::Values(RestartCase{"TheFiltersRestartAction", L"restart-filter", L"", L"start here"},
                      RestartCase{"TheAutoCrashRuleSetToRestart", L"restart-auto-crash", L"", L"start here"},
                      RestartCase{"TheTerminateButtonSetToRestart", L"restart-button", L"", L"start here"},
                      // Names no ANSI code page of the West holds: the program
                      // must find itself and its folder all the same.
                      RestartCase{"AProgramAndFolderNamedOutsideTheAnsiCodePage", L"restart-filter",
                                  L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u0430 \u03a9",
                                  L"\u041f\u043e\u0447\u0430\u0442\u043e\u043a \u03a9"}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.Title); });

// The folder the program started in is gone by the time of the fault: no
// new instance can start there, and the faulting one still ends at once.
TEST(ReportRestartFailure, AStartFolderThatIsGoneStillEndsTheProgramAndStartsNothing)
{
    const RestartRun run = RunRestartCase(L"restart-folder-gone", L"", L"start here");
    EXPECT_NE(run.Events.find("start folder removed=1\n"), std::string::npos) << run.Events;
    EXPECT_EQ(run.ExitCode, 1) << run.Events;
    EXPECT_EQ(run.Events.find("failure served"), std::string::npos) << run.Events;
    EXPECT_EQ(run.Reports.size(), 1u);
    EXPECT_EQ(run.StartedAgain, 0u);
    EXPECT_EQ(run.Restarted, "");
}

} // namespace
