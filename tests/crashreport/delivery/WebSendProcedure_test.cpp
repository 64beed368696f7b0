// The send procedure's web road as a report takes it: the report's files
// packed into the zip, handed to the channel the options name, and what the
// peer received read back with Python's zipfile; a channel that fails keeps
// the unsent copy beside the log and leaves its warning.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DeliveryTestSupport.h"
#include "WebPeers.h"
#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/delivery/ESendReport.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportState.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace {

using namespace kv::crashreport;
using deliverytest::Ansi;

constexpr char kLogText[] = "OspreyLog 6.0.23\r\n\r\nException:\r\n----------\r\n  2.6 Message: Disk full\r\n";

class WebSendProcedure : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_WEB_PEERS();
        folder_ = kvtest::ScratchFolder(L"web-send-" + kv::AnsiToWide(token_));
        temp_ = folder_ + L"temp\\";
        logs_ = folder_ + L"logs\\";
        ::CreateDirectoryW(temp_.c_str(), nullptr);
        ::CreateDirectoryW(logs_.c_str(), nullptr);
        // The report's temporary files (the log copy, the zip) go to a folder of this test's own.
        temporaryFolder_.emplace(L"TMP", temp_);

        // Mail sending is off, so the web channel is the only road. The one behaviour option saves
        // a compressed copy when a send fails, which is what UnsentCopies later finds.
        options_.SetEMailSendMode(esmNoSend);
        options_.SetCommonSendOptions({});
        options_.SetBehaviourOptions({boSaveCompressedCopyInCaseOfError});
        // The log goes into logs_, and a failed send keeps its unsent zip beside it, so
        // UnsentCopies searches that folder and not temp_.
        options_.SetOutputPath(Ansi(logs_) + "Report.elf");
        // The options are installed for the whole process. TearDown installs nullptr again, so no
        // later test sees this fixture's options.
        SetCurrentOspreyLogOptions(&options_);
        TReportState& report = CurrentReport();
        // The shared report is reset before it is filled, so fields left by an earlier test cannot
        // reach this test's zip.
        report = TReportState();
        report.LogText = kLogText;
        report.EntireLogText = report.LogText;
        report.ExceptionClassName = "EAccessViolation";
        report.ExceptionMessage = "Disk full";
        report.ExceptionID = "1A2B";
        // The warning is cleared here, so LastWarningCode and LastWarningMessage describe only
        // this test's send.
        ClearLastWarning();
    }
    void TearDown() override
    {
        SetCurrentOspreyLogOptions(nullptr);
        CurrentReport() = TReportState();
        ClearLastWarning();
        // This runs after the global options and report are reset. It ends the TMP setting that
        // SetUp made with emplace.
        temporaryFolder_.reset();
    }

    // The URL's port goes to WebPort, as the options carry it.
    void UseWeb(TWebSendMode mode, const std::string& scheme, const std::string& peer, const std::string& path)
    {
        options_.SetWebSendMode(mode);
        options_.SetWebURL(scheme + "://127.0.0.1/" + path);
        options_.SetWebPort(kvtest::WebPeerPort(peer));
    }

    // "name=size|..." of a zip's entries, as Python's zipfile reads them.
    std::string ZipListing(const std::string& zipBytes)
    {
        // The zip is written into folder_ and Python runs there through HostCheck. If the check
        // fails, its error text is returned in place of a listing, so the comparison with
        // ExpectedListing fails and shows the error.
        kvtest::WriteBytes(folder_ + L"sent.zip", zipBytes);
        const std::string error = deliverytest::HostCheck(
            folder_, L"list",
            "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('sent.zip'); "
            "print('|'.join('%s=%d' % (i.filename, len(z.read(i))) for i in z.infolist()))\" > listing.txt\n");
        if (!error.empty()) return error;
        std::string listing = kvtest::ReadBytes(folder_ + L"listing.txt");
        while (!listing.empty() && (listing.back() == '\n' || listing.back() == '\r')) listing.pop_back();
        return listing;
    }

    std::vector<std::string> UnsentCopies()
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data{};
        // FindFirstFileW fails when logs_ holds no zip; that case gives an empty list rather than
        // an error.
        kv::FindHandle find(::FindFirstFileW((logs_ + L"*.zip").c_str(), &data));
        if (!find.IsValid()) return names;
        do {
            names.push_back(kv::WideToAnsi(data.cFileName));
        } while (::FindNextFileW(find.Get(), &data));
        return names;
    }

    // The log copy in the zip: the report's text and the CR LF pair and the
    // four-byte trailer the log file adds.
    std::string ExpectedListing() const { return "Report.elf=" + std::to_string(sizeof kLogText - 1 + 6); }

    // Each test gets a fresh token. It names the scratch folder, goes into the peers' URLs and
    // folders, and selects that test's RecordedRequests.
    std::string token_ = kvtest::NewWebToken();
    TOspreyModuleOptions options_{""};
    std::wstring folder_, temp_, logs_;
    std::optional<deliverytest::ScopedEnvironment> temporaryFolder_;
};

