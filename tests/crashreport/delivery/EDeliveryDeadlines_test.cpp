// Deliveries against peers that stop or crawl (tools/test-mail-peers.py and
// tools/test-web-peers.py): an SMTP server that stops reading at DATA, a
// listener whose backlog is full, a host lookup and name servers that never
// answer, HTTP and FTP servers that stop reading an upload, HTTP servers that
// drip their reply. Each dialogue must end at its
// deadline with a text that says so; with no deadline each of them held the
// send, and with it the reporter's main lock, for minutes or for ever.
#include "crashreport/delivery/EDeliveryDeadlines.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryTestSupport.h"
#include "WebPeers.h"
#include "common/TestSupport.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/delivery/EBugTrackers.h"
#include "crashreport/delivery/EHTTPConnection.h"
#include "crashreport/delivery/EMXLookup.h"
#include "crashreport/delivery/ESmtp.h"
#include "crashreport/delivery/ESockets.h"
#include "crashreport/delivery/EWebChannels.h"
#include "crashreport/delivery/EWebUploads.h"
#include "crashreport/delivery/EWinInet.h"
#include "platform/TextCodec.h"

namespace {

using namespace kv::crashreport;

// Bounds short enough for a test; the product's are minutes.
constexpr DWORD TestStallMs = 2000;
constexpr DWORD TestDialogueBaseMs = 3000;
// What a peer, Wine and the i386 emulation may add to a bound before the
// dialogue notices it passed.
constexpr DWORD SlackMs = 15000;

class ScopedDeadlines {
public:
    explicit ScopedDeadlines(const TDeliveryDeadlines& bounds) : bounds_(bounds) { SetDeliveryDeadlines(&bounds_); }
    ~ScopedDeadlines() { SetDeliveryDeadlines(nullptr); }
    ScopedDeadlines(const ScopedDeadlines&) = delete;
    ScopedDeadlines& operator=(const ScopedDeadlines&) = delete;

private:
    TDeliveryDeadlines bounds_;
};

TDeliveryDeadlines Bounds(DWORD stallMs, DWORD baseMs, DWORD bytesPerSecond = 8192, DWORD sendCapMs = 900000)
{
    TDeliveryDeadlines bounds;
    bounds.StallMs = stallMs;
    bounds.DialogueBaseMs = baseMs;
    bounds.CapBytesPerSecond = bytesPerSecond;
    bounds.SendCapMs = sendCapMs;
    return bounds;
}

// Random bytes: no compression on the way shortens them, and they are far
// more than the loopback's buffers hold (about 3 MB here).
std::string IncompressibleBytes(std::size_t count)
{
    std::mt19937 numbers(4711);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(numbers() & 0xFF);
    return bytes;
}
constexpr std::size_t LargeReportBytes = 5 * 1024 * 1024;

DWORD Since(DWORD start) { return ::GetTickCount() - start; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A number the peer wrote to a file of its record; -1 while there is none.
long long PeerCount(const std::wstring& file)
{
    const std::string text = kvtest::ReadBytes(file);
    return text.empty() ? -1 : std::stoll(text);
}

// ---- The deadline's bounds

struct CapCase {
    const char* Name;
    TDeliveryDeadlines Bounds;
    std::uint64_t Bytes;
    bool InSend;
    DWORD AtLeastMs, AtMostMs;
};

TEST(DeliveryDeadline, TheCapGrowsWithTheSizeAndStaysWithinTheSendsCap)
{
    constexpr DWORD Hour = 3600000;
    const CapCase cases[] = {
        {"nothing to send: the base alone", Bounds(Hour, 5000), 0, false, 4000, 5000},
        {"a megabyte at 8 KiB/s adds 128 s", Bounds(Hour, 5000), 1024 * 1024, false, 130000, 133000},
        {"the stall bound ends it sooner", Bounds(3000, 5000), 1024 * 1024, false, 2000, 3000},
        {"within a send, no more than its cap", Bounds(Hour, 5000, 8192, 20000), 1024 * 1024, true, 19000, 20000},
        {"outside a send the send's cap still bounds it", Bounds(Hour, 5000, 8192, 20000), 1024 * 1024, false, 19000,
         20000},
    };
    for (const CapCase& c : cases) {
        ScopedDeadlines bounds(c.Bounds);
        std::unique_ptr<TSendDeadlineScope> send;
        if (c.InSend) send = std::make_unique<TSendDeadlineScope>();
        const TDeadline deadline(c.Bytes);
        EXPECT_GE(deadline.Remaining(), c.AtLeastMs) << c.Name;
        EXPECT_LE(deadline.Remaining(), c.AtMostMs) << c.Name;
        EXPECT_FALSE(deadline.Passed()) << c.Name;
    }
}

TEST(DeliveryDeadline, ARequestWithinItsDialogueEndsWithTheDialogue)
{
    ScopedDeadlines bounds(Bounds(3600000, 0));
    TDeadline dialogue;
    const TDeadline request(1024 * 1024, &dialogue);
    EXPECT_TRUE(request.Passed()) << "the dialogue's cap has passed, however long the request's own is";
    EXPECT_EQ(request.Remaining(), 0u);
    EXPECT_EQ(request.ReasonText(), "The exchange with the server did not end within 0 s.");
}

// ---- SMTP

class SmtpDeadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_MAIL_PEERS();
        folder_ = kvtest::ScratchFolder(L"smtp-deadline");
        ClearLastWarning();
    }
    void TearDown() override { kvtest::RemoveScratchTree(folder_); }

