// What the crash dialogs compute without showing a window: text measures,
// the user's e-mail address in the report, the stored geometry, the pages a
// tab shows, the mailslot record and the dialogs' faces.
#include "crashreport/output/EDialogServices.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/output/EExceptionDialog.h"
#include "crashreport/output/EListView.h"
#include "crashreport/output/ESimpleDialog.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace {

using namespace kv::crashreport;

class TextMeasures : public ::testing::Test {
protected:
    // Selects the stock GUI font into a screen DC only long enough to read its line height, so
    // each expected result below can be written as a count of lines.
    void SetUp() override
    {
        font_.Reset(::GetStockObject(DEFAULT_GUI_FONT));
        const kv::WindowDC screen(nullptr);
        const kv::SelectedObject selected(screen.Get(), font_.Get());
        TEXTMETRICA metrics{};
        ::GetTextMetricsA(screen.Get(), &metrics);
        // A single line's height is the unit for every wrapped measure, because MeasureWrappedText
        // returns pixel heights, not line counts.
        line_ = metrics.tmHeight;
    }
    // Measures with a null DC and the stock font, so results depend only on the font and the width
    // passed.
    int Wrapped(const std::string& text, int width) { return MeasureWrappedText(nullptr, font_.Get(), text, width); }

    kv::GdiObject font_;
    int line_ = 0;
};

TEST_F(TextMeasures, WrappedTextCountsLinesWordsAndEmptyLines)
{
    // Empty text still takes one line, and a blank line between two CRLFs counts as a line of its
    // own, which gives three for the case below.
    EXPECT_EQ(Wrapped("", 300), line_);
    EXPECT_EQ(Wrapped("one short line", 300), line_);
    EXPECT_EQ(Wrapped("first\r\n\r\nthird", 300), 3 * line_);
    // The width of one word with its trailing space sets the wrap widths: word + 8 fits one word
    // per line, 3 * word + 8 fits all three.
    const int word = MeasureText(nullptr, font_.Get(), "word ");
    // Three words that need a line each when only one fits.
    EXPECT_EQ(Wrapped("word word word", word + 8), 3 * line_);
    EXPECT_EQ(Wrapped("word word word", 3 * word + 8), line_);
}

TEST_F(TextMeasures, AWidthOfSixOrLessCountsALinePerWord)
{
    // At these widths each piece gets its own line, and '(' splits as well as a space: "a", "b",
    // "(c", "d" give four lines. A zero or negative width behaves the same way.
    EXPECT_EQ(Wrapped("a b(c d", 6), 4 * line_);
    EXPECT_EQ(Wrapped("a b", 0), 2 * line_);
    EXPECT_EQ(Wrapped("a b", -20), 2 * line_);
}

TEST(ReportEmail, APlausibleAddressHoldsAnAtAndADotAnywhere)
{
    EXPECT_TRUE(IsPlausibleEmail("user@example.com"));
    // The dot may come before the '@', so "first.last@example" passes while "user@example" fails
    // for lacking any dot.
    EXPECT_TRUE(IsPlausibleEmail("first.last@example"));
    EXPECT_FALSE(IsPlausibleEmail("user@example"));
    EXPECT_FALSE(IsPlausibleEmail("user.example.com"));
    EXPECT_FALSE(IsPlausibleEmail(""));
}

TEST(ReportEmail, TheAddressReplacesTheValueOfItem33Only)
{
    // Only the text after "3.3 Email" up to the next CRLF is replaced, and the lines around it
    // stay byte for byte.
    std::string text = "User:\r\n-----\r\n  3.1 ID     : me\r\n  3.3 Email  : old@x.org\r\n  3.4 Company: c\r\n";
    ReplaceReportEmail(text, "new@example.com");
    EXPECT_EQ(text, "User:\r\n-----\r\n  3.1 ID     : me\r\n  3.3 Email  : new@example.com\r\n  3.4 Company: c\r\n");
    std::string without = "  3.1 ID: me\r\n";
    ReplaceReportEmail(without, "new@example.com");
    EXPECT_EQ(without, "  3.1 ID: me\r\n");
    // A 3.3 value not closed by CRLF is left alone, as is text with no 3.3 item at all.
    std::string unended = "\r\n  3.3 Email: old";
    ReplaceReportEmail(unended, "new@example.com");
    EXPECT_EQ(unended, "\r\n  3.3 Email: old");
}

TEST(SourcePosition, TheRecordIs376BytesWithNamesCutToFit)
{
    const std::string longName(120, 'p');
    // The 120-character procedure name tests the cut. Its field starts at byte 270 and holds 89
    // characters plus a closing zero at byte 359.
    const TSourcePositionRecord record = MakeSourcePositionRecord(120, "EMain.cpp", "TMainForm", 4, longName, 46000.5);
    ASSERT_EQ(record.size(), 376u);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[90])), "EMain.cpp");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[180])), "TMainForm");
    // Name fields start at 90, 180 and 270, so each is 90 bytes wide.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[270])), std::string(89, 'p'));
    EXPECT_EQ(record[359], 0) << "the last byte of each name field ends it";
    std::int32_t line = 0, offset = 0;
    double date = 0;
    // Line, offset and date follow the name fields at bytes 360, 364 and 368, read back by memcpy
    // because they need not be aligned.
    std::memcpy(&line, &record[360], 4);
    std::memcpy(&offset, &record[364], 4);
    std::memcpy(&date, &record[368], 8);
    EXPECT_EQ(line, 120);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(date, 46000.5);
    // An offset of -1 is stored as a little-endian int32, so its first byte is 0xFF.
    EXPECT_EQ(MakeSourcePositionRecord(7, "", "", -1, "", 0)[364], 0xFF);
}

