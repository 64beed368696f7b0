#include "crashreport/delivery/EWebUploads.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "WebPeers.h"
#include "common/TestSupport.h"
#include "crashreport/delivery/EWinInet.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

struct ProgressCall {
    std::uint8_t Kind;
    std::uint32_t Total, Sent;
    bool operator==(const ProgressCall&) const = default;
};

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_WEB_PEERS();
        scratch_ = kvtest::ScratchFolder(L"uploads");
        SetUploadProxy("", 0);
        SetUploadProxyLogin("", "");
    }
    void TearDown() override
    {
        SetUploadProxy("", 0);
        SetUploadProxyLogin("", "");
        kvtest::RemoveScratchTree(scratch_);
    }

    std::string File(const std::wstring& name, const std::string& content)
    {
        kvtest::WriteBytes(scratch_ + name, content);
        return kv::WideToAnsi(scratch_ + name);
    }
    std::string Missing(const std::wstring& name) { return kv::WideToAnsi(scratch_ + name); }

    TUploadProgress Recorder()
    {
        return [this](std::uint8_t kind, std::uint32_t total, std::uint32_t sent) {
            progress_.push_back({kind, total, sent});
        };
    }

    std::wstring scratch_;
    std::vector<ProgressCall> progress_;
    std::string token_ = kvtest::NewWebToken();
};

std::string Bytes(std::size_t count, int seed)
{
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

// ---- HTTP

TEST_F(UploadTest, HTTPSendsTheFieldsAndEachFileUnderItsIndex)
{
    const std::string first = Bytes(3000, 1), third = Bytes(1500, 3);
    const std::vector<std::string> files{File(L"log.zip", first), Missing(L"gone.txt"), File(L"shot.png", third)};
    const std::vector<std::string> names{"Report_PC.zip", "gone.txt", "Shot_PC.png"};
    kv::AnsiStringList fields;
    fields.Add("Customer=Orbelune");
    fields.Add("Note=two\r\nlines");
    std::string errorText;
    const int result = HTTPUploadFiles("127.0.0.1", "upload/" + token_ + "/ok/receive.php", "reporter", errorText,
                                       Recorder(), fields, names, files, false, kvtest::WebPeerPort("web"), "s3cret");
    EXPECT_EQ(result, 0) << errorText;
    EXPECT_EQ(errorText, "");

    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/upload/" + token_ + "/ok/receive.php");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic cmVwb3J0ZXI6czNjcmV0");
    EXPECT_EQ(requests[0].Header("Cookie"), "<absent>");
    EXPECT_EQ(requests[0].Fields, (std::vector<std::pair<std::string, std::string>>{{"Customer", "Orbelune"},
                                                                                     {"Note", "two\r\nlines"}}));
    ASSERT_EQ(requests[0].Files.size(), 2u);
    EXPECT_EQ(requests[0].Files[0].Name, "el_upload_file_0");
    EXPECT_EQ(requests[0].Files[0].FileName, "Report_PC.zip");
    EXPECT_EQ(requests[0].Files[0].Saved, first);
    EXPECT_EQ(requests[0].Files[1].Name, "el_upload_file_2") << "a missing file keeps its index";
    EXPECT_EQ(requests[0].Files[1].FileName, "Shot_PC.png");
    EXPECT_EQ(requests[0].Files[1].Saved, third);

    // Connecting with the body's length, connected, then every 1024 bytes.
    ASSERT_GE(progress_.size(), 3u);
    const std::uint32_t total = progress_[0].Total;
    EXPECT_GT(total, first.size() + third.size());
    EXPECT_EQ(progress_[0], (ProgressCall{0, total, 0}));
    EXPECT_EQ(progress_[1], (ProgressCall{1, total, 0}));
    EXPECT_EQ(progress_.size(), 2u + (total + 1023) / 1024);
    for (std::size_t i = 2; i < progress_.size(); ++i) {
        EXPECT_EQ(progress_[i], (ProgressCall{2, total, std::min<std::uint32_t>(1024u * static_cast<std::uint32_t>(i - 1), total)}));
    }
}

