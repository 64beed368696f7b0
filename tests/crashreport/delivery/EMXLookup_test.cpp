// The MX lookup against real name servers on loopback: dnsmasq with MX hosts
// of its own, and replies made to measure with dnslib (no answer but an SOA,
// refused, cut short, a name that points at itself, answers out of
// preference order, another query's ID); then a whole mail sent to the
// exchanger found so.
#include <gtest/gtest.h>

#include "DeliveryTestSupport.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/delivery/EMXLookup.h"
#include "crashreport/delivery/ESmtp.h"
#include "crashreport/delivery/ESockets.h"

namespace {

using namespace kv::crashreport;
using deliverytest::PeerPort;

// The name servers of a test, for its length.
class ScopedRoute {
public:
    ScopedRoute(std::uint16_t dnsPort, std::uint16_t smtpPort)
    {
        route_.NameServers = {"127.0.0.1"};
        route_.NameServerPort = dnsPort;
        route_.SmtpPort = smtpPort;
        SetMailExchangeRoute(&route_);
    }
    ~ScopedRoute() { SetMailExchangeRoute(nullptr); }
    ScopedRoute(const ScopedRoute&) = delete;
    ScopedRoute& operator=(const ScopedRoute&) = delete;

private:
    TMailExchangeRoute route_;
};

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values) bytes += static_cast<char>(value);
    return bytes;
}

// A reply to our query for "a.b": header, the question, then `answers`.
std::string Reply(int answerCount, const std::string& answers, int id = 0x4141, int flags = 0x8180)
{
    return Bytes({id >> 8, id & 0xFF, flags >> 8, flags & 0xFF, 0, 1, answerCount >> 8, answerCount & 0xFF, 0, 0, 0, 0}) +
           Bytes({1, 'a', 1, 'b', 0, 0, 15, 0, 1}) + answers;
}

// An MX answer owned by the question's name (a pointer to 12).
std::string MXAnswer(int preference, const std::string& exchanger)
{
    return Bytes({0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0, static_cast<int>(exchanger.size() + 2), preference >> 8,
                  preference & 0xFF}) +
           exchanger;
}

TEST(MXQuery, TheQueryAsksForMXRecursively)
{
    EXPECT_EQ(BuildMXQuery("kv-mx.test"),
              Bytes({0x41, 0x41, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'k', 'v', '-', 'm', 'x', 4, 't', 'e', 's', 't', 0, 0,
                     15, 0, 1}));
}

TEST(MXReply, ReadByHand)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* host; // nullptr: none
    };
    const std::string mail = Bytes({4, 'm', 'a', 'i', 'l', 0xC0, 12});
    const Case cases[] = {
        {"one answer, the exchanger compressed", Reply(1, MXAnswer(10, mail)), "mail.a.b"},
        {"the lowest preference wins", Reply(2, MXAnswer(20, Bytes({2, 'h', 'i', 0})) + MXAnswer(5, mail)), "mail.a.b"},
        {"another query's ID", Reply(1, MXAnswer(10, mail), 0x1234), nullptr},
        {"no response bit", Reply(1, MXAnswer(10, mail), 0x4141, 0x0100), nullptr},
        {"refused", Reply(1, MXAnswer(10, mail), 0x4141, 0x8185), nullptr},
        {"no answers", Reply(0, ""), nullptr},
        {"a count of answers that are not there", Reply(3, ""), nullptr},
        {"cut inside the answer", Reply(1, MXAnswer(10, mail).substr(0, 15)), nullptr},
        {"an exchanger pointing at itself", Reply(1, MXAnswer(10, Bytes({0xC0, 35}))), nullptr},
        {"a pointer past the end", Reply(1, MXAnswer(10, Bytes({0xFF, 0xFF}))), nullptr},
        {"a label longer than the reply", Reply(1, MXAnswer(10, Bytes({60, 'x', 0}))), nullptr},
        {"a CNAME first, then the MX",
         Reply(2, Bytes({0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 4, 1, 'c', 0xC0, 12}) + MXAnswer(10, mail)), "mail.a.b"},
        {"the header alone, cut", Bytes({0x41, 0x41, 0x81}), nullptr},
        {"nothing", "", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> host = ParseMXReply(c.reply);
        if (c.host == nullptr)
            EXPECT_FALSE(host.has_value()) << c.name << ": " << host.value_or("");
        else
            EXPECT_EQ(host.value_or("(none)"), c.host) << c.name;
    }
}

