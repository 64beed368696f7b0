// Kestrelvane.exe as a user runs it, and a fault in one of its own window
// procedures: its synchronisation window, a message-only window, is sent a
// message from another process (this test) whose pointer is no call of the
// program's. The program's crash reporter writes one report to its log beside
// the program, naming the faulting procedure and its unit as addr2line does,
// shows no dialog (none is built yet) and sends nothing, and the program goes
// on until the user closes it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "cleaner/windows/LanguageUnit.h"
#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"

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

TEST(ProgramCrashReport, AFaultInTheSyncWindowSentFromAnotherProcessIsLoggedAndTheProgramGoesOn)
{
    const std::wstring folder = kvtest::ScratchFolder(L"ProgramCrashReport");
    const std::wstring program = kvtest::CopyProgramTo(L"Kestrelvane.exe", folder);
    bool sent = false, answered = false, closed = false;
    std::vector<std::wstring> shown;
    const int code = kvtest::RunProcessServingWindows(
        L"\"" + program + L"\"",
        [&](HWND window, const std::wstring& className) {
            shown.push_back(className);
            if (className == L"TLanguageForm")
                ::PostMessageW(::GetDlgItem(window, kv::TLanguageForm::idOKButton), BM_CLICK, 0, 0);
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
            DWORD_PTR result = 0;
            answered = ::SendMessageTimeoutW(sync, kRunMethodMessage, 0, 0x10, SMTO_ABORTIFHUNG, kReportTimeoutMs,
                                             &result) != 0;
            // Still the user's program: it closes as it always does.
            closed = ::PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
        },
        kReportTimeoutMs + 120000);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(answered) << "the faulting procedure never returned";
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 0);
    for (const std::wstring& className : shown) EXPECT_NE(className, L"#32770") << "a dialog showed";

    const std::string log = kvtest::ReadBytes(folder + L"Kestrelvane.elf");
    const std::vector<std::string> reports = kvtest::SplitCrashReports(log);
    ASSERT_EQ(reports.size(), 1u) << log;
    EXPECT_EQ(kvtest::CrashReportItem(reports[0], "2.5"), "kv::EAccessViolation");
    const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(reports[0]);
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

} // namespace
