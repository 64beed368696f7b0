/*
 * Unit tests pin down the text, version, date and %TAG% helpers of kv::crashreport, each case
 * pairing an input with the exact result expected. Several results depend on process state: the
 * ANSI code page, the local time zone, the current directory and environment variables. The Tags
 * fixture deletes the variables its tests set, so each test starts without them.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "crashreport/core/ECommon.h"

namespace {

TEST(ECommon, PosFromAndReplace)
{
    // Positions are 1-based for both the result and the start offset, and 0 means not found: "b"
    // in "abcb" from 1 is 2, from 3 is 4. Case matters, and an empty needle or a start past the
    // end also give 0.
    EXPECT_EQ(kv::crashreport::PosFrom("b", "abcb", 1), 2);
    EXPECT_EQ(kv::crashreport::PosFrom("b", "abcb", 3), 4);
    EXPECT_EQ(kv::crashreport::PosFrom("B", "abcb", 1), 0);
    EXPECT_EQ(kv::crashreport::PosFrom("", "abc", 1), 0);
    EXPECT_EQ(kv::crashreport::PosFrom("c", "abc", 9), 0);
    // Matches do not overlap and scanning resumes after each replacement, so "aaaa" gives two
    // "b"s; an empty pattern leaves the text unchanged.
    EXPECT_EQ(kv::crashreport::ReplaceAllText("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(kv::crashreport::ReplaceAllText("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(kv::crashreport::ReplaceAllText("abc", "", "x"), "abc");
}

TEST(ECommon, Splitting)
{
    using V = std::vector<std::string>;
    // Pieces are trimmed; the third flag keeps the delimiter on each piece and the fourth keeps
    // empty pieces such as the one between ";;".
    EXPECT_EQ(kv::crashreport::SplitTextToList(" a ; b ;; c ", ";", false, false), (V{"a", "b", "c"}));
    EXPECT_EQ(kv::crashreport::SplitTextToList(" a ; b ;; c ", ";", false, true), (V{"a", "b", "", "c"}));
    EXPECT_EQ(kv::crashreport::SplitTextToList("a;b;", ";", true, false), (V{"a;", "b;"}));
    // Here the delimiter comes first; the leading and trailing empty pieces are dropped while the
    // inner one between "b" and "c" is kept.
    EXPECT_EQ(kv::crashreport::SplitTrimmedText(",", ",, a , b,,c ,"), (V{"a", "b", "", "c"}));
}

TEST(ECommon, SmallTextHelpers)
{
    // A run of control characters becomes one blank, so CR, LF and tab give a single space and the
    // trailing 0x01 another.
    EXPECT_EQ(kv::crashreport::CollapseControlChars("a\r\n\tb\x01"), "a b ");
    EXPECT_EQ(kv::crashreport::PadRightText("ab", 4), "ab  ");
    EXPECT_EQ(kv::crashreport::PadRightText("abcde", 4), "abcde");
    EXPECT_EQ(kv::crashreport::ChooseText(false, "a", "b"), "b");
    EXPECT_EQ(kv::crashreport::TextIf(false, "a"), "");
    // Every space becomes a non-breaking entity, and a CR LF pair becomes <br> followed by the
    // pair itself.
    EXPECT_EQ(kv::crashreport::HtmlEscape("a  <b>"), "a&nbsp;&nbsp;&lt;b&gt;");
    EXPECT_EQ(kv::crashreport::HtmlEscape("&\"'\r\n"), "&amp;&quot;&#039;<br>\r\n");
    EXPECT_EQ(kv::crashreport::StripVsHostSuffix("C:\\p\\App.vshost.exe"), "C:\\p\\App.exe");
    EXPECT_EQ(kv::crashreport::TrimText(" \t x \r\n"), "x");
}

TEST(ECommon, AnsiToUtf8EncodesEachUnit)
{
    EXPECT_EQ(kv::crashreport::AnsiToUTF8(""), "");
    EXPECT_EQ(kv::crashreport::AnsiToUTF8("abc"), "abc");
    const std::string wide = kv::crashreport::AnsiToUTF8(std::string(1, '\xE9')); // e acute in the usual code pages
    // The exact UTF-8 bytes are checked only under code page 1252; on other code pages the call
    // just has to return.
    if (::GetACP() == 1252) {
        EXPECT_EQ(wide, "\xC3\xA9");
    }
}

TEST(ECommon, VersionTexts)
{
    EXPECT_EQ(kv::crashreport::PadNumberText("23"), "00023");
    // Each dot-separated field gets its leading digits padded to five, missing fields up to four
    // are filled with zeros, and text after the digits ("23 beta") is kept.
    EXPECT_EQ(kv::crashreport::NormalizeVersionText("1.2"), "00001.00002.00000.00000");
    EXPECT_EQ(kv::crashreport::NormalizeVersionText("6.0.23 beta"), "00006.00000.00023 beta.00000");
    EXPECT_TRUE(kv::crashreport::IsNewerVersion("1.2", "1.10"));
    EXPECT_FALSE(kv::crashreport::IsNewerVersion("1.10", "1.2"));
    EXPECT_FALSE(kv::crashreport::IsNewerVersion("", "2.0"));
    EXPECT_FALSE(kv::crashreport::IsNewerVersion("1.0", "1.0.0.0"));
}

TEST(ECommon, Durations)
{
    // Zero-valued middle units are left out but seconds always appear; 0 and 1 take the singular,
    // others the plural.
    EXPECT_EQ(kv::crashreport::FormatDuration(1.5), "1 day, 12 hours, 0 second");
    EXPECT_EQ(kv::crashreport::FormatDuration(2.0 / 86400), "2 seconds");
    EXPECT_EQ(kv::crashreport::FormatDuration(0), "0 second");
    // 7261 seconds split into 2 hours, 1 minute and 1 second.
    EXPECT_EQ(kv::crashreport::FormatDuration((2 * 3600 + 60 + 1) / 86400.0), "2 hours, 1 minute, 1 second");
}

TEST(ECommon, UtcOffsetKeepsItsMinutes)
{
    const struct {
        int minutes;
        const char* text;
    } cases[] = {{0, "+0000"}, {60, "+0100"}, {330, "+0530"}, {345, "+0545"}, {-210, "-0330"}, {-480, "-0800"},
                 {840, "+1400"}};
    // Half- and quarter-hour zones need the minutes kept apart from the hours: 330 gives +0530,
    // -210 gives -0330.
    for (const auto& c : cases) EXPECT_EQ(kv::crashreport::FormatUTCOffset(c.minutes), c.text) << c.minutes;
}

TEST(ECommon, MailDate)
{
    // The day-of-week field is left 0, so the weekday name must come from the date itself.
    SYSTEMTIME time{2025, 1, 0, 5, 9, 3, 7, 0};
    const kv::TDateTime value = kv::SystemTimeToDateTime(time);
    EXPECT_EQ(kv::crashreport::FormatMailDate(value, 330), "Sun, 5 Jan 2025 09:03:07 +0530");
    SYSTEMTIME december{1999, 12, 0, 31, 23, 59, 59, 0};
    EXPECT_EQ(kv::crashreport::FormatMailDate(kv::SystemTimeToDateTime(december), -300), "Fri, 31 Dec 1999 23:59:59 -0500");
    EXPECT_EQ(kv::crashreport::GetUTCOffsetHours() * 60 - kv::crashreport::GetUTCOffsetMinutes() <= 30, true);
}

TEST(ECommon, DateTimeText)
{
    SYSTEMTIME noon{2024, 2, 0, 29, 12, 0, 0, 0};
    const std::string text = kv::crashreport::DateTimeText(kv::SystemTimeToDateTime(noon));
    // At noon the short date is followed by the long time; at midnight the time part is omitted.
    EXPECT_EQ(text, kv::crashreport::ShortDateText(noon) + " " + kv::crashreport::LongTimeText(noon));
    SYSTEMTIME midnight{2024, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(kv::crashreport::DateTimeText(kv::SystemTimeToDateTime(midnight)), kv::crashreport::ShortDateText(midnight));
    EXPECT_FALSE(kv::crashreport::DateTimeText(1e12).empty()); // no date: its number
}

// ---- %TAG% expansion

class Tags : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A null value deletes the variable.
        for (const char* name : {"Date", "KV_TAG", "KV_NESTED", "KV_EMPTY"}) ::SetEnvironmentVariableA(name, nullptr);
    }
};

TEST_F(Tags, EnvironmentVariableShadowsDate)
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // With no "Date" variable the tag gives today's short date for any case of the name; once the
    // variable is set it wins.
    EXPECT_EQ(kv::crashreport::ExpandPathTags("%Date%"), kv::crashreport::ShortDateText(now));
    EXPECT_EQ(kv::crashreport::ExpandPathTags("%DATE%"), kv::crashreport::ShortDateText(now));
    ::SetEnvironmentVariableA("Date", "from the environment");
    EXPECT_EQ(kv::crashreport::ExpandPathTags("[%Date%]"), "[from the environment]");
}

TEST_F(Tags, ExpansionRules)
{
    ::SetEnvironmentVariableA("KV_TAG", "value");
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%", "%"},                       // a lone percent sign
        {"100%", "100%"},                 // at the very end
        {"% x", "% x"},                   // followed by a blank
        {"%%", ""},                       // the empty name
        {"a%%b", "ab"},
        {"%KV_TAG%", "value"},
        {"<%KV_TAG%%KV_TAG%>", "<valuevalue>"},
        {"%NoSuchVariable_kv%", ""},      // an unknown name disappears
        {"%KV TAG%", "%KV TAG%"},         // a blank ends the name
        {"%KV_TAG", "%KV_TAG"},           // no closing sign
        {"50% of %KV_TAG%", "50% of value"},
    };
    // Streaming the input names the failing case.
    for (const auto& c : cases) EXPECT_EQ(kv::crashreport::ExpandPathTags(c.text), c.expanded) << c.text;
}

TEST_F(Tags, ValueHoldingATagIsNotExpandedAgain)
{
    ::SetEnvironmentVariableA("KV_TAG", "value");
    ::SetEnvironmentVariableA("KV_NESTED", "%KV_TAG%");
    // Expansion is a single pass, so a value holding a tag comes out as written.
    EXPECT_EQ(kv::crashreport::ExpandPathTags("%KV_NESTED%"), "%KV_TAG%");
}

TEST_F(Tags, BuiltInNames)
{
    char folder[MAX_PATH] = {};
    ::GetCurrentDirectoryA(MAX_PATH, folder);
    // "cd" yields the current directory.
    EXPECT_EQ(kv::crashreport::ExpandTag("cd"), folder);
    EXPECT_FALSE(kv::crashreport::ExpandTag("Time").empty());
    ::SetEnvironmentVariableA("KV_EMPTY", "");
    EXPECT_EQ(kv::crashreport::ExpandTag("KV_EMPTY"), "");
    const std::string longValue(3000, 'x'); // beyond the first buffer
    ::SetEnvironmentVariableA("KV_TAG", longValue.c_str());
    // A 3000-character value must come back whole.
    EXPECT_EQ(kv::crashreport::ExpandTag("KV_TAG"), longValue);
}

// A report's own tags come first, whatever their length, and any case of
// their name finds them; an empty value lets the environment's show again.
TEST_F(Tags, ReportTagsComeBeforeTheEnvironment)
{
    ::SetEnvironmentVariableA("KV_TAG", "environment");
    const std::string report(70000, 'r');
    kv::crashreport::SetReportTag("KV_TAG", report);
    EXPECT_EQ(kv::crashreport::ExpandTag("kv_tag"), report);
    // A 70000-character report tag expands in full, plus the two brackets.
    EXPECT_EQ(kv::crashreport::ExpandPathTags("<%KV_TAG%>").size(), report.size() + 2);
    kv::crashreport::SetReportTag("KV_TAG", "");
    EXPECT_EQ(kv::crashreport::ExpandTag("KV_TAG"), "environment");
    kv::crashreport::SetReportTag("KV_TAG", "again");
    // Clearing drops every report tag, so the environment's value shows again.
    kv::crashreport::ClearReportTags();
    EXPECT_EQ(kv::crashreport::ExpandTag("KV_TAG"), "environment");
}

} // namespace
