// A DLL carrying the reporter whose data asks for the leak options of the
// program's data (kv_leak_probe's): its own leak catcher catches what the
// DLL allocates and reports it when the DLL is unloaded, through its own
// reporter, whose report procedure here writes to the program's log.
#include <windows.h>

#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/leaks/ELeaks.h"
#include "LeakProbeLog.h"

namespace {
HANDLE g_log = INVALID_HANDLE_VALUE;
void* volatile g_sink = nullptr;

bool RecordReport(const kv::crashreport::CaughtException& caught)
{
    kvprobe::LogReport(g_log, "dll ", caught);
    return true;
}
} // namespace

// Whether the DLL catches; from here on its reports go to `log`.
extern "C" __declspec(dllexport) int LeakDllStart(HANDLE log)
{
    g_log = log;
    kv::crashreport::ReplaceReporterService(&kv::crashreport::TReporterServices::RunExceptionHandling, RecordReport);
    return kv::crashreport::CatchingAllocations() ? 1 : 0;
}

extern "C" __declspec(dllexport) void LeakDllLeakWithLines() { g_sink = new char[17]; }
