// A thrown and caught C++ exception with the crash reporter capturing it
// against the same with the reporter stopped, in one process (see README.md).
//   ThrowBench.exe [THROWS]     default 20000 throws per round, 7 rounds each
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ExceptionLog.h"

namespace {

// The test on value keeps the throw tied to a run-time argument; SecondsFor passes i >= 0 on every
// call, so each call throws.
[[gnu::noinline]] void Fail(int value)
{
    if (value >= 0) throw std::runtime_error("bench");
}

[[gnu::noinline]] int Layer(int depth, int value)
{
    // Depth 4 puts five Layer frames above Fail for each exception to unwind; the "+ 1" after the
    // recursive call keeps that call out of tail position.
    return depth == 0 ? (Fail(value), 0) : Layer(depth - 1, value) + 1;
}

double SecondsFor(int throws)
{
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    int caught = 0;
    for (int i = 0; i < throws; ++i) {
        try {
            Layer(4, i);
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    ::QueryPerformanceCounter(&end);
    // Any throw that went uncaught by the handler ends the run with exit code 2 instead of a
    // timing.
    if (caught != throws) std::exit(2);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With the 7 rounds main uses, index 3 is the fourth of seven sorted values; for an even count
    // this takes the upper middle value.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int throws = argc > 1 ? std::atoi(argv[1]) : 20000;
    constexpr int kRounds = 7;
    if (!kv::crashreport::ReporterActive()) {
        std::printf("The reporter is not active (no reporter data in this executable).\n");
        return 1;
    }
    // Warm-up round of a tenth of the throws (2000 for the default 20000); its time is discarded.
    SecondsFor(throws / 10);
    std::vector<double> on;
    for (int round = 0; round < kRounds; ++round) on.push_back(SecondsFor(throws));
    // The reporter is stopped only here, so every "on" round must run before this call and every
    // "off" round after it.
    kv::crashreport::FinalizeExceptionLog();
    std::vector<double> off;
    for (int round = 0; round < kRounds; ++round) off.push_back(SecondsFor(throws));
    // Seconds per round turned into microseconds per throw: a median of 0.5 s over 20000 throws
    // gives 25 us.
    const double perOn = Median(on) / throws * 1e6;
    const double perOff = Median(off) / throws * 1e6;
    std::printf("throw and catch, reporter on:  %.2f us\n", perOn);
    std::printf("throw and catch, reporter off: %.2f us\n", perOff);
    std::printf("ratio on / off: %.2f (goal: at most 2)\n", perOn / perOff);
    return 0;
}
