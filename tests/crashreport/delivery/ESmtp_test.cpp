// Report mails by the reporter's own SMTP client, received by aiosmtpd on
// loopback (a Maildir, an authenticator, TLS not required) and read back as
// Python's email package parses them; the socket's own limits against a
// peer that says nothing and one that never stops.
#include <gtest/gtest.h>

#include "DeliveryTestSupport.h"
#include "crashreport/core/EBase64.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/delivery/ESmtp.h"
#include "crashreport/delivery/ESockets.h"
#include "crashreport/output/EDialogState.h"
#include "platform/Exceptions.h"

namespace {

using namespace kv::crashreport;
using deliverytest::Ansi;
using deliverytest::MailSummary;
using deliverytest::PeerPort;

constexpr const char* User = "reporter";
constexpr const char* Password = "s3cret";

class SmtpMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_MAIL_PEERS();
        port_ = PeerPort("KV_TEST_SMTP_PORT");
        noAuthPort_ = PeerPort("KV_TEST_SMTP_NOAUTH_PORT");
        folder_ = kvtest::ScratchFolder(L"smtp-" + kv::AnsiToWide(
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        before_ = deliverytest::MessageCount(L"smtp");
        beforeNoAuth_ = deliverytest::MessageCount(L"smtp-noauth");
        ClearLastWarning();
    }

    std::string File(const std::wstring& name, std::string_view bytes)
    {
        kvtest::WriteBytes(folder_ + name, bytes);
        return Ansi(folder_ + name);
    }

    bool Send(const std::string& recipients, const std::vector<std::string>& attachments, const std::string& body,
              std::uint16_t port, const std::string& user = User, const std::string& password = Password)
    {
        return SendMailSmtp(false, "crash@kestrelvane.test", "127.0.0.1", attachments, {}, body, "Crash report",
                            recipients, password, user, port);
    }

    MailSummary Message(int n) { return deliverytest::ReadMessage(L"smtp", before_ + n); }

    std::uint16_t port_ = 0, noAuthPort_ = 0;
    std::wstring folder_;
    int before_ = 0, beforeNoAuth_ = 0;
};

TEST_F(SmtpMail, TheMessageWithItsFilesParsesAsSent)
{
    std::string zip(3000, '\0');
    for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<char>(i * 7 + 3);
    const std::string zipFile = File(L"BugReport.zip", zip);
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(500, 'p');
    const std::string pngFile = File(L"Screenshot.png", png);
    // A line that is a lone "." would end DATA; a line of the code page's
    // own letters must come back as those letters.
    const std::string body = "Report follows.\r\n.\r\n..two dots\r\nR\xE9sum\xE9 \xBD price \x80 5\r\n" +
                             std::string(200, 'w') + " end\r\nlast";
    ASSERT_TRUE(Send("developer@kestrelvane.test", {zipFile, pngFile, Ansi(folder_ + L"missing.txt")}, body, port_));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));

    MailSummary mail = Message(1);
    EXPECT_EQ(mail["defects"], "");
    EXPECT_EQ(mail["is_multipart"], "True");
    EXPECT_EQ(mail["boundary"], MimeBoundary);
    EXPECT_EQ(mail["login"], User);
    EXPECT_EQ(mail["mail_from"], "crash@kestrelvane.test");
    EXPECT_EQ(mail["rcpt_tos"], "developer@kestrelvane.test");
    EXPECT_EQ(mail["headers.To"], "<developer@kestrelvane.test>");
    EXPECT_EQ(mail["headers.Subject"], "Crash report");
    EXPECT_NE(mail["headers.From"].find("<crash@kestrelvane.test>"), std::string::npos) << mail["headers.From"];
    EXPECT_EQ(mail["bare_line_feeds"], "0");
    EXPECT_LE(std::stoi(mail["longest_line"]), 78) << "quoted-printable and Base64 lines stay within 76 characters";

    ASSERT_EQ(mail["parts.count"], "3") << "the missing file gives no part";
    EXPECT_EQ(mail["parts.0.content_type"], "text/plain");
    EXPECT_EQ(mail["parts.0.charset"], "windows-1252");
    EXPECT_EQ(mail["parts.0.transfer_encoding"], "quoted-printable");
    EXPECT_EQ(mail["parts.0.payload"], body + "\r\n");
    EXPECT_NE(mail["parts.0.text_utf8"].find("R\xC3\xA9sum\xC3\xA9 \xC2\xBD price \xE2\x82\xAC 5\r\n"), std::string::npos)
        << "the declared charset reads the letters as written";
    EXPECT_NE(mail["parts.0.text_utf8"].find("\r\n.\r\n..two dots\r\n"), std::string::npos);

    EXPECT_EQ(mail["parts.1.content_type"], "application/octet-stream");
    EXPECT_EQ(mail["parts.1.filename"], "BugReport.zip");
    EXPECT_EQ(mail["parts.1.name_param"], "BugReport.zip");
    EXPECT_EQ(mail["parts.1.transfer_encoding"], "base64");
    EXPECT_EQ(mail["parts.1.payload"], zip);
    EXPECT_EQ(mail["parts.2.content_type"], "image/png");
    EXPECT_EQ(mail["parts.2.filename"], "Screenshot.png");
    EXPECT_EQ(mail["parts.2.payload"], png);

    const std::string raw = deliverytest::RawMessage(L"smtp", before_ + 1);
    const std::string encoded = Base64EncodeText(zip);
    EXPECT_NE(raw.find(encoded.substr(0, 76) + "\r\n" + encoded.substr(76, 76) + "\r\n"), std::string::npos)
        << "Base64 lines of 76 characters";
    EXPECT_EQ(LastWarningCode(), eeNone);
}

