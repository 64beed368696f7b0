// The leak catcher seen from child processes (kv_leak_probe with every leak
// switch, kv_leak_probe_quiet with catching alone, kv_leak_probe_dll whose
// catcher takes the program's options): each case allocates, releases and
// leaks as it says, and a recording report procedure writes every report,
// the leak report of the process's end included. Where a leak was allocated
// is checked against addr2line on the first link of the module.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/HostScript.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

namespace {

struct LeakCase {
    const char* name;
    const wchar_t* probe;
    const wchar_t* argument;
    // The log with each leak line's " line=N addr=X" taken out (checked
    // against addr2line instead).
    const char* log;
};

const LeakCase kCases[] = {
    // A second release is reported where it happens and never reaches the
    // heap; only with the option to report it.
    {"DoubleFreeReported", L"kv_leak_probe.exe", L"double-free",
     "report class=EMultiFree message=Multi Free memory leak. at=ReleaseBlock\nafter\ndone\n"},
    {"DoubleFreeQuiet", L"kv_leak_probe_quiet.exe", L"double-free", "after\ndone\n"},
    // One byte written past a block damages its trailer guard.
    {"OverrunReported", L"kv_leak_probe.exe", L"overrun",
     "report class=EMemoryOverrun message=Memory Overrun leak. at=ReleaseArray\nafter\ndone\n"},
    {"OverrunQuiet", L"kv_leak_probe_quiet.exe", L"overrun", "after\ndone\n"},
    // The texts of these reports are the options' own from the program's
    // start, its first report included.
    {"DoubleFreeWithTheOptionsText", L"kv_leak_probe_texts.exe", L"double-free",
     "report class=EMultiFree message=Released twice at=ReleaseBlock\nafter\ndone\n"},
    {"OverrunWithTheOptionsText", L"kv_leak_probe_texts.exe", L"overrun",
     "report class=EMemoryOverrun message=Written past its end at=ReleaseArray\nafter\ndone\n"},
    // A program that leaves nothing behind has no leak report.
    {"NothingLeftNoReport", L"kv_leak_probe.exe", L"clean", "done\n"},
    // A call stack handed to a report that ends without using it (an abort
    // the reporter passes over, a report procedure that does not take it)
    // is freed, not leaked.
    {"StacksOfReportsThatEndEarlyAreFreed", L"kv_leak_probe.exe", L"stacks-not-taken",
     "report class=LeakProbeError message=ends early\nleaks=0\ndone\n"},
    {"OneLeak", L"kv_leak_probe.exe", L"one-leak",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=21 - Count=1\nleaks=1\n"
     "leak type=Data size=21 count=1 proc=LeakOneBlock unit=LeakProbe.cpp\n"},
    // 2000 leaks of one place in different sizes: the report keeps 1025, and
    // ends within seconds.
    {"ManyLeaksKeepTheFirst1025", L"kv_leak_probe.exe", L"many-leaks",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=525825 - Count=1025\nleaks=1025\n"
     "report-time=seconds\n"},
    // Ten leaks of one size from one place are one leak counted ten times.
    {"TenFromOnePlaceAreOne", L"kv_leak_probe.exe", L"ten-leaks",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=80 - Count=10\nleaks=1\n"
     "leak type=LeakItem size=80 count=10 proc=LeakTenItems unit=LeakProbe.cpp\n"},
    // What an object's constructor allocates is part of the object's leak,
    // only with the option to group them.
    {"SonMergedIntoItsObject", L"kv_leak_probe.exe", L"sons",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=27 - Count=1\nleaks=1\n"
     "leak type=LeakParent size=27 count=1 proc=LeakParentWithSon unit=LeakProbe.cpp\n"},
    {"SonApartWithoutGrouping", L"kv_leak_probe_quiet.exe", L"sons",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=27 - Count=2\nleaks=2\n"
     "leak type=LeakParent size=20 count=1 proc=LeakParentWithSon unit=LeakProbe.cpp\n"
     "leak type=Data size=7 count=1 proc=LeakParentWithSon unit=LeakProbe.cpp\n"},
    // A frame without line information is passed over (it shows only its
    // module): the leak is named by its first frame that has a line.
    {"FrameWithoutLinesPassedOver", L"kv_leak_probe.exe", L"no-lines",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=13 - Count=1\nleaks=1\n"
     "leak type=Data size=13 count=1 proc=LeakWithoutLines unit=LeakProbe.cpp\n"},
    // A library's catcher takes the program's leak options and reports when
    // the library is unloaded. Its leak whose first known frame has no line
    // (an export, known by its name alone) is not reported.
    // The library is loaded and unloaded twice.
    {"LibraryLeaksReportedAtUnload", L"kv_leak_probe.exe", L"library",
     "dll-catching=1\ndll report class=EMemoryLeak message=Memory Leak: Total size=17 - Count=1\ndll leaks=1\n"
     "dll leak type=Data size=17 count=1 proc=LeakDllLeakWithLines unit=LeakProbeDll.cpp\nunloaded\n"
     "dll-catching=1\ndll report class=EMemoryLeak message=Memory Leak: Total size=17 - Count=1\ndll leaks=1\n"
     "dll leak type=Data size=17 count=1 proc=LeakDllLeakWithLines unit=LeakProbeDll.cpp\nunloaded\ndone\n"},
    // With every leak given back by the report, a release of one after the
    // report (a destructor that runs later) gives nothing back again.
    {"ReleaseAfterTheReportGivesNothingBackTwice", L"kv_leak_probe.exe", L"release-after-report",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=27 - Count=1\nleaks=1\n"
     "leak type=Data size=27 count=1 proc=LeakOneReleasedAfterTheReport unit=LeakProbe.cpp\nreport-time=seconds\n"
     "released after the report\n"},
    // A leak callback that releases a block the report holds: the report
    // ends, and the released block is no leak.
    {"CallbackReleasingABlockEnds", L"kv_leak_probe.exe", L"callback-frees",
     "done\nreport class=EMemoryLeak message=Memory Leak: Total size=33 - Count=1\nleaks=1\n"
     "leak type=Data size=33 count=1 proc=LeakTwoBlocksOneFreedByTheReport unit=LeakProbe.cpp\n"
     "report-time=seconds\n"},
};

void PrintTo(const LeakCase& c, std::ostream* out) { *out << c.name; }

struct LeakPlace {
    bool inLibrary;
    std::string address, procedure, unit, line;
};

// Takes " line=N addr=X" out of each leak line; what was taken, in order.
std::vector<LeakPlace> TakePlaces(std::string& log)
{
    static const std::regex leakLine(R"(^(dll )?(leak .* proc=(\S*) unit=(\S*)) line=(\d+) addr=([0-9A-F]{8})$)");
    std::vector<LeakPlace> places;
    std::istringstream lines(log);
    std::string kept, line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, leakLine)) {
            places.push_back({match[1].matched, match[6], match[3], match[4], match[5]});
            line = match[1].str() + match[2].str();
        }
        kept += line + "\n";
    }
    log = kept;
    return places;
}

