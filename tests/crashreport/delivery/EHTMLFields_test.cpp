/*
 * Tests the readers that pull form data out of tracker pages: input values, text-area text, select
 * options and a value found after a marker, plus the helpers that raise a title's count and append
 * an optional field. Table-driven cases run through parameterised suites, and each instance is
 * named after its case. Hostile pages are built by repeating one fragment, and each look-up on
 * them is checked through a fresh THTMLPage's CharactersExamined counter, which must stay within
 * eight characters per page byte. Cut and random pages only require the readers to return without
 * failing.
 */
#include "crashreport/delivery/EHTMLFields.h"

#include <gtest/gtest.h>

#include <random>

using namespace kv::crashreport;

namespace {

// ---- Inputs

struct InputCase {
    // Becomes the instance's test name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* html;
    const char* field;
    const char* value; // nullptr: none
};

// With "FirstWithAValueWins", the empty first value counts as none, so the second input's "second"
// is returned. With "AnEntityIsDecodedOnce", "&amp;lt;" becomes "&lt;" and is not decoded again to
// "<".
const InputCase InputCases[] = {
    {"DoubleQuoted", R"(<input type="hidden" name="m_id" value="0">)", "m_id", "0"},
    {"SingleQuoted", R"(<input type='hidden' name='m_id' value='17'/>)", "m_id", "17"},
    {"Unquoted", "<input type=hidden name=token value=abc/>", "token", "abc"},
    {"TagInCapitals", R"(<INPUT TYPE="hidden" NAME="token" VALUE="x1">)", "token", "x1"},
    {"BlanksAroundEquals", R"(<input name = "token"   value =  "x2" >)", "token", "x2"},
    {"EntitiesDecoded", R"(<input name="t" value="a&amp;b &quot;c&quot; &lt;d&gt;&#65;&nbsp;&apos;">)", "t",
     "a&b \"c\" <d>A '"},
    {"AnEntityIsDecodedOnce", R"(<input name="t" value="&amp;lt;">)", "t", "&lt;"},
    {"QuotedGreaterThanDoesNotEndTheTag", R"(<input value="a>b" name="t">)", "t", "a>b"},
    {"FirstWithAValueWins", R"(<input name="t" value=""><input name="t" value="second"><input name="t" value="third">)",
     "t", "second"},
    {"NameIsMatchedWhole", R"(<input name="username" value="u"><input name="name" value="n">)", "name", "n"},
    {"OtherNamesIgnored", R"(<input name="other" value="1">)", "t", nullptr},
    {"EmptyValueIsNone", R"(<input name="t" value="">)", "t", nullptr},
    {"LongerTagNameIsNoInput", R"(<inputs name="t" value="1">)", "t", nullptr},
    {"UnterminatedTagReadsToTheEnd", R"(<input name="t" value="to the end)", "t", "to the end"},
};

class InputCases_ : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputCases_, FindsTheValue)
{
    const auto value = FindInputValue(GetParam().html, GetParam().field);
    if (GetParam().value == nullptr) {
        // Gtest evaluates the streamed message only when the check fails, so *value is read only
        // when a value is present.
        EXPECT_FALSE(value) << *value;
    } else {
        // ASSERT stops the test here, so the next line never dereferences an empty optional.
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, GetParam().value);
    }
}

