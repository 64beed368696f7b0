// Kestrelvane.exe as a user runs it, and the same fault in one of its own
// window procedures ten times over (its synchronisation window is sent a
// message whose pointer is no call of the program's): each crash dialog is
// closed with OK, and the log then holds ten reports of one identifier,
// whatever earlier calls left on the stack each time. Their CPU sections show
// the faulting thread's own stack addresses from its ESP on.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cleaner/windows/LanguageUnit.h"
#include "common/ChildWindows.h"
#include "common/CrashReportLog.h"
#include "common/ProgramFaults.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

namespace {

using kvtest::ChildWindowText;

constexpr int kFaults = 10;
// One report, with its dialog, under the emulation.
constexpr UINT kReportTimeoutMs = 240000;
// The program's automatic-crash rule restarts it at the tenth report within
// a minute: the tenth fault comes more than a minute after the first report.
constexpr DWORD kAutoCrashWindowMs = 61000;

// Closes the program's detailed crash dialog with OK once it is ready (its
// Details button shows the arrows of the compact mode).
void CloseCrashDialogWithOK(HWND dialog)
{
    HWND details = ::GetDlgItem(dialog, 104);
    const auto compact = [&] { return ChildWindowText(details).find(L">>") != std::wstring::npos; };
    for (int waited = 0; waited < 60000 && ::IsWindow(dialog) && !compact(); waited += 200) ::Sleep(200);
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, 102)));
}

// The CPU section's ESP and the address its first stack line shows.
std::pair<std::string, std::string> EspAndFirstStackLine(const std::string& report)
{
    const std::size_t esp = report.find("ESP: ");
    if (esp == std::string::npos) return {};
    const std::size_t rule = report.find("------------------   ---", esp);
    if (rule == std::string::npos) return {};
    const std::size_t first = report.find("\r\n", rule) + 2;
    return {report.substr(esp + 5, 8), report.substr(first, 8)};
}

TEST(ProgramCrashIdentity, TenIdenticalFaultsGiveOneIdentifier)
{
    const std::wstring folder = kvtest::ScratchFolder(L"ProgramCrashIdentity");
    const std::wstring program = kvtest::CopyProgramTo(L"Kestrelvane.exe", folder);
    bool started = false, closed = false;
    std::atomic<int> answered{0};
    std::thread sender;
    std::vector<std::wstring> others;
    const int code = kvtest::RunProcessServingWindows(
        L"\"" + program + L"\"",
        [&](HWND window, const std::wstring& className) {
            if (className == L"TLanguageForm")
                ::PostMessageW(::GetDlgItem(window, kv::TLanguageForm::idOKButton), BM_CLICK, 0, 0);
            if (className == L"#32770") {
                if (::GetDlgItem(window, 102) != nullptr && ::GetDlgItem(window, 104) != nullptr) {
                    CloseCrashDialogWithOK(window);
                } else {
                    others.push_back(ChildWindowText(window));
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                }
            }
            if (className != L"TMainForm" || started) return;
            DWORD processId = 0;
            ::GetWindowThreadProcessId(window, &processId);
            const HWND sync = kvtest::WaitForSyncWindow(processId);
            ASSERT_NE(sync, nullptr);
            started = true;
            // Each fault returns once its report is over; this thread serves
            // the dialogs meanwhile.
            sender = std::thread([sync, window, &answered, &closed] {
                DWORD firstReportOver = 0;
                for (int fault = 0; fault < kFaults; ++fault) {
                    if (fault == kFaults - 1)
                        while (::GetTickCount() - firstReportOver < kAutoCrashWindowMs) ::Sleep(500);
                    if (!kvtest::SendFault(sync, kReportTimeoutMs))
                        break;
                    if (fault == 0) firstReportOver = ::GetTickCount();
                    ++answered;
                }
                closed = ::PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
            });
        },
        kFaults * kReportTimeoutMs);
    if (sender.joinable()) sender.join();
    EXPECT_EQ(answered, kFaults) << "a faulting procedure never returned";
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 0);
    for (const std::wstring& other : others) ADD_FAILURE() << "another dialog showed: " << kv::WideToUtf8(other);

    const std::string log = kvtest::ReadBytes(folder + L"Kestrelvane.elf");
    const std::vector<std::string> reports = kvtest::SplitCrashReports(log);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kFaults)) << log;
    std::set<std::string> identifiers;
    for (const std::string& report : reports) {
        identifiers.insert(kvtest::CrashReportItem(report, "2.7"));
        const auto [esp, firstLine] = EspAndFirstStackLine(report);
        EXPECT_FALSE(esp.empty()) << report;
        EXPECT_EQ(firstLine, esp) << "the stack lines start at the thread's ESP";
    }
    EXPECT_EQ(identifiers.size(), 1u) << log;
}

} // namespace