    bool Send(std::uint16_t port, const std::vector<std::string>& attachments)
    {
        return SendMailSmtp(false, "crash@kestrelvane.test", "127.0.0.1", attachments, {}, "Report follows.",
                            "Crash report", "developer@kestrelvane.test", "", "", port);
    }

    std::wstring folder_;
};

// A window of the sending thread: what it is sent while the send waits.
class ServedWindow {
public:
    ServedWindow()
    {
        WNDCLASSW type{};
        type.lpfnWndProc = &ServedWindow::Procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"KvDeadlineServedWindow";
        ::RegisterClassW(&type);
        handle_ = ::CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance,
                                    nullptr);
        served_ = 0;
    }
    ~ServedWindow() { ::DestroyWindow(handle_); }
    HWND Handle() const { return handle_; }
    static LONG Served() { return served_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        if (message == WM_APP + 7) ::InterlockedIncrement(&served_);
        return ::DefWindowProcW(window, message, w, l);
    }
    HWND handle_ = nullptr;
    static inline LONG served_ = 0;
};

// Posts to the window once the peer has said 354 and stopped reading.
struct PostWhenStalled {
    HWND Window;
    std::wstring Record;
    static DWORD WINAPI Run(void* parameter)
    {
        const auto* self = static_cast<PostWhenStalled*>(parameter);
        for (int i = 0; i < 3000 && PeerCount(self->Record) < 0; ++i) ::Sleep(20);
        ::PostMessageW(self->Window, WM_APP + 7, 0, 0);
        return 0;
    }
};

TEST_F(SmtpDeadline, APeerThatStopsReadingAtDataEndsTheSessionAtTheStallBoundAndTheWindowIsServed)
{
    const std::wstring record = deliverytest::MailRoot() + L"stalled-smtp.txt";
    ::DeleteFileW(record.c_str());
    const std::string attachment = kv::WideToAnsi(folder_ + L"BugReport.zip");
    kvtest::WriteBytes(folder_ + L"BugReport.zip", IncompressibleBytes(LargeReportBytes));
    ScopedDeadlines bounds(Bounds(TestStallMs, TestDialogueBaseMs));

    ServedWindow window;
    PostWhenStalled poster{window.Handle(), record};
    kv::KernelHandle thread(::CreateThread(nullptr, 0, &PostWhenStalled::Run, &poster, 0, nullptr));
    SetReportInline(true);
    const DWORD start = ::GetTickCount();
    const bool sent = Send(deliverytest::PeerPort("KV_TEST_STALLED_SMTP_PORT"), {attachment});
    const DWORD elapsed = Since(start);
    SetReportInline(false);
    const LONG servedWhileSending = ServedWindow::Served();
    ::WaitForSingleObject(thread.Get(), 60000);

    EXPECT_FALSE(sent);
    EXPECT_EQ(LastWarningCode(), eeEmailSMTPError);
    EXPECT_TRUE(Contains(LastWarningMessage(), "The server stopped: no data moved for 2 s.")) << LastWarningMessage();
    EXPECT_TRUE(Contains(LastWarningMessage(), "The peer took ")) << LastWarningMessage();
    const long long got = PeerCount(record);
    ASSERT_GE(got, 0) << "the peer answered 354";
    EXPECT_LT(got, static_cast<long long>(LargeReportBytes)) << "the peer got less than was sent";
    EXPECT_LT(elapsed, TestStallMs + 4 * SlackMs) << "sending what loopback buffers, then the stall bound";
    EXPECT_EQ(servedWhileSending, 1) << "an inline send serves its thread's windows while it waits";
}

