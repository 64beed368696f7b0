// The crash dialogs as a user meets them: a child process carrying reporter
// data faults in a window procedure, the reporter shows its dialogs (test
// prefix: the null driver, windows work, nothing is drawn), and this test
// answers them from outside with posted messages, by item id, as the buttons
// and keys would. The child logs the answers it recorded. What needs pointers
// (the list views) the child does itself (its actions).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "common/ChildWindows.h"
#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/output/EExceptionDialog.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace {

using namespace kv::crashreport;

constexpr DWORD kProbeTimeout = 240000;

// The window's text as it answers WM_GETTEXT (an edit's caption is not kept
// by the system; the message crosses processes).
std::wstring CaptionOf(HWND window)
{
    wchar_t text[256] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000, &copied);
    return text;
}

std::wstring ItemCaption(HWND dialog, int id) { return CaptionOf(::GetDlgItem(dialog, id)); }

bool ItemVisible(HWND dialog, int id) { return ::IsWindowVisible(::GetDlgItem(dialog, id)) != FALSE; }

void Command(HWND dialog, int id) { ::PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

// The dialog the child asks us to answer, with its log to watch.
struct Served {
    HWND Window;
    std::wstring Caption;
    int Index; // 0 for the first crash window served, 1 for the next, ...
};
using DialogServer = std::function<void(const Served& dialog)>;

class CrashDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every run starts from the dialogs' defaults: no stored geometry,
        // columns or e-mail address.
        iniPath_ = kv::Utf8ToWide(DefaultIniFolder()) + L"\\OspreyLog.ini";
        ::DeleteFileW(iniPath_.c_str());
    }
    void TearDown() override { ::DeleteFileW(iniPath_.c_str()); }

    // Runs the probe; `serve` gets each crash-reporter window once it has
    // painted (windows of the probe's own are left alone).
    void Run(const std::wstring& name, const std::vector<std::wstring>& arguments, const DialogServer& serve)
    {
        logPath_ = kvtest::ScratchFolder(L"dialogs-" + name) + L"probe.log";
        std::wstring line = L"\"" + kvtest::ExecutableFolder() + L"kv_dialog_probe.exe\" \"" + logPath_ + L"\"";
        for (const std::wstring& argument : arguments) line += L" " + argument;
        int index = 0;
        code_ = kvtest::RunProcessServingWindows(
            line,
            [&](HWND window, const std::wstring& className) {
                if (className != L"#32770" || !serve) return;
                if (!WaitShown(window)) {
                    ADD_FAILURE() << "the dialog never painted";
                    return;
                }
                serve({window, CaptionOf(window), index++});
            },
            kProbeTimeout);
        log_ = kvtest::PathExists(logPath_) ? kvtest::ReadBytes(logPath_) : std::string();
        ASSERT_EQ(code_, 0) << log_;
        ASSERT_TRUE(Has("done")) << log_;
    }

    bool WaitShown(HWND window) const
    {
        const std::string line = "shown " + std::to_string(reinterpret_cast<std::uintptr_t>(window));
        for (int tries = 0; tries < 3000; ++tries) {
            if (kvtest::PathExists(logPath_) && kvtest::ReadBytes(logPath_).find(line) != std::string::npos)
                return true;
            ::Sleep(20);
        }
        return false;
    }

    bool Has(const std::string& text) const { return log_.find(text) != std::string::npos; }
    // The rest of the first line that starts with `prefix`.
    std::string Line(const std::string& prefix) const
    {
        std::size_t at = log_.compare(0, prefix.size(), prefix) == 0 ? 0 : log_.find("\n" + prefix);
        if (at == std::string::npos) return "<missing>";
        if (at != 0) ++at;
        const std::size_t end = log_.find('\n', at);
        return log_.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
    }
    int Count(const std::string& text) const
    {
        int count = 0;
        for (std::size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++count;
        return count;
    }
    int ElapsedMs() const { return std::atoi(Line("elapsed=").c_str()); }

    std::wstring iniPath_;
    std::wstring logPath_;
    std::string log_;
    int code_ = -1;
};

// ---- The simple dialog

// A report the user may send by the mail client, in the simple dialog.
const std::vector<std::wstring> kSimple = {L"dialog=2", L"email=2", L"reproduce=1"};

struct SimpleAnswer {
    const char* Name;
    int Command; // posted to the dialog; 0: WM_CLOSE
    const char* Answers;
    std::vector<std::wstring> Options = kSimple;
};

class SimpleDialogAnswers : public CrashDialogs, public ::testing::WithParamInterface<SimpleAnswer> {};

TEST_P(SimpleDialogAnswers, RecordTheUsersChoice)
{
    const SimpleAnswer& answer = GetParam();
    Run(kv::Utf8ToWide(answer.Name), answer.Options, [&](const Served& dialog) {
        if (answer.Command == 0) ::PostMessageW(dialog.Window, WM_CLOSE, 0, 0);
        else Command(dialog.Window, answer.Command);
    });
    EXPECT_EQ(Line("rounds="), std::string("1 ") + answer.Answers) << log_;
}

