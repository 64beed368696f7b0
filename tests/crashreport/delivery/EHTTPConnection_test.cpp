#include "crashreport/delivery/EHTTPConnection.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "WebPeers.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

// A connection that records the states it reports.
class RecordingConnection : public THTTPConnectionBase {
public:
    using THTTPConnectionBase::THTTPConnectionBase;
    void SetSendState(TSendState state, int percent) override { States.emplace_back(state, percent); }
    std::vector<TSendState> StateKinds() const
    {
        std::vector<TSendState> kinds;
        for (const auto& state : States) kinds.push_back(state.first);
        return kinds;
    }
    std::vector<std::pair<TSendState, int>> States;
};

// The web peer's folder for this test: /web/<token>/<behaviour>.
struct PeerFolder {
    std::string Token = kvtest::NewWebToken();
    std::string URL(const std::string& behaviour, const std::string& scheme = "http",
                    const std::string& peer = "web") const
    {
        return kvtest::PeerURL(scheme, peer, "web/" + Token + "/" + behaviour);
    }
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_WEB_PEERS(); }
    PeerFolder folder_;
};

// ---- Opening and closing

TEST_F(ConnectionTest, OpenAndCloseReportTheirStates)
{
    RecordingConnection connection(folder_.URL("ok"), "");
    connection.Open();
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_EQ(connection.StateKinds(), (std::vector<TSendState>{ssConnecting, ssConnected}));
    connection.Close();
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.StateKinds(), (std::vector<TSendState>{ssConnecting, ssConnected, ssDisconnecting, ssDisconnected}));
    connection.Close();
    EXPECT_EQ(connection.States.size(), 4u) << "a closed connection closes nothing";
}

TEST(Connection, URLWithoutPortGetsTheSchemesPort)
{
    const THTTPConnectionBase plain("http://tracker.example/mantis", "");
    EXPECT_EQ(plain.Port(), 80);
    EXPECT_FALSE(plain.UseHTTPS());
    EXPECT_EQ(plain.Host(), "tracker.example");
    EXPECT_EQ(plain.BasePath(), "/mantis/");
    const THTTPConnectionBase secure("HTTPS://tracker.example/bugs/index.php?x=1", "");
    EXPECT_EQ(secure.Port(), 443);
    EXPECT_TRUE(secure.UseHTTPS());
    EXPECT_EQ(secure.BasePath(), "/bugs/index.php/") << "the query is cut off";
    const THTTPConnectionBase root("http://tracker.example", "");
    EXPECT_EQ(root.BasePath(), "/");
}

TEST(Connection, AProxyWithoutHostIsNoProxy)
{
    EXPECT_FALSE(THTTPConnectionBase("http://t.example/", ":8080").UseProxy());
    EXPECT_FALSE(THTTPConnectionBase("http://t.example/", "").UseProxy());
    const THTTPConnectionBase proxied("http://t.example/", "u:p@proxy.example");
    EXPECT_TRUE(proxied.UseProxy());
    EXPECT_EQ(proxied.ProxySetting().Server, "proxy.example");
    EXPECT_EQ(proxied.ProxySetting().Port, 8080);
    EXPECT_EQ(proxied.ProxySetting().UserName, "u");
}

TEST(Connection, AConnectionThatCannotOpenThrowsWithTheHost)
{
    RecordingConnection connection("http:///nowhere/", "");
    try {
        connection.Open();
        FAIL() << "opened without a host";
    } catch (const EHTTPConnectionError& error) {
        EXPECT_STREQ(error.what(), "Cannot create an HTTP connection with the host: ");
        EXPECT_NE(error.Code(), 0u);
    }
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.StateKinds(), (std::vector<TSendState>{ssConnecting}));
}