TEST_F(SmtpDeadline, AListenerWhoseBacklogIsFullEndsTheConnectAtTheStallBound)
{
    ScopedDeadlines bounds(Bounds(TestStallMs, TestDialogueBaseMs));
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(Send(deliverytest::PeerPort("KV_TEST_FULL_BACKLOG_PORT"), {}));
    const DWORD elapsed = Since(start);
    EXPECT_TRUE(Contains(LastWarningMessage(), "Connection error: \"The server stopped: no data moved for 2 s.\""))
        << LastWarningMessage();
    EXPECT_GE(elapsed, TestStallMs - 100);
    EXPECT_LT(elapsed, TestStallMs + SlackMs);
}

// ---- Name lookups

// A resolver whose server has gone silent: each lookup waits until the test
// ends (a real lookup of an unknown name would ask the machine's name
// servers, off this machine). Bounded, so a send without its own bound fails
// rather than hangs.
class SilentHostLookup {
public:
    SilentHostLookup()
    {
        asked_ = 0;
        ::ResetEvent(Released());
        SetHostLookup(&Lookup);
    }
    ~SilentHostLookup()
    {
        SetHostLookup(nullptr);
        ::SetEvent(Released());
    }
    SilentHostLookup(const SilentHostLookup&) = delete;
    SilentHostLookup& operator=(const SilentHostLookup&) = delete;
    static LONG Asked() { return asked_; }

private:
    static constexpr DWORD SilenceBoundMs = 60000;
    static bool Lookup(const std::string&, in_addr&)
    {
        ::InterlockedIncrement(&asked_);
        ::WaitForSingleObject(Released(), SilenceBoundMs);
        return false;
    }
    // Never closed: a lookup the send left behind may still wait on it.
    static HANDLE Released()
    {
        static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return event;
    }
    static inline LONG asked_ = 0;
};

TEST_F(SmtpDeadline, ANameLookupThatNeverAnswersEndsTheSendAtTheStallBound)
{
    SilentHostLookup silent;
    ScopedDeadlines bounds(Bounds(TestStallMs, TestDialogueBaseMs));
    const DWORD start = ::GetTickCount();
    const bool sent = SendMailSmtp(false, "crash@kestrelvane.test", "mail.kestrelvane.test", {}, {}, "Report follows.",
                                   "Crash report", "developer@kestrelvane.test", "", "",
                                   deliverytest::PeerPort("KV_TEST_SMTP_PORT"));
    const DWORD elapsed = Since(start);
    EXPECT_FALSE(sent);
    EXPECT_EQ(SilentHostLookup::Asked(), 1);
    EXPECT_EQ(LastWarningCode(), eeEmailSMTPError);
    EXPECT_TRUE(Contains(LastWarningMessage(),
                         "[SMTP] Cannot resolve host \"mail.kestrelvane.test\". The server stopped: no data moved for 2 s."))
        << LastWarningMessage();
    EXPECT_GE(elapsed, TestStallMs - 100);
    EXPECT_LT(elapsed, TestStallMs + SlackMs);
}

// Name servers that never answer, each on its own loopback address.
class SilentNameServers {
public:
    SilentNameServers()
    {
        route_.NameServers = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        route_.NameServerPort = deliverytest::PeerPort("KV_TEST_SILENT_DNS_PORT");
        SetMailExchangeRoute(&route_);
    }
    ~SilentNameServers() { SetMailExchangeRoute(nullptr); }
    SilentNameServers(const SilentNameServers&) = delete;
    SilentNameServers& operator=(const SilentNameServers&) = delete;

private:
    TMailExchangeRoute route_;
};

