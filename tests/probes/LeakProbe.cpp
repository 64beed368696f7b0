// A child process for the leak catcher's tests. It carries reporter data
// whose leak options turn catching on (kv_leak_probe: every switch;
// kv_leak_probe_quiet: catching alone), so every block it allocates is
// recorded from its first initialiser on, and the blocks still live at its
// end are reported after its last destructor. The report procedure is a
// recording stand-in: one line per report, and for a leak report one line
// per leak (its type, size, count, and where it was allocated, with the
// address for addr2line).
//   kv_leak_probe CASE LOGFILE
// "done" ends the case's own run; the leak report of its end follows.
#include <windows.h>

#include <string>

#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/debuginfo/EDebugTypes.h"
#include "crashreport/core/leaks/ELeaks.h"
#include "LeakProbeLog.h"
#include "ProbeSupport.h"

// In LeakProbeNoLines.cpp, which is built without line information.
void* AllocateWithoutLines();

// A class whose constructor allocates a block of its own: the block is its son.
class LeakParent {
public:
    LeakParent();
    virtual ~LeakParent();

private:
    char* son_;
    int values_[3] = {};
};

[[gnu::noinline]] LeakParent::LeakParent() : son_(new char[7]) {}
LeakParent::~LeakParent() { delete[] son_; }

class LeakItem {
public:
    virtual ~LeakItem() = default;
    int value = 0;
};

