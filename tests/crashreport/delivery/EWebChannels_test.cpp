// The web channels as the send procedure calls them: the options in force,
// the host's custom fields, the report's facts, the warning each failure
// leaves, and the tracker's own box for a closed bug.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WebPeers.h"
#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/delivery/EHTTPConnection.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/delivery/EWebChannels.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportState.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

void AddCustomerField(TOspreyExceptionRecord*, kv::AnsiStringList& fields) { fields.Add("Customer=Orbelune"); }

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_WEB_PEERS();
        scratch_ = kvtest::ScratchFolder(L"channels");
        kvtest::WriteBytes(scratch_ + L"BugReport.zip", "PK zipped");
        zip_ = kv::WideToAnsi(scratch_) + "BugReport.zip";
        SetCurrentOspreyLogOptions(&options_);
        ClearLastWarning();
        savedReport_ = CurrentReport();
        CurrentReport().ExceptionClassName = "EAccessViolation";
        CurrentReport().ExceptionMessage = "Access violation";
        CurrentReport().ExceptionID = "1A2B";
    }
    void TearDown() override
    {
        CustomWebFieldsRequestProc = nullptr;
        SendProgress().SendProgressWindow = nullptr;
        SendProgress().BarPosition = 0;
        CurrentReport() = savedReport_;
        SetCurrentOspreyLogOptions(nullptr);
        ClearLastWarning();
        kvtest::RemoveScratchTree(scratch_);
    }

    TWebURL URL(const std::string& url)
    {
        TWebURL parts;
        EXPECT_TRUE(SplitURL(url, parts));
        return parts;
    }

    void UseTracker(TWebSendMode mode, const std::string& tracker, const std::string& scenario)
    {
        options_.SetWebSendMode(mode);
        options_.SetWebURL(kvtest::PeerURL("http", "web", tracker + "/" + token_ + "/" + scenario));
        options_.SetTrakerUserID("reporter");
        options_.SetTrakerPassword("s3cret");
        options_.SetTrakerProject("Kestrelvane");
        options_.SetTrakerCategory("Crashes");
        options_.SetTrakerAssignTo("developer");
        options_.SetReproduceText("Clicked Scan.");
    }

    std::wstring scratch_;
    std::string zip_;
    std::string token_ = kvtest::NewWebToken();
    TOspreyModuleOptions options_{""};
    TReportState savedReport_;
};

// ---- Failures as the user's warning shows them

struct FailureCase {
    const char* name;
    TOspreyLogErrorCode code;
    const char* label;
    int result;
    const char* errorText;
    const char* warning; // nullptr: success, no warning
};

const FailureCase FailureCases[] = {
    {"SuccessLeavesNoWarning", eeWebHTTPError, "HTTP", 0, "", nullptr},
    {"NoWinInet", eeWebHTTPError, "HTTP", -1, "", "HTTP error code: -1 - Cannot find the \"wininet.dll\" library."},
    {"StatusWithItsText", eeWebHTTPSError, "HTTPS", 404, "Not Found", "HTTPS error code: 404 (Not Found)"},
    {"CodeWithoutText", eeWebFTPError, "FTP", 12014, "", "FTP error code: 12014"},
};

class WebSendFailureCases : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WebSendFailureCases, RecordTheChannelsWarning)
{
    const FailureCase& c = GetParam();
    ClearLastWarning();
    EXPECT_EQ(ReportWebSendFailure(c.code, c.label, c.result, c.errorText), c.warning == nullptr);
    if (c.warning == nullptr) {
        EXPECT_EQ(LastWarningCode(), eeNone);
    } else {
        EXPECT_EQ(LastWarningCode(), c.code);
        EXPECT_EQ(LastWarningMessage(), c.warning);
    }
    ClearLastWarning();
}