// Asked one after another, three tries each, the three silent servers would
// take about three times the query's time-out; the whole query, with all
// its servers, ends within the one.
TEST_F(SmtpDeadline, AnMXQueryToSilentServersEndsWithinItsOneTimeOut)
{
    SilentNameServers servers;
    constexpr DWORD QueryTimeOutMs = 6000;
    const DWORD start = ::GetTickCount();
    try {
        const std::string host = ResolveMXRecord("developer@kv-mx.test", QueryTimeOutMs);
        ADD_FAILURE() << "a silent server gave " << host;
    } catch (const EOspreySocketError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot resolve the \"kv-mx.test\" MX record.");
    }
    const DWORD elapsed = Since(start);
    EXPECT_GE(elapsed, QueryTimeOutMs - 100);
    // Each server's three tries alone take longer than this margin.
    EXPECT_LT(elapsed, QueryTimeOutMs + QueryTimeOutMs / 2) << "one time-out, not one per server";
}

// Within a send the dialogue's own stall bound ends the query sooner than
// its 30 s, and the send fails with the query's warning.
TEST_F(SmtpDeadline, AMailToTheExchangerOfSilentServersFailsAtTheStallBound)
{
    SilentNameServers servers;
    ScopedDeadlines bounds(Bounds(TestStallMs, TestDialogueBaseMs));
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(SendMailSmtp(true, "crash@kestrelvane.test", "", {}, {}, "Report follows.", "Crash report",
                              "developer@kv-mx.test", "", "", 25));
    const DWORD elapsed = Since(start);
    EXPECT_EQ(LastWarningCode(), eeEmailSMTPError);
    EXPECT_EQ(LastWarningMessage(), "[SMTP] Cannot resolve the \"kv-mx.test\" MX record.");
    EXPECT_GE(elapsed, TestStallMs - 100);
    // Less than the stall bound of any second try: one bound for the query.
    EXPECT_LT(elapsed, TestStallMs + TestStallMs / 2 + 1000) << "one stall bound, not one per try";
}

// ---- Uploads

class UploadDeadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_WEB_PEERS();
        folder_ = kvtest::ScratchFolder(L"upload-deadline");
        SetUploadProxy("", 0);
        SetUploadProxyLogin("", "");
        kvtest::WriteBytes(folder_ + L"BugReport.zip", IncompressibleBytes(LargeReportBytes));
    }
    void TearDown() override { kvtest::RemoveScratchTree(folder_); }

    std::string Report() const { return kv::WideToAnsi(folder_ + L"BugReport.zip"); }
    std::wstring Record(const wchar_t* name) const { return kv::AnsiToWide(kvtest::WebPeersRoot()) + name; }

    std::wstring folder_;
    std::string token_ = kvtest::NewWebToken();
};

TEST_F(UploadDeadline, HTTPToAPeerThatStopsReadingEndsAtTheStallBound)
{
    ScopedDeadlines bounds(Bounds(TestStallMs, TestDialogueBaseMs));
    std::string errorText;
    const DWORD start = ::GetTickCount();
    const int result = HTTPUploadFiles("127.0.0.1", "upload/" + token_ + "/ok/receive.php", "", errorText, nullptr, {},
                                       {"BugReport.zip"}, {Report()}, false, kvtest::WebPeerPort("stalled-upload"), "");
    const DWORD elapsed = Since(start);
    EXPECT_EQ(result, ERROR_INTERNET_TIMEOUT) << errorText;
    EXPECT_EQ(errorText, "The server stopped: no data moved for 2 s.");
    EXPECT_LT(elapsed, TestStallMs + 4 * SlackMs);
    const long long got = PeerCount(Record(L"stalled-upload.txt"));
    ASSERT_GE(got, 0) << "the peer read the request's headers";
    EXPECT_LT(got, static_cast<long long>(LargeReportBytes)) << "the peer got less than was sent";
}