namespace {

namespace cr = kv::crashreport;

HANDLE g_log = INVALID_HANDLE_VALUE;
DWORD g_reportStart = 0;

void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

bool RecordReport(const cr::CaughtException& caught)
{
    kvprobe::LogReport(g_log, "", caught);
    // Timed where the case watches the report.
    if (caught.CallStack && g_reportStart)
        Log(std::string("report-time=") + (::GetTickCount() - g_reportStart < 60000 ? "seconds" : "long"));
    return true;
}

// ---- The leak report's callbacks, watched

cr::TLeakCallbacks g_reporterCallbacks;
void* g_freedByCallback = nullptr;

void ResetLeaksTimed()
{
    g_reportStart = ::GetTickCount();
    g_reporterCallbacks.ResetLeaks();
}

// Releases a block the report is about to look at, then goes on.
void AddLeakFreeingABlock(std::string_view typeName, std::int32_t size, std::int32_t count,
                          const std::uint32_t (&callStack)[cr::LeakStackEntries])
{
    if (g_freedByCallback) {
        delete[] static_cast<char*>(g_freedByCallback);
        g_freedByCallback = nullptr;
    }
    g_reporterCallbacks.AddLeak(typeName, size, count, callStack);
}

// The catcher's very end, after the report gave every leak back: a release
// of one of them then (as a destructor that runs after the report makes)
// must not give it back a second time.
char* g_releasedAfterTheReport = nullptr;

void ReleaseAfterTheReport()
{
    delete[] g_releasedAfterTheReport;
    Log("released after the report");
    if (g_reporterCallbacks.Finalization) g_reporterCallbacks.Finalization();
}

enum class Watch { Report, FreeABlock, ReleaseAfter };

void WatchLeakReport(Watch watch)
{
    g_reporterCallbacks = cr::LeakCallbacks();
    cr::TLeakCallbacks callbacks = g_reporterCallbacks;
    callbacks.ResetLeaks = ResetLeaksTimed;
    if (watch == Watch::FreeABlock) callbacks.AddLeak = AddLeakFreeingABlock;
    if (watch == Watch::ReleaseAfter) callbacks.Finalization = ReleaseAfterTheReport;
    cr::SetLeakCallbacks(callbacks);
}

// ---- The cases' allocations (each its own procedure: the reports name them)

void* volatile g_sink = nullptr;

[[gnu::noinline]] void ReleaseBlock(int* block) { delete block; }
[[gnu::noinline]] void ReleaseArray(char* block) { delete[] block; }

[[gnu::noinline]] void FreeTwice()
{
    int* block = new int(5);
    ReleaseBlock(block);
    ReleaseBlock(block);
}

[[gnu::noinline]] void OverrunByOne()
{
    char* block = new char[10];
    volatile int past = 10;
    block[past] = 'x';
    ReleaseArray(block);
}

[[gnu::noinline]] void LeakManySizes(int count)
{
    for (int i = 0; i < count; ++i) g_sink = new char[static_cast<std::size_t>(i) + 1];
}

[[gnu::noinline]] void LeakTenItems()
{
    for (int i = 0; i < 10; ++i) g_sink = new LeakItem();
}

[[gnu::noinline]] void LeakParentWithSon() { g_sink = new LeakParent(); }

[[gnu::noinline]] void LeakOneBlock() { g_sink = new char[21]; }

[[gnu::noinline]] void LeakWithoutLines() { g_sink = AllocateWithoutLines(); }

// The catcher copies the allocating code's stack as it stands, stale return
// addresses in unset locals included: the case clears the stack below it
// first, so that its dump holds the frames it means.
[[gnu::noinline]] void ClearStackBelow()
{
    volatile std::uint8_t area[4096];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

[[gnu::noinline]] void LeakOneReleasedAfterTheReport() { g_releasedAfterTheReport = new char[27]; }

[[gnu::noinline]] void LeakTwoBlocksOneFreedByTheReport()
{
    g_sink = new char[33];
    g_freedByCallback = new char[44];
}

// Allocates and releases a little of everything: nothing of it is left.
[[gnu::noinline]] void AllocateAndReleaseEverything()
{
    std::string text(200, 'x');
    auto* item = new LeakItem();
    delete item;
    delete new LeakParent();
    char* array = new char[5000];
    delete[] array;
}

// Call stacks handed to reports that never use them: one to an exception
// the reporter does not report (an abort), one to a report procedure that
// ends without taking it (this probe's recording one). Each is freed where
// the report ends.
class LeakProbeError : public kv::Exception {
public:
    using kv::Exception::Exception;
};

[[gnu::noinline]] void HandStacksToReportsThatEndEarly()
{
    const kv::EAbort abort;
    cr::ProcessCaughtException(&abort, reinterpret_cast<const void*>(&HandStacksToReportsThatEndEarly), false,
                               new cr::TOspreyStackList(), false, cr::aeNone, nullptr, cr::rtLocal, nullptr, nullptr,
                               0, 0);
    const LeakProbeError error(L"ends early");
    cr::ProcessCaughtException(&error, reinterpret_cast<const void*>(&HandStacksToReportsThatEndEarly), false,
                               new cr::TOspreyStackList(), false, cr::aeNone, nullptr, cr::rtLocal, nullptr, nullptr,
                               0, 0);
}

// A DLL whose catcher takes this program's leak options: its leaks are
// reported when it is unloaded, by its own reporter. Loaded twice: what its
// reporter holds goes with it.
int LeakInLibraryOnce()
{
    HMODULE library = ::LoadLibraryW(L"kv_leak_probe_dll.dll");
    if (!library) return 3;
    using StartProc = int (*)(HANDLE);
    using LeakProc = void (*)();
    const auto start = reinterpret_cast<StartProc>(::GetProcAddress(library, "LeakDllStart"));
    const auto withLines = reinterpret_cast<LeakProc>(::GetProcAddress(library, "LeakDllLeakWithLines"));
    const auto withoutLines = reinterpret_cast<LeakProc>(::GetProcAddress(library, "LeakDllLeakWithoutLines"));
    if (!start || !withLines || !withoutLines) return 4;
    Log("dll-catching=" + std::to_string(start(g_log)));
    withLines();
    withoutLines();
    ::FreeLibrary(library);
    Log("unloaded");
    return 0;
}

int LeakInLibrary()
{
    const int code = LeakInLibraryOnce();
    return code ? code : LeakInLibraryOnce();
}

int RunCase(const std::string& c)
{
    cr::ReplaceReporterService(&cr::TReporterServices::RunExceptionHandling, RecordReport);
    if (c == "double-free") {
        FreeTwice();
        Log("after");
    } else if (c == "overrun") {
        OverrunByOne();
        Log("after");
    } else if (c == "many-leaks") {
        WatchLeakReport(Watch::Report);
        LeakManySizes(2000);
    } else if (c == "ten-leaks") {
        LeakTenItems();
    } else if (c == "sons") {
        LeakParentWithSon();
    } else if (c == "one-leak") {
        LeakOneBlock();
    } else if (c == "no-lines") {
        ClearStackBelow();
        LeakWithoutLines();
    } else if (c == "callback-frees") {
        WatchLeakReport(Watch::FreeABlock);
        LeakTwoBlocksOneFreedByTheReport();
    } else if (c == "release-after-report") {
        WatchLeakReport(Watch::ReleaseAfter);
        LeakOneReleasedAfterTheReport();
    } else if (c == "library") {
        return LeakInLibrary();
    } else if (c == "clean") {
        AllocateAndReleaseEverything();
    } else if (c == "stacks-not-taken") {
        HandStacksToReportsThatEndEarly();
    } else {
        return 99;
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const kvprobe::ProbeStart start = kvprobe::StartReporterProbe(argc, argv);
    if (start.Code) return start.Code;
    g_log = start.Log;
    if (!cr::CatchingAllocations()) return 95;
    const int code = RunCase(start.CaseName);
    Log("done");
    return code;
}
