// The zip of a report's files (ZipFilesToSend: deflate level 9, bare names,
// DOS times) timed over a set of files; bench/zip-bench.sh runs `zip -9`
// over the same files for the ratios of time and size.
//   ZipBench.exe FILES.txt OUT.zip [RUNS]     (FILES.txt: one path a line)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "crashreport/delivery/EZip.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ZipBench files.txt out.zip [runs]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<std::string> files;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) files.push_back(line);
    }
    if (files.empty()) return 3;

    std::vector<double> seconds;
    for (int run = 0; run <= runs; ++run) { // run 0 warms the cache
        const double start = kvbench::Now();
        if (!kv::crashreport::ZipFilesToSend(argv[2], "", files)) return 4;
        if (run > 0) seconds.push_back(kvbench::Now() - start);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExA(argv[2], GetFileExInfoStandard, &data);
    std::sort(seconds.begin(), seconds.end());
    std::printf("ZipFilesToSend: %zu files, median %.1f ms (min %.1f, max %.1f), %lu bytes\n", files.size(),
                kvbench::Median(seconds) * 1000, seconds.front() * 1000, seconds.back() * 1000,
                static_cast<unsigned long>(data.nFileSizeLow));
    return 0;
}
