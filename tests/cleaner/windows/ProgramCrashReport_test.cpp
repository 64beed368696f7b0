// Kestrelvane.exe as a user runs it, and a fault in one of its own window
// procedures: its synchronisation window, a message-only window, is sent a
// message from another process (this test) whose pointer is no call of the
// program's. The program's crash reporter shows the detailed crash dialog its
// options ask for (with its pages and the report's text), and once the user
// presses OK writes one report to its log beside the program, naming the
// faulting procedure and its unit as addr2line does and the main thread with
// its priority; it sends nothing, and the program goes on until the user
// closes it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cleaner/windows/LanguageUnit.h"
#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/ProgramFaults.h"
#include "common/TestSupport.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace {

using kvtest::ChildWindowText;

// The report runs while the program's main thread waits in the faulting
// procedure: the message returns once it is done (minutes under emulation).
constexpr UINT kReportTimeoutMs = 240000;

// The detailed crash dialog as the user meets it: its pages' tabs, and the
// text of the rich-text page its details open with (the report's own lines).
struct ShownCrashDialog {
    bool Shown = false;
    int Tabs = 0;
    std::wstring PageText;
    std::string Items; // the dialog's windows, for a failure's message
};

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

BOOL CALLBACK FindRichText(HWND window, LPARAM found)
{
    if (ClassOf(window) != L"RichEdit20A" || !::IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

BOOL CALLBACK ListItem(HWND window, LPARAM items)
{
    *reinterpret_cast<std::string*>(items) += kv::WideToUtf8(ClassOf(window)) + " " +
                                              std::to_string(::GetDlgCtrlID(window)) +
                                              (::IsWindowVisible(window) ? " shown\n" : " hidden\n");
    return TRUE;
}

// The crash dialog of the program (the detailed one has its OK button and
// its tab control). It opens compact, as the program's options leave it:
// its Details button opens the pages. Waits have loose bounds: under the
// emulation a page takes seconds.
bool ReadCrashDialog(HWND dialog, ShownCrashDialog& shown)
{
    HWND tabs = ::GetDlgItem(dialog, 1000);
    HWND details = ::GetDlgItem(dialog, 104);
    if (::GetDlgItem(dialog, 102) == nullptr || tabs == nullptr || details == nullptr) return false;
    shown.Shown = true;
    // Visible from its creation, the dialog is made ready while it shows:
    // ready once its Details button has the arrows of the compact mode. A
    // dialog that goes meanwhile is not waited for.
    const auto compact = [&] { return ChildWindowText(details).find(L">>") != std::wstring::npos; };
    for (int waited = 0; waited < 60000 && ::IsWindow(dialog) && !compact(); waited += 200) ::Sleep(200);
    DWORD_PTR answer = 0;
    if (!::IsWindowVisible(tabs))
        ::SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(104, BN_CLICKED), reinterpret_cast<LPARAM>(details),
                              SMTO_ABORTIFHUNG, 30000, &answer);
    for (int waited = 0; waited < 60000 && ::IsWindow(dialog) && shown.PageText.empty(); waited += 200) {
        ::Sleep(200);
        HWND page = nullptr;
        ::EnumChildWindows(dialog, FindRichText, reinterpret_cast<LPARAM>(&page));
        if (page != nullptr) shown.PageText = ChildWindowText(page);
    }
    ::EnumChildWindows(dialog, ListItem, reinterpret_cast<LPARAM>(&shown.Items));
    DWORD_PTR count = 0;
    ::SendMessageTimeoutW(tabs, TCM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 10000, &count);
    shown.Tabs = static_cast<int>(count);
    return true;
}

TEST(ProgramCrashReport, AFaultInTheSyncWindowShowsTheDetailedDialogAndIsLoggedOnceTheUserClosesIt)
{
    const std::wstring folder = kvtest::ScratchFolder(L"ProgramCrashReport");
    const std::wstring program = kvtest::CopyProgramTo(L"Kestrelvane.exe", folder);
    bool sent = false, closed = false;
    std::atomic<bool> answered{false};
    // The faulting procedure returns only once the report is over, and the
    // report waits for the user: the message goes from a thread of its own
    // while this one serves the dialog.
    std::thread sender;
    ShownCrashDialog dialog;
    std::vector<std::wstring> others;
    const int code = kvtest::RunProcessServingWindows(
        L"\"" + program + L"\"",
        [&](HWND window, const std::wstring& className) {
            if (className == L"TLanguageForm")
                ::PostMessageW(::GetDlgItem(window, kv::TLanguageForm::idOKButton), BM_CLICK, 0, 0);
            if (className == L"#32770") {
                if (!dialog.Shown && ReadCrashDialog(window, dialog)) {
                    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(::GetDlgItem(window, 102)));
                } else {
                    // Not the program's to show: closed, so the run never waits on it.
                    others.push_back(ChildWindowText(window));
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                }
            }
            if (className != L"TMainForm" || sent) return;
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            const HWND sync = kvtest::WaitForSyncWindow(processId);
            ASSERT_NE(sync, nullptr);
            sent = true;
            sender = std::thread([sync, window, &answered, &closed] {
                answered = kvtest::SendFault(sync, kReportTimeoutMs);
                // Still the user's program: it closes as it always does.
                closed = ::PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
            });
        },
        kReportTimeoutMs + 120000);
    if (sender.joinable()) sender.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(answered) << "the faulting procedure never returned";
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialog.Shown) << "no crash dialog showed";
    EXPECT_EQ(dialog.Tabs, 6) << "general, call stack, modules, processes, assembler, CPU";
    EXPECT_NE(dialog.PageText.find(L"EAccessViolation"), std::wstring::npos)
        << kv::WideToUtf8(dialog.PageText) << dialog.Items;
    for (const std::wstring& other : others) ADD_FAILURE() << "another dialog showed: " << kv::WideToUtf8(other);

    const std::string log = kvtest::ReadBytes(folder + L"Kestrelvane.elf");
    const std::vector<std::string> reports = kvtest::SplitCrashReports(log);
    ASSERT_EQ(reports.size(), 1u) << log;
    EXPECT_EQ(kvtest::CrashReportItem(reports[0], "2.5"), "kv::EAccessViolation");
    std::string caption;
    const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(reports[0], &caption);
    EXPECT_TRUE(std::regex_search(caption, std::regex("Priority=-?\\d+; Class=; \\[Main\\]"))) << caption;
    ASSERT_FALSE(rows.empty()) << reports[0];
    EXPECT_EQ(rows[0].Procedure, "RunPendingMethod") << reports[0];
    EXPECT_EQ(rows[0].Unit, "MessageLoop.cpp");
    EXPECT_GT(rows[0].Line, 0);
    std::vector<unsigned long> addresses;
    for (const kvtest::CallStackRow& row : rows) addresses.push_back(row.Address);
    const std::vector<kvtest::Addr2LineAnswer> answers =
        kvtest::Addr2Line(kvtest::ScratchFolder(L"ProgramCrashReport-addr2line"), "pass1/Kestrelvane.exe", addresses);
    EXPECT_EQ(kvtest::CompareWithAddr2Line(rows, answers, "MessageLoop.cpp", {"RunPendingMethod"}), "");
}