TEST_F(SmtpMail, ThreeRecipientsSplitByCommaAndSemicolonEachGetTheirOwnSession)
{
    deliverytest::ProgressWindow window;
    window.Install();
    SendProgress().BarPosition = 0;
    ASSERT_TRUE(Send("first@kv.test; second@kv.test ,third@kv.test", {}, "Three of them.", port_));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 3));
    EXPECT_EQ(Message(1)["rcpt_tos"], "first@kv.test");
    EXPECT_EQ(Message(2)["rcpt_tos"], "second@kv.test");
    EXPECT_EQ(Message(3)["rcpt_tos"], "third@kv.test");

    const std::vector<std::string> texts = window.Texts();
    for (const char* attempt : {"Message 1/3: ", "Message 2/3: ", "Message 3/3: "}) {
        bool seen = false;
        for (const std::string& text : texts) seen = seen || text.rfind(attempt, 0) == 0;
        EXPECT_TRUE(seen) << "no status text starts with \"" << attempt << "\"";
    }
    EXPECT_TRUE(window.Closed()) << "the window is closed once the mails are out";
    EXPECT_EQ(SendProgress().BarPosition, 100);
    SendProgress().BarPosition = 0;
}

TEST_F(SmtpMail, BlanksBetweenRecipientsAreDroppedAndNamesTrimmed)
{
    ASSERT_TRUE(Send(" ; only@kv.test ;; ,", {}, "One.", port_));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    ::Sleep(300);
    EXPECT_EQ(deliverytest::MessageCount(L"smtp"), before_ + 1);
    EXPECT_EQ(Message(1)["rcpt_tos"], "only@kv.test");
}

TEST_F(SmtpMail, AFailingRecipientNeitherStopsTheNextNorUndoesAnEarlierSuccess)
{
    EXPECT_TRUE(Send("early@kv.test;reject-me@kv.test;late@kv.test", {}, "Some get it.", port_));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 2));
    EXPECT_EQ(Message(1)["rcpt_tos"], "early@kv.test");
    EXPECT_EQ(Message(2)["rcpt_tos"], "late@kv.test");
    EXPECT_EQ(LastWarningCode(), eeEmailSMTPError);
    EXPECT_NE(LastWarningMessage().find("550"), std::string::npos) << LastWarningMessage();
    EXPECT_EQ(LastWarningMessage().rfind("[SMTP] ", 0), 0u) << LastWarningMessage();
}

TEST_F(SmtpMail, EveryRecipientFailingIsAFailedSend)
{
    EXPECT_FALSE(Send("reject-a@kv.test,reject-b@kv.test", {}, "Nobody.", port_));
    EXPECT_EQ(LastWarningCode(), eeEmailSMTPError);
}