INSTANTIATE_TEST_SUITE_P(Failures, WebSendFailureCases, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(TrackerURL, CredentialsAndPortGoIntoTheURLAndAPortAloneIsNoProxy)
{
    EXPECT_EQ(BuildTrackerURL("http://t.example/mantis", "u", "p w", 8080), "http://u:p%20w@t.example/mantis:8080");
    const THTTPConnectionBase connection(BuildTrackerURL("http://t.example/mantis", "u", "p", 8080),
                                         BuildTrackerURL("", "", "", 8080));
    EXPECT_EQ(connection.Host(), "t.example");
    EXPECT_EQ(connection.Port(), 8080);
    EXPECT_EQ(connection.BasePath(), "/mantis/");
    EXPECT_FALSE(connection.UseProxy());
}

// ---- Uploads

TEST_F(ChannelTest, HTTPUploadCarriesTheHostsFieldsAndTheAttachmentName)
{
    CustomWebFieldsRequestProc = &AddCustomerField;
    options_.SetProxyPort(8080);
    kv::AnsiStringList fields;
    fields.Add("Earlier=kept");
    EXPECT_TRUE(SendReportByHTTP(URL(kvtest::PeerURL("http", "web", "upload/" + token_ + "/ok/receive.php")), {zip_},
                                 fields, false));
    EXPECT_EQ(LastWarningCode(), eeNone) << LastWarningMessage();
    EXPECT_EQ(fields.Lines(), (std::vector<std::string>{"Earlier=kept", "Customer=Orbelune"}));
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Fields, (std::vector<std::pair<std::string, std::string>>{{"Earlier", "kept"},
                                                                                     {"Customer", "Orbelune"}}));
    ASSERT_EQ(requests[0].Files.size(), 1u);
    EXPECT_EQ(requests[0].Files[0].FileName, DecorateAttachmentName(zip_));
    EXPECT_EQ(requests[0].Files[0].Saved, "PK zipped");
}

TEST_F(ChannelTest, HTTPUploadWithoutFilesSendsNothingAndSucceeds)
{
    kv::AnsiStringList fields;
    EXPECT_TRUE(SendReportByHTTP(URL(kvtest::PeerURL("http", "web", "upload/" + token_ + "/ok/receive.php")), {},
                                 fields, false));
    EXPECT_TRUE(kvtest::RecordedRequests(token_).empty());
}

TEST_F(ChannelTest, HTTPAndHTTPSFailuresCarryTheirLabels)
{
    kv::AnsiStringList fields;
    EXPECT_FALSE(SendReportByHTTP(URL(kvtest::PeerURL("http", "web", "upload/" + token_ + "/status404/r.php")), {zip_},
                                  fields, false));
    EXPECT_EQ(LastWarningCode(), eeWebHTTPError);
    EXPECT_EQ(LastWarningMessage(), "HTTP error code: 404 (Not Found)");

    ASSERT_TRUE(kvtest::TrustTestAuthority());
    EXPECT_FALSE(SendReportByHTTP(URL(kvtest::PeerURL("https", "https-untrusted", "upload/" + token_ + "/ok/r.php")),
                                  {zip_}, fields, true));
    EXPECT_EQ(LastWarningCode(), eeWebHTTPSError);
    EXPECT_EQ(LastWarningMessage().rfind("HTTPS error code: 120", 0), 0u) << LastWarningMessage();
}

TEST_F(ChannelTest, FTPUploadPutsTheZipUnderItsAttachmentName)
{
    const std::wstring folder = kv::AnsiToWide(kvtest::WebPeersRoot()) + L"ftp\\" + kv::AnsiToWide(token_) + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_TRUE(SendReportByFTP(URL(kvtest::PeerURL("ftp", "ftp", token_).insert(6, "reporter:s3cret@")), {zip_}));
    EXPECT_EQ(LastWarningCode(), eeNone) << LastWarningMessage();
    EXPECT_EQ(kvtest::ReadBytes(folder + kv::AnsiToWide(DecorateAttachmentName(zip_))), "PK zipped");
}

// ---- Trackers

TEST_F(ChannelTest, TrackerGetsTheReportsFactsAndTheFixedLines)
{
    UseTracker(wsmMantis, "mantis", "new");
    options_.SetProxyPort(8080);
    CustomWebFieldsRequestProc = &AddCustomerField;
    kv::AnsiStringList fields;
    bool boxShown = true;
    EXPECT_TRUE(SendReportToBugTracker({zip_}, fields, boxShown));
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(LastWarningCode(), eeNone) << LastWarningMessage();
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_FALSE(requests.empty());
    const auto report = requests.back();
    EXPECT_EQ(report.Field("summary"),
              "[v" + report.Field("build") + " - 1]: EAccessViolation (1A2B)");
    EXPECT_EQ(report.Field("description"), "Access violation.") << "the message ends in a full stop";
    EXPECT_EQ(report.Field("os"), GetOSDescription());
    EXPECT_EQ(report.Field("os_build"), GetOSBuildText());
    EXPECT_EQ(report.Field("steps_to_reproduce"), "Clicked Scan.");
    EXPECT_EQ(report.Field("Customer"), "Orbelune");
    EXPECT_EQ(report.Field("EL_OSType"), "<absent>") << "the fixed lines are never posted as such";
    ASSERT_EQ(report.Files.size(), 1u);
    EXPECT_EQ(report.Files[0].Saved, "PK zipped");
}

