#pragma once
// What the exception probes share: their log file, opened for appending (a
// case may die at any line), how they start, and faults of their own making,
// on the calling thread or on a worker.
#include <windows.h>

#include <cstdint>
#include <string>

#include "crashreport/core/EReporterState.h"
#include "platform/Handles.h"
#include "platform/ProgramPhase.h"
#include "platform/WorkerThread.h"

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

using FaultProcedure = void (*)();

// A worker thread that faults once `go` is set.
class FaultingWorker : public kv::WorkerThread {
public:
    explicit FaultingWorker(HANDLE go, FaultProcedure fault = WriteThroughNull) : go_(go), fault_(fault) {}

protected:
    void Execute() override
    {
        // Not before the starter holds a handle of its own on this thread.
        ::WaitForSingleObject(go_, 30000);
        fault_();
    }

private:
    HANDLE go_;
    FaultProcedure fault_;
};

// A worker that faults, started once the caller holds a handle of its own
// on it; false when it did not end within the time (its report and whatever
// the report waits for, the main lock included, are part of its end).
inline bool FaultOnAWorker(DWORD timeoutMs, FaultProcedure fault = WriteThroughNull)
{
    kv::KernelHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    kv::KernelHandle worker(
        ::OpenThread(SYNCHRONIZE, FALSE, kv::WorkerThread::Start<FaultingWorker>(go.Get(), fault)->ThreadId()));
    ::SetEvent(go.Get());
    return !worker || ::WaitForSingleObject(worker.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// Random bytes: neither a zip nor the wire shortens them.
inline void WriteIncompressibleFile(const std::string& name, std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 4711;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    kv::FileHandle file(::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    DWORD written = 0;
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace kvprobe