TEST_F(SmtpMail, AServerWithoutAuthGetsNoCredential)
{
    const std::size_t linesBefore = deliverytest::ReceivedLines(L"smtp-noauth").size();
    ASSERT_TRUE(Send("someone@kv.test", {}, "No AUTH here.", noAuthPort_));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp-noauth", beforeNoAuth_ + 1));
    const std::string lines = deliverytest::ReceivedLines(L"smtp-noauth").substr(linesBefore);
    EXPECT_NE(lines.find("AUTH LOGIN"), std::string::npos);
    EXPECT_EQ(lines.find(Base64EncodeText(User)), std::string::npos) << "the user name went out";
    EXPECT_EQ(lines.find(Base64EncodeText(Password)), std::string::npos) << "the password went out";
    EXPECT_LT(lines.find("AUTH LOGIN"), lines.find("MAIL FROM:<crash@kestrelvane.test>"));
}

TEST_F(SmtpMail, ACredentialReachesNoLog)
{
    // The server refuses the password: the whole session is in the warning.
    EXPECT_FALSE(Send("someone@kv.test", {}, "Refused.", port_, User, "wrong password"));
    const std::string warning = LastWarningMessage();
    EXPECT_NE(warning.find("535"), std::string::npos) << warning;
    EXPECT_NE(warning.find("AUTH LOGIN"), std::string::npos) << warning;
    EXPECT_EQ(warning.find(Base64EncodeText(User)), std::string::npos) << warning;
    EXPECT_EQ(warning.find(Base64EncodeText("wrong password")), std::string::npos) << warning;
    EXPECT_NE(warning.find("(credential not shown)"), std::string::npos) << warning;
}

TEST_F(SmtpMail, WithoutCredentialsTheClientSaysHello)
{
    ASSERT_TRUE(Send("someone@kv.test", {}, "Plain.", noAuthPort_, "", ""));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp-noauth", beforeNoAuth_ + 1));
    const std::string lines = deliverytest::ReceivedLines(L"smtp-noauth");
    const std::size_t last = lines.rfind("HELO ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(lines.find("AUTH", last), std::string::npos);
}

TEST_F(SmtpMail, ANameThatCannotBeResolvedIsNoConnectionToNowhere)
{
    // One label longer than DNS allows: no resolver is asked, and the
    // message holds the whole name, cut with the rest of the text at 1024.
    const std::string host(3000, 'h');
    TOspreyClientSMTP client(host, 25, true, 1000);
    std::string full;
    client.OnError = [&](int, const std::string& message) { full = message; };
    try {
        client.Open();
        FAIL() << "connected to " << host;
    } catch (const EOspreySocketError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Cannot resolve host \"hhh", 0), 0u) << message.substr(0, 80);
        EXPECT_EQ(message.size(), 1024u + 3);
        EXPECT_EQ(message.substr(1024), "...");
        EXPECT_GT(full.size(), 3000u) << "the error event gets the whole text";
    }
    EXPECT_FALSE(client.Connected());
}

TEST(SmtpSocket, ASilentServerGivesSocketTimeout)
{
    KV_REQUIRE_MAIL_PEERS();
    TOspreyClientSMTP client("127.0.0.1", PeerPort("KV_TEST_SILENT_PORT"), true, 1500);
    const DWORD start = ::GetTickCount();
    try {
        client.Open();
        FAIL() << "a greeting from the silent server";
    } catch (const EOspreySocketError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Socket timeout.", 0), 0u) << error.what();
    }
    EXPECT_GE(::GetTickCount() - start, 1400u);
}

TEST(SmtpSocket, AServerThatNeverStopsTalkingIsCutOff)
{
    KV_REQUIRE_MAIL_PEERS();
    TOspreyClientSMTP client("127.0.0.1", PeerPort("KV_TEST_CHATTY_PORT"), true, 30000);
    const DWORD start = ::GetTickCount();
    try {
        client.Open();
        FAIL() << "the endless greeting was taken";
    } catch (const EOspreySocketError& error) {
        EXPECT_NE(std::string(error.what()).find("longer than 65536 bytes"), std::string::npos) << error.what();
    }
    EXPECT_LT(::GetTickCount() - start, 25000u) << "cut by size, long before the time-out";
}

TEST(SmtpSocket, ATextGoesOutInChunksOf1024)
{
    KV_REQUIRE_MAIL_PEERS();
    TOspreyClientSocket socket("127.0.0.1", PeerPort("KV_TEST_SILENT_PORT"), true, 1000);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    socket.OnSent = [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); };
    socket.Open();
    EXPECT_EQ(socket.SessionLog().rfind("Connected to 127.0.0.1 port ", 0), 0u) << socket.SessionLog();
    EXPECT_EQ(socket.SendText(std::string(1025, 'c')), 1025u);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{1024, 1025}, {1025, 1025}};
    EXPECT_EQ(progress, expected);
    socket.Close();
    EXPECT_FALSE(socket.Connected());
    EXPECT_EQ(socket.SessionLog(), "");
}

