#pragma once
// What the exception probes share: their log file, opened for appending (a
// case may die at any line), how they start, and a fault of their own making.
#include <windows.h>

#include <string>

#include "crashreport/core/EReporterState.h"
#include "platform/ProgramPhase.h"

namespace kvprobe {

inline HANDLE OpenProbeLog(const wchar_t* path)
{
    return ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One line of a probe's log, written at once: the next line may never come.
// One line at a time: Wine appends two threads' writes to one handle at the
// same end of the file, and one line overwrote the other.
inline void LogLine(HANDLE log, const std::string& line)
{
    static SRWLOCK writing = SRWLOCK_INIT;
    DWORD written = 0;
    const std::string text = line + "\n";
    ::AcquireSRWLockExclusive(&writing);
    ::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::ReleaseSRWLockExclusive(&writing);
}

// How a probe that carries reporter data starts: PROBE CASE LOGFILE. A
// nonzero Code is the exit code when it cannot run the case (98 no
// arguments, 97 no log, 96 its reporter is off).
struct ProbeStart {
    int Code = 0;
    HANDLE Log = INVALID_HANDLE_VALUE;
    std::string CaseName;
};

inline ProbeStart StartReporterProbe(int argc, wchar_t** argv)
{
    ProbeStart start;
    if (argc < 3) return {98};
    start.Log = OpenProbeLog(argv[2]);
    if (start.Log == INVALID_HANDLE_VALUE) return {97};
    kv::MarkProgramStarted();
    if (!kv::crashreport::ReporterActive()) return {96};
    char name[64] = {};
    ::WideCharToMultiByte(CP_ACP, 0, argv[1], -1, name, sizeof name, nullptr, nullptr);
    start.CaseName = name;
    return start;
}

[[gnu::noinline]] inline void WriteThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace kvprobe