// Here the loopback takes a whole large file from the FTP client, slowly but
// moving (each block costs the i386 emulation milliseconds); the stop shows
// at the transfer's end, where the client waits for the server's word.
TEST_F(UploadDeadline, FTPToAPeerThatStopsReadingEndsAtTheStallBound)
{
    constexpr std::size_t FileBytes = 256 * 1024;
    kvtest::WriteBytes(folder_ + L"BugReport.zip", IncompressibleBytes(FileBytes));
    const std::wstring incoming = Record(L"ftp-stalled\\") + kv::AnsiToWide(token_) + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(incoming.c_str(), nullptr));
    ScopedDeadlines bounds(Bounds(TestStallMs, TestDialogueBaseMs));
    std::string errorText;
    const DWORD start = ::GetTickCount();
    const int result = FTPUploadFiles("127.0.0.1", token_, "reporter", errorText, nullptr, {"BugReport.zip"},
                                      {Report()}, kvtest::WebPeerPort("ftp-stalled"), "s3cret");
    const DWORD elapsed = Since(start);
    EXPECT_EQ(result, ERROR_INTERNET_TIMEOUT) << errorText;
    EXPECT_EQ(errorText, "The server stopped: no data moved for 2 s.");
    EXPECT_LT(elapsed, TestStallMs + 4 * SlackMs);
    EXPECT_LT(kvtest::ReadBytes(incoming + L"BugReport.zip").size(), FileBytes) << "the peer got less than was sent";
}

// ---- Replies that drip

struct DripCase {
    const char* Name;
    const char* Path; // the drip peer drips the headers of "headers/..." and the body of any other
    const char* Reason;
};

// Until the headers are whole the library hands over nothing of the reply:
// the request has no complete reply. A body that drips came with its reply.
constexpr DripCase DripCases[] = {
    {"headers dripped a byte at a time", "headers/", "The server sent no complete reply within 3 s."},
    {"a body dripped a byte at a time", "body/", "The exchange with the server did not end within 3 s."},
};

// The peer drips a byte every quarter second: WinInet's time-outs, which
// start again with every byte, never end it; the dialogue's cap does.
TDeliveryDeadlines DripBounds() { return Bounds(3600000, TestDialogueBaseMs); }

TEST(DripDeadline, ARequestEndsAtTheDialoguesCapWhateverTrickles)
{
    KV_REQUIRE_WEB_PEERS();
    ScopedDeadlines bounds(DripBounds());
    for (const DripCase& c : DripCases) {
        const auto connection = THTTPConnectionBase::Create<THTTPConnectionBase>(
            kvtest::PeerURL("http", "drip", c.Path), "");
        connection->SetRequest("page.php", rmGET);
        THTTPResponse response;
        const DWORD start = ::GetTickCount();
        EXPECT_FALSE(connection->SendRequest(response, false)) << c.Name;
        const DWORD elapsed = Since(start);
        EXPECT_EQ(response.ErrorCode, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT)) << c.Name;
        EXPECT_EQ(response.ErrorMessage, c.Reason) << c.Name;
        EXPECT_GE(elapsed, TestDialogueBaseMs - 100) << c.Name;
        EXPECT_LT(elapsed, TestDialogueBaseMs + SlackMs) << c.Name;
        // The work left running holds the cut session: nothing more is sent
        // on its handles, whose values may soon name others.
        EXPECT_FALSE(connection->IsOpen()) << c.Name;
        THTTPResponse again;
        EXPECT_FALSE(connection->SendRequest(again, false)) << c.Name;
        EXPECT_EQ(again.ErrorMessage, "The connection is not open.") << c.Name;
        EXPECT_NO_THROW(connection->Close()) << c.Name << ": the session was cut, nothing is left to close";
    }
}