TEST(Connection, WithoutWinInetEveryCallFailsCleanly)
{
    const std::string previous = ReplaceWinInetLibraryName("kv-no-such-wininet.dll");
    {
        RecordingConnection connection("http://127.0.0.1:1/x", "proxy.example");
        connection.Open();
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_TRUE(connection.States.empty());
        connection.SetRequest("page.php", rmPOST);
        connection.AddField("a", "1");
        connection.AddFieldValue("a");
        connection.AddFieldByDefaultList("a");
        EXPECT_TRUE(connection.AddFieldIncrementedCount("a"));
        THTTPResponse response;
        EXPECT_FALSE(connection.SendRequest(response, true));
        EXPECT_EQ(response.ErrorMessage, "Cannot find the \"wininet.dll\" library.");
        EXPECT_EQ(response.ErrorCode, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_FALSE(connection.IsSuccessfulSend("page.php", "", ""));
        connection.Close();
        EXPECT_TRUE(connection.States.empty());
    }
    ReplaceWinInetLibraryName(previous);
}

// ---- Requests

TEST_F(ConnectionTest, GetPutsTheFieldsIntoTheQuery)
{
    RecordingConnection connection(folder_.URL("ok"), "");
    connection.Open();
    connection.SetRequest("page.php", rmGET);
    connection.AddField("a", "1 2");
    connection.AddField("b&c", "=");
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    connection.Close();
    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Path, "/web/" + folder_.Token + "/ok/page.php?a=1%202&b%26c=%3D");
    EXPECT_TRUE(requests[0].Fields.empty());
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.StatusText, "OK");
    EXPECT_EQ(response.ReplayPage, "page.php");
    EXPECT_NE(response.Header.find("Content-Length:"), std::string::npos);
    EXPECT_EQ(response.HTML, "<html><body>uploaded</body></html>");
    EXPECT_EQ(connection.LastResponse().HTML, response.HTML);
}

TEST_F(ConnectionTest, PostSendsAFormWithItsValuesEncoded)
{
    RecordingConnection connection(folder_.URL("ok"), "");
    connection.Open();
    connection.SetRequest("view_all_set.php?f=3", rmPOST);
    connection.AddField("type", "1");
    connection.AddField("search", "EAccessViolation (1A2B) & more");
    connection.AddField("type", "2");
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Query, (std::vector<std::pair<std::string, std::string>>{{"f", "3"}}));
    EXPECT_EQ(requests[0].Fields, (std::vector<std::pair<std::string, std::string>>{
                                      {"type", "1"}, {"search", "EAccessViolation (1A2B) & more"}, {"type", "2"}}));
}

TEST_F(ConnectionTest, MultipartPostSendsFieldsThenFilesAndAMissingFileEmpty)
{
    const std::wstring scratch = kvtest::ScratchFolder(L"multipart");
    std::string content;
    for (int i = 0; i < 10000; ++i) content += static_cast<char>(i * 7);
    kvtest::WriteBytes(scratch + L"report.zip", content);
    RecordingConnection connection(folder_.URL("ok"), "");
    connection.Open();
    connection.SetRequest("bug_report.php", rmBinaryPOST);
    connection.AddField("summary", "[v1 - 1]: E (1)");
    connection.AddField("description", "line one\r\nline two");
    connection.AddFile("file", kv::WideToAnsi(scratch) + "report.zip");
    connection.AddFile("other", kv::WideToAnsi(scratch) + "missing.zip");
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, true)) << response.ErrorMessage;
    connection.Close();

    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Content-Type").rfind("multipart/form-data; boundary=---------------------------", 0),
              0u);
    EXPECT_EQ(requests[0].Fields, (std::vector<std::pair<std::string, std::string>>{
                                      {"summary", "[v1 - 1]: E (1)"}, {"description", "line one\r\nline two"}}));
    ASSERT_EQ(requests[0].Files.size(), 2u);
    EXPECT_EQ(requests[0].Files[0].Name, "file");
    EXPECT_EQ(requests[0].Files[0].FileName, "report.zip");
    EXPECT_EQ(requests[0].Files[0].Saved, content);
    EXPECT_EQ(requests[0].Files[1].Name, "other");
    EXPECT_EQ(requests[0].Files[1].FileName, "");
    EXPECT_EQ(requests[0].Files[1].Size, 0u);

    // Progress while sending: up to half while writing, half once written, up
    // to the whole while reading, then sent.
    const auto& states = connection.States;
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states[states.size() - 3].first, ssSent);
    int last = 0;
    bool reachedHalf = false;
    for (const auto& [state, percent] : states) {
        if (state != ssSending) continue;
        EXPECT_GE(percent, last);
        EXPECT_LE(percent, reachedHalf ? 100 : 50);
        reachedHalf = reachedHalf || percent == 50;
        last = percent;
    }
    EXPECT_TRUE(reachedHalf);
    EXPECT_EQ(last, 100);
    kvtest::RemoveScratchTree(scratch);
}

