// A crash report from the fault to the log written, with twenty threads of
// the program live, against writing the same report text to a file, in one
// process (see README.md). The executable carries the program's reporter
// data and composition root: the report is the program's.
//   ReportBench.exe [REPORTS]     default 9 reports
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/output/EReportState.h"
#include "platform/Exceptions.h"
#include "platform/WorkerThread.h"

namespace {

namespace cr = kv::crashreport;

constexpr int kLiveThreads = 20;

[[gnu::noinline]] void Fault()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// A thread of the program that waits for work, as most of them do.
class Idler : public kv::WorkerThread {
protected:
    void Execute() override
    {
        while (!Terminated()) ::Sleep(5);
    }
};

double WriteSeconds(const std::string& text, const std::string& fileName)
{
    const double start = kvbench::Now();
    HANDLE file = ::CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return kvbench::Now() - start;
}

std::string TempFolder()
{
    char path[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, path);
    const std::string folder = std::string(path) + "kv-report-bench-" + std::to_string(::GetCurrentProcessId()) + "\\";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    const int reports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    cr::TOspreyModuleOptions* options = cr::CurrentOspreyLogOptions();
    if (!cr::ReporterActive() || !options) {
        std::printf("The reporter is not active (no reporter data in this executable).\n");
        return 1;
    }
    // Were the program's own handling to follow a report, it would show a box.
    cr::UnhookPackageHandlers();
    kv::SetApplicationExceptionHandler([](const std::exception_ptr&) {});
    cr::HookPackageHandlers();
    const std::string folder = TempFolder();
    options->SetOutputPath(folder);
    options->SetAutoCrashOperation(cr::tbNone);
    // Every report is its own: the log keeps them all.
    options->SetErrorsNumberToSave(reports + 1);

    std::vector<kv::OwnedWorkerThread<Idler>> threads;
    for (int i = 0; i < kLiveThreads; ++i) {
        threads.push_back(kv::WorkerThread::Create<Idler>());
        threads.back()->Resume();
    }

    // With the program's options (its reports show the faulting thread's
    // stack), then with every thread's stack shown (each copied while it is
    // suspended for an instant).
    for (const bool allThreads : {false, true}) {
        if (allThreads) options->SetCallStackOptions(cr::TCallStackOptions::All());
        std::vector<double> report, write;
        for (int i = 0; i <= reports; ++i) {
            const double start = kvbench::Now();
            kv::GuardedCallback([] { Fault(); });
            const double seconds = kvbench::Now() - start;
            const std::string text = cr::CurrentReport().LogText;
            const double writing = WriteSeconds(text, folder + "same-text.txt");
            if (i == 0) continue; // warms the modules list and the debug data
            report.push_back(seconds);
            write.push_back(writing);
        }
        const double reportMedian = kvbench::Median(report), writeMedian = kvbench::Median(write);
        std::printf("%s: report from the fault to the log written (%d threads live): median %.1f ms (min %.1f, max %.1f)\n",
                    allThreads ? "every thread's stack" : "the program's options", kLiveThreads, reportMedian * 1000,
                    *std::min_element(report.begin(), report.end()) * 1000,
                    *std::max_element(report.begin(), report.end()) * 1000);
        std::printf("  writing the same text (%u bytes) to a file: median %.2f ms; ratio %.0f\n",
                    static_cast<unsigned>(cr::CurrentReport().LogText.size()), writeMedian * 1000,
                    writeMedian > 0 ? reportMedian / writeMedian : 0.0);
    }
    for (auto& thread : threads) thread->Terminate();
    threads.clear();
    std::printf("goal: a report within 100 ms natively\n");
    return 0;
}