TEST(DripDeadline, ATrackerDialogueEndsAtItsCapAsAFailure)
{
    KV_REQUIRE_WEB_PEERS();
    ScopedDeadlines bounds(DripBounds());
    TBugPost post;
    post.BaseURL = kvtest::PeerURL("http", "drip", "body/");
    post.BugType = "EAccessViolation";
    post.BugID = "0A1B2C3D";
    THTTPResponse response;
    const DWORD start = ::GetTickCount();
    const TSendResult result = PostBugToTracker(&THTTPConnectionBase::Create<THTTPConnectionBase>,
                                                &MakeSendReport<THTTPMantisSendReport>, post, response);
    const DWORD elapsed = Since(start);
    EXPECT_NE(result, srOK);
    EXPECT_NE(result, srBugClosed);
    EXPECT_EQ(response.ErrorCode, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_LT(elapsed, TestDialogueBaseMs + SlackMs);
}

// ---- The program's own bounds: each warning names the true reason

// The warning of an HTTP upload, as the web channel records it.
std::string UploadWarning(int result, const std::string& errorText)
{
    ReportWebSendFailure(eeWebHTTPError, "HTTP", result, errorText);
    return LastWarningMessage();
}

struct TrueReasonCase {
    const char* Name;
    // Runs the send on a thread of its own; `warn` then makes its warning
    // on the test's thread (the last warning is the process's).
    std::function<std::function<std::string()>()> Send;
    const char* Warning; // a part of the warning, or all of it
};

// With the program's bounds (a stall bound of 30 s), not the short ones of
// the tests above: a peer that never answers and one that drips its reply's
// headers (bytes keep coming, yet the reply never comes whole) both sent no
// complete reply, and WinInet's own time-outs, which once equalled the stall
// bound, must not end an upload the peer stopped reading with a bare socket
// error (10060) before the stall bound says why. Each case waits the stall
// bound out; they wait at once.
TEST(TrueReason, ASendThatEndsWithTheProgramsBoundsSaysWhy)
{
    KV_REQUIRE_WEB_PEERS();
    ScopedDeadlines bounds(TDeliveryDeadlines{});
    ASSERT_GT(WebTimeoutMs(), TDeliveryDeadlines{}.StallMs) << "WinInet's own time-outs sit above the stall bound";
    const std::wstring folder = kvtest::ScratchFolder(L"true-reason");
    // The silent and the drip peer read no body: a small one goes whole into
    // the loopback's buffers.
    kvtest::WriteBytes(folder + L"small.zip", IncompressibleBytes(16 * 1024));
    kvtest::WriteBytes(folder + L"large.zip", IncompressibleBytes(LargeReportBytes));
    SetUploadProxy("", 0);
    SetUploadProxyLogin("", "");
    const auto upload = [&folder](const std::string& path, const char* peer, const wchar_t* file) {
        const std::string report = kv::WideToAnsi(folder + file);
        return [=]() -> std::function<std::string()> {
            std::string errorText;
            const int result = HTTPUploadFiles("127.0.0.1", path, "", errorText, nullptr, {}, {"BugReport.zip"},
                                               {report}, false, kvtest::WebPeerPort(peer), "");
            return [=] { return UploadWarning(result, errorText); };
        };
    };
    const std::string token = kvtest::NewWebToken();
    const TrueReasonCase cases[] = {
        {"an upload to a server that never answers", upload("upload.php", "silent", L"small.zip"),
         "HTTP error code: 12002 (The server sent no complete reply within 30 s.)"},
        {"an upload whose reply's headers drip", upload("headers/" + token + "/receive.php", "drip", L"small.zip"),
         "HTTP error code: 12002 (The server sent no complete reply within 30 s.)"},
        {"a tracker whose page's headers drip",
         [] {
             TBugPost post;
             post.BaseURL = kvtest::PeerURL("http", "drip", "headers/");
             post.BugType = "EAccessViolation";
             post.BugID = "0A1B2C3D";
             THTTPResponse response;
             const TSendResult result = PostBugToTracker(&THTTPConnectionBase::Create<THTTPConnectionBase>,
                                                         &MakeSendReport<THTTPMantisSendReport>, post, response);
             return std::function<std::string()>([=] {
                 ReportTrackerResult(result, response);
                 return LastWarningMessage();
             });
         },
         "Error Code: 12002\r\nError Message: \"The server sent no complete reply within 30 s.\""},
        {"an upload the peer stops reading", upload("upload/" + token + "/ok/receive.php", "stalled-upload", L"large.zip"),
         "HTTP error code: 12002 (The server stopped: no data moved for 30 s.)"},
    };
    std::vector<std::function<std::string()>> warnings(std::size(cases));
    std::vector<DWORD> elapsed(std::size(cases));
    std::vector<std::thread> sends;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        sends.emplace_back([&, i] {
            const DWORD start = ::GetTickCount();
            warnings[i] = cases[i].Send();
            elapsed[i] = Since(start);
        });
    }
    for (std::thread& send : sends) send.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string warning = warnings[i]();
        EXPECT_TRUE(Contains(warning, cases[i].Warning)) << cases[i].Name << ": " << warning;
        EXPECT_GE(elapsed[i], TDeliveryDeadlines{}.StallMs - 100) << cases[i].Name;
        EXPECT_LT(elapsed[i], TDeliveryDeadlines{}.StallMs + 4 * SlackMs) << cases[i].Name;
    }
    kvtest::RemoveScratchTree(folder);
}

} // namespace