// Options in force for one test.
class WithOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        options_ = std::make_unique<TOspreyModuleOptionsEx>("");
        // The previous options are kept before the switch so TearDown can put them back. The ini
        // file is deleted so no geometry from an earlier run is read.
        saved_ = CurrentOspreyLogOptions();
        SetCurrentOspreyLogOptions(options_.get());
        ini_ = kv::Utf8ToWide(DefaultIniFolder()) + L"\\OspreyLog.ini";
        ::DeleteFileW(ini_.c_str());
    }
    void TearDown() override
    {
        SetCurrentOspreyLogOptions(saved_);
        ::DeleteFileW(ini_.c_str());
    }
    // Turns the two optional report sections on or off. The tests below rely on these to decide
    // which dialog pages a tab can reach.
    void Sections(bool modules, bool assembler)
    {
        TLogOptions log;
        log.Set(loSaveModulesAndProcessesSections, modules);
        log.Set(loSaveAssemblerAndCPUSections, assembler);
        options_->SetLogOptions(log);
    }

    std::unique_ptr<TOspreyModuleOptionsEx> options_;
    TOspreyModuleOptions* saved_ = nullptr;
    std::wstring ini_;
};

TEST_F(WithOptions, TabsLeaveOutThePagesTheOptionsLeaveOut)
{
    Sections(true, true);
    // With both sections on, tab and page numbers match one to one, pages 0 to 5.
    for (int tab = 0; tab < 6; ++tab) EXPECT_EQ(PageOfTab(tab), tab);
    // Turning the modules section off drops both the modules and the processes pages, so tab 2
    // jumps to the assembler page.
    Sections(false, true);
    EXPECT_EQ(PageOfTab(1), dpCallStack);
    EXPECT_EQ(PageOfTab(2), dpAssembler);
    EXPECT_EQ(PageOfTab(3), dpCPU);
    Sections(true, false);
    EXPECT_EQ(PageOfTab(3), dpProcesses);
    // A negative argument comes back as the page with that absolute number, even though the
    // assembler page is left out at this point.
    EXPECT_EQ(PageOfTab(-4), dpAssembler) << "a page number stays";
}

TEST_F(WithOptions, AForegroundPageTheOptionsLeaveOutOpensGeneral)
{
    // The chosen foreground tab is kept only while its page is shown. Otherwise the dialog opens
    // on the general page.
    options_->SetForegroundTab(ftProcesses);
    Sections(false, true);
    EXPECT_EQ(FirstPage(), dpGeneral);
    Sections(true, true);
    EXPECT_EQ(FirstPage(), dpProcesses);
    options_->SetForegroundTab(ftCPU);
    Sections(true, false);
    EXPECT_EQ(FirstPage(), dpGeneral);
}

constexpr RECT kArea{0, 0, 1024, 740};

TEST_F(WithOptions, GeometryDefaultsAreCentredWithoutTheCheckStrip)
{
    // With no stored values the size is 745 by 468. The top is centred in the area less the
    // 34-pixel strip: (740 - 468 - 34) / 2 = 119.
    const auto geometry = TExceptionDialog::LoadDialogGeometry(kArea, 34);
    EXPECT_EQ(geometry.Width, 745);
    EXPECT_EQ(geometry.Height, 468);
    EXPECT_EQ(geometry.Left, (1024 - 745) / 2);
    EXPECT_EQ(geometry.Top, (740 - 468 - 34) / 2);
    EXPECT_EQ(geometry.ShowState, SW_SHOWNORMAL);
}

// One row of raw ini strings and the geometry expected after reading them back. Name becomes the
// test's suffix.
struct StoredGeometry {
    const char* Name;
    const char* Left;
    const char* Top;
    const char* Width;
    const char* Height;
    const char* State;
    int ExpectedLeft, ExpectedTop, ExpectedWidth, ExpectedHeight, ExpectedState;
};

class Geometry : public WithOptions, public ::testing::WithParamInterface<StoredGeometry> {};

TEST_P(Geometry, IsReadBackSafely)
{
    const StoredGeometry& stored = GetParam();
    // Values go in as strings so that text which is not a number can be written as well.
    WriteIniString("OspreyLog.ini", "Coordinates", "Left", stored.Left);
    WriteIniString("OspreyLog.ini", "Coordinates", "Top", stored.Top);
    WriteIniString("OspreyLog.ini", "Coordinates", "Width", stored.Width);
    WriteIniString("OspreyLog.ini", "Coordinates", "Height", stored.Height);
    WriteIniString("OspreyLog.ini", "Coordinates", "WindowsState", stored.State);
    const auto geometry = TExceptionDialog::LoadDialogGeometry(kArea, 20);
    EXPECT_EQ(geometry.Left, stored.ExpectedLeft);
    EXPECT_EQ(geometry.Top, stored.ExpectedTop);
    EXPECT_EQ(geometry.Width, stored.ExpectedWidth);
    EXPECT_EQ(geometry.Height, stored.ExpectedHeight);
    EXPECT_EQ(geometry.ShowState, stored.ExpectedState);
}