// The generator turns each case's name into the instance's suffix, for example
// Inputs/InputCases_.FindsTheValue/Unquoted.
INSTANTIATE_TEST_SUITE_P(Inputs, InputCases_, ::testing::ValuesIn(InputCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// ---- Text areas

TEST(TextArea, ContentIsTrimmedAndDecoded)
{
    // The blanks around the content go and the entity is decoded, giving "a & b".
    const auto text = FindTextAreaText(R"(<textarea name="description" rows="5">  a &amp; b  </textarea>)",
                                       "description");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "a & b");
}

TEST(TextArea, ContentIsTextUpToItsClosingTagOnly)
{
    // The closing tag matches in capitals too, while the '<' and the quote inside the content do
    // not end it. The later input of the same name is not read.
    const auto text = FindTextAreaText(R"(<textarea name="n">if a < b then "x</TEXTAREA><input name="n">)", "n");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"(if a < b then "x)");
}

TEST(TextArea, EmptyAreaIsThereButUnclosedOneReadsToTheEnd)
{
    // An empty area gives a present empty string, unlike a wrong name, which gives no value.
    EXPECT_EQ(FindTextAreaText(R"(<textarea name="n"></textarea>)", "n"), std::optional<std::string>(""));
    EXPECT_EQ(FindTextAreaText(R"(<textarea name="n">open)", "n"), std::optional<std::string>("open"));
    EXPECT_FALSE(FindTextAreaText(R"(<textarea name="m">x</textarea>)", "n"));
}

// ---- Lists

TEST(SelectList, OptionsWithValuesTextsAndTheSelectedOne)
{
    // Only the list named "severity" is read, and the options of "other" are left out. SELECTED in
    // capitals, a bare selected and selected="selected" all select an option.
    const auto options = FindSelectOptions(
        R"(<select name="severity"><option value="10">feature</option>)"
        R"(<OPTION value="50" SELECTED>minor</OPTION><option value='80' selected="selected">&raquo; crash</option>)"
        R"(</select><select name="other"><option value="1" selected>x</option></select>)",
        "severity");
    ASSERT_TRUE(options);
    ASSERT_EQ(options->size(), 3u);
    EXPECT_EQ((*options)[0].Value, "10");
    EXPECT_EQ((*options)[0].Text, "feature");
    EXPECT_FALSE((*options)[0].Selected);
    EXPECT_TRUE((*options)[1].Selected);
    EXPECT_EQ((*options)[2].Value, "80");
    EXPECT_EQ((*options)[2].Text, "crash") << "an '&' sequence up to the next blank is no part of the text";
    EXPECT_TRUE((*options)[2].Selected);
}

TEST(SelectList, OptionsWithoutClosingTagsEndAtTheNextOption)
{
    // An unclosed option ends at the next option tag, and </select> ends the list, so the option
    // with value 3 is outside it.
    const auto options = FindSelectOptions(
        R"(<select name="l"><option value=1>One<option value=2 selected>Two</select><option value=3>Out)", "l");
    ASSERT_TRUE(options);
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ((*options)[0].Text, "One");
    EXPECT_EQ((*options)[1].Text, "Two");
    EXPECT_TRUE((*options)[1].Selected);
}

TEST(SelectList, QuotedTerminatorsInsideTagsDoNotEndTheList)
{
    // The quoted "</select>" in the title and "</option>" in the label lie inside tags and are
    // skipped. The apostrophe in the text is kept as plain text.
    const auto options = FindSelectOptions(
        R"(<select name="l" title="</select>"><option value="a" label="</option>">Bob's</option><option value="b">B</option></select>)",
        "l");
    ASSERT_TRUE(options);
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ((*options)[0].Text, "Bob's");
    EXPECT_EQ((*options)[1].Value, "b");
}

TEST(SelectList, ASelectedWordInTheTextDoesNotSelect)
{
    // Only the option tag's attributes can select it, not its text.
    const auto options = FindSelectOptions(R"(<select name="l"><option value="a">selected one</option></select>)", "l");
    ASSERT_TRUE(options);
    ASSERT_EQ(options->size(), 1u);
    EXPECT_FALSE((*options)[0].Selected);
}

TEST(SelectList, MissingListIsNoneAndEmptyListHasNoOptions)
{
    // An input of the same name is not a list and gives no value, while an empty list is present
    // with zero options.
    EXPECT_FALSE(FindSelectOptions(R"(<input name="l" value="1">)", "l"));
    const auto empty = FindSelectOptions(R"(<select name="l"></select>)", "l");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Pages cut at every length and random bytes: the readers never read past
// the end and never fail.
TEST(HTMLReaders, CutAndRandomPagesAreReadSafely)
{
    const std::string page =
        R"(<form><input name="a" value="1"><select name="s"><option value="x" selected>X</option></select>)"
        R"(<textarea name="t">text</textarea><input name='b' value='2'/></form>)";
    // Runs from 0 to the full size inclusive, so both the empty string and the whole page are
    // read.
    for (std::size_t length = 0; length <= page.size(); ++length) {
        const std::string cut = page.substr(0, length);
        (void)FindInputValue(cut, "a");
        (void)FindInputValue(cut, "b");
        (void)FindTextAreaText(cut, "t");
        (void)FindSelectOptions(cut, "s");
        (void)ExtractValueAfterMarker(cut, "name=", 2);
    }
    // The fixed seed gives the same 2000 strings on every run. Each string is 0 to 63 characters
    // long and uses only markup signs and letters from tag and attribute names, so it reaches the
    // parsers' branches.
    std::mt19937 random(12345);
    const std::string alphabet = "<>\"'=/ &;#selectoptinputxareaname0123456789";
    for (int round = 0; round < 2000; ++round) {
        std::string noise;
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) noise += alphabet[random() % alphabet.size()];
        (void)FindInputValue(noise, "name");
        (void)FindTextAreaText(noise, "a");
        (void)FindSelectOptions(noise, "s");
        (void)DecodeHTMLEntities(noise);
    }
}

// ---- Cost on hostile pages

// A tracker page may be up to 8 MiB, and a broken or hostile one may open
// tags it never closes. Each look-up must examine the page a small number of
// times, whatever its shape: reading it again from every tag to its end took
// minutes on a megabyte.
struct HostilePage {
    // Becomes the instance's test name.
    const char* name;
    std::string head; // once at the start
    std::string unit; // repeated to the page's size
};

// Each head is written once, so a list named "wanted" exists before the repeated units that never
// close.
const HostilePage HostilePages[] = {
    {"InputsThatNeverClose", "", "<input "},
    {"InputsWithAnOpenQuote", "", "<input value=\"x "},
    {"NamedInputsThatNeverClose", "", "<input name=\"wanted\" "},
    {"TextAreasThatNeverClose", "", "<textarea "},
    {"SelectsThatNeverClose", "", "<select "},
    {"OptionsThatNeverClose", "<select name=\"wanted\">", "<option "},
    {"OptionsFullOfOpenTags", "<select name=\"wanted\">", "<option>x<b "},
    {"OptionsWithoutClosingTags", "<select name=\"wanted\">", "<option value=1>x"},
    {"ClosedTagsOfOtherNames", "", "<input name=\"other\" value=\"1\"><select name=\"o\"></select>"},
    {"LessThanSigns", "", "<"},
    {"ClosingTagsThatNeverClose", "<select name=\"wanted\">", "</b "},
};

class HostilePages_ : public ::testing::TestWithParam<HostilePage> {};

// Appends whole units until the size is reached, so the page can overshoot by less than one unit.
// For example, "<input " (7 bytes) at 65536 needs 9363 units, which gives 65541 bytes. The unit
// must not be empty, or the loop never ends.
std::string PageOfSize(const HostilePage& shape, std::size_t size)
{
    std::string page = shape.head;
    // Reserving the final size up front keeps the string from growing again on each append.
    page.reserve(size + shape.unit.size());
    while (page.size() < size) page += shape.unit;
    return page;
}

TEST_P(HostilePages_, EachLookUpExaminesThePageAFewTimesAtMost)
{
    // Tests 64 KiB and 8 MiB. A reader that rereads from every tag to the end would exceed the
    // bound by far at the larger size.
    for (const std::size_t size : {std::size_t(64) << 10, std::size_t(8) << 20}) {
        const std::string html = PageOfSize(GetParam(), size);
        for (const char* lookUp : {"input", "textarea", "select"}) {
            // A fresh page for each look-up makes CharactersExamined count that look-up alone.
            const THTMLPage page(html);
            const std::string what = lookUp;
            if (what == "input") (void)page.InputValue("wanted");
            if (what == "textarea") (void)page.TextAreaText("wanted");
            if (what == "select") (void)page.SelectOptions("wanted");
            // For an 8 MiB page, the bound is about 67 million characters examined.
            EXPECT_LE(page.CharactersExamined(), 8 * html.size())
                << lookUp << " on " << html.size() << " bytes examined " << page.CharactersExamined();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostilePages_, ::testing::ValuesIn(HostilePages),
                         [](const ::testing::TestParamInfo<HostilePage>& info) { return info.param.name; });

TEST(HostilePages, WhatIsFoundStaysAsOnAWellFormedPage)
{
    // A tag inside an unclosed tag is part of it, not a tag of its own.
    EXPECT_FALSE(FindInputValue(R"(<input value="<input name=t value=inner>)", "t"));
    // An unclosed tag's own attributes still count.
    EXPECT_EQ(FindInputValue(R"(<input name="t" value="open)", "t"), std::optional<std::string>("open"));
    // Options without closing tags, in a list that is never closed, still yield both options and
    // the selection.
    const auto options = FindSelectOptions(R"(<select name="s"><option value=1>a<option value=2 selected>b)", "s");
    ASSERT_TRUE(options);
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ((*options)[1].Value, "2");
    EXPECT_TRUE((*options)[1].Selected);
}

// ---- Markers, titles, optional fields

TEST(ExtractValueAfterMarker, TextAfterTheMarkerUpToADelimiter)
{
    const std::string html = R"(<a href="bug_update_page.php?bug_id=42">e</a> <a href='Bug_Update_Page.php?bug_id=77&x'>)";
    // With no occurrence given, the first match is used, which gives "42".
    EXPECT_EQ(ExtractValueAfterMarker(html, "bug_update_page.php?bug_id="), "42");
    // The marker matches regardless of case, and occurrence 2 finds the second link.
    EXPECT_EQ(ExtractValueAfterMarker(html, "BUG_UPDATE_PAGE.PHP?BUG_ID=", 2), "77");
    // There is no third match, so the result is an empty string.
    EXPECT_EQ(ExtractValueAfterMarker(html, "bug_update_page.php?bug_id=", 3), "");
    EXPECT_EQ(ExtractValueAfterMarker("id=AbC DeF", "id="), "abc") << "both are lower-cased";
    // Each of these characters ends the value, so "3" is never included.
    for (const char* end : {" ", "\"", "&", "'", "<", ">", "\\"}) {
        EXPECT_EQ(ExtractValueAfterMarker(std::string("ixBug=12") + end + "3", "ixbug="), "12") << end;
    }
    // A value that reaches the end of the text is read whole.
    EXPECT_EQ(ExtractValueAfterMarker("ixBug=9", "ixbug="), "9");
}

struct TitleCase {
    const char* name;
    const char* title;
    const char* result; // nullptr: not updated
};

// The number after " - " is raised by one, and 9999 is the highest count it can reach. A count of
// 9999 or more gives no title. A title with no count or no digits comes back unchanged rather than
// as none.
const TitleCase TitleCases[] = {
    {"ThreeBecomesFour", "[v2.4.1 - 3]: EAccessViolation (1A2B)", "[v2.4.1 - 4]: EAccessViolation (1A2B)"},
    {"CountAtTheEnd", "crash - 41", "crash - 42"},
    {"NineThousandNineHundredNinetyEightIsRaised", "[v1 - 9998]: E (1)", "[v1 - 9999]: E (1)"},
    {"NineThousandNineHundredNinetyNineStops", "[v1 - 9999]: E (1)", nullptr},
    {"HugeCountStops", "[v1 - 123456789012345]: E (1)", nullptr},
    {"NoCountStaysAsItIs", "EAccessViolation (1A2B)", "EAccessViolation (1A2B)"},
    {"NoNumberStaysAsItIs", "[v1 - beta]: E (1)", "[v1 - beta]: E (1)"},
    {"EmptyTitle", "", ""},
};

class TitleCases_ : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleCases_, RaisesTheCount)
{
    const auto title = TitleWithIncrementedCount(GetParam().title);
    if (GetParam().result == nullptr) {
        // No value is what separates a stopped count from a title that is kept unchanged.
        EXPECT_FALSE(title);
    } else {
        ASSERT_TRUE(title);
        EXPECT_EQ(*title, GetParam().result);
    }
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleCases_, ::testing::ValuesIn(TitleCases),
                         [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

TEST(AddOptionalField, SeparatedWhenThereIsOne)
{
    // The separator is a blank line, "---" and another blank line, all with CRLF endings. It is
    // added only when the second text is not empty.
    EXPECT_EQ(AddOptionalField("Access violation.", "Clicked Scan."), "Access violation.\r\n\r\n---\r\n\r\nClicked Scan.");
    EXPECT_EQ(AddOptionalField("Access violation.", ""), "Access violation.");
}

} // namespace