// ---- Escape on the crash dialog

// The program's options offer no send: closing its dialog by Escape is no
// declined send, and the report the user saw stays in the log like OK keeps
// it, compact or with its pages open, on the run's first fault and a later one.
struct EscapeCase {
    const char* Name;
    bool DetailsFirst; // the first dialog's pages are opened before Escape; the second's not
};

class ProgramCrashEscape : public ::testing::TestWithParam<EscapeCase> {};

// Escape as the keyboard gives it to the dialog's OK button, which has the
// focus: the dialog manager turns it into IDCANCEL.
void PressEscapeOn(HWND dialog)
{
    HWND ok = ::GetDlgItem(dialog, 102);
    ::PostMessageW(ok, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ::PostMessageW(ok, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

// Opens the compact dialog's pages and waits until its tabs show.
bool OpenDetails(HWND dialog)
{
    HWND tabs = ::GetDlgItem(dialog, 1000);
    HWND details = ::GetDlgItem(dialog, 104);
    if (tabs == nullptr || details == nullptr) return false;
    for (int waited = 0; waited < 60000 && ChildWindowText(details).find(L">>") == std::wstring::npos; waited += 200)
        ::Sleep(200);
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(104, BN_CLICKED), reinterpret_cast<LPARAM>(details),
                          SMTO_ABORTIFHUNG, 30000, &answer);
    for (int waited = 0; waited < 60000 && !::IsWindowVisible(tabs); waited += 200) ::Sleep(200);
    return ::IsWindowVisible(tabs) != FALSE;
}

bool WaitCompactReady(HWND dialog)
{
    HWND details = ::GetDlgItem(dialog, 104);
    if (details == nullptr) return false;
    for (int waited = 0; waited < 60000; waited += 200) {
        if (ChildWindowText(details).find(L">>") != std::wstring::npos) return true;
        ::Sleep(200);
    }
    return false;
}

std::size_t ReportsIn(const std::wstring& log)
{
    return kvtest::PathExists(log) ? kvtest::SplitCrashReports(kvtest::ReadBytes(log)).size() : 0;
}

TEST_P(ProgramCrashEscape, EscapeKeepsEachReportInTheLog)
{
    const EscapeCase& c = GetParam();
    const std::wstring folder = kvtest::ScratchFolder(std::wstring(L"ProgramCrashEscape-") + kv::Utf8ToWide(c.Name));
    const std::wstring program = kvtest::CopyProgramTo(L"Kestrelvane.exe", folder);
    const std::wstring log = folder + L"Kestrelvane.elf";
    constexpr int kFaults = 2;
    bool sent = false, closed = false;
    std::atomic<int> answered{0};
    std::vector<std::size_t> reportsAfter;
    std::vector<bool> detailsOpened;
    std::vector<std::wstring> others;
    std::thread sender;
    const int code = kvtest::RunProcessServingWindows(
        L"\"" + program + L"\"",
        [&](HWND window, const std::wstring& className) {
            if (className == L"TLanguageForm")
                ::PostMessageW(::GetDlgItem(window, kv::TLanguageForm::idOKButton), BM_CLICK, 0, 0);
            if (className == L"#32770") {
                if (::GetDlgItem(window, 102) != nullptr && ::GetDlgItem(window, 1000) != nullptr) {
                    const bool details = (detailsOpened.empty() == c.DetailsFirst);
                    detailsOpened.push_back(details && OpenDetails(window));
                    if (!details) WaitCompactReady(window);
                    PressEscapeOn(window);
                } else {
                    others.push_back(ChildWindowText(window));
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                }
            }
            if (className != L"TMainForm" || sent) return;
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            const HWND sync = kvtest::WaitForSyncWindow(processId);
            ASSERT_NE(sync, nullptr);
            sent = true;
            sender = std::thread([sync, window, &answered, &closed, &reportsAfter, &log] {
                for (int fault = 0; fault < kFaults; ++fault) {
                    if (!kvtest::SendFault(sync, kReportTimeoutMs))
                        break;
                    ++answered;
                    reportsAfter.push_back(ReportsIn(log));
                }
                closed = ::PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
            });
        },
        kFaults * kReportTimeoutMs + 120000);
    if (sender.joinable()) sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(answered.load(), kFaults) << "a faulting procedure never returned";
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(detailsOpened, (std::vector<bool>{c.DetailsFirst, !c.DetailsFirst})) << "one crash dialog per fault";
    for (const std::wstring& other : others) ADD_FAILURE() << "another dialog showed: " << kv::WideToUtf8(other);
    EXPECT_EQ(reportsAfter, (std::vector<std::size_t>{1, 2})) << "reports in the log after each fault";
}

// ---- Nine reports in one run of the program

enum class FaultWay { Sent, Posted };
enum class CloseWay { OkButton, Escape, Enter };

struct FaultRound {
    const char* Name;
    FaultWay Way;
    CloseWay Close;
};

// Nine: the program's automatic-crash rule restarts it at the tenth report
// within a minute. The fourth dialog is the first with the Restart button
// (the program shows it after three reports).
constexpr FaultRound kNineRounds[] = {
    {"1 posted, OK", FaultWay::Posted, CloseWay::OkButton},  {"2 sent, Escape", FaultWay::Sent, CloseWay::Escape},
    {"3 sent, Enter", FaultWay::Sent, CloseWay::Enter},      {"4 posted, OK", FaultWay::Posted, CloseWay::OkButton},
    {"5 posted, Escape", FaultWay::Posted, CloseWay::Escape}, {"6 sent, Enter", FaultWay::Sent, CloseWay::Enter},
    {"7 sent, OK", FaultWay::Sent, CloseWay::OkButton},      {"8 posted, Escape", FaultWay::Posted, CloseWay::Escape},
    {"9 posted, Enter", FaultWay::Posted, CloseWay::Enter},
};

struct TopLevelSearch {
    DWORD ProcessId;
    std::vector<HWND> Windows;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM search)
{
    auto* found = reinterpret_cast<TopLevelSearch*>(search);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == found->ProcessId && ::IsWindowVisible(window)) found->Windows.push_back(window);
    return TRUE;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId)
{
    TopLevelSearch search{processId, {}};
    ::EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.Windows;
}

bool IsCrashDialog(HWND window)
{
    return ClassOf(window) == L"#32770" && ::GetDlgItem(window, 102) && ::GetDlgItem(window, 1000) &&
           ::GetDlgItem(window, 104);
}

// Polls `done` until it holds or `timeoutMs` has passed; whether it held.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (done()) return true;
        if (::GetTickCount64() >= end) return false;
        ::Sleep(100);
    }
}