class MXLookup : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_MAIL_PEERS(); }
};

TEST_F(MXLookup, DnsmasqGivesItsExchangerAndTheLowestPreference)
{
    ScopedRoute route(PeerPort("KV_TEST_DNS_PORT"), 25);
    EXPECT_EQ(ResolveMXRecord("someone@kv-mx.test", 3000), "127.0.0.1");
    EXPECT_EQ(ResolveMXRecord("someone@kv-two.test", 3000), "first.test");
}

TEST_F(MXLookup, CraftedRepliesThatNameNoExchanger)
{
    ScopedRoute route(PeerPort("KV_TEST_CRAFTED_DNS_PORT"), 25);
    for (const char* domain : {"soa-only.test", "refused.test", "truncated.test", "loop.test", "wrong-id.test",
                               "pointer-past-end.test", "unknown.test"}) {
        const DWORD start = ::GetTickCount();
        try {
            const std::string host = ResolveMXRecord(std::string("x@") + domain, 1500);
            ADD_FAILURE() << domain << " gave " << host;
        } catch (const EOspreySocketError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Cannot resolve the \"") + domain + "\" MX record.");
        }
        EXPECT_LT(::GetTickCount() - start, 10000u) << domain;
    }
}

TEST_F(MXLookup, CraftedAnswersOutOfPreferenceOrder)
{
    ScopedRoute route(PeerPort("KV_TEST_CRAFTED_DNS_PORT"), 25);
    EXPECT_EQ(ResolveMXRecord("x@order.test", 3000), "first.example");
}

TEST_F(MXLookup, AMailGoesToTheExchangerWithoutTheServersCredentials)
{
    const int before = deliverytest::MessageCount(L"smtp-noauth");
    const std::size_t linesBefore = deliverytest::ReceivedLines(L"smtp-noauth").size();
    ScopedRoute route(PeerPort("KV_TEST_DNS_PORT"), PeerPort("KV_TEST_SMTP_NOAUTH_PORT"));
    ClearLastWarning();
    ASSERT_TRUE(SendMailSmtp(true, "crash@kestrelvane.test", "ignored.test", {}, {}, "Straight to the exchanger.",
                             "MX", "someone@kv-mx.test", "s3cret", "reporter", 1))
        << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp-noauth", before + 1));
    deliverytest::MailSummary mail = deliverytest::ReadMessage(L"smtp-noauth", before + 1);
    EXPECT_EQ(mail["rcpt_tos"], "someone@kv-mx.test");
    const std::string lines = deliverytest::ReceivedLines(L"smtp-noauth").substr(linesBefore);
    EXPECT_NE(lines.find("HELO "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("AUTH"), std::string::npos) << "the exchanger got the configured server's login:\n" << lines;
}

TEST_F(MXLookup, AnUnknownDomainIsAFailedSendWithTheReason)
{
    ScopedRoute route(PeerPort("KV_TEST_CRAFTED_DNS_PORT"), PeerPort("KV_TEST_SMTP_PORT"));
    ClearLastWarning();
    EXPECT_FALSE(SendMailSmtp(true, "crash@kestrelvane.test", "", {}, {}, "Nowhere.", "MX", "x@refused.test", "", "",
                              25));
    EXPECT_EQ(LastWarningCode(), eeEmailSMTPError);
    EXPECT_EQ(LastWarningMessage(), "[SMTP] Cannot resolve the \"refused.test\" MX record.");
}

TEST(MXServers, WithoutARouteTheMachinesServersThenAPublicOne)
{
    SetMailExchangeRoute(nullptr);
    const std::vector<std::string> servers = MXLookupServers();
    ASSERT_FALSE(servers.empty());
    for (const std::string& server : servers) EXPECT_NE(server, "0.0.0.0");
    EXPECT_EQ(MailExchangeSmtpPort(), 25);
}

} // namespace
