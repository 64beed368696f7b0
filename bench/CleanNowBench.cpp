// Clean Now on its scan results against the bare system calls doing the same
// removal, per clean method, in one executable under one Wine: for each run
// and method a fresh tree of FILES files (100 folders) is made three times;
// Clean Now cleans one copy (RunCleanNow, job mode, only the scan-results row
// checked, on the calling thread, showing nothing), Clean Now with its
// feedback another (its own thread, every call of the view served by the main
// thread's message loop, a shown progress window taking the step, its count,
// the bar and the log), and the peer the third, the order turned every run.
//   method 2 (delete for good)   peer: a DeleteFileW loop
//   method 1 (move to a backup)  peer: a MoveFileExW loop into the same places
//   method 0 (recycle bin)       peer: one SHFileOperationW for the whole list
// Prints each one's median per file, the median of the per-run ratios to the
// peer, and the median of the per-run ratios of Clean Now with its feedback
// to Clean Now without (the feedback's cost).
//   CleanNowBench.exe [FILES] [RUNS] [METHOD] (default 10000 files, 3 runs, every method)
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchFolders.h"
#include "cleaner/engine/BackupLog.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/JunkCleaner.h"
#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/LangDataUnit.h"
#include "cleaner/windows/ProgressUnit.h"
#include "platform/Handles.h"
#include "platform/MessageLoop.h"
#include "platform/forms/Form.h"

namespace {

using kvbench::Median;
using kvbench::Now;
using kvbench::ThreadProcessorSeconds;

const std::wstring kRoot = kvbench::kBenchRoot + L"clean\\";
constexpr int kFolders = 100;

// A fresh tree of `files` small files in kFolders folders; their paths.
std::vector<std::wstring> MakeTree(const std::wstring& tree, int files)
{
    std::vector<std::wstring> paths;
    for (int i = 0; i < files; ++i) {
        const std::wstring folder = tree + L"f" + std::to_wstring(i % kFolders) + L"\\";
        if (i < kFolders) kv::CreateFolderPath(folder);
        const std::wstring path = folder + L"junk" + std::to_wstring(i) + L".tmp";
        kv::FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        ::WriteFile(file.Get(), "junk", 4, &written, nullptr);
        paths.push_back(path);
    }
    return paths;
}

int Left(const std::vector<std::wstring>& paths)
{
    return static_cast<int>(std::count_if(paths.begin(), paths.end(), [](const std::wstring& path) {
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }));
}

// The Clean page's side of Clean Now, answering nothing (job mode asks nothing).
class SilentView : public kv::TCleanNowView {
public:
    std::wstring LanguageText(int) override { return L"-"; }
    void CleanNowStarted() override {}
    void ShowProgressText(const std::wstring&) override {}
    void AddProgressLine(int, int, const std::wstring&) override {}
    bool ConfirmPermanentDelete() override { return true; }
    std::optional<kv::TBackupLocation> CorrectBackupFolder(const std::wstring&) override { return std::nullopt; }
    void RemoveCleanedItems(const std::vector<std::size_t>&) override {}
    void CleanNowFinished(const std::wstring&) override {}
};

// What the Clean page does with the progress window while Clean Now runs.
class ProgressWindowView : public kv::TCleanNowView {
public:
    explicit ProgressWindowView(kv::TProgressForm& window) : window_(window) {}
    bool finished = false;
    int counts = 0; // how many times the step's count was shown