INSTANTIATE_TEST_SUITE_P(
    DialogGeometry, Geometry,
    ::testing::Values(
        StoredGeometry{"Inside", "10", "20", "600", "400", "3", 10, 20, 600, 400, SW_SHOWMAXIMIZED},
        // Partly off the work area: centred, the size kept.
        StoredGeometry{"PartlyOff", "900", "20", "600", "400", "1", 212, 160, 600, 400, SW_SHOWNORMAL},
        StoredGeometry{"NotNumbers", "left", "20x", "wide", "0x10", "1", 139, 126, 745, 468, SW_SHOWNORMAL},
        StoredGeometry{"Negative", "10", "20", "-600", "-1", "1", 10, 20, 745, 468, SW_SHOWNORMAL},
        StoredGeometry{"LargerThanTheArea", "0", "0", "5000", "5000", "1", 0, 0, 1024, 720, SW_SHOWNORMAL},
        // A minimised window is never restored so.
        StoredGeometry{"Minimised", "10", "20", "600", "400", "6", 10, 20, 600, 400, SW_SHOWNORMAL}),
    [](const ::testing::TestParamInfo<StoredGeometry>& info) { return info.param.Name; });

TEST(ListColumns, TheModulesPageSwapsTheKeysOfItsLastTwoColumns)
{
    // Column counts differ per page. Call stack, modules and processes have 6, 7 and 8.
    EXPECT_EQ(ListColumnCount(dpCallStack), 6);
    EXPECT_EQ(ListColumnCount(dpModules), 7);
    EXPECT_EQ(ListColumnCount(dpProcesses), 8);
    EXPECT_EQ(ListColumnKey(dpCallStack, 4).Key, "Col4");
    EXPECT_EQ(ListColumnKey(dpCallStack, 4).DefaultWidth, 200);
    // Column 5 of the modules page reads key ColMod6 and column 6 reads ColMod5, each with its own
    // default width.
    EXPECT_EQ(ListColumnKey(dpModules, 5).Key, "ColMod6");
    EXPECT_EQ(ListColumnKey(dpModules, 5).DefaultWidth, 80);
    EXPECT_EQ(ListColumnKey(dpModules, 6).Key, "ColMod5");
    EXPECT_EQ(ListColumnKey(dpModules, 6).DefaultWidth, 712);
    EXPECT_EQ(ListColumnKey(dpProcesses, 7).Key, "ColPro7");
    EXPECT_EQ(ListColumnKey(dpProcesses, 7).DefaultWidth, 330);
}

TEST(DialogFaces, FollowTheUsersCharacterSet)
{
    const TDialogFaces faces = DialogFaces();
    // Which branch runs depends on the machine's default ANSI character set. The second branch
    // does not check the list face.
    if (GetDefaultAnsiCharset() == ANSI_CHARSET) {
        EXPECT_EQ(faces.Size, 8);
        EXPECT_STREQ(faces.DialogFace, "Verdana");
        EXPECT_STREQ(faces.FixedFace, "Lucida Console");
        EXPECT_STREQ(faces.ListFace, "Tahoma");
    } else {
        EXPECT_EQ(faces.Size, 10);
        EXPECT_STREQ(faces.DialogFace, "MS Sans Serif");
        EXPECT_STREQ(faces.FixedFace, "Courier New");
    }
}

TEST(DialogFonts, SevenFontsAreMadeAndReleased)
{
    TDialogFonts fonts;
    CreateDialogFonts(nullptr, fonts);
    // All seven handles must be non-empty after creation.
    for (const kv::GdiObject* font :
         {&fonts.Caption, &fonts.Normal, &fonts.UnderlinedBold, &fonts.Underlined, &fonts.Bold, &fonts.Fixed, &fonts.List})
        EXPECT_TRUE(*font);
    // GetObjectA reads back the LOGFONT that created the font, so weight, underline, face and
    // pitch can be checked directly.
    LOGFONTA underlinedBold{};
    ::GetObjectA(fonts.UnderlinedBold.Get(), sizeof underlinedBold, &underlinedBold);
    EXPECT_TRUE(underlinedBold.lfUnderline);
    EXPECT_EQ(underlinedBold.lfWeight, FW_BOLD);
    LOGFONTA fixed{};
    ::GetObjectA(fonts.Fixed.Get(), sizeof fixed, &fixed);
    EXPECT_STREQ(fixed.lfFaceName, DialogFaces().FixedFace);
    EXPECT_EQ(fixed.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
    // After release the handles are empty. Only Normal is checked here.
    ReleaseDialogFonts(fonts);
    EXPECT_FALSE(fonts.Normal);
}

} // namespace