TEST_F(UploadTest, HTTPAnswerOtherThan200IsTheResultWithItsStatusText)
{
    std::string errorText;
    const int result = HTTPUploadFiles("127.0.0.1", "upload/" + token_ + "/status404/receive.php", "", errorText,
                                       Recorder(), {}, {"a.zip"}, {File(L"a.zip", "zip")}, false,
                                       kvtest::WebPeerPort("web"), "");
    EXPECT_EQ(result, 404);
    EXPECT_EQ(errorText, "Not Found");
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Authorization"), "<absent>");
}

TEST_F(UploadTest, HTTPToARefusingServerFailsWithWinInetsText)
{
    std::string errorText;
    const int result = HTTPUploadFiles("127.0.0.1", "upload.php", "", errorText, Recorder(), {}, {"a.zip"},
                                       {File(L"a.zip", "zip")}, false, 1, "");
    EXPECT_EQ(result, ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(errorText, "The attempt to connect to the server failed.");
}

TEST_F(UploadTest, HTTPSToATrustedServerAndRefusedByAnUntrustedOne)
{
    ASSERT_TRUE(kvtest::TrustTestAuthority());
    const std::string content = Bytes(2000, 5);
    std::string errorText;
    EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "upload/" + token_ + "/ok/receive.php", "reporter", errorText, Recorder(),
                              {}, {"r.zip"}, {File(L"r.zip", content)}, true, kvtest::WebPeerPort("https"), "s3cret"),
              0)
        << errorText;
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].Files.size(), 1u);
    EXPECT_EQ(requests[0].Files[0].Saved, content);

    const std::string untrustedToken = kvtest::NewWebToken();
    errorText.clear();
    const int refused = HTTPUploadFiles("127.0.0.1", "upload/" + untrustedToken + "/ok/receive.php", "reporter",
                                        errorText, Recorder(), {}, {"r.zip"}, {File(L"r.zip", content)}, true,
                                        kvtest::WebPeerPort("https-untrusted"), "s3cret");
    EXPECT_GE(refused, 12037);
    EXPECT_FALSE(errorText.empty()) << refused;
    EXPECT_TRUE(kvtest::RecordedRequests(untrustedToken).empty()) << "nothing reached the untrusted server";
}

TEST_F(UploadTest, HTTPThroughTheUploadProxyWithItsLogin)
{
    SetUploadProxy("127.0.0.1", kvtest::WebPeerPort("web"));
    SetUploadProxyLogin("proxyuser", "proxypw");
    std::string errorText;
    // The target is never reached directly: only the proxy listens.
    const int result = HTTPUploadFiles("127.0.0.2", "upload/" + token_ + "/proxyauth/receive.php", "", errorText,
                                       Recorder(), {}, {"p.zip"}, {File(L"p.zip", "zip")}, false, 8081, "");
    EXPECT_EQ(result, 0) << errorText;
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().Proxy, "http://127.0.0.2:8081/upload/" + token_ + "/proxyauth/receive.php");
    EXPECT_EQ(requests.back().Header("Proxy-Authorization"), "Basic cHJveHl1c2VyOnByb3h5cHc=");
    ASSERT_EQ(requests.back().Files.size(), 1u) << "the files went along again";
    EXPECT_EQ(requests.back().Files[0].Saved, "zip");
}

TEST_F(UploadTest, HTTPWithAProxyPortButNoHostGoesDirect)
{
    SetUploadProxy("", 8080);
    std::string errorText;
    EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "upload/" + token_ + "/ok/receive.php", "", errorText, Recorder(), {},
                              {"d.zip"}, {File(L"d.zip", "zip")}, false, kvtest::WebPeerPort("web"), ""),
              0)
        << errorText;
    const auto requests = kvtest::RecordedRequests(token_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Proxy, "");
}

// The library held by no one, so that a missing one is looked for: a request
// an earlier test left at its deadline holds it until WinInet's own time-out
// ends the call the request waits in.
bool WinInetHeldByNoOne()
{
    const ULONGLONG until = ::GetTickCount64() + 2 * WebTimeoutMs();
    while (WinInet().InternetOpenA != nullptr && ::GetTickCount64() < until) ::Sleep(50);
    return WinInet().InternetOpenA == nullptr;
}