// Kestrelvane.exe started as a user starts it, ended at the test's end
// whatever happened.
class RunningProgram {
public:
    explicit RunningProgram(const std::wstring& program)
    {
        std::wstring line = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        process_.Reset(process.hProcess);
        const kv::KernelHandle thread(process.hThread);
        id_ = process.dwProcessId;
    }
    ~RunningProgram()
    {
        if (Running()) ::TerminateProcess(process_.Get(), 999);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    DWORD Id() const { return id_; }
    bool Running() const { return process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT; }

    // Its main window, once the language chosen at a first start.
    HWND WaitForMainWindow(DWORD timeoutMs) const
    {
        HWND main = nullptr;
        PollUntil(
            [&] {
                for (HWND window : VisibleWindowsOf(id_)) {
                    if (ClassOf(window) == L"TLanguageForm")
                        ::PostMessageW(::GetDlgItem(window, kv::TLanguageForm::idOKButton), BM_CLICK, 0, 0);
                    if (ClassOf(window) == L"TMainForm") main = window;
                }
                return main != nullptr || !Running();
            },
            timeoutMs);
        return main;
    }

    // Closed as the user closes it; its exit code (-1 when it did not end).
    int Close(HWND mainWindow, DWORD timeoutMs)
    {
        ::PostMessageW(mainWindow, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.Get(), &code);
        return static_cast<int>(code);
    }

private:
    kv::KernelHandle process_;
    DWORD id_ = 0;
};

// The window that has the keyboard focus in `dialog`'s thread, where a key
// pressed by the user goes; the dialog itself when none of its own has it.
HWND KeyTarget(HWND dialog)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = ::GetWindowThreadProcessId(dialog, nullptr);
    if (::GetGUIThreadInfo(thread, &info) && info.hwndFocus &&
        (info.hwndFocus == dialog || ::IsChild(dialog, info.hwndFocus)))
        return info.hwndFocus;
    return dialog;
}