TEST_F(ConnectionTest, BasicAuthorizationFromTheURLsCredentials)
{
    std::string url = folder_.URL("ok");
    url.insert(url.find("://") + 3, "reporter:s3cret@");
    RecordingConnection connection(url, "");
    connection.Open();
    connection.SetRequest("page.php", rmGET);
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic cmVwb3J0ZXI6czNjcmV0");
}

TEST_F(ConnectionTest, A404IsAReplyWithItsStatus)
{
    RecordingConnection connection(folder_.URL("status404"), "");
    connection.Open();
    connection.SetRequest("missing.php", rmGET);
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false));
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_EQ(response.StatusText, "Not Found");
}

// ---- Redirects

TEST_F(ConnectionTest, A302IsFollowedWithGetAndEmptiedFields)
{
    RecordingConnection connection(folder_.URL("redirect302"), "");
    connection.Open();
    connection.SetRequest("start.php", rmBinaryPOST);
    connection.AddField("a", "1");
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.ReplayPage, "landing.php");
    EXPECT_EQ(response.HTML, "<html><body>landed</body></html>");
    EXPECT_EQ(connection.RequestMethod(), rmGET);
    EXPECT_TRUE(connection.Fields().Empty());
    EXPECT_EQ(connection.Path(), "/web/" + folder_.Token + "/redirect302/landing.php?from=302");
    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Fields.size(), 1u);
    EXPECT_EQ(requests[1].Method, "GET");
    EXPECT_EQ(requests[1].Path, "/web/" + folder_.Token + "/redirect302/landing.php?from=302");
    EXPECT_TRUE(requests[1].Fields.empty());
}

TEST_F(ConnectionTest, A302ToAnAbsoluteURLIsFollowed)
{
    RecordingConnection connection(folder_.URL("redirect302abs"), "");
    connection.Open();
    connection.SetRequest("start.php", rmPOST);
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    EXPECT_EQ(response.ReplayPage, "landing.php");
    EXPECT_EQ(response.HTML, "<html><body>landed</body></html>");
}

TEST_F(ConnectionTest, A301And303AreNotFollowedButTheirPathIsPrepared)
{
    for (const char* status : {"301", "303"}) {
        PeerFolder folder;
        RecordingConnection connection(folder.URL(std::string("redirect") + status), "");
        connection.Open();
        connection.SetRequest("start.php", rmPOST);
        connection.AddField("a", "1");
        THTTPResponse response;
        ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
        EXPECT_EQ(response.StatusCode, std::atoi(status));
        EXPECT_EQ(response.ReplayPage, "landing.php");
        EXPECT_EQ(connection.Path(), "/web/" + folder.Token + "/redirect" + status + "/landing.php?from=" + status);
        EXPECT_TRUE(connection.Fields().Empty());
        EXPECT_EQ(kvtest::RecordedRequests(folder.Token).size(), 1u);
    }
}

TEST_F(ConnectionTest, ARefreshHeaderIsFollowed)
{
    RecordingConnection connection(folder_.URL("refresh"), "");
    connection.Open();
    connection.SetRequest("wait.php", rmPOST);
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.ReplayPage, "landing.php");
    EXPECT_EQ(kvtest::RecordedRequests(folder_.Token).size(), 2u);
}

