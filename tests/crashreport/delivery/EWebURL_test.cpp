#include "crashreport/delivery/EWebURL.h"

#include <gtest/gtest.h>

using namespace kv::crashreport;

namespace {

struct SplitCase {
    const char* name;
    const char* url;
    bool ok;
    const char* protocol;
    const char* user;
    const char* password;
    const char* host;
    std::uint16_t port;
    const char* path;
};

const SplitCase SplitCases[] = {
    {"EveryPart", "http://user:pass@host.example:8080/folder/", true, "http", "user", "pass", "host.example", 8080,
     "folder"},
    {"NoCredentialsLeaveTheUserEmpty", "http://host.example:8080/folder/", true, "http", "", "", "host.example", 8080,
     "folder"},
    {"NoPortNoFinalSlash", "https://tracker.example/mantis", true, "https", "", "", "tracker.example", 0, "mantis"},
    {"PortAppendedAfterTheURL", "http://host.example/folder/:8080", true, "http", "", "", "host.example", 8080,
     "folder"},
    {"AppendedPortWinsOverTheAuthority", "http://host.example:81/folder/:8080", true, "http", "", "", "host.example",
     8080, "folder"},
    {"BareHost", "host.example", true, "", "", "", "host.example", 0, ""},
    {"BareHostWithPort", "127.0.0.1:8080", true, "", "", "", "127.0.0.1", 8080, ""},
    {"DeepPath", "ftp://u:p@ftp.example/a/b/c/", true, "ftp", "u", "p", "ftp.example", 0, "a/b/c"},
    {"QueryStaysInThePath", "http://h.example/page.php?x=1", true, "http", "", "", "h.example", 0, "page.php?x=1"},
    {"UserWithoutPassword", "ftp://anonymous@ftp.example/in/", true, "ftp", "anonymous", "", "ftp.example", 0, "in"},
    {"AtSignInARawPassword", "http://user:p@ss@host.example/", true, "http", "user", "p@ss", "host.example", 0, ""},
    {"EscapedCredentialsAreDecoded", "http://us%3Aer:p%2F%40ss%25@host.example/", true, "http", "us:er", "p/@ss%",
     "host.example", 0, ""},
    {"SurroundingBlanksTrimmed", "  http://h.example/x/  ", true, "http", "", "", "h.example", 0, "x"},
    {"IPv6LiteralWithPort", "http://[::1]:8080/x/", true, "http", "", "", "[::1]", 8080, "x"},
    {"NoHostNameIsAPath", "http://under_score/x/", true, "http", "", "", "", 0, "under_score/x"},
    {"OnlyAPortIsNoHost", ":8080", true, "", "", "", "", 8080, ""},
    {"PortThatIsNoNumber", "http://host.example:abc/", false, "http", "", "", "", 0, ""},
    {"PortBeyondSixteenBits", "http://host.example:70000/", false, "", "", "", "", 0, ""},
};

class SplitURLCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitURLCases, GivesTheParts)
{
    const SplitCase& c = GetParam();
    TWebURL parts;
    ASSERT_EQ(SplitURL(c.url, parts), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(parts.Protocol, c.protocol);
    EXPECT_EQ(parts.UserName, c.user);
    EXPECT_EQ(parts.Password, c.password);
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.Path, c.path);
}

INSTANTIATE_TEST_SUITE_P(URLs, SplitURLCases, ::testing::ValuesIn(SplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

struct CredentialsCase {
    const char* name;
    const char* url;
    const char* user;
    const char* password;
    std::uint16_t port;
    const char* result;
};

const CredentialsCase CredentialsCases[] = {
    {"CredentialsAfterTheScheme", "http://host.example/folder/", "user", "pass", 8080,
     "http://user:pass@host.example/folder/:8080"},
    {"CredentialsInFrontWithoutScheme", "host.example/x", "u", "p", 0, "u:p@host.example/x"},
    {"NothingToAdd", "http://host.example/", "", "", 0, "http://host.example/"},
    {"OnlyAPort", "", "", "", 8080, ":8080"},
    {"SpecialCharactersEscaped", "https://h.example/", "a b", "p@ss:w/rd%", 0, "https://a%20b:p%40ss%3Aw%2Frd%25@h.example/"},
};

class AddURLCredentialsCases : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(AddURLCredentialsCases, WritesWhatSplitURLReadsBack)
{
    const CredentialsCase& c = GetParam();
    std::string url = c.url;
    AddURLCredentials(url, c.user, c.password, c.port);
    EXPECT_EQ(url, c.result);
    TWebURL parts;
    ASSERT_TRUE(SplitURL(url, parts));
    EXPECT_EQ(parts.UserName, c.user);
    EXPECT_EQ(parts.Password, c.password);
    EXPECT_EQ(parts.Port, c.port);
}

INSTANTIATE_TEST_SUITE_P(URLs, AddURLCredentialsCases, ::testing::ValuesIn(CredentialsCases),
                         [](const ::testing::TestParamInfo<CredentialsCase>& info) { return info.param.name; });

TEST(AddURLCredentials, EveryByteOfAPasswordSurvivesTheRoundTrip)
{
    std::string password;
    for (int c = 1; c < 256; ++c) password += static_cast<char>(c);
    std::string url = "http://tracker.example/mantis/";
    AddURLCredentials(url, "user:name@", password, 443);
    TWebURL parts;
    ASSERT_TRUE(SplitURL(url, parts));
    EXPECT_EQ(parts.UserName, "user:name@");
    EXPECT_EQ(parts.Password, password);
    EXPECT_EQ(parts.Host, "tracker.example");
    EXPECT_EQ(parts.Port, 443);
    EXPECT_EQ(parts.Path, "mantis");
}

TEST(URLEncode, KeepsLettersAndDigitsAndEscapesEveryOtherByte)
{
    EXPECT_EQ(URLEncode("Ab9"), "Ab9");
    EXPECT_EQ(URLEncode("1 2"), "1%202");
    EXPECT_EQ(URLEncode("a&b=c/d?"), "a%26b%3Dc%2Fd%3F");
    EXPECT_EQ(URLEncode("-._~"), "%2D%2E%5F%7E");
    EXPECT_EQ(URLEncode(std::string("\xE9\x00\n", 3)), "%E9%00%0A");
}

TEST(ProxyFromText, AHostIsAProxyWithPort8080UnlessItSaysOtherwise)
{
    EXPECT_FALSE(ProxyFromText(""));
    EXPECT_FALSE(ProxyFromText(":8080")) << "a port without a host is no proxy";
    EXPECT_FALSE(ProxyFromText("user:pw@"));
    const auto plain = ProxyFromText("proxy.example");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Server, "proxy.example");
    EXPECT_EQ(plain->Port, 8080);
    const auto full = ProxyFromText("http://u:p@proxy.example:3128");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Server, "proxy.example");
    EXPECT_EQ(full->Port, 3128);
    EXPECT_EQ(full->UserName, "u");
    EXPECT_EQ(full->Password, "p");
}

} // namespace