// addr2line's answer for each address ("-a -f -C -i": the address, then the
// function and file:line of each inlining level, innermost first).
std::map<std::string, std::vector<std::string>> Addr2line(const std::wstring& folder, const std::wstring& module,
                                                          const std::vector<std::string>& addresses)
{
    std::string list;
    for (const std::string& address : addresses) list += " 0x" + address;
    const std::string script =
        "build=${KV_BUILD:-$(cd ../../../../../.. && pwd)}\n"
        "i686-w64-mingw32-addr2line -a -f -C -i -e \"$build/pass1/" + kv::WideToAnsi(module) + "\"" + list +
        " > addr2line.txt\n";
    const int code = kvtest::RunHostScript(folder, L"addr2line", script);
    EXPECT_EQ(code, 0) << kvtest::ReadBytes(folder + L"addr2line.sh.out");
    std::map<std::string, std::vector<std::string>> answers;
    std::istringstream lines(kvtest::ReadBytes(folder + L"addr2line.txt"));
    std::string line, current;
    while (std::getline(lines, line)) {
        if (line.rfind("0x", 0) == 0) {
            current = line.substr(2);
            for (char& c : current) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            current = current.substr(current.size() - 8);
        } else {
            answers[current].push_back(line);
        }
    }
    return answers;
}

// addr2line names the file and line of the innermost level, and the
// procedure among its levels' functions.
void ExpectAsAddr2lineSays(const LeakPlace& place, const std::vector<std::string>& answer)
{
    SCOPED_TRACE(place.address + " " + place.procedure);
    ASSERT_GE(answer.size(), 2u);
    const std::string location = answer[1].substr(0, answer[1].find(" (discriminator"));
    const std::size_t colon = location.rfind(':');
    const std::string path = location.substr(0, colon);
    EXPECT_EQ(path.substr(path.find_last_of("/\\") + 1), place.unit);
    EXPECT_EQ(location.substr(colon + 1), place.line);
    bool named = false;
    for (std::size_t i = 0; i < answer.size(); i += 2) named = named || answer[i].find(place.procedure) == 0;
    EXPECT_TRUE(named) << "addr2line: " << answer[0];
}

class LeakProbeTest : public testing::TestWithParam<LeakCase> {};

TEST_P(LeakProbeTest, ReportsAsTheOptionsSay)
{
    const LeakCase& c = GetParam();
    const std::wstring folder = kvtest::ScratchFolder(L"leaks");
    const std::wstring log = folder + L"events.log";
    const int code = kvtest::RunProbe(c.probe, c.argument, log, 120000);
    std::string events = kvtest::PathExists(log) ? kvtest::ReadBytes(log) : std::string();
    EXPECT_EQ(code, 0) << events;
    const std::vector<LeakPlace> places = TakePlaces(events);
    EXPECT_EQ(events, c.log);

    for (const bool inLibrary : {false, true}) {
        std::vector<std::string> addresses;
        for (const LeakPlace& place : places)
            if (place.inLibrary == inLibrary) addresses.push_back(place.address);
        if (addresses.empty()) continue;
        const auto answers = Addr2line(folder, inLibrary ? L"kv_leak_probe_dll.dll" : c.probe, addresses);
        for (const LeakPlace& place : places) {
            if (place.inLibrary != inLibrary) continue;
            const auto answer = answers.find(place.address);
            ExpectAsAddr2lineSays(place, answer != answers.end() ? answer->second : std::vector<std::string>());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LeakProbeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LeakCase>& info) { return std::string(info.param.name); });

} // namespace
