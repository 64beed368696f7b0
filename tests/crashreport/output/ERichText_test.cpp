// The rich text of the General, Assembler and CPU pages: the markup put on
// the report's line formats, and what a real RichEdit 2.0 control makes of
// it (colours read back at known characters; braces and backslashes shown
// as they stand).
#include "crashreport/output/ERichText.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <string>

#include "platform/Handles.h"

namespace {

using namespace kv::crashreport;

// A heading, its rule and two numbered items of the form number, name, colon, value. The first
// value carries braces and backslashes to check escaping.
const std::string kHeader = "Application:\r\n"
                            "-------------\r\n"
                            "  1.1 Start Date  : 2026-12-12 {braces} and C:\\path\\\r\n"
                            "  1.2 Name        : Kestrelvane\r\n"
                            "\r\n";

// Drops the document's header up to the end of the line holding the first "\fs". What remains is
// the per-line markup and the closing brace.
std::string Body(const std::string& document)
{
    const std::size_t start = document.find("\\fs");
    return document.substr(document.find("\r\n", start) + 2);
}

TEST(RichText, EscapeRtfMakesEveryMarkupCharacterLiteralAndEveryLineAParagraph)
{
    // Each backslash is doubled and each brace gets a backslash. Each CRLF gets "\par" in front
    // and is kept.
    EXPECT_EQ(EscapeRtf("a\\b{c}\r\nd"), "a\\\\b\\{c\\}\\par\r\nd");
}

TEST(RichText, TheDocumentNamesTheFixedFontItsCharsetAndSevenColours)
{
    const std::string document = BuildGeneralRtf("x\r\n");
    // rfind from position 0 that returns 0 tests for a prefix.
    EXPECT_EQ(document.rfind("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset", 0), 0u);
    // Index 0 is the automatic colour, given by the lone ';'. Then \cf1 = teal, \cf2 = black, \cf3
    // = dark grey, \cf4 = dark blue, \cf5 = dark red, \cf6 = grey and \cf7 = green.
    EXPECT_NE(document.find("{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;"
                            "\\red0\\green0\\blue160;\\red160\\green0\\blue0;\\red80\\green80\\blue80;\\red0\\green100\\blue0;}"),
              std::string::npos);
    EXPECT_EQ(document.back(), '}');
}

TEST(RichText, GeneralPageColoursBannerHeadingsRulesAndItems)
{
    // The first line is the banner, bold in cf1. A heading is bold in cf3, and bold ends after its
    // \par. The rule is cf3, not bold. An item's number is cf5, its name up to the colon cf2, and
    // its value cf4. An empty line is just \par.
    EXPECT_EQ(Body(BuildGeneralRtf("Banner\r\n" + kHeader)),
              "\\cf1\\b Banner\\par\\b0\r\n"
              "\\cf3\\b Application:\\par\\b0\r\n"
              "\\cf3 -------------\\par\r\n"
              "\\cf5   1.1\\cf2  Start Date  :\\cf4  2026-12-12 \\{braces\\} and C:\\\\path\\\\\\par\r\n"
              "\\cf5   1.2\\cf2  Name        :\\cf4  Kestrelvane\\par\r\n"
              "\\par\r\n}");
}

TEST(RichText, AssemblerPageColoursAddressMnemonicOperandsAndComments)
{
    // A line starting with ';' is all cf6. Otherwise the address is cf5, the mnemonic bold cf4,
    // the operands cf7 and a trailing comment cf6. With no operands, as for ret, bold ends after
    // \par.
    EXPECT_EQ(Body(BuildAssemblerRtf("; Unit.Proc\r\n"
                                     "00401000  mov     eax, [ebp+$08]  ; <-- EXCEPTION\r\n"
                                     "00401003  ret\r\n")),
              "\\cf6 ; Unit.Proc\\par\r\n"
              // The mnemonic's colour starts between the two blanks: the
              // control word's own blank ends it, the line's second one stays.
              "\\cf5 00401000 \\cf4\\b  mov\\b0\\cf7      eax, [ebp+$08]  \\cf6 ; <-- EXCEPTION\\par\r\n"
              "\\cf5 00401003 \\cf4\\b  ret\\par\\b0\r\n}");
}

// The CPU page text: a register block, the Stack and Memory Dump headings and rule, then dumpRows
// identical dump rows.
std::string CpuText(int dumpRows)
{
    std::string text = "Registers:\r\n-----------------------------\r\n"
                       "EAX: 00000001   EDI: 00000002\r\nEBX: 00000003   ESI: 00000004\r\n"
                       "ECX: 00000005   ESP: 00000006\r\nEDX: 00000007   EIP: 00000008\r\n\r\n"
                       "Stack:               Memory Dump:\r\n"
                       "------------------   ---------------------------------------------------------------------------\r\n";
    for (int i = 0; i < dumpRows; ++i)
        text += "0012FF00: 00401000   00402000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\r\n";
    return text;
}

TEST(RichText, CpuPageColoursRegistersHeadingsAndDumpRows)
{
    const std::string body = Body(BuildCpuRtf(CpuText(1), 10));
    // Register names stay cf2. Each value switches to cf4 and back.
    EXPECT_NE(body.find("\\cf3\\b Registers:\\par\\cf2\\b0\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("EAX: \\cf4 00000001\\cf2    EDI: \\cf4 00000002\\cf2 \\par"), std::string::npos) << body;
    // The heading line resets the paragraph and sets a tab stop. The run of blanks between the two
    // columns becomes one \tab.
    EXPECT_NE(body.find("\\pard\\tx150\\cf3\\b Stack:\\tab Memory Dump:\\par\\cf2\\b0\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\\cf3 ------------------\\tab ----"), std::string::npos) << body;
    EXPECT_NE(body.find("0012FF00: \\cf4 00401000\\cf2 \\tab 00402000: \\cf4 41 42"), std::string::npos) << body;
    // The character column of a dump row is cf5, and cf2 is restored after the row's \par.
    EXPECT_NE(body.find("4F 50\\cf5   ABCDEFGHIJKLMNOP\\par\\cf2 \r\n"), std::string::npos) << body;
}

TEST(RichText, ACpuTextWithoutDumpRowsGetsNoRowMarkup)
{
    // With no dump rows there is no row markup, yet the rule under the headings is still split by
    // a tab.
    const std::string body = Body(BuildCpuRtf(CpuText(0), 10));
    EXPECT_EQ(body.find("\\tab 00402000"), std::string::npos);
    EXPECT_NE(body.find("\\cf3 ------------------\\tab ----"), std::string::npos) << body;
}

// A RichEdit 2.0 control of this process, as the pages have it.
class RichEditPage : public ::testing::Test {
protected:
    // Loading RICHED20.DLL registers the RichEdit20A class, so it must come before
    // CreateWindowExA. The window is a hidden popup without a parent.
    void SetUp() override
    {
        library_.Reset(::LoadLibraryA("RICHED20.DLL"));
        ASSERT_TRUE(library_);
        window_.Reset(::CreateWindowExA(0, "RichEdit20A", "", WS_POPUP | ES_MULTILINE | ES_READONLY, 0, 0, 600, 400,
                                        nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(window_);
    }
    // One extra character holds the terminator. The string is then cut to the count GetWindowTextA
    // reports.
    std::string Text() const
    {
        const int length = ::GetWindowTextLengthA(window_.Get());
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextA(window_.Get(), text.data(), length + 1)));
        return text;
    }
    // Maps a string offset to the control's character position by counting CRLF once. For example,
    // "cd" in "ab\r\ncd" is at 4 in the string and 3 in the control. It then selects that one
    // character and reads its colour and bold.
    CHARFORMAT2A FormatAt(const std::string& text, const std::string& what, int offset = 0)
    {
        const std::size_t at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        // The control counts a line end as one character.
        int position = 0;
        for (std::size_t i = 0; i < at; ++i)
            if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r')) ++position;
        position += offset;
        ::SendMessageA(window_.Get(), EM_SETSEL, static_cast<WPARAM>(position), position + 1);
        CHARFORMAT2A format{};
        format.cbSize = sizeof format;
        format.dwMask = CFM_COLOR | CFM_BOLD;
        ::SendMessageA(window_.Get(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        return format;
    }

    kv::ModuleHandle library_;
    kv::OwnedWindow window_;
};

TEST_F(RichEditPage, ItemPartsShowInTheirColoursAndMarkupCharactersShowLiterally)
{
    ASSERT_TRUE(LoadRtfIntoRichEdit(window_.Get(), BuildGeneralRtf("Banner\r\n" + kHeader)));
    const std::string text = Text();
    // Braces and backslashes reach the control as plain text.
    EXPECT_NE(text.find("2026-12-12 {braces} and C:\\path\\"), std::string::npos) << text;
    EXPECT_EQ(FormatAt(text, "Banner").crTextColor, RGB(0, 100, 100));
    EXPECT_TRUE(FormatAt(text, "Banner").dwEffects & CFE_BOLD);
    EXPECT_EQ(FormatAt(text, "Application").crTextColor, RGB(40, 40, 40));
    EXPECT_TRUE(FormatAt(text, "Application").dwEffects & CFE_BOLD);
    EXPECT_EQ(FormatAt(text, "1.1").crTextColor, RGB(160, 0, 0));
    // The item number is not bold, because bold ended after the heading's \par.
    EXPECT_FALSE(FormatAt(text, "1.1").dwEffects & CFE_BOLD);
    EXPECT_EQ(FormatAt(text, "Start Date").crTextColor, RGB(0, 0, 0));
    EXPECT_EQ(FormatAt(text, "2026").crTextColor, RGB(0, 0, 160));
    EXPECT_EQ(FormatAt(text, "{braces}").crTextColor, RGB(0, 0, 160));
}

TEST_F(RichEditPage, TheBackgroundIsSetFromAColourOrASystemColour)
{
    // EM_SETBKGNDCOLOR returns the previous colour. Setting a probe colour therefore reads back
    // what SetRichEditBackground set.
    SetRichEditBackground(window_.Get(), RGB(255, 255, 255));
    const auto previous = static_cast<COLORREF>(::SendMessageA(window_.Get(), EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3)));
    EXPECT_EQ(previous, RGB(255, 255, 255));
    // The runtime's form of a system colour: the high byte set, the index low.
    SetRichEditBackground(window_.Get(), static_cast<int>(0xFF000000u | COLOR_WINDOW));
    const auto system = static_cast<COLORREF>(::SendMessageA(window_.Get(), EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3)));
    // A system colour index is resolved through GetSysColor before it is set.
    EXPECT_EQ(system, ::GetSysColor(COLOR_WINDOW));
}

} // namespace
