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
#include <cwchar>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cleaner/windows/LanguageUnit.h"
#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

namespace {

constexpr UINT kRunMethodMessage = WM_APP + 0x100;
// The report runs while the program's main thread waits in the faulting
// procedure: the message returns once it is done (minutes under emulation).
constexpr UINT kReportTimeoutMs = 240000;

HWND SyncWindowOf(DWORD processId)
{
    HWND window = nullptr;
    while ((window = ::FindWindowExW(HWND_MESSAGE, window, L"KestrelvaneSyncWindow", nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return nullptr;
}

// The detailed crash dialog as the user meets it: its pages' tabs, and the
// text of the rich-text page its details open with (the report's own lines).
struct ShownCrashDialog {
    bool Shown = false;
    int Tabs = 0;
    std::wstring PageText;
    std::string Items; // the dialog's windows, for a failure's message
};

std::wstring WindowText(HWND window)
{
    std::wstring text(32768, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          10000, &copied);
    text.resize(std::wcslen(text.c_str()));
    return text;
}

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
    // ready once its Details button has the arrows of the compact mode.
    for (int waited = 0; waited < 60000 && WindowText(details).find(L">>") == std::wstring::npos; waited += 200)
        ::Sleep(200);
    DWORD_PTR answer = 0;
    if (!::IsWindowVisible(tabs))
        ::SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(104, BN_CLICKED), reinterpret_cast<LPARAM>(details),
                              SMTO_ABORTIFHUNG, 30000, &answer);
    for (int waited = 0; waited < 60000 && shown.PageText.empty(); waited += 200) {
        ::Sleep(200);
        HWND page = nullptr;
        ::EnumChildWindows(dialog, FindRichText, reinterpret_cast<LPARAM>(&page));
        if (page != nullptr) shown.PageText = WindowText(page);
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
                    others.push_back(WindowText(window));
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                }
            }
            if (className != L"TMainForm" || sent) return;
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            HWND sync = SyncWindowOf(processId);
            for (int tries = 0; !sync && tries < 100; ++tries) {
                ::Sleep(100);
                sync = SyncWindowOf(processId);
            }
            ASSERT_NE(sync, nullptr);
            sent = true;
            sender = std::thread([sync, window, &answered, &closed] {
                DWORD_PTR result = 0;
                answered = ::SendMessageTimeoutW(sync, kRunMethodMessage, 0, 0x10, SMTO_ABORTIFHUNG,
                                                 kReportTimeoutMs, &result) != 0;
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
    for (int waited = 0; waited < 60000 && WindowText(details).find(L">>") == std::wstring::npos; waited += 200)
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
        if (WindowText(details).find(L">>") != std::wstring::npos) return true;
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
                    others.push_back(WindowText(window));
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                }
            }
            if (className != L"TMainForm" || sent) return;
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            HWND sync = SyncWindowOf(processId);
            for (int tries = 0; !sync && tries < 100; ++tries) {
                ::Sleep(100);
                sync = SyncWindowOf(processId);
            }
            ASSERT_NE(sync, nullptr);
            sent = true;
            sender = std::thread([sync, window, &answered, &closed, &reportsAfter, &log] {
                for (int fault = 0; fault < kFaults; ++fault) {
                    DWORD_PTR result = 0;
                    if (::SendMessageTimeoutW(sync, kRunMethodMessage, 0, 0x10, SMTO_ABORTIFHUNG, kReportTimeoutMs,
                                              &result) == 0)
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
    const std::vector<std::string> reports = kvtest::SplitCrashReports(kvtest::ReadBytes(log));
    for (const std::string& report : reports) EXPECT_EQ(kvtest::CrashReportItem(report, "2.5"), "kv::EAccessViolation");
}

INSTANTIATE_TEST_SUITE_P(ProgramCrashReport, ProgramCrashEscape,
                         ::testing::Values(EscapeCase{"CompactFirstThenDetails", false},
                                           EscapeCase{"DetailsFirstThenCompact", true}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.Name; });

} // namespace