TEST_F(UploadTest, WithoutWinInetBothUploadsGiveMinusOne)
{
    ASSERT_TRUE(WinInetHeldByNoOne());
    const std::string previous = ReplaceWinInetLibraryName("kv-no-such-wininet.dll");
    std::string errorText;
    EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "u.php", "", errorText, Recorder(), {}, {"a"}, {File(L"a", "a")}, false,
                              1, ""),
              UploadWithoutWinInet);
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "in", "", errorText, Recorder(), {"a"}, {File(L"a", "a")}, 1, ""),
              UploadWithoutWinInet);
    ReplaceWinInetLibraryName(previous);
    EXPECT_TRUE(progress_.empty());
}

// ---- FTP

TEST_F(UploadTest, FTPPutsEachFileByteForByteIntoTheFolder)
{
    const std::wstring incoming = kv::AnsiToWide(kvtest::WebPeersRoot()) + L"ftp\\" + kv::AnsiToWide(token_) + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(incoming.c_str(), nullptr));
    const std::string zip = Bytes(100000, 11), text = "line\r\nline\n\x1A\x00end";
    const std::vector<std::string> files{File(L"report.zip", zip), Missing(L"none.png"), File(L"log.txt", text)};
    const std::vector<std::string> names{"C:\\somewhere\\Report_PC.zip", "none.png", "Log_PC.txt"};
    std::string errorText;
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", token_, "reporter", errorText, Recorder(), names, files,
                             kvtest::WebPeerPort("ftp"), "s3cret"),
              0)
        << errorText;
    EXPECT_EQ(kvtest::ReadBytes(incoming + L"Report_PC.zip"), zip) << "the bare name, in binary";
    EXPECT_EQ(kvtest::ReadBytes(incoming + L"Log_PC.txt"), text);
    EXPECT_FALSE(kvtest::PathExists(incoming + L"none.png"));

    const auto total = static_cast<std::uint32_t>(zip.size() + text.size());
    ASSERT_GE(progress_.size(), 3u);
    EXPECT_EQ(progress_[0], (ProgressCall{0, total, 0}));
    EXPECT_EQ(progress_[1], (ProgressCall{1, total, 0}));
    EXPECT_EQ(progress_.back(), (ProgressCall{2, total, total}));
}

TEST_F(UploadTest, FTPWithAWrongPasswordFailsWithTheServersWords)
{
    std::string errorText;
    const int result = FTPUploadFiles("127.0.0.1", "", "reporter", errorText, Recorder(), {"a.zip"},
                                      {File(L"a.zip", "zip")}, kvtest::WebPeerPort("ftp"), "wrong");
    EXPECT_NE(result, 0);
    EXPECT_NE(errorText.find("530"), std::string::npos) << result << " " << errorText;
}

TEST_F(UploadTest, AnFTPServersLastWordsOfSuccessExplainNoLaterFailure)
{
    const std::wstring incoming = kv::AnsiToWide(kvtest::WebPeersRoot()) + L"ftp\\" + kv::AnsiToWide(token_) + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(incoming.c_str(), nullptr));
    std::string errorText;
    ASSERT_EQ(FTPUploadFiles("127.0.0.1", token_, "reporter", errorText, Recorder(), {"a.zip"},
                             {File(L"a.zip", "zip")}, kvtest::WebPeerPort("ftp"), "s3cret"),
              0)
        << errorText;
    // "226 Transfer complete." is the last reply on this thread now.
    EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "u.php", "", errorText, Recorder(), {}, {"a.zip"}, {File(L"a.zip", "zip")},
                              false, 1, ""),
              ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(errorText, "The attempt to connect to the server failed.");
    const WinInetUser user;
    EXPECT_EQ(GetWinInetErrorText(ERROR_INTERNET_CANNOT_CONNECT), "The attempt to connect to the server failed.");
}

TEST_F(UploadTest, FTPWithNothingToSendConnectsNowhere)
{
    std::string errorText;
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "in", "u", errorText, Recorder(), {}, {}, 1, "p"), 0);
    EXPECT_TRUE(progress_.empty());
}

} // namespace