TEST_F(ConnectionTest, ARedirectLoopEndsAsAFailureAfterTenFollows)
{
    RecordingConnection connection(folder_.URL("loop"), "");
    connection.Open();
    connection.SetRequest("again.php", rmGET);
    THTTPResponse response;
    EXPECT_FALSE(connection.SendRequest(response, false));
    EXPECT_EQ(response.ErrorCode, static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
    EXPECT_EQ(response.ErrorMessage, "The server redirected the request more than 10 times.");
    EXPECT_EQ(kvtest::RecordedRequests(folder_.Token).size(), 11u);
}

TEST_F(ConnectionTest, AReplyLongerThanTheLimitFailsTheRequest)
{
    RecordingConnection connection(folder_.URL("big"), "");
    connection.Open();
    connection.SetRequest("big.php", rmGET);
    THTTPResponse response;
    EXPECT_FALSE(connection.SendRequest(response, false));
    EXPECT_EQ(response.ErrorMessage, "The server's reply is longer than 8388608 bytes.");
    EXPECT_TRUE(connection.LastResponse().HTML.empty());
}

TEST_F(ConnectionTest, ARefusedConnectionFailsWithWinInetsText)
{
    RecordingConnection connection("http://127.0.0.1:1/x", "");
    connection.Open();
    connection.SetRequest("login.php", rmPOST);
    THTTPResponse response;
    EXPECT_FALSE(connection.SendRequest(response, false));
    EXPECT_EQ(response.ErrorCode, 12029u);
    EXPECT_EQ(response.ErrorMessage, "The attempt to connect to the server failed.");
}

// A request's thread lets go of its work only after it has said it is done,
// and WinInet hands a freed handle value to the next handle it makes: a
// request closed that late, after its connection, closed the next
// connection's handle instead ("The type of handle supplied is incorrect").
// The race is lost in most rounds where the request is not closed in time.
TEST_F(ConnectionTest, AConnectionLeftWithoutClosingNeverClosesTheNextOnesHandles)
{
    for (int round = 0; round < 20; ++round) {
        {
            RecordingConnection refused("http://127.0.0.1:1/x", "");
            refused.Open();
            refused.SetRequest("login.php", rmPOST);
            THTTPResponse response;
            ASSERT_FALSE(refused.SendRequest(response, false));
        }
        RecordingConnection next(folder_.URL("ok"), "");
        next.Open();
        next.SetRequest("page.php", rmPOST);
        next.AddField("round", std::to_string(round));
        THTTPResponse response;
        ASSERT_TRUE(next.SendRequest(response, false)) << "round " << round << ": " << response.ErrorMessage;
        EXPECT_EQ(response.StatusCode, 200);
    }
    EXPECT_EQ(kvtest::RecordedRequests(folder_.Token).size(), 20u);
}

TEST_F(ConnectionTest, AProxyWithALoginCarriesTheRequests)
{
    // Only the proxy listens: the target's own address refuses.
    RecordingConnection connection("http://127.0.0.2:8081/web/" + folder_.Token + "/proxyauth",
                                   "proxyuser:proxypw@127.0.0.1:" + std::to_string(kvtest::WebPeerPort("web")));
    connection.Open();
    connection.SetRequest("page.php", rmPOST);
    connection.AddField("a", "1");
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorMessage;
    EXPECT_EQ(response.StatusCode, 200);
    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_GE(requests.size(), 2u) << "the proxy asked for its login";
    EXPECT_EQ(requests.front().Proxy, "http://127.0.0.2:8081/web/" + folder_.Token + "/proxyauth/page.php");
    EXPECT_EQ(requests.front().Header("Proxy-Authorization"), "<absent>");
    EXPECT_EQ(requests.back().Header("Proxy-Authorization"), "Basic cHJveHl1c2VyOnByb3h5cHc=");
    EXPECT_EQ(requests.back().Field("a"), "1") << "the form went along again";
}

// ---- HTTPS: every certificate check stays on

TEST_F(ConnectionTest, HTTPSToAServerOfTheTrustedAuthority)
{
    ASSERT_TRUE(kvtest::TrustTestAuthority());
    RecordingConnection connection(folder_.URL("ok", "https", "https"), "");
    connection.Open();
    connection.SetRequest("page.php", rmPOST);
    connection.AddField("password", "s3cret");
    THTTPResponse response;
    ASSERT_TRUE(connection.SendRequest(response, false)) << response.ErrorCode << " " << response.ErrorMessage;
    EXPECT_EQ(response.StatusCode, 200);
    const auto requests = kvtest::RecordedRequests(folder_.Token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Field("password"), "s3cret");
}

TEST_F(ConnectionTest, HTTPSRefusesAnUntrustedAuthorityAndAnotherHostsCertificate)
{
    ASSERT_TRUE(kvtest::TrustTestAuthority());
    for (const char* peer : {"https-untrusted", "https-wrong-name"}) {
        PeerFolder folder;
        RecordingConnection connection(folder.URL("ok", "https", peer), "");
        connection.Open();
        connection.SetRequest("page.php", rmPOST);
        connection.AddField("password", "s3cret");
        THTTPResponse response;
        EXPECT_FALSE(connection.SendRequest(response, false)) << peer;
        EXPECT_GE(response.ErrorCode, 12037u) << peer;
        EXPECT_LE(response.ErrorCode, 12175u) << peer;
        EXPECT_FALSE(response.ErrorMessage.empty()) << peer << " " << response.ErrorCode;
        EXPECT_TRUE(kvtest::RecordedRequests(folder.Token).empty()) << peer << ": the password never left";
    }
}

// ---- Fields read from the last reply

class ReplyFieldsTest : public ConnectionTest {
protected:
    // The peer answers with `html`; the connection then prepares a request.
    void Read(const std::string& html)
    {
        connection_ = std::make_unique<RecordingConnection>(folder_.URL("echo"), "");
        connection_->Open();
        connection_->SetRequest("page.php", rmPOST);
        connection_->AddField("html", html);
        THTTPResponse response;
        ASSERT_TRUE(connection_->SendRequest(response, false)) << response.ErrorMessage;
        connection_->SetRequest("next.php", rmPOST);
    }
    std::vector<std::string> Fields() const { return connection_->Fields().Lines(); }
    std::unique_ptr<RecordingConnection> connection_;
};

TEST_F(ReplyFieldsTest, InputsTextAreasAndLists)
{
    Read(R"(<input name="token" value="t-1"><textarea name="notes"> a
b </textarea>)"
         R"(<select name="severity"><option value="10">minor</option><option value="80" selected>crash</option></select>)"
         R"(<select name="none"><option value="1">one</option></select><input name="fallback" value="from-input">)"
         R"(<select name="handler"><option value="3">Developer</option><option value="4">Tester</option></select>)");
    connection_->AddFieldValue("token");
    connection_->AddFieldValue("absent");
    connection_->AddFieldByTextArea("notes");
    connection_->AddFieldByDefaultList("severity");
    connection_->AddFieldByDefaultList("none");
    connection_->AddFieldByDefaultList("fallback");
    connection_->AddFieldByDefaultList2("none");
    connection_->AddFieldByDefaultList2("severity");
    connection_->AddFieldByListTitle("handler", "tester");
    connection_->AddFieldByListTitle("handler", "nobody");
    connection_->AddFieldByListTitle("absent", "tester");
    EXPECT_EQ(Fields(), (std::vector<std::string>{"token=t-1", "notes=a\nb", "severity=80", "none=",
                                                  "fallback=from-input", "severity=80", "handler=4", "handler="}))
        << "a text area keeps its lines; every other value is read with the reply's control characters blanked";
}