    std::wstring LanguageText(int index) override { return kv::LanguageText(index); }
    void CleanNowStarted() override
    {
        window_.ClearLog();
        window_.SetWorking(true);
        window_.Show();
    }
    void ShowProgressText(const std::wstring& text) override { window_.ShowProgressText(text); }
    void AddProgressLine(int step, int stepTotal, const std::wstring& text) override
    {
        window_.AddProgressLine(step, stepTotal, text);
    }
    void ShowStepProgress(int step, int stepTotal, std::int64_t done, std::int64_t total) override
    {
        window_.ShowStepProgress(step, stepTotal, done, total);
        ++counts;
    }
    bool ConfirmPermanentDelete() override { return true; }
    std::optional<kv::TBackupLocation> CorrectBackupFolder(const std::wstring&) override { return std::nullopt; }
    void RemoveCleanedItems(const std::vector<std::size_t>&) override {}
    void CleanNowFinished(const std::wstring& doneText) override
    {
        window_.ShowProgressText(doneText);
        window_.FinishLog();
        window_.SetWorking(false);
        finished = true;
        // This runs inside GetMessage (a sent message): a posted one makes it return.
        ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
    }

private:
    kv::TProgressForm& window_;
};

kv::TCleanNowRequest RequestFor(const std::vector<std::wstring>& paths, kv::TCleanMethod method,
                                const std::wstring& backup)
{
    kv::TCleanNowRequest request;
    request.CheckedRows[kv::ctJunkFiles] = true;
    request.CleanMethod = method;
    request.Backup = {backup, L"Backup.txt"};
    for (const std::wstring& path : paths) request.Junk.push_back({path, true, false});
    return request;
}

void CleanNow(const std::vector<std::wstring>& paths, kv::TCleanMethod method, const std::wstring& backup)
{
    SilentView view;
    kv::RunCleanNow(view, RequestFor(paths, method, backup));
}

// As the window runs it: the questions on the main thread, the work on its
// own thread, the main thread in its message loop until the window hears of
// the end. Returns how many times the count was shown; `mainProcessor` gets
// the main thread's CPU time meanwhile: all the feedback costs in CPU (the
// calls it serves, the window's painting), for the work runs on the other.
int CleanNowWithFeedback(kv::TProgressForm& window, const std::vector<std::wstring>& paths, kv::TCleanMethod method,
                         const std::wstring& backup, double& mainProcessor)
{
    const double mainStart = ThreadProcessorSeconds();
    ProgressWindowView view(window);
    kv::TCleanNowRequest request = RequestFor(paths, method, backup);
    const kv::TCleanNowAnswers answers = kv::AskBeforeCleanNow(view, request);
    kv::TCleanNowThread::Start(view, std::move(request), answers);
    // The program's own loop: GetMessage serves the thread's calls while it waits.
    MSG message;
    while (!view.finished && ::GetMessageW(&message, nullptr, 0, 0) > 0) kv::DispatchQueuedMessage(message);
    mainProcessor = ThreadProcessorSeconds() - mainStart;
    while (kv::WorkerThreadCount.load() > 1) {
        kv::ProcessMessages();
        ::Sleep(1);
    }
    return view.counts;
}

void BareDelete(const std::vector<std::wstring>& paths)
{
    for (const std::wstring& path : paths) ::DeleteFileW(path.c_str());
}

void BareMove(const std::vector<std::wstring>& paths, const std::wstring& backup)
{
    std::wstring madeFolder;
    for (const std::wstring& path : paths) {
        const std::wstring target = kv::BackupCopyPath(backup, path);
        const std::wstring folder = target.substr(0, target.rfind(L'\\') + 1);
        if (folder != madeFolder) {
            kv::CreateFolderPath(folder);
            madeFolder = folder;
        }
        ::MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
    }
}

void BareRecycle(const std::vector<std::wstring>& paths)
{
    std::wstring from;
    for (const std::wstring& path : paths) {
        from += path;
        from.push_back(L'\0');
    }
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
    ::SHFileOperationW(&operation);
}

std::wstring Environment(const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

// Takes out of Wine's Trash (the host's, in the prefix's scratch HOME) what
// came from `tree`, so that the bin does not grow by 20,000 files a run.
void RemoveTrashedFrom(const std::wstring& tree)
{
    std::wstring base = Environment(L"XDG_DATA_HOME");
    if (base.empty()) base = Environment(L"HOME") + L"/.local/share";
    std::wstring trash = L"\\\\?\\unix" + base + L"/Trash/";
    for (wchar_t& c : trash)
        if (c == L'/') c = L'\\';
    // The records hold the host path; the tree's own folder name is unique.
    const std::wstring folderName = tree.substr(tree.rfind(L'\\', tree.size() - 2) + 1);
    const std::string wanted = "/" + std::string(folderName.begin(), folderName.end() - 1) + "/";
    WIN32_FIND_DATAW entry{};
    kv::FindHandle find(::FindFirstFileW((trash + L"info\\*.trashinfo").c_str(), &entry));
    if (!find) return;
    do {
        const std::wstring info = trash + L"info\\" + entry.cFileName;
        const auto text = kv::ReadWholeFile(info);
        if (!text || text->find(wanted) == std::string::npos) continue;
        const std::wstring name(entry.cFileName);
        const std::wstring file = trash + L"files\\" + name.substr(0, name.size() - 10);
        ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(file.c_str());
        ::DeleteFileW(info.c_str());
    } while (::FindNextFileW(find.Get(), &entry));
}

struct Method {
    kv::TCleanMethod method;
    const char* name;
    const char* peer;
    std::vector<double> project, feedback, bare, ratios, feedbackRatios; // seconds per file; per-run ratios
    // The process's own CPU time (Wine's server and the other programs on the
    // machine left out) without and with the feedback, and their per-run ratios.
    std::vector<double> projectProcessor, feedbackProcessor, feedbackProcessorRatios;
    std::vector<double> feedbackShares; // the main thread's share of the CPU time of the run with feedback
    int leftProject = 0, leftFeedback = 0, leftBare = 0;
    int counts = 0; // the count shown, over all feedback runs
    double feedbackSeconds = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(kFolders, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    kv::JobMode = true;
    kv::forms::Application::Instance().Initialize(L"Kestrelvane");
    kv::LoadDefaultLanguage();
    kv::TProgressForm window;
    std::vector<Method> methods = {
        {kv::cmDeletePermanently, "method 2, delete for good", "DeleteFileW loop"},
        {kv::cmBackupFolder, "method 1, move to the backup folder", "MoveFileExW loop"},
        {kv::cmRecycleBin, "method 0, recycle bin", "one SHFileOperationW"},
    };
    if (argc > 3) {
        const int only = std::atoi(argv[3]);
        methods.erase(std::remove_if(methods.begin(), methods.end(), [only](const Method& m) { return m.method != only; }),
                      methods.end());
    }
    const std::wstring tag = kvbench::RunTag();
    int tree = 0;
    for (int run = 0; run < runs; ++run) {
        for (Method& m : methods) {
            enum Side { kProject, kFeedback, kBare };
            double times[3] = {};
            for (int turn = 0; turn < 3; ++turn) {
                const Side side = static_cast<Side>((turn + run) % 3);
                const std::wstring base = kRoot + tag + L"-" + std::to_wstring(tree++) + L"\\";
                const std::wstring backup = base + L"backup\\";
                kv::CreateFolderPath(backup);
                const std::vector<std::wstring> paths = MakeTree(base + L"junk\\", files);
                const double start = Now();
                const double processorStart = kvbench::ProcessorSeconds();
                double mainProcessor = 0;
                if (side == kProject) {
                    CleanNow(paths, m.method, backup);
                } else if (side == kFeedback) {
                    m.counts += CleanNowWithFeedback(window, paths, m.method, backup, mainProcessor);
                } else if (m.method == kv::cmDeletePermanently) {
                    BareDelete(paths);
                } else if (m.method == kv::cmBackupFolder) {
                    BareMove(paths, backup);
                } else {
                    BareRecycle(paths);
                }
                const double taken = Now() - start;
                const double processor = kvbench::ProcessorSeconds() - processorStart;
                if (side == kProject) m.projectProcessor.push_back(processor);
                if (side == kFeedback) {
                    m.feedbackSeconds += taken;
                    m.feedbackProcessor.push_back(processor);
                    m.feedbackShares.push_back(processor > 0 ? mainProcessor / processor : 0);
                }
                times[side] = taken / files;
                (side == kProject ? m.leftProject : side == kFeedback ? m.leftFeedback : m.leftBare) += Left(paths);
                if (m.method == kv::cmRecycleBin) RemoveTrashedFrom(base);
                kvbench::RemoveBenchFolder(base);
            }
            m.project.push_back(times[kProject]);
            m.feedback.push_back(times[kFeedback]);
            m.bare.push_back(times[kBare]);
            m.ratios.push_back(times[kBare] > 0 ? times[kProject] / times[kBare] : 0);
            m.feedbackRatios.push_back(times[kProject] > 0 ? times[kFeedback] / times[kProject] : 0);
            m.feedbackProcessorRatios.push_back(m.projectProcessor.back() > 0
                                                    ? m.feedbackProcessor.back() / m.projectProcessor.back()
                                                    : 0);
            std::printf("run %d %-38s %.3f ms per file, with feedback %.3f, %-22s %.3f ms per file, ratio %.2f, "
                        "feedback %.3f (CPU %.3f, main thread's share %.4f)\n",
                        run + 1, m.name, times[kProject] * 1e3, times[kFeedback] * 1e3, m.peer, times[kBare] * 1e3,
                        m.ratios.back(), m.feedbackRatios.back(), m.feedbackProcessorRatios.back(),
                        m.feedbackShares.back());
            std::fflush(stdout);
        }
    }
    std::printf("\n%d files in %d folders, %d runs, medians:\n", files, kFolders, runs);
    int status = 0;
    for (const Method& m : methods) {
        std::printf("%-38s %.3f ms per file; %-22s %.3f ms per file; ratio %.2f; files left %d / %d\n", m.name,
                    Median(m.project) * 1e3, m.peer, Median(m.bare) * 1e3, Median(m.ratios), m.leftProject,
                    m.leftBare);
        std::printf("%-38s %.3f ms per file with its feedback; feedback / without %.3f (min %.3f, max %.3f; goal "
                    "<= 1.02: %s); in CPU time %.3f; the main thread's share of the CPU time %.4f (goal <= 0.02: "
                    "%s); the count shown %.1f times a second; files left %d\n",
                    "", Median(m.feedback) * 1e3, Median(m.feedbackRatios),
                    *std::min_element(m.feedbackRatios.begin(), m.feedbackRatios.end()),
                    *std::max_element(m.feedbackRatios.begin(), m.feedbackRatios.end()),
                    Median(m.feedbackRatios) <= 1.02 ? "met" : "NOT met", Median(m.feedbackProcessorRatios),
                    Median(m.feedbackShares), Median(m.feedbackShares) <= 0.02 ? "met" : "NOT met",
                    m.feedbackSeconds > 0 ? m.counts / m.feedbackSeconds : 0.0, m.leftFeedback);
        // Clean Now left files it should have removed.
        if (m.leftProject != 0 || m.leftFeedback != 0) status = 1;
    }
    return status;
}