INSTANTIATE_TEST_SUITE_P(
    CrashDialogs, SimpleDialogAnswers,
    ::testing::Values(
        SimpleAnswer{"Send", 1000, "send=1 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        SimpleAnswer{"DontSend", 1001, "send=0 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        SimpleAnswer{"Escape", IDCANCEL, "send=0 declined=1 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        // Nothing was offered to decline: the report is kept as OK keeps it.
        SimpleAnswer{"NoSendMode_EscapeKept", IDCANCEL,
                     "send=0 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0", {L"dialog=2"}},
        // The window's close keeps the offer to send as it stood.
        SimpleAnswer{"Close", 0, "send=1 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"}),
    [](const ::testing::TestParamInfo<SimpleAnswer>& info) { return info.param.Name; });

TEST_F(CrashDialogs, TheDetailsLinkOpensTheDetailedDialogWithoutASecondBeep)
{
    Run(L"details-link", kSimple, [&](const Served& dialog) {
        if (dialog.Index == 0) {
            // The link stands right after the text that leads to it.
            RECT lead{};
            ::GetWindowRect(::GetDlgItem(dialog.Window, 107), &lead);
            POINT at{lead.right + 4, lead.top + 4};
            ::ScreenToClient(dialog.Window, &at);
            ::PostMessageW(dialog.Window, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
            return;
        }
        // The detailed dialog of the second round, without its Details button.
        EXPECT_NE(::GetDlgItem(dialog.Window, 1000), nullptr);
        EXPECT_FALSE(ItemVisible(dialog.Window, 104));
        EXPECT_TRUE(ItemVisible(dialog.Window, 1000));
        Command(dialog.Window, 102);
    });
    EXPECT_EQ(Count("beep "), 1) << log_;
    EXPECT_EQ(Line("rounds=").substr(0, 2), "2 ") << log_;
}

TEST_F(CrashDialogs, TheCustomButtonClosesTheDialogWhenItsHandlerSaysSo)
{
    std::vector<std::wstring> arguments = kSimple;
    arguments.insert(arguments.end(), {L"custom=1", L"customclose=1"});
    Run(L"custom", arguments, [&](const Served& dialog) {
        EXPECT_TRUE(ItemVisible(dialog.Window, 1002));
        Command(dialog.Window, 1002);
    });
    EXPECT_TRUE(Has("custom\n")) << log_;
    EXPECT_EQ(Line("rounds=").substr(0, 2), "1 ") << log_;
}

TEST_F(CrashDialogs, TheRestartChoiceBecomesTheTerminateRequest)
{
    std::vector<std::wstring> arguments = kSimple;
    arguments.insert(arguments.end(), {L"terminate=2", L"terminate-after=0"});
    Run(L"restart", arguments, [&](const Served& dialog) {
        EXPECT_TRUE(ItemVisible(dialog.Window, 104));
        ::SendMessageW(::GetDlgItem(dialog.Window, 104), BM_SETCHECK, BST_CHECKED, 0);
        Command(dialog.Window, 1000);
    });
    EXPECT_NE(Line("rounds=").find("terminate=1"), std::string::npos) << log_;
}

// Escape withdraws a checked Restart whether or not a send was offered.
TEST_F(CrashDialogs, EscapeWithdrawsACheckedRestartWithoutASendMode)
{
    Run(L"restart-escape", {L"dialog=2", L"terminate=2", L"terminate-after=0"}, [&](const Served& dialog) {
        EXPECT_TRUE(ItemVisible(dialog.Window, 104));
        ::SendMessageW(::GetDlgItem(dialog.Window, 104), BM_SETCHECK, BST_CHECKED, 0);
        Command(dialog.Window, IDCANCEL);
    });
    EXPECT_EQ(Line("rounds="), "1 send=0 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0") << log_;
}

TEST_F(CrashDialogs, WithoutASendModeTheOnlyButtonReadsOK)
{
    Run(L"no-send", {L"dialog=2"}, [&](const Served& dialog) {
        EXPECT_FALSE(ItemVisible(dialog.Window, 1000));
        EXPECT_EQ(ItemCaption(dialog.Window, 1001), L"&OK");
        EXPECT_FALSE(ItemVisible(dialog.Window, 111));
        // "Don't send" while nothing is offered keeps the answer as it was.
        Command(dialog.Window, 1001);
    });
    EXPECT_NE(Line("rounds=").find("send=0 declined=0"), std::string::npos) << log_;
}

TEST_F(CrashDialogs, TheMailClientAloneAsksForNoAddress)
{
    Run(L"mail-client", {L"dialog=2", L"email=1"}, [&](const Served& dialog) {
        EXPECT_TRUE(ItemVisible(dialog.Window, 1000));
        EXPECT_FALSE(ItemVisible(dialog.Window, 111));
        Command(dialog.Window, 1000);
    });
}

// ---- The message shown

// The message box, the simple dialog and the compact detailed dialog show the
// message of the filter that took the report, not the exception's own.
struct ShownMessageCase {
    const char* Name;
    std::vector<std::wstring> Options;
    int TextItem; // the item that shows the message
    int Close;    // the command that closes the window
};

class ShownMessage : public CrashDialogs, public ::testing::WithParamInterface<ShownMessageCase> {};

TEST_P(ShownMessage, IsTheFiltersMessage)
{
    const ShownMessageCase& c = GetParam();
    std::vector<std::wstring> arguments = c.Options;
    arguments.push_back(L"\"filter-message=The disk is full\"");
    std::wstring shown = L"<no window>";
    Run(kv::Utf8ToWide(c.Name), arguments, [&](const Served& dialog) {
        shown = ItemCaption(dialog.Window, c.TextItem);
        Command(dialog.Window, c.Close);
    });
    EXPECT_EQ(kv::WideToUtf8(shown), "The disk is full") << log_;
}

INSTANTIATE_TEST_SUITE_P(CrashDialogs, ShownMessage,
                         ::testing::Values(ShownMessageCase{"MessageBox", {L"dialog=1"}, 0xFFFF, IDOK},
                                           ShownMessageCase{"SimpleDialog", {L"dialog=2"}, 103, 1001},
                                           ShownMessageCase{"CompactDetailedDialog", {L"dialog=3", L"detailed=0"}, 101,
                                                            102}),
                         [](const ::testing::TestParamInfo<ShownMessageCase>& info) { return info.param.Name; });

// ---- The offer to end or restart the program

// The offer comes with the report that passes the default number of this
// run's reports (3), reports shown without a dialog counted too.
struct RestartOfferCase {
    const char* Name;
    std::vector<std::wstring> Options;
    int Earlier;   // reports without a dialog before the one shown
    int OfferItem; // the check box or button that offers the restart
    bool Offered;
};

class RestartOffer : public CrashDialogs, public ::testing::WithParamInterface<RestartOfferCase> {};

TEST_P(RestartOffer, FollowsThisRunsReports)
{
    const RestartOfferCase& c = GetParam();
    std::vector<std::wstring> arguments = c.Options;
    arguments.push_back(L"earlier=" + std::to_wstring(c.Earlier));
    bool offered = !c.Offered;
    int shown = 0;
    Run(kv::Utf8ToWide(c.Name), arguments, [&](const Served& dialog) {
        ++shown;
        offered = ItemVisible(dialog.Window, c.OfferItem);
        Command(dialog.Window, c.OfferItem == 104 ? 1001 : 102);
    });
    EXPECT_EQ(shown, 1) << log_;
    EXPECT_EQ(offered, c.Offered) << log_;
}

const std::vector<std::wstring> kSimpleNoSend = {L"dialog=2"};
const std::vector<std::wstring> kDetailedNoSend = {L"dialog=3", L"detailed=1", L"reproduce=0"};

INSTANTIATE_TEST_SUITE_P(
    CrashDialogs, RestartOffer,
    ::testing::Values(RestartOfferCase{"SimpleThirdReport", kSimpleNoSend, 2, 104, false},
                      RestartOfferCase{"SimpleFourthReport", kSimpleNoSend, 3, 104, true},
                      RestartOfferCase{"DetailedThirdReport", kDetailedNoSend, 2, 103, false},
                      RestartOfferCase{"DetailedFourthReport", kDetailedNoSend, 3, 103, true}),
    [](const ::testing::TestParamInfo<RestartOfferCase>& info) { return info.param.Name; });

// ---- The user's e-mail address

TEST_F(CrashDialogs, AnAddressWithoutADotIsRefusedOnSendAndAGoodOneReplacesItem33)
{
    HWND crash = nullptr;
    int boxes = 0;
    bool closedBehindTheBox = false;
    std::vector<std::wstring> arguments = kSimple;
    arguments.push_back(L"autoclose=1");
    Run(L"email", arguments, [&](const Served& dialog) {
        if (dialog.Caption == L"Error.") {
            // The refusal: the dialog waits behind it (its auto-close stopped),
            // then the address is mended and sent again.
            ++boxes;
            ::Sleep(2500);
            closedBehindTheBox = !::IsWindow(crash);
            Command(dialog.Window, IDOK);
            for (int tries = 0; tries < 500 && ::IsWindow(dialog.Window); ++tries) ::Sleep(20);
            ::SendMessageW(::GetDlgItem(crash, 111), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L" user@example.com "));
            Command(crash, 1000);
            return;
        }
        crash = dialog.Window;
        ::SendMessageW(::GetDlgItem(crash, 111), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"user@example"));
        Command(crash, 1000);
    });
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(closedBehindTheBox);
    EXPECT_EQ(Line("rounds=").substr(0, 9), "1 send=1 ") << log_;
    EXPECT_EQ(Line("email "), "user=user@example.com header=user@example.com log=user@example.com "
                              "entire=user@example.com record=user@example.com from=user@example.com")
        << log_;
    EXPECT_EQ(ReadIniString("OspreyLog.ini", "User", "Email", ""), "user@example.com");
}

TEST_F(CrashDialogs, AnImplausibleAddressIsDroppedWithoutABoxOnTheOtherWaysOut)
{
    WriteIniString("OspreyLog.ini", "User", "Email", "kept@example.com");
    Run(L"email-dropped", kSimple, [&](const Served& dialog) {
        EXPECT_EQ(dialog.Index, 0) << "no box";
        EXPECT_EQ(CaptionOf(::GetDlgItem(dialog.Window, 111)), L"kept@example.com");
        ::SendMessageW(::GetDlgItem(dialog.Window, 111), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"nobody"));
        Command(dialog.Window, 1001);
    });
    EXPECT_EQ(Line("email user=").substr(0, 1), " ") << log_;
    EXPECT_NE(Line("email user=").find(" from=" + std::string(DefaultSMTPFrom)), std::string::npos) << log_;
    EXPECT_EQ(ReadIniString("OspreyLog.ini", "User", "Email", ""), "kept@example.com");
}