TEST(SmtpSocket, ATooLongCommandFailsWithTheSessionLogCutAt1024)
{
    KV_REQUIRE_MAIL_PEERS();
    TOspreyClientSMTP client("127.0.0.1", PeerPort("KV_TEST_SMTP_NOAUTH_PORT"), true, 10000);
    client.Open();
    EXPECT_TRUE(client.SendCommand("HELO kv-test", {250}));
    EXPECT_FALSE(client.SendCommand("", {250})) << "an empty command is not sent";
    try {
        client.SendCommand("NOOP " + std::string(3000, 'n'), {250});
        FAIL() << "the server took a 3000-byte command";
    } catch (const EOspreySocketError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Error log:\r\n500", 0), 0u) << message.substr(0, 100);
        EXPECT_EQ(message.size(), 1027u);
        EXPECT_NE(message.find("Socket log:\r\nConnected to 127.0.0.1"), std::string::npos);
    }
}

TEST(SmtpReply, TheCodeIsTheLeadingDigitsAndAMultiLineReplyCountsByItsFirst)
{
    EXPECT_EQ(SmtpReplyCode("250-kv-test-peer\r\n250-SIZE 33554432\r\n250 HELP\r\n"), 250);
    EXPECT_EQ(SmtpReplyCode("354 End data with <CR><LF>.<CR><LF>\r\n"), 354);
    EXPECT_EQ(SmtpReplyCode("no code\r\n"), -1);
    EXPECT_EQ(SmtpReplyCode(""), -1);
}

TEST(SmtpPieces, DotStuffing)
{
    EXPECT_EQ(DotStuff(".\r\n"), "..\r\n");
    EXPECT_EQ(DotStuff("a\r\n.b\r\n..c\r\nd.e\r\n"), "a\r\n..b\r\n...c\r\nd.e\r\n");
    EXPECT_EQ(DotStuff("a\n.b"), "a\n.b") << "only a line that CR LF ends starts a new one";
}

TEST(SmtpPieces, QuotedPrintable)
{
    EXPECT_EQ(QuotedPrintable("plain text\r\nnext"), "plain text\r\nnext");
    EXPECT_EQ(QuotedPrintable("a=b"), "a=3Db");
    EXPECT_EQ(QuotedPrintable("trailing \r\nand\t"), "trailing=20\r\nand=09");
    EXPECT_EQ(QuotedPrintable("\xE9\x80"), "=E9=80");
    const std::string longLine = QuotedPrintable(std::string(200, 'x'));
    for (std::size_t start = 0, end; start < longLine.size(); start = end + 2) {
        end = longLine.find("\r\n", start);
        if (end == std::string::npos) end = longLine.size();
        EXPECT_LE(end - start, 76u);
    }
    EXPECT_EQ(ReplaceAllText(longLine, "=\r\n", ""), std::string(200, 'x'));
}

TEST(SmtpPieces, HeadersAndAddresses)
{
    EXPECT_EQ(EncodeHeaderText("Crash report", "windows-1252"), "Crash report");
    EXPECT_EQ(EncodeHeaderText("R\xE9sum\xE9", "windows-1252"), "=?windows-1252?B?" + Base64EncodeText("R\xE9sum\xE9") + "?=");
    EXPECT_EQ(SmtpEnvelopeSender("\"Some One\" <one@kv.test>"), "one@kv.test");
    EXPECT_EQ(SmtpEnvelopeSender("one@kv.test"), "one@kv.test");
    EXPECT_EQ(SmtpFromHeader("Named <two@kv.test>"), "Named <two@kv.test>");
    const std::string header = SmtpFromHeader("three@kv.test\r\n");
    EXPECT_EQ(header.front(), '"');
    EXPECT_EQ(header.substr(header.size() - 18), "\" <three@kv.test >");
    EXPECT_EQ(CodePageCharset(1252), "windows-1252");
    EXPECT_EQ(CodePageCharset(932), "shift_jis");
    const std::vector<std::string> recipients = {"a@kv.test", "b@kv.test", "c@kv.test"};
    EXPECT_EQ(SplitRecipients(" a@kv.test ;; b@kv.test,c@kv.test ,"), recipients);
}

} // namespace