TEST_F(ReplyFieldsTest, CustomFieldsLeaveOutTheLastFourAndReplaceTheirNames)
{
    Read("<p>page</p>");
    connection_->AddField("build", "1.0");
    connection_->AddField("keep", "me");
    kv::AnsiStringList custom;
    for (const char* line : {"build=2.0", "extra=x", "FogBugzTrialID=", "EL_OSType=Windows", "EL_OSBuild=7601",
                             "EL_ReproduceText=clicked"}) {
        custom.Add(line);
    }
    connection_->AddCustomFields(custom);
    EXPECT_EQ(Fields(), (std::vector<std::string>{"keep=me", "build=2.0", "extra=x"}));

    kv::AnsiStringList onlyFixed;
    for (const char* line : {"FogBugzTrialID=", "EL_OSType=Windows", "EL_OSBuild=7601", "EL_ReproduceText="}) {
        onlyFixed.Add(line);
    }
    connection_->AddCustomFields(onlyFixed);
    EXPECT_EQ(Fields().size(), 3u) << "the four fixed lines alone add nothing";
}

TEST_F(ReplyFieldsTest, IncrementedCount)
{
    Read(R"x(<input name="summary" value="[v2 - 3]: E (1)"><input name="done" value="[v2 - 9999]: E (1)">)x");
    EXPECT_TRUE(connection_->AddFieldIncrementedCount("summary"));
    EXPECT_FALSE(connection_->AddFieldIncrementedCount("done"));
    EXPECT_EQ(Fields(), (std::vector<std::string>{"summary=[v2 - 4]: E (1)"}));
}