// ---- The detailed dialog

const std::vector<std::wstring> kDetailed = {L"dialog=3", L"email=2", L"detailed=1", L"reproduce=0"};

struct DetailedAnswer {
    const char* Name;
    std::vector<int> Clicks; // check boxes clicked first
    int Command;             // 0: WM_CLOSE
    const char* Answers;
    std::vector<std::wstring> Options = kDetailed;
};

class DetailedDialogAnswers : public CrashDialogs, public ::testing::WithParamInterface<DetailedAnswer> {};

TEST_P(DetailedDialogAnswers, RecordTheUsersChoice)
{
    const DetailedAnswer& answer = GetParam();
    std::vector<std::wstring> arguments = answer.Options;
    arguments.insert(arguments.end(), {L"terminate=1", L"terminate-after=0"});
    Run(kv::Utf8ToWide(answer.Name), arguments, [&](const Served& dialog) {
        for (int id : answer.Clicks)
            ::SendMessageW(::GetDlgItem(dialog.Window, id), BM_CLICK, 0, 0);
        if (answer.Command == 0) ::PostMessageW(dialog.Window, WM_CLOSE, 0, 0);
        else Command(dialog.Window, answer.Command);
    });
    EXPECT_EQ(Line("rounds="), std::string("1 ") + answer.Answers) << log_;
}