TEST_F(WebSendProcedure, HTTPUploadsTheReportsZip)
{
    // A successful HTTP send gives one POST with one file field holding a zip with the single log
    // entry. It leaves no unsent copy and removes the report's files folder.
    UseWeb(wsmHTTP, "http", "web", "upload/" + token_ + "/ok/receive.php");
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    ASSERT_EQ(requests[0].Files.size(), 1u);
    EXPECT_EQ(requests[0].Files[0].Name, "el_upload_file_0");
    EXPECT_EQ(requests[0].Files[0].FileName, "BugReport.zip");
    EXPECT_EQ(ZipListing(requests[0].Files[0].Saved), ExpectedListing());
    EXPECT_TRUE(UnsentCopies().empty());
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(ReportFilesFolder()))) << "the zip goes with the send";
}

TEST_F(WebSendProcedure, HTTPSUploadsToAServerOfATrustedAuthority)
{
    // The test authority must be trusted first, or the HTTPS peer's certificate would fail the
    // send.
    ASSERT_TRUE(kvtest::TrustTestAuthority());
    UseWeb(wsmHTTPS, "https", "https", "upload/" + token_ + "/ok/receive.php");
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].Files.size(), 1u);
    EXPECT_EQ(ZipListing(requests[0].Files[0].Saved), ExpectedListing());
}

TEST_F(WebSendProcedure, FTPPutsTheZipInTheFolder)
{
    const std::wstring folder = kv::AnsiToWide(kvtest::WebPeersRoot()) + L"ftp\\" + kv::AnsiToWide(token_) + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    UseWeb(wsmFTP, "ftp", "ftp", token_);
    options_.SetWebUserID("reporter");
    options_.SetWebPassword("s3cret");
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    EXPECT_EQ(ZipListing(kvtest::ReadBytes(folder + L"BugReport.zip")), ExpectedListing());
}

TEST_F(WebSendProcedure, AServerOfAnUntrustedAuthorityGetsNothingAndTheCopyIsKept)
{
    ASSERT_TRUE(kvtest::TrustTestAuthority());
    // This peer's certificate comes from an authority that is not trusted. The send is refused
    // before any request is recorded, and the zip stays in logs_ with the same single entry.
    UseWeb(wsmHTTPS, "https", "https-untrusted", "upload/" + token_ + "/ok/receive.php");
    EXPECT_FALSE(SendReport());
    EXPECT_EQ(LastWarningCode(), eeWebHTTPSError);
    EXPECT_TRUE(kvtest::RecordedRequests(token_).empty());
    const std::vector<std::string> copies = UnsentCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ZipListing(kvtest::ReadBytes(logs_ + kv::AnsiToWide(copies[0]))), ExpectedListing());
}

TEST_F(WebSendProcedure, ATrackerThatRefusesTheConnectionKeepsTheUnsentCopyAndSaysWhy)
{
    options_.SetWebSendMode(wsmMantis);
    // Port 1 on loopback has no listener, so the connection is refused. UseWeb is not needed
    // because the port is in the URL itself.
    options_.SetWebURL("http://127.0.0.1:1/mantis");
    options_.SetTrakerUserID("reporter");
    options_.SetTrakerPassword("s3cret");
    options_.SetTrakerProject("Kestrelvane");
    EXPECT_FALSE(SendReport());
    EXPECT_EQ(LastWarningCode(), eeWebTrakerError);
    EXPECT_NE(LastWarningMessage().find("The attempt to connect to the server failed."), std::string::npos)
        << LastWarningMessage();
    const std::vector<std::string> copies = UnsentCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ZipListing(kvtest::ReadBytes(logs_ + kv::AnsiToWide(copies[0]))), ExpectedListing());
}

TEST_F(WebSendProcedure, AMantisTrackerGetsANewBugWithTheZip)
{
    options_.SetWebSendMode(wsmMantis);
    options_.SetWebURL(kvtest::PeerURL("http", "web", "mantis/" + token_ + "/new"));
    options_.SetTrakerUserID("reporter");
    options_.SetTrakerPassword("s3cret");
    options_.SetTrakerProject("Kestrelvane");
    options_.SetTrakerCategory("Crashes");
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    const auto requests = kvtest::RecordedRequests(token_);
    // A tracker exchange may record several requests. The last one is taken as the one carrying
    // the zip, which is why the list must not be empty before back() is read.
    ASSERT_FALSE(requests.empty());
    ASSERT_EQ(requests.back().Files.size(), 1u);
    EXPECT_EQ(ZipListing(requests.back().Files[0].Saved), ExpectedListing());
    EXPECT_TRUE(UnsentCopies().empty());
}

} // namespace
