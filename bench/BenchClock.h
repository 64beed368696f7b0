#pragma once
// Timing helpers shared by the benchmarks that compare the program with a peer.
#include <windows.h>

#include <algorithm>
#include <vector>

namespace kvbench {

// Seconds on the performance counter.
inline double Now()
{
    LARGE_INTEGER counter{}, frequency{};
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Kernel and user time of a process or thread, in seconds.
inline double ProcessorSecondsOf(const FILETIME& kernel, const FILETIME& user)
{
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>(static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Seconds of CPU time this process has spent so far, user and kernel mode
// together: under Wine the server's share is not in it.
inline double ProcessorSeconds()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return ProcessorSecondsOf(kernel, user);
}

// The same for the calling thread alone.
inline double ThreadProcessorSeconds()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    return ProcessorSecondsOf(kernel, user);
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace kvbench
