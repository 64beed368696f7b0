#include "crashreport/delivery/EWinInet.h"

#include <gtest/gtest.h>

#include "common/TestSupport.h"

using namespace kv::crashreport;

namespace {

TEST(WinInetLibrary, LoadsEveryEntryPointAndCountsItsUsers)
{
    ASSERT_TRUE(LoadWinInet());
    EXPECT_NE(WinInet().InternetOpenA, nullptr);
    EXPECT_NE(WinInet().InternetGetConnectedState, nullptr);
    ASSERT_TRUE(LoadWinInet());
    UnloadWinInet();
    EXPECT_NE(WinInet().HttpSendRequestExA, nullptr) << "the other user still holds it";
    UnloadWinInet();
    EXPECT_EQ(WinInet().InternetOpenA, nullptr);
}

TEST(WinInetLibrary, AMissingLibraryLoadsNothing)
{
    const std::string previous = ReplaceWinInetLibraryName("kv-no-such-wininet.dll");
    {
        const WinInetUser user;
        EXPECT_FALSE(user.Loaded());
        EXPECT_EQ(user.LoadError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(WinInet().InternetOpenA, nullptr);
    }
    ReplaceWinInetLibraryName(previous);
    EXPECT_EQ(MissingWinInetText(), "Cannot find the \"wininet.dll\" library.");
}

struct ErrorTextCase {
    const char* name;
    DWORD code;
    const char* text;
};

const ErrorTextCase ErrorTextCases[] = {
    {"CannotConnect", 12029, "The attempt to connect to the server failed."},
    {"TimedOut", 12002, "The request has timed out."},
    {"NameNotResolved", 12007, "The server name could not be resolved."},
    {"NoPassiveMode", 12112, "Passive mode is not available on the server."},
    {"UnknownAuthority", 12045,
     "The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
    {"FirstOfTheTable", 12001, "No more handles could be generated at this time."},
    {"LastOfTheTable", 12171, "The function failed due to a security check."},
    {"BetweenTheRanges", 12034, ""},
    {"NoWinInetCode", 5, ""},
};

class WinInetErrorTexts : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(WinInetErrorTexts, WithoutServerTextComeFromTheTable)
{
    const WinInetUser user;
    ASSERT_TRUE(user.Loaded());
    // A thread of its own: no server has answered anything on it.
    std::string text = "<not run>";
    kvtest::RunOnThreads(1, [&](int) { text = GetWinInetErrorText(GetParam().code); });
    EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, WinInetErrorTexts, ::testing::ValuesIn(ErrorTextCases),
                         [](const ::testing::TestParamInfo<ErrorTextCase>& info) { return info.param.name; });

TEST(WinInetErrorTexts, TheTableHoldsTheSeventySixDocumentedCodes)
{
    int rows = 0;
    for (DWORD code = 12000; code <= 12200; ++code) rows += WinInetErrorDescription(code).empty() ? 0 : 1;
    EXPECT_EQ(rows, 76);
    for (const DWORD code : {12001u, 12033u, 12036u, 12045u, 12052u, 12055u, 12110u, 12112u, 12130u, 12138u, 12150u,
                             12156u, 12160u, 12171u}) {
        EXPECT_FALSE(WinInetErrorDescription(code).empty()) << code;
    }
}

TEST(WinInetErrorTexts, AFailureWithoutATableRowStillSaysWhatHappened)
{
    EXPECT_EQ(WinInetFailureText(12057), "The revocation check of the SSL certificate failed.");
    EXPECT_FALSE(WinInetFailureText(ERROR_FILE_NOT_FOUND).empty()) << "the system's message";
    EXPECT_EQ(WinInetFailureText(12029), "The attempt to connect to the server failed.");
    // A send or receive that ran past WinInet's own time-out: the socket's code, as it is.
    EXPECT_EQ(WinInetFailureText(10060), "The connection timed out.");
}

} // namespace