INSTANTIATE_TEST_SUITE_P(
    CrashDialogs, DetailedDialogAnswers,
    ::testing::Values(
        DetailedAnswer{"Ok", {}, 102, "send=1 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        DetailedAnswer{"OkWithoutSendOrScreenshot", {4000, 3000}, 102,
                       "send=0 declined=0 copy=0 screenshot=0 terminate=0 failed=0 pending=0"},
        DetailedAnswer{"CopyToClipboard", {5000}, 102,
                       "send=1 declined=0 copy=1 screenshot=1 terminate=0 failed=0 pending=0"},
        // Escape leaves nothing to send or copy, whatever the boxes showed.
        DetailedAnswer{"Escape", {5000}, IDCANCEL,
                       "send=0 declined=1 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        // Nothing was offered to decline: the report is kept as OK keeps it.
        DetailedAnswer{"NoSendMode_EscapeKept", {5000}, IDCANCEL,
                       "send=0 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0",
                       {L"dialog=3", L"detailed=1", L"reproduce=0"}},
        DetailedAnswer{"Terminate", {}, 103, "send=1 declined=0 copy=0 screenshot=1 terminate=1 failed=0 pending=0"},
        DetailedAnswer{"Close", {}, 0, "send=1 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"}),
    [](const ::testing::TestParamInfo<DetailedAnswer>& info) { return info.param.Name; });

// ---- A key typed before the window's first paint

// A user who types ahead of a busy machine answers the crash window before
// it has drawn anything: the answer stands, and no fallback box follows as
// for a window that could not be shown.
struct EarlyKey {
    const char* Name;
    std::vector<std::wstring> Options;
    int Key;
    const char* Answers;
};

class KeyBeforeFirstPaint : public CrashDialogs, public ::testing::WithParamInterface<EarlyKey> {};

TEST_P(KeyBeforeFirstPaint, AnswersTheWindowAndShowsNoOther)
{
    const EarlyKey& answer = GetParam();
    std::vector<std::wstring> arguments = answer.Options;
    arguments.push_back(L"key-before-paint=" + std::to_wstring(answer.Key));
    Run(kv::Utf8ToWide(std::string("early-") + answer.Name), arguments, nullptr);
    EXPECT_EQ(Line("round windows="), "1") << log_;
    EXPECT_FALSE(Has("another window")) << log_;
    EXPECT_EQ(Line("rounds="), std::string("1 ") + answer.Answers) << log_;
}

INSTANTIATE_TEST_SUITE_P(
    CrashDialogs, KeyBeforeFirstPaint,
    ::testing::Values(
        EarlyKey{"Detailed_Escape", {L"dialog=3", L"detailed=1", L"reproduce=0"}, VK_ESCAPE,
                 "send=0 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        EarlyKey{"Compact_Enter", {L"dialog=3", L"detailed=0", L"reproduce=0"}, VK_RETURN,
                 "send=1 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        EarlyKey{"Simple_Escape", {L"dialog=2", L"reproduce=0"}, VK_ESCAPE,
                 "send=0 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"},
        EarlyKey{"SimpleWithASend_Enter", {L"dialog=2", L"email=2", L"reproduce=0"}, VK_RETURN,
                 "send=1 declined=0 copy=0 screenshot=1 terminate=0 failed=0 pending=0"}),
    [](const ::testing::TestParamInfo<EarlyKey>& info) { return info.param.Name; });

TEST_F(CrashDialogs, ADuplicateReportOffersNeitherSendingNorTheScreenshot)
{
    Run(L"duplicate", {L"dialog=3", L"email=2", L"detailed=0", L"duplicate=1"}, [&](const Served& dialog) {
        EXPECT_FALSE(ItemVisible(dialog.Window, 3000));
        EXPECT_FALSE(ItemVisible(dialog.Window, 4000));
        EXPECT_TRUE(ItemVisible(dialog.Window, 5000));
        Command(dialog.Window, 102);
    });
}

TEST_F(CrashDialogs, TheDetailsButtonTogglesBetweenCompactAndDetailed)
{
    RECT compact{}, detailed{}, again{};
    Run(L"toggle", {L"dialog=3", L"detailed=0"}, [&](const Served& dialog) {
        ::GetWindowRect(dialog.Window, &compact);
        EXPECT_FALSE(ItemVisible(dialog.Window, 1000));
        EXPECT_EQ(ItemCaption(dialog.Window, 104), L"&Details >>");
        ::SendMessageW(dialog.Window, WM_COMMAND, 104, 0);
        ::GetWindowRect(dialog.Window, &detailed);
        EXPECT_TRUE(ItemVisible(dialog.Window, 1000));
        EXPECT_EQ(ItemCaption(dialog.Window, 104), L"<< &Details");
        ::SendMessageW(dialog.Window, WM_COMMAND, 104, 0);
        ::GetWindowRect(dialog.Window, &again);
        Command(dialog.Window, 102);
    });
    EXPECT_GT(detailed.bottom - detailed.top, compact.bottom - compact.top + 100);
    EXPECT_EQ(again.bottom - again.top, compact.bottom - compact.top);
    // Leaving the detailed mode kept its geometry.
    EXPECT_EQ(ReadIniString("OspreyLog.ini", "Coordinates", "WindowsState", ""), "1");
    EXPECT_EQ(ReadIniString("OspreyLog.ini", "Coordinates", "Width", ""),
              std::to_string(detailed.right - detailed.left));
}

RECT ItemRect(HWND dialog, int id)
{
    RECT rect{};
    ::GetWindowRect(::GetDlgItem(dialog, id), &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Two rows of check boxes (send, screenshot) under a one-line message: the
// buttons stay below the picture and above the boxes, the boxes inside.
TEST_F(CrashDialogs, TheCompactDialogMakesRoomForItsPictureAndBothCheckBoxRows)
{
    RECT ok{}, send{}, screenshot{}, client{};
    Run(L"compact-layout", {L"dialog=3", L"detailed=0", L"email=2"}, [&](const Served& dialog) {
        ok = ItemRect(dialog.Window, 102);
        send = ItemRect(dialog.Window, 3000);
        screenshot = ItemRect(dialog.Window, 4000);
        ::GetClientRect(dialog.Window, &client);
        Command(dialog.Window, 102);
    });
    EXPECT_GE(ok.top, 8 + 32);
    EXPECT_GE(send.top, ok.bottom);
    EXPECT_GE(screenshot.top, send.bottom);
    EXPECT_LE(screenshot.bottom, client.bottom);
}

TEST_F(CrashDialogs, TheRequestForTheStepsFollowsTheDetailedDialog)
{
    Run(L"request", {L"dialog=3", L"email=2", L"reproduce=1"}, [&](const Served& dialog) {
        if (dialog.Index == 0) {
            Command(dialog.Window, 102);
            return;
        }
        EXPECT_EQ(dialog.Caption, L"Request");
        ::SendMessageW(::GetDlgItem(dialog.Window, 101), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(L"  Opened the scan page, then pressed Start.  "));
        // Its one button is IDCANCEL: Escape keeps the text as well.
        Command(dialog.Window, IDCANCEL);
    });
    EXPECT_EQ(Line("reproduce="), "Opened the scan page, then pressed Start.") << log_;
}

// ---- Timers

struct AutoCloseCase {
    const char* Name;
    int Seconds;
    DWORD ClickAfterMs; // 0: no click
    int AtLeastMs;
};

class AutoClose : public CrashDialogs, public ::testing::WithParamInterface<AutoCloseCase> {};

TEST_P(AutoClose, ClosesAfterTheIdleSeconds)
{
    const AutoCloseCase& test = GetParam();
    Run(kv::Utf8ToWide(test.Name), {L"dialog=3", L"autoclose=" + std::to_wstring(test.Seconds)},
        [&](const Served& dialog) {
            if (test.ClickAfterMs != 0) {
                ::Sleep(test.ClickAfterMs);
                ::PostMessageW(dialog.Window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
                ::PostMessageW(dialog.Window, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
            }
            if (test.Seconds == 0) {
                ::Sleep(4000);
                EXPECT_TRUE(::IsWindow(dialog.Window)) << "closed by itself";
                Command(dialog.Window, 102);
            }
        });
    // Timers never fire early; a loaded machine only makes them late.
    EXPECT_GE(ElapsedMs(), test.AtLeastMs) << log_;
    EXPECT_NE(Line("rounds=").find("declined=0"), std::string::npos) << "closed, not cancelled: " << log_;
}

INSTANTIATE_TEST_SUITE_P(CrashDialogs, AutoClose,
                         ::testing::Values(AutoCloseCase{"Never", 0, 0, 4000}, AutoCloseCase{"TwoSeconds", 2, 0, 1900},
                                           // The click at 1.5 s starts the count anew.
                                           AutoCloseCase{"ClickRestarts", 2, 1500, 2900}),
                         [](const ::testing::TestParamInfo<AutoCloseCase>& info) { return info.param.Name; });

TEST_F(CrashDialogs, KeepInFrontPushesBackAnOlderWindowOfTheProcessButNotANewerOne)
{
    Run(L"keep-front", {L"dialog=3", L"action=keep-front"}, nullptr);
    EXPECT_TRUE(Has("newer-stays=1")) << log_;
    EXPECT_TRUE(Has("older-pushed=1 older-front=0")) << log_;
}

// ---- Geometry and columns in "OspreyLog.ini"

RECT WorkArea()
{
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

TEST_F(CrashDialogs, AStoredRectangleOffTheWorkAreaIsRecentredWithItsSize)
{
    for (const auto& [key, value] : {std::pair{"Left", "-5000"}, {"Top", "-5000"}, {"Width", "600"},
                                     {"Height", "400"}, {"WindowsState", "1"}})
        WriteIniString("OspreyLog.ini", "Coordinates", key, value);
    RECT placed{};
    Run(L"geometry", {L"dialog=3", L"detailed=1", L"email=0", L"copy=1"}, [&](const Served& dialog) {
        ::GetWindowRect(dialog.Window, &placed);
        Command(dialog.Window, 102);
    });
    const RECT area = WorkArea();
    // The check strip (the copy box alone: 20 pixels) is not part of the stored height.
    EXPECT_EQ(placed.right - placed.left, 600);
    EXPECT_EQ(placed.bottom - placed.top, 420);
    EXPECT_EQ(placed.left, area.left + (area.right - area.left - 600) / 2);
    EXPECT_EQ(placed.top, area.top + (area.bottom - area.top - 420) / 2);
}

TEST_F(CrashDialogs, StoredSizesThatAreNoNumbersOrTooLargeFallBack)
{
    WriteIniString("OspreyLog.ini", "Coordinates", "Width", "wide");
    WriteIniString("OspreyLog.ini", "Coordinates", "Height", "99999");
    WriteIniString("OspreyLog.ini", "Coordinates", "WindowsState", "6");
    RECT placed{};
    bool minimised = true;
    Run(L"geometry-bad", {L"dialog=3", L"detailed=1", L"email=0", L"copy=0"}, [&](const Served& dialog) {
        ::GetWindowRect(dialog.Window, &placed);
        minimised = ::IsIconic(dialog.Window) != FALSE;
        Command(dialog.Window, 102);
    });
    const RECT area = WorkArea();
    EXPECT_FALSE(minimised);
    EXPECT_EQ(placed.right - placed.left, std::min<int>(745, area.right - area.left));
    EXPECT_EQ(placed.bottom - placed.top, area.bottom - area.top);
    EXPECT_NE(Line("rounds=").find("failed=0"), std::string::npos) << log_;
}

TEST_F(CrashDialogs, AStoredModulesPageWithoutItsSectionsOpensTheGeneralPage)
{
    std::wstring heading;
    Run(L"first-page", {L"dialog=3", L"detailed=1", L"tab=3", L"modules=0"}, [&](const Served& dialog) {
        const HWND page = ::FindWindowExW(::GetDlgItem(dialog.Window, 1000), nullptr, L"#32770", nullptr);
        heading = CaptionOf(::GetDlgItem(page, 102));
        Command(dialog.Window, 102);
    });
    EXPECT_EQ(heading, L"General Information");
}

TEST_F(CrashDialogs, CallStackColumnWidthsRoundTrip)
{
    const char* widths[] = {"80", "90", "100", "110", "120", "60"};
    for (int i = 0; i < 6; ++i) WriteIniString("OspreyLog.ini", "Coordinates", "Col" + std::to_string(i), widths[i]);
    Run(L"columns", {L"dialog=3", L"detailed=1", L"tab=1", L"action=columns"}, nullptr);
    EXPECT_TRUE(Has("columns 80 90 100 110 120 60\n")) << log_;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadIniString("OspreyLog.ini", "Coordinates", "Col" + std::to_string(i), ""),
                  i == 2 ? "150" : widths[i]);
}

TEST_F(CrashDialogs, TheModulesPageKeepsThePathWidthUnderColMod5)
{
    WriteIniString("OspreyLog.ini", "Coordinates", "ColMod5", "700");
    WriteIniString("OspreyLog.ini", "Coordinates", "ColMod6", "90");
    WriteIniString("OspreyLog.ini", "Coordinates", "ColMod0", "wide");
    Run(L"modules-columns", {L"dialog=3", L"detailed=1", L"tab=2", L"action=columns"}, nullptr);
    // Handle (a default in place of a text), ..., modified, path.
    EXPECT_TRUE(Has("columns 80 96 175 50 54 90 700\n")) << log_;
    EXPECT_EQ(ReadIniString("OspreyLog.ini", "Coordinates", "ColMod5", ""), "700");
    EXPECT_EQ(ReadIniString("OspreyLog.ini", "Coordinates", "ColMod6", ""), "90");
}

// ---- Keys of the detailed dialog's pages

// The window that has the keyboard focus in the dialog's thread.
HWND FocusIn(HWND dialog)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) ? info.hwndFocus : nullptr;
}

// A key pressed where the dialog's focus is, as the keyboard sends it.
void PressAtFocus(HWND dialog, WPARAM key)
{
    const HWND focus = FocusIn(dialog);
    const HWND target = focus != nullptr ? focus : dialog;
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

// Polls (bounded) until `done` holds; false when it never did.
bool WaitUntil(const std::function<bool()>& done)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (done()) return true;
        ::Sleep(20);
    }
    return done();
}

HWND ShownPage(HWND dialog) { return ::FindWindowExW(::GetDlgItem(dialog, 1000), nullptr, L"#32770", nullptr); }

int SelectedTab(HWND dialog)
{
    DWORD_PTR selected = 0;
    ::SendMessageTimeoutW(::GetDlgItem(dialog, 1000), TCM_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 10000, &selected);
    return static_cast<int>(selected);
}

// Keys held down for the dialog's thread while it lives: this thread shares
// the dialog thread's keyboard state and sets them in it, as holding them
// would (a posted key message carries no state of Ctrl or Shift).
class HeldKeys {
public:
    HeldKeys(HWND dialog, std::initializer_list<BYTE> keys)
        : self_(::GetCurrentThreadId()), other_(::GetWindowThreadProcessId(dialog, nullptr))
    {
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // a queue to attach
        attached_ = ::AttachThreadInput(self_, other_, TRUE) != FALSE;
        ::GetKeyboardState(saved_);
        BYTE held[256];
        std::memcpy(held, saved_, sizeof held);
        for (const BYTE key : keys) held[key] |= 0x80;
        ::SetKeyboardState(held);
    }
    ~HeldKeys()
    {
        ::SetKeyboardState(saved_);
        if (attached_) ::AttachThreadInput(self_, other_, FALSE);
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
    bool Attached() const { return attached_; }

private:
    DWORD self_, other_;
    bool attached_ = false;
    BYTE saved_[256] = {};
};

// The page is a child of the tab control: Tab goes into it, so a keyboard
// user can scroll and copy the report's text.
TEST_F(CrashDialogs, TabReachesTheShownPagesText)
{
    bool reached = false;
    int presses = 0;
    Run(L"tab-into-page", {L"dialog=3", L"detailed=1", L"tab=0"}, [&](const Served& dialog) {
        const HWND text = ::GetDlgItem(ShownPage(dialog.Window), 103);
        EXPECT_NE(text, nullptr) << "the General page shows its text";
        for (; text != nullptr && presses < 12 && !reached; ++presses) {
            const HWND before = FocusIn(dialog.Window);
            PressAtFocus(dialog.Window, VK_TAB);
            WaitUntil([&] { return FocusIn(dialog.Window) != before; });
            reached = FocusIn(dialog.Window) == text;
        }
        Command(dialog.Window, 102);
    });
    EXPECT_TRUE(reached) << "after " << presses << " presses of Tab";
}

// Ctrl+Tab turns to the next page and Ctrl+Shift+Tab to the one before,
// wrapping round; the focus is then on the tab control.
TEST_F(CrashDialogs, CtrlTabFromTheLastPageShowsTheFirstAndCtrlShiftTabTurnsBack)
{
    std::wstring last, first, back;
    int firstTab = -1, backTab = -1;
    bool focusOnTabs = false, attached = false;
    Run(L"ctrl-tab", {L"dialog=3", L"detailed=1", L"tab=5"}, [&](const Served& dialog) {
        const HWND window = dialog.Window;
        last = CaptionOf(::GetDlgItem(ShownPage(window), 102));
        {
            HeldKeys ctrl(window, {VK_CONTROL});
            attached = ctrl.Attached();
            PressAtFocus(window, VK_TAB);
            WaitUntil([&] { return SelectedTab(window) == 0; });
        }
        firstTab = SelectedTab(window);
        first = CaptionOf(::GetDlgItem(ShownPage(window), 102));
        focusOnTabs = FocusIn(window) == ::GetDlgItem(window, 1000);
        {
            HeldKeys ctrlShift(window, {VK_CONTROL, VK_SHIFT});
            PressAtFocus(window, VK_TAB);
            WaitUntil([&] { return SelectedTab(window) == 5; });
        }
        backTab = SelectedTab(window);
        back = CaptionOf(::GetDlgItem(ShownPage(window), 102));
        Command(window, 102);
    });
    ASSERT_TRUE(attached);
    EXPECT_EQ(last, L"CPU Information");
    EXPECT_EQ(firstTab, 0);
    EXPECT_EQ(first, L"General Information");
    EXPECT_TRUE(focusOnTabs);
    EXPECT_EQ(backTab, 5);
    EXPECT_EQ(back, L"CPU Information");
}

// ---- The call-stack page

TEST_F(CrashDialogs, TheSignOfAThreadRowClosesAndOpensItsGroup)
{
    Run(L"collapse", {L"dialog=3", L"detailed=1", L"tab=1", L"action=collapse"}, nullptr);
    std::smatch match;
    const std::regex pattern("collapse before=(\\d+) collapsed=(\\d+) off-sign=(\\d+) expanded=(\\d+)");
    ASSERT_TRUE(std::regex_search(log_, match, pattern)) << log_;
    const int before = std::stoi(match[1]);
    EXPECT_GT(before, 2);
    EXPECT_LT(std::stoi(match[2]), before);
    EXPECT_EQ(std::stoi(match[3]), std::stoi(match[2]));
    EXPECT_EQ(std::stoi(match[4]), before);
}

TEST_F(CrashDialogs, ThreadCaptionsTellPriorityClassAndTheMainThread)
{
    Run(L"captions", {L"dialog=3", L"threads=1", L"worker=1"}, [&](const Served& dialog) { Command(dialog.Window, 102); });
    EXPECT_TRUE(std::regex_search(log_, std::regex("\\|\\*Exception Thread: ID=\\d+; Priority=-?\\d+; Class=; \\[Main\\]")))
        << log_;
    EXPECT_TRUE(std::regex_search(log_, std::regex("Running Thread: ID=\\d+; Priority=-?\\d+; Class=DialogProbeWorker")))
        << log_;
    EXPECT_FALSE(Has("Priority=??")) << log_;
}

// A development environment waits on its mailslot (named after its process,
// the crash dialog's parent) for the source position of a call-stack row.
TEST_F(CrashDialogs, ADoubleClickedRowSendsItsSourcePositionToTheMailslot)
{
    // ProcessHasIDEWindow looks for the development environment's main window class.
    WNDCLASSW ideClass{};
    ideClass.lpfnWndProc = ::DefWindowProcW;
    ideClass.hInstance = ::GetModuleHandleW(nullptr);
    ideClass.lpszClassName = L"TAppBuilder";
    ::RegisterClassW(&ideClass);
    const kv::OwnedWindow builder(::CreateWindowExW(0, L"TAppBuilder", L"IDE", WS_POPUP, 0, 0, 10, 10, nullptr,
                                                    nullptr, ideClass.hInstance, nullptr));
    const std::wstring name = L"\\\\.\\mailslot\\OspreyLog" + std::to_wstring(::GetCurrentProcessId());
    const kv::FileHandle mailslot(::CreateMailslotW(name.c_str(), 0, 0, nullptr));
    ASSERT_TRUE(mailslot);
    Run(L"mailslot", {L"dialog=3", L"detailed=1", L"tab=1", L"action=activate"}, nullptr);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log_, match, std::regex("activated unit=(.*) class=(.*) procedure=(.*) line=(\\d+)\\[(\\d+)\\]")))
        << log_;
    DWORD next = 0, count = 0;
    ASSERT_TRUE(::GetMailslotInfo(mailslot.Get(), nullptr, &next, &count, nullptr));
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(next, SourcePositionRecordSize);
    TSourcePositionRecord record{};
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(mailslot.Get(), record.data(), static_cast<DWORD>(record.size()), &read, nullptr));
    EXPECT_EQ(read, SourcePositionRecordSize);
    auto text = [&](std::size_t offset) { return std::string(reinterpret_cast<const char*>(record.data() + offset)); };
    EXPECT_EQ(text(0), "");
    EXPECT_EQ(text(90), match[1].str());
    EXPECT_EQ(text(180), match[2].str());
    EXPECT_EQ(text(270), match[3].str());
    std::int32_t line = 0, offset = 0;
    double date = 0;
    std::memcpy(&line, record.data() + 360, 4);
    std::memcpy(&offset, record.data() + 364, 4);
    std::memcpy(&date, record.data() + 368, 8);
    EXPECT_EQ(line, std::stoi(match[4]));
    EXPECT_EQ(offset, std::stoi(match[5]));
    // The probe carries reporter data: its compilation date is known.
    EXPECT_GT(date, 40000.0);
}

// ---- The send-progress window

TEST_F(CrashDialogs, TheModelessSendWindowEndsOnItsPrivateMessage)
{
    Run(L"send-modeless", {L"send=modeless"}, nullptr);
    EXPECT_TRUE(Has("modeless window=1")) << log_;
    EXPECT_TRUE(Has("modeless ended=1 cleared=1")) << log_;
}

TEST_F(CrashDialogs, TheModalSendWindowComesUpAndEndsOnItsPrivateMessage)
{
    Run(L"send-modal", {L"send=modal"}, nullptr);
    EXPECT_TRUE(Has("modal up=1 window=1")) << log_;
    EXPECT_TRUE(Has("modal ended=1 cleared=1")) << log_;
}

} // namespace