TEST_F(ReplyFieldsTest, SuccessIsThePageAndItsMarkers)
{
    Read(R"(<a href="view.php?id=42">Issue</a>)");
    EXPECT_TRUE(connection_->IsSuccessfulSend("", "", ""));
    EXPECT_TRUE(connection_->IsSuccessfulSend("PAGE.php", "HREF=\"view.php?id=", ""));
    EXPECT_FALSE(connection_->IsSuccessfulSend("other.php", "", ""));
    EXPECT_FALSE(connection_->IsSuccessfulSend("", "missing", ""));
    EXPECT_FALSE(connection_->IsSuccessfulSend("", "", "issue"));
    EXPECT_TRUE(connection_->IsSuccessfulSend("page.php", "view.php", "closed"));
}

// ---- Bodies

TEST(MultipartBody, FieldsThenFilesThenTheEndLine)
{
    const std::wstring scratch = kvtest::ScratchFolder(L"body");
    kvtest::WriteBytes(scratch + L"a.bin", std::string("\0\x01zip", 5));
    kv::AnsiStringList files, fields;
    fields.Add("name=value");
    files.Add("data=" + kv::WideToAnsi(scratch) + "a.bin");
    files.Add("gone=" + kv::WideToAnsi(scratch) + "gone.bin");
    EXPECT_EQ(BuildMultipartBody(files, fields, "B"),
              std::string("--B\r\nContent-Disposition: form-data; name=\"name\";\r\n\r\nvalue\r\n"
                          "--B\r\nContent-Disposition: form-data; name=\"data\"; filename=\"a.bin\";\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n") +
                  std::string("\0\x01zip", 5) +
                  "\r\n--B\r\nContent-Disposition: form-data; name=\"gone\"; filename=\"\";\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n\r\n--B--\r\n");
    kvtest::RemoveScratchTree(scratch);
}

TEST(MultipartBody, BoundaryIsDashesAndTwelveHexDigitsAndVaries)
{
    const std::string first = NewMultipartBoundary();
    EXPECT_EQ(first.size(), 39u);
    EXPECT_EQ(first.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF", 27), std::string::npos);
    bool varied = false;
    for (int i = 0; i < 5 && !varied; ++i) varied = NewMultipartBoundary() != first;
    EXPECT_TRUE(varied);
}

TEST(BlankControlChars, EveryByteBelowThirtyTwoBecomesABlank)
{
    EXPECT_EQ(BlankControlChars(std::string("a\r\nb\tc\x01\x1F d\x7F\xE9", 12)), "a  b c   d\x7F\xE9");
}

} // namespace
