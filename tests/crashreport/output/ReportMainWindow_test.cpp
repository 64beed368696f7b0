// The main window brought back for a report, in kv_report_probe: a GUI
// program whose main window is minimized gets it restored before the crash
// dialog or the send window shows, and keeps it as it is when the report
// shows nothing or the failure came from a web request. The probe logs the
// window's state in the report's first event (fired right after the restore)
// and after the report; this test looks at it from outside when the dialog
// shows, and answers the dialog.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/ChildWindows.h"
#include "common/TestSupport.h"
#include "crashreport/core/EOptionsFiles.h"
#include "platform/TextCodec.h"

namespace {

constexpr wchar_t kProbe[] = L"kv_report_probe.exe";
constexpr DWORD kRunMs = 240000;

struct MainWindowSearch {
    DWORD ProcessId;
    HWND Found;
};

BOOL CALLBACK TakeProbeMainWindow(HWND window, LPARAM data)
{
    auto& search = *reinterpret_cast<MainWindowSearch*>(data);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (processId != search.ProcessId || std::wstring(className) != L"KvReportProbe") return TRUE;
    search.Found = window;
    return FALSE;
}

bool WaitForLine(const std::wstring& log, const std::string& line)
{
    for (int tries = 0; tries < 3000; ++tries) {
        if (kvtest::ReadBytes(log).find(line) != std::string::npos) return true;
        ::Sleep(20);
    }
    return false;
}

struct MainWindowRun {
    int ExitCode = -1;
    std::string Events;
    int Dialogs = 0;
    std::string DialogTitles;
    // The main window's state when the dialog showed: "iconic=I zoomed=Z".
    std::string AtDialog;
};

MainWindowRun RunMainWindowCase(const std::wstring& caseName)
{
    const std::wstring folder = kvtest::ScratchFolder(L"main-window-" + caseName);
    MainWindowRun run;
    run.ExitCode = kvtest::RunProcessServingWindows(
        L"\"" + kvtest::ExecutableFolder() + kProbe + L"\" " + caseName + L" \"" + folder + L"events.log\"",
        [&](HWND window, const std::wstring& className) {
            if (className != L"#32770") return;
            ++run.Dialogs;
            wchar_t title[128] = {};
            ::GetWindowTextW(window, title, 128);
            run.DialogTitles += "\"" + kv::WideToUtf8(title) + "\" ";
            MainWindowSearch search{0, nullptr};
            ::GetWindowThreadProcessId(window, &search.ProcessId);
            ::EnumWindows(TakeProbeMainWindow, reinterpret_cast<LPARAM>(&search));
            run.AtDialog = std::string("iconic=") + (::IsIconic(search.Found) ? "1" : "0") +
                           " zoomed=" + (::IsZoomed(search.Found) ? "1" : "0");
            // An answer before the dialog painted would end a dialog that never showed.
            if (!WaitForLine(folder + L"events.log", "dialog painted\n")) ADD_FAILURE() << "the dialog never painted";
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        },
        kRunMs);
    run.Events = kvtest::ReadBytes(folder + L"events.log");
    // The dialog keeps its place and size for the next report.
    ::DeleteFileW((kv::Utf8ToWide(kv::crashreport::DefaultIniFolder()) + L"\\OspreyLog.ini").c_str());
    return run;
}

struct MainWindowCase {
    const char* Title;
    const wchar_t* Case;
    bool DialogShows;
    bool Sends; // the report went to sending
    // The window's state in the report's first event and after the report.
    const char* AtNotify;
    const char* After;
};

class ReportMainWindow : public ::testing::TestWithParam<MainWindowCase> {};

TEST_P(ReportMainWindow, IsRestoredOnlyWhenTheReportShowsAWindow)
{
    const MainWindowCase& expected = GetParam();
    const MainWindowRun run = RunMainWindowCase(expected.Case);
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("failure served 1\n"), std::string::npos) << run.Events;
    EXPECT_NE(run.Events.find(std::string("notify ") + expected.AtNotify + " "), std::string::npos) << run.Events;
    EXPECT_NE(run.Events.find(std::string("after ") + expected.After + " "), std::string::npos) << run.Events;
    EXPECT_EQ(run.Dialogs, expected.DialogShows ? 1 : 0) << run.DialogTitles << "\n" << run.Events;
    EXPECT_EQ(run.Events.find("send\n") != std::string::npos, expected.Sends) << run.Events;
    if (expected.DialogShows) EXPECT_EQ(run.AtDialog, expected.AtNotify) << "when the dialog showed";
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportMainWindow,
    ::testing::Values(
        MainWindowCase{"ADialogOfAFaultInAWindowProcedure", L"restore-dialog", true, false, "iconic=0 zoomed=0",
                       "iconic=0 zoomed=0"},
        MainWindowCase{"ADialogOfAFailureHandedOverAsLocal", L"restore-dialog-local", true, false,
                       "iconic=0 zoomed=0", "iconic=0 zoomed=0"},
        // Maximized before it was minimized: it comes back maximized.
        MainWindowCase{"ADialogWithAWindowMinimizedFromMaximized", L"restore-dialog-was-maximized", true, false,
                       "iconic=0 zoomed=1", "iconic=0 zoomed=1"},
        MainWindowCase{"TheSendWindow", L"restore-send-window", false, true, "iconic=0 zoomed=0",
                       "iconic=0 zoomed=0"},
        MainWindowCase{"AScreenshotToSend", L"restore-send-screenshot", false, true, "iconic=0 zoomed=0",
                       "iconic=0 zoomed=0"},
        MainWindowCase{"ASendWithNeitherWindowNorScreenshot", L"restore-quiet-send", false, true,
                       "iconic=1 zoomed=0", "iconic=1 zoomed=0"},
        MainWindowCase{"NoDialogAndNothingToSend", L"restore-no-dialog", false, false, "iconic=1 zoomed=0",
                       "iconic=1 zoomed=0"},
        MainWindowCase{"AFailureOfAWebRequest", L"restore-dialog-web", false, false, "iconic=1 zoomed=0",
                       "iconic=1 zoomed=0"},
        // Not minimized: the window is left as the user had it.
        MainWindowCase{"ADialogOverAMaximizedWindow", L"restore-dialog-maximized", true, false, "iconic=0 zoomed=1",
                       "iconic=0 zoomed=1"}),
    [](const ::testing::TestParamInfo<MainWindowCase>& info) { return std::string(info.param.Title); });

// A worker thread with a message loop of its own reports a failure while the
// main window is minimized: the window comes back, and the quit message
// waiting in the worker's queue is still there after the report.
TEST(ReportMainWindowWorker, AWorkersWaitingQuitMessageOutlivesTheRestore)
{
    const MainWindowRun run = RunMainWindowCase(L"restore-worker-quit");
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("notify iconic=0 "), std::string::npos) << run.Events;
    EXPECT_NE(run.Events.find("worker quit kept=1 code=7\n"), std::string::npos) << run.Events;
    EXPECT_NE(run.Events.find("after iconic=0 "), std::string::npos) << run.Events;
}

} // namespace