void PressKey(HWND dialog, WPARAM key, UINT scanCode)
{
    const HWND target = KeyTarget(dialog);
    ::PostMessageW(target, WM_KEYDOWN, key, 1 | (scanCode << 16));
    ::PostMessageW(target, WM_KEYUP, key, 1 | (scanCode << 16) | (1u << 30) | (1u << 31));
}

void CloseCrashDialog(HWND dialog, CloseWay way)
{
    switch (way) {
    case CloseWay::OkButton:
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, 102)));
        break;
    case CloseWay::Escape:
        PressKey(dialog, VK_ESCAPE, 0x01);
        break;
    case CloseWay::Enter:
        PressKey(dialog, VK_RETURN, 0x1C);
        break;
    }
}

std::size_t ReportsInLog(const std::wstring& log) { return kvtest::SplitCrashReports(kvtest::ReadBytes(log)).size(); }

// What one fault came to, as the user met it.
struct RoundSeen {
    ShownCrashDialog Dialog;
    bool StillShownWhenRead = false;
    bool ReportEnded = false;
    bool Answered = true; // a sent fault's procedure returned
    std::size_t LogGrowth = 0;
    std::vector<std::wstring> Others; // other boxes of the program that came up meanwhile
};

TEST(ProgramCrashReport, NineFaultsInARowEachShowTheirDialogAndAreLogged)
{
    const std::wstring folder = kvtest::ScratchFolder(L"ProgramCrashReportNine");
    const std::wstring log = folder + L"Kestrelvane.elf";
    RunningProgram program(kvtest::CopyProgramTo(L"Kestrelvane.exe", folder));
    ASSERT_TRUE(program.Running());
    const HWND mainWindow = program.WaitForMainWindow(kReportTimeoutMs);
    ASSERT_NE(mainWindow, nullptr) << "the program's main window never showed";
    HWND sync = nullptr;
    ASSERT_TRUE((sync = kvtest::WaitForSyncWindow(program.Id(), 30000)) != nullptr);

    std::set<HWND> seenDialogs;
    std::vector<RoundSeen> seen;
    for (const FaultRound& round : kNineRounds) {
        SCOPED_TRACE(round.Name);
        if (!program.Running()) {
            ADD_FAILURE() << "the program ended before this fault";
            break;
        }
        RoundSeen& result = seen.emplace_back();
        const std::size_t logged = ReportsInLog(log);
        std::atomic<bool> answered{false};
        std::thread sender;
        if (round.Way == FaultWay::Sent) {
            // The faulting procedure returns only once the report is over.
            sender = std::thread([sync, &answered] {
                answered = kvtest::SendFault(sync, kReportTimeoutMs);
            });
        } else {
            ASSERT_TRUE(kvtest::PostFault(sync));
        }
        HWND dialog = nullptr;
        PollUntil(
            [&] {
                for (HWND window : VisibleWindowsOf(program.Id())) {
                    if (window == mainWindow || seenDialogs.count(window)) continue;
                    seenDialogs.insert(window);
                    if (IsCrashDialog(window)) {
                        dialog = window;
                    } else if (ClassOf(window) == L"#32770") {
                        // A box in place of the crash dialog (its fallback): closed, so the run never waits on it.
                        result.Others.push_back(ChildWindowText(window));
                        ::PostMessageW(window, WM_CLOSE, 0, 0);
                    }
                    // The program's own windows (its guide comes up by itself after the start) stay.
                }
                return dialog != nullptr;
            },
            kReportTimeoutMs / 2);
        if (dialog) {
            const kv::KernelHandle reportThread(
                ::OpenThread(SYNCHRONIZE, FALSE, ::GetWindowThreadProcessId(dialog, nullptr)));
            ReadCrashDialog(dialog, result.Dialog);
            result.StillShownWhenRead = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
            CloseCrashDialog(dialog, round.Close);
            // The dialog belongs to the report's own thread: the report is
            // over when that thread has ended.
            result.ReportEnded =
                reportThread && ::WaitForSingleObject(reportThread.Get(), kReportTimeoutMs) == WAIT_OBJECT_0;
        }
        if (sender.joinable()) {
            sender.join();
            result.Answered = answered;
        }
        result.LogGrowth = ReportsInLog(log) - logged;
        if (!dialog) {
            ADD_FAILURE() << "no crash dialog showed";
            break;
        }
    }
    const int code = program.Close(mainWindow, kReportTimeoutMs);

    for (std::size_t i = 0; i < seen.size(); ++i) {
        const RoundSeen& result = seen[i];
        const FaultRound& round = kNineRounds[i];
        SCOPED_TRACE(round.Name);
        EXPECT_TRUE(result.Dialog.Shown);
        EXPECT_TRUE(result.StillShownWhenRead) << "the dialog went before the user answered it";
        EXPECT_EQ(result.Dialog.Tabs, 6) << result.Dialog.Items;
        EXPECT_NE(result.Dialog.PageText.find(L"EAccessViolation"), std::wstring::npos) << result.Dialog.Items;
        EXPECT_TRUE(result.ReportEnded);
        EXPECT_TRUE(result.Answered) << "the faulting procedure never returned";
        for (const std::wstring& other : result.Others) ADD_FAILURE() << "another box showed: " << kv::WideToUtf8(other);
        // The program's options offer no send: OK, Enter and Escape each keep the report.
        EXPECT_EQ(result.LogGrowth, 1u);
    }
    EXPECT_EQ(seen.size(), std::size(kNineRounds));
    EXPECT_EQ(code, 0) << "the program did not end as the user closed it";
    const std::vector<std::string> reports = kvtest::SplitCrashReports(kvtest::ReadBytes(log));
    for (const std::string& report : reports) EXPECT_EQ(kvtest::CrashReportItem(report, "2.5"), "kv::EAccessViolation");
}

INSTANTIATE_TEST_SUITE_P(ProgramCrashReport, ProgramCrashEscape,
                         ::testing::Values(EscapeCase{"CompactFirstThenDetails", false},
                                           EscapeCase{"DetailsFirstThenCompact", true}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.Name; });

} // namespace