TEST_F(ChannelTest, TrackerTextsExpandTheirTags)
{
    UseTracker(wsmBugZilla, "bugzilla", "new");
    ::SetEnvironmentVariableA("KV_TEST_PRODUCT", "Kestrelvane");
    options_.SetTrakerProject("%KV_TEST_PRODUCT%");
    kv::AnsiStringList fields;
    bool boxShown = false;
    EXPECT_TRUE(SendReportToBugTracker({zip_}, fields, boxShown)) << LastWarningMessage();
    ::SetEnvironmentVariableA("KV_TEST_PRODUCT", nullptr);
    EXPECT_EQ(kvtest::RecordedRequests(token_)[0].Field("project"), "Kestrelvane");
}

// A send-progress window of the test's own: counts the message that ends it.
class StandInProgressWindow {
public:
    StandInProgressWindow()
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &Procedure;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "KvStandInSendProgress";
        ::RegisterClassA(&windowClass);
        window_ = ::CreateWindowA("KvStandInSendProgress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
        closeMessages = 0;
    }
    ~StandInProgressWindow() { ::DestroyWindow(window_); }
    HWND Get() const { return window_; }
    static inline int closeMessages = 0;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE_SEND_PROGRESS) ++closeMessages;
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
    HWND window_;
};

// Answers the first message box with the caption, keeping its text.
class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(std::string caption) : caption_(std::move(caption))
    {
        thread_ = std::thread([this] {
            for (int i = 0; i < 3000 && !stop_; ++i) {
                if (HWND box = ::FindWindowA("#32770", caption_.c_str())) {
                    char text[512] = {};
                    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
                    Text = text;
                    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                ::Sleep(20);
            }
        });
    }
    ~MessageBoxWatcher()
    {
        stop_ = true;
        thread_.join();
    }
    std::string Text;

private:
    std::string caption_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ChannelTest, AClosedBugShowsTheTrackersOwnBoxWhenAProgressWindowWasUp)
{
    UseTracker(wsmMantis, "mantis", "closed");
    options_.SetCustomizedTexts(mtInformationMsgCaption, "Kestrelvane tracker box");
    StandInProgressWindow window;
    SendProgress().SendProgressWindow = window.Get();
    SendProgress().BarPosition = 0;
    kv::AnsiStringList fields;
    bool boxShown = false;
    bool sent = false;
    {
        MessageBoxWatcher watcher("Kestrelvane tracker box");
        sent = SendReportToBugTracker({zip_}, fields, boxShown);
        ::Sleep(100);
        EXPECT_EQ(watcher.Text, CurrentText(mtSend_BugClosedMsg));
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(boxShown) << "the send procedure shows no box of its own";
    EXPECT_EQ(StandInProgressWindow::closeMessages, 1);
    EXPECT_EQ(SendProgress().BarPosition, 100) << "the dialogue's states drove the bar to its end";
    EXPECT_EQ(LastWarningCode(), eeNone);
}

TEST_F(ChannelTest, AClosedBugWithoutAProgressWindowShowsNoBox)
{
    UseTracker(wsmFogBugz, "fogbugz", "closed");
    kv::AnsiStringList fields;
    bool boxShown = true;
    EXPECT_TRUE(SendReportToBugTracker({zip_}, fields, boxShown));
    EXPECT_FALSE(boxShown);
}

TEST_F(ChannelTest, ATrackerThatRefusesTheConnectionRecordsTheFailure)
{
    UseTracker(wsmMantis, "mantis", "new");
    options_.SetWebURL("http://127.0.0.1:1/mantis");
    kv::AnsiStringList fields;
    bool boxShown = true;
    EXPECT_FALSE(SendReportToBugTracker({zip_}, fields, boxShown));
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(LastWarningCode(), eeWebTrakerError);
    EXPECT_EQ(LastWarningMessage(), CurrentText(mtSend_InvalidLoginMsg) +
                                        "\r\n\r\nError Code: 12029\r\nError Message: \"The attempt to connect to the "
                                        "server failed.\"");
}

TEST_F(ChannelTest, ATrackerConnectionThatCannotOpenFailsTheChannelOnly)
{
    UseTracker(wsmBugZilla, "bugzilla", "new");
    options_.SetWebURL("http:///bugzilla");
    kv::AnsiStringList fields;
    bool boxShown = true;
    EXPECT_FALSE(SendReportToBugTracker({zip_}, fields, boxShown));
    EXPECT_EQ(LastWarningCode(), eeWebTrakerError);
    EXPECT_EQ(LastWarningMessage(), CurrentText(mtSend_UnknownErrorMsg) +
                                        "\r\n\r\nError Code: 87\r\nError Message: \"Cannot create an HTTP connection "
                                        "with the host: \"");
}

} // namespace
