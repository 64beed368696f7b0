// The Scan page: real scans of scratch trees from the Start button, Stop,
// the total of the checked rows, checking over a selection, sorting, the
// pop-up menu's exclude commands, clearing and saving the list.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowTestSupport.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/JunkCleanerTestSupport.h"
#include "cleaner/engine/SettingsStore.h"
#include "cleaner/engine/TSearchUnit.h"
#include "cleaner/windows/GuideUnit.h"
#include "cleaner/windows/IconIndexes.h"
#include "cleaner/windows/LanguageUnit.h"
#include "cleaner/windows/ProgressUnit.h"
#include "cleaner/windows/ScanPage.h"
#include "common/ChildWindows.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Registry.h"
#include "platform/TextCodec.h"

using kvtest::MainWindowTest;

namespace {

std::wstring FinishedText() { return kv::LanguageText(kv::stFinished) + kv::LanguageText(kv::stFinishedHint); }

void MakeFolder(const std::wstring& path) { ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)); }

void MakeFile(const std::wstring& path, std::size_t size) { kvtest::WriteBytes(path, std::string(size, 'x')); }

// A tree whose scan lists many rows: 10 folders of 20 files that the "*.tmp"
// filter finds.
constexpr int kBusyTreeFiles = 200;
void MakeBusyTree(const std::wstring& tree)
{
    for (int folder = 0; folder < 10; ++folder) {
        const std::wstring sub = tree + kv::Format(L"folder%d\\", {folder});
        MakeFolder(sub);
        for (int file = 0; file < kBusyTreeFiles / 10; ++file) MakeFile(sub + kv::Format(L"file%d.tmp", {file}), 10);
    }
}

// "YYYY-MM-DD hh:mm:ss" as the file time whose fields these are.
FILETIME FileTimeOf(const wchar_t* text)
{
    SYSTEMTIME fields{};
    EXPECT_EQ(std::swscanf(text, L"%hu-%hu-%hu %hu:%hu:%hu", &fields.wYear, &fields.wMonth, &fields.wDay, &fields.wHour,
                           &fields.wMinute, &fields.wSecond),
              6);
    FILETIME time{};
    EXPECT_TRUE(::SystemTimeToFileTime(&fields, &time));
    return time;
}

kv::TScanResult ResultRow(const wchar_t* name, const wchar_t* location, std::int64_t size, const wchar_t* modified,
                          const wchar_t* filter, int image = kv::kFileResultImage)
{
    return kv::TScanResult{name, image, location, size, FileTimeOf(modified), filter};
}

class ScanPageTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        MainWindowTest::TearDown();
        kv::StoppedByUser = 0;
        kv::ScanDone = 0;
        kv::JunkTotalSize = 0;
    }

    // The window with these filters, scanning `folder` with its sub-folders and no drive.
    void OpenScanning(const std::wstring& folder, std::vector<kv::TFilterEntry> include,
                      std::vector<kv::TFilterEntry> exclude = {})
    {
        kv::SaveInclusiveFiles(include);
        kv::SaveExclusiveFiles(exclude);
        Open();
        for (int row = 0; row < Paths().Count(); ++row) Paths().SetChecked(row, false);
        if (!folder.empty())
            Paths().AddItem(kvtest::WithoutTrailingBackslash(folder), {}, kv::pkIncludeWithSubFolders, true);
    }
    // The first scan of a folder holding a 3,000,000-byte file and a small
    // one: the widest size a list of this page is likely to meet beside a narrow one.
    void ScanABigAndASmallFile(const wchar_t* scratchName)
    {
        const std::wstring tree = kvtest::ScratchFolder(scratchName);
        MakeFile(tree + L"big.tmp", 3000000);
        MakeFile(tree + L"small.tmp", 10);
        OpenScanning(tree, {{true, L"*.tmp", L"t"}});
        Scan();
        ASSERT_EQ(Results().Count(), 2);
    }
    // Rows put in as the scan thread puts them.
    void OpenWithRows(std::initializer_list<kv::TScanResult> rows)
    {
        OpenScanning(L"", {{true, L"*.tmp", L"t"}});
        for (const kv::TScanResult& row : rows) Page().AddScanItem(row, L"");
    }

    kv::TScanPage& Page() const { return form->ScanPage(); }
    kv::forms::ListView& Results() const { return *form->ScanPage().ScanListView; }
    std::wstring Status() const { return kvtest::TextOf(*form->IndexLabel); }
    // Runs `action` once, inside the scan thread's call that lists row
    // number `rows`: the thread waits on the window meanwhile, so the scan is
    // surely still running, wherever the walk is.
    void AtRow(int rows, std::function<void()> action)
    {
        Results().OnInsert = [this, rows, action = std::move(action), done = false](int) mutable {
            if (done || Results().Count() < rows) return;
            done = true;
            action();
        };
    }
    void Scan()
    {
        ASSERT_TRUE(form->StartButton->Enabled());
        kvtest::Click(*form->StartButton);
        ASSERT_TRUE(kvtest::PumpUntil([&] { return !Page().Scanning(); }, 30000)) << "the scan ends";
    }
    // "sub\name|filter" for every row below `base`.
    std::set<std::wstring> Found(const std::wstring& base) const
    {
        std::set<std::wstring> found;
        for (const auto& row : kvtest::ReadRows(Results())) {
            std::wstring location = row.subItems.at(0);
            EXPECT_EQ(location.compare(0, base.size(), base), 0) << "found outside the tree: " << location;
            found.insert(location.substr(base.size()) + row.caption + L"|" + row.subItems.at(3));
        }
        return found;
    }
    int RowOf(const std::wstring& name) const
    {
        for (int row = 0; row < Results().Count(); ++row)
            if (Results().Caption(row) == name) return row;
        ADD_FAILURE() << "no row " << testing::PrintToString(name);
        return -1;
    }
    std::wstring TotalText(std::int64_t bytes) const
    {
        return kv::Format(kv::LanguageText(kv::stFoundSize), {kv::FormatFileSize(bytes)});
    }
    // Chooses a pop-up menu entry over the first selected row.
    bool ChooseOnSelection(const std::wstring& entry)
    {
        const int row = Results().SelectedIndex();
        const RECT place = row >= 0 ? Results().ItemRect(row, LVIR_LABEL) : RECT{10, 200, 20, 210};
        kvtest::MenuChooser chooser(entry);
        kvtest::RightClick(Results(), POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2});
        return chooser.Chosen();
    }
    void SelectOnly(int row)
    {
        for (int other = 0; other < Results().Count(); ++other) Results().SetSelected(other, other == row);
    }
};

// ---------------------------------------------------------------------------
// Start, the scanning state, the end and Stop

TEST_F(ScanPageTest, StartScansTheTreeAndFinishesWithRowsTotalAndButtons)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageTree");
    MakeFile(tree + L"a.tmp", 100);
    MakeFolder(tree + L"sub");
    MakeFile(tree + L"sub\\B.TMP", 5000);
    MakeFolder(tree + L"sub\\deeper");
    MakeFile(tree + L"sub\\deeper\\c.log", 10);
    MakeFile(tree + L"keep.txt", 10);
    MakeFile(tree + L"off.bak", 10);
    MakeFolder(tree + L"hollow");
    OpenScanning(tree, {{true, L"*.tmp", L"t"}, {true, L"*.log", L"l"}, {false, L"*.bak", L"b"}});
    form->OptionsFindEmptyFolderMenuItem->Checked = true;
    Scan();

    EXPECT_EQ(Found(tree), (std::set<std::wstring>{L"a.tmp|*.tmp", L"sub\\B.TMP|*.tmp", L"sub\\deeper\\c.log|*.log",
                                                   L"hollow|[EMPTY]"}));
    for (const auto& row : kvtest::ReadRows(Results())) {
        EXPECT_TRUE(row.checked) << row.caption;
        EXPECT_EQ(row.image, row.caption == L"hollow" ? kv::kEmptyFolderResultImage : kv::kFileResultImage);
    }
    EXPECT_EQ(Results().SubItem(RowOf(L"B.TMP"), kv::TScanPage::colSize), kv::FormatThousands(5000));
    EXPECT_EQ(Status(), FinishedText());
    EXPECT_EQ(kvtest::TextOf(*form->HintLabel), L"");
    const std::int64_t total = kv::FileSizeOnDisk(tree + L"a.tmp") + kv::FileSizeOnDisk(tree + L"sub\\B.TMP") +
                               kv::FileSizeOnDisk(tree + L"sub\\deeper\\c.log");
    EXPECT_EQ(kv::JunkTotalSize.load(), total);
    EXPECT_EQ(kv::ScanDone.load(), 1);
    EXPECT_EQ(kv::StopRequested.load(), 1);

    EXPECT_TRUE(form->StartButton->Enabled());
    EXPECT_FALSE(form->StopButton->Enabled());
    EXPECT_TRUE(form->CheckAllButton->Enabled());
    EXPECT_TRUE(form->RemoveAllButton->Enabled());
    EXPECT_FALSE(form->AddButton->Enabled());
    EXPECT_FALSE(form->CleanNowButton->Enabled());
    EXPECT_FALSE(form->ScanButton->Enabled());
    EXPECT_TRUE(form->PathButton->Enabled());
    EXPECT_FALSE(form->FlashTimer.Enabled());
    EXPECT_TRUE(form->OptionsFilterMenuItem->Enabled);
    EXPECT_EQ(kvtest::TextOf(*form->MenuCaptionLabel), L"----- Scan -----");
}

TEST_F(ScanPageTest, AScanThatFindsNothingLeavesOnlyStartEnabled)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageNothing");
    MakeFile(tree + L"keep.txt", 10);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    EXPECT_EQ(Results().Count(), 0);
    EXPECT_EQ(Status(), FinishedText());
    EXPECT_TRUE(form->StartButton->Enabled());
    EXPECT_FALSE(form->CheckAllButton->Enabled());
    EXPECT_FALSE(form->RemoveAllButton->Enabled());
}

TEST_F(ScanPageTest, StopMidWalkKeepsTheRowsFoundAndSaysAborted)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageBusy");
    MakeBusyTree(tree);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    bool acted = false;
    // The first row reaches the window at once, while the walk waits for it:
    // Stop pressed then ends the walk after the entry in hand.
    AtRow(1, [&] {
        acted = true;
        // The scanning state.
        EXPECT_TRUE(Page().Scanning());
        EXPECT_EQ(kv::StopRequested.load(), 0);
        EXPECT_FALSE(form->StartButton->Enabled());
        EXPECT_TRUE(form->StopButton->Enabled());
        EXPECT_FALSE(form->PathButton->Enabled());
        EXPECT_FALSE(form->CheckAllButton->Enabled());
        EXPECT_TRUE(form->FlashTimer.Enabled());
        EXPECT_FALSE(form->OptionsFilterMenuItem->Enabled);
        EXPECT_EQ(kvtest::TextOf(*form->HintLabel).compare(0, 10, L"Scanning  "), 0) << "the folder being walked";
        // The title blinks: WORKING... and nothing, in turn.
        std::set<std::wstring> titles;
        for (int tick = 0; tick < 2; ++tick) {
            Page().FlashTimerTimer();
            titles.insert(kvtest::TextOf(*form->MenuCaptionLabel));
        }
        EXPECT_EQ(titles, (std::set<std::wstring>{L"", kv::LanguageText(150)}));
        kvtest::Click(*form->StopButton);
    });
    kvtest::Click(*form->StartButton);
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !Page().Scanning(); }, 10000));
    ASSERT_TRUE(acted);
    EXPECT_EQ(Status(), kv::LanguageText(kv::stAborted) + L" " + kv::LanguageText(kv::stFinishedHint));
    EXPECT_GE(Results().Count(), 1) << "the rows found so far stay";
    EXPECT_LT(Results().Count(), kBusyTreeFiles) << "the walk ended early";
    EXPECT_EQ(kv::StoppedByUser.load(), 1);
    EXPECT_EQ(kv::ScanDone.load(), 1);
    EXPECT_EQ(kv::JunkTotalSize.load(), kv::ScanFoundSize.load());
    EXPECT_TRUE(form->StartButton->Enabled());
    EXPECT_TRUE(form->PathButton->Enabled());
    EXPECT_EQ(kvtest::TextOf(*form->MenuCaptionLabel), L"----- Scan -----");
    EXPECT_TRUE(kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; })) << "the scan thread ends";
}

TEST_F(ScanPageTest, ARowWithAStatusShowsItAndARowWithoutLeavesTheLastOne)
{
    OpenWithRows({});
    kv::StopRequested = 0; // as while a scan runs: the marks the rows come with are not counted
    const std::wstring found = kv::Format(kv::LanguageText(kv::stFoundSize), {L"4 KB"});
    Page().AddScanItem(ResultRow(L"a.tmp", L"C:\\x\\", 1, L"2020-01-02 03:04:05", L"*.tmp"), found);
    EXPECT_EQ(Status(), found);
    Page().AddScanItem(ResultRow(L"b.tmp", L"C:\\x\\", 1, L"2020-01-02 03:04:05", L"*.tmp"), L"");
    EXPECT_EQ(Status(), found) << "the rows of a call before its last carry no status";
    EXPECT_EQ(Results().Count(), 2);
    kv::StopRequested = 1;
}

TEST_F(ScanPageTest, ASecondStartBeforeTheScanReachesTheWindowStartsNoSecondScan)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageTwice");
    MakeFile(tree + L"a.tmp", 10);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Page().StartButtonClick();
    Page().StartButtonClick();
    EXPECT_EQ(kv::WorkerThreadCount.load(), 2) << "one scan thread";
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !Page().Scanning() && kv::WorkerThreadCount.load() == 1; }, 10000));
    EXPECT_EQ(Results().Count(), 1);
}

TEST_F(ScanPageTest, ClosingDuringAScanAsksThenStopsAndWaitsForIt)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageClose");
    MakeBusyTree(tree);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    kvtest::MessageBoxAnswerer yes(IDYES);
    AtRow(1, [&] { form->Close(); });
    kvtest::Click(*form->StartButton);
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !Page().Scanning(); }, 10000));
    ASSERT_EQ(yes.Boxes().size(), 1u);
    EXPECT_EQ(yes.Boxes()[0].text, kv::LanguageText(75));
    EXPECT_EQ(Status(), kv::LanguageText(kv::stAborted) + L" " + kv::LanguageText(kv::stFinishedHint));
    EXPECT_FALSE(::IsWindowVisible(form->Handle()));
    form.reset();
    EXPECT_EQ(kv::WorkerThreadCount.load(), 1);
    EXPECT_EQ(kv::StoppedByUser.load(), 1) << "Yes acts as the Stop button";
}

// ---------------------------------------------------------------------------
// The total of the checked rows and checking over a selection

TEST_F(ScanPageTest, CheckMarksFollowTheSelectionAndTheTotalFollowsTheMarks)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageMarks");
    MakeFile(tree + L"one.tmp", 100);
    MakeFile(tree + L"two.tmp", 3000);
    MakeFile(tree + L"three.tmp", 70000);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    ASSERT_EQ(Results().Count(), 3);
    const std::int64_t one = kv::FileSizeOnDisk(tree + L"one.tmp"), two = kv::FileSizeOnDisk(tree + L"two.tmp"),
                       three = kv::FileSizeOnDisk(tree + L"three.tmp");

    // Unchecking one of three: the status line shows the other two.
    SelectOnly(-1);
    kvtest::ClickCheckBox(Results(), RowOf(L"two.tmp"));
    EXPECT_FALSE(Results().Checked(RowOf(L"two.tmp")));
    EXPECT_EQ(Status(), TotalText(one + three));
    EXPECT_EQ(kv::JunkTotalSize.load(), one + three);

    // The box of one row of a selection marks every selected row.
    Results().SetSelected(RowOf(L"one.tmp"), true);
    Results().SetSelected(RowOf(L"two.tmp"), true);
    kvtest::ClickCheckBox(Results(), RowOf(L"two.tmp"));
    EXPECT_TRUE(Results().Checked(RowOf(L"one.tmp")));
    EXPECT_TRUE(Results().Checked(RowOf(L"two.tmp")));
    EXPECT_TRUE(Results().Checked(RowOf(L"three.tmp")));
    EXPECT_EQ(Status(), TotalText(one + two + three));
    kvtest::ClickCheckBox(Results(), RowOf(L"one.tmp"));
    EXPECT_FALSE(Results().Checked(RowOf(L"one.tmp")));
    EXPECT_FALSE(Results().Checked(RowOf(L"two.tmp")));
    EXPECT_TRUE(Results().Checked(RowOf(L"three.tmp"))) << "not selected";
    EXPECT_EQ(kv::JunkTotalSize.load(), three);

    // The menu's commands work on the selection too.
    ASSERT_TRUE(ChooseOnSelection(L"Check selected"));
    EXPECT_TRUE(Results().Checked(RowOf(L"one.tmp")));
    EXPECT_TRUE(Results().Checked(RowOf(L"two.tmp")));
    SelectOnly(RowOf(L"three.tmp"));
    ASSERT_TRUE(ChooseOnSelection(L"Uncheck selected"));
    EXPECT_FALSE(Results().Checked(RowOf(L"three.tmp")));
    EXPECT_TRUE(Results().Checked(RowOf(L"one.tmp")));

    // Check All and Remove All mark every row and recount.
    kvtest::Click(*form->RemoveAllButton);
    for (const auto& row : kvtest::ReadRows(Results())) EXPECT_FALSE(row.checked);
    EXPECT_EQ(Status(), TotalText(0));
    kvtest::Click(*form->CheckAllButton);
    for (const auto& row : kvtest::ReadRows(Results())) EXPECT_TRUE(row.checked);
    EXPECT_EQ(kv::JunkTotalSize.load(), one + two + three);
}

// A press beside the check boxes of a selection (where the row's picture
// starts, on the name, on any other cell, with Ctrl or Shift held) neither
// copies a mark to the selected rows nor changes one: the file a person
// unchecked to keep stays unchecked.
TEST_F(ScanPageTest, APressBesideTheCheckBoxesOfASelectionChangesNoMark)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageOffTheBox");
    MakeFile(tree + L"keep.tmp", 100);
    MakeFile(tree + L"junk.tmp", 3000);
    MakeFile(tree + L"more.tmp", 70000);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    ASSERT_EQ(Results().Count(), 3);
    SelectOnly(-1);
    kvtest::ClickCheckBox(Results(), RowOf(L"keep.tmp"));
    ASSERT_FALSE(Results().Checked(RowOf(L"keep.tmp")));
    const std::int64_t total = kv::JunkTotalSize.load();
    const std::wstring status = Status();

    struct Place {
        const char* name;
        std::function<POINT(int row)> at;
    };
    const auto middleOf = [](const RECT& rect) { return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; };
    const auto cell = [&](int row, int column) {
        RECT rect{};
        rect.top = column;
        rect.left = LVIR_BOUNDS;
        ::SendMessageW(Results().Handle(), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
        return middleOf(rect);
    };
    const auto rowMiddle = [&](int row) { return middleOf(Results().ItemRect(row, LVIR_BOUNDS)).y; };
    const std::vector<Place> places = {
        {"x 18", [&](int row) { return POINT{18, rowMiddle(row)}; }},
        {"x 19", [&](int row) { return POINT{19, rowMiddle(row)}; }},
        {"x 20", [&](int row) { return POINT{20, rowMiddle(row)}; }},
        {"first column's left edge", [&](int row) { return POINT{1, rowMiddle(row)}; }},
        {"name", [&](int row) { return middleOf(Results().ItemRect(row, LVIR_LABEL)); }},
        {"location", [&](int row) { return cell(row, 1); }},
        {"size", [&](int row) { return cell(row, 2); }},
        {"modified", [&](int row) { return cell(row, 3); }},
        {"filter", [&](int row) { return cell(row, 4); }},
    };
    for (const Place& place : places)
        for (const wchar_t* pressed : {L"keep.tmp", L"junk.tmp"})
            for (WPARAM keys : {WPARAM{0}, WPARAM{MK_CONTROL}, WPARAM{MK_SHIFT}}) {
                SCOPED_TRACE(std::string(place.name) + " of " + kv::WideToUtf8(pressed) + " with keys " + std::to_string(keys));
                SelectOnly(-1);
                Results().SetSelected(RowOf(L"keep.tmp"), true);
                Results().SetSelected(RowOf(L"junk.tmp"), true);
                const POINT at = place.at(RowOf(pressed));
                ASSERT_LT(Results().CheckBoxRowAt(at), 0) << "meant beside the box, at " << at.x << "," << at.y;
                kvtest::ClickHolding(Results(), keys, at);
                EXPECT_FALSE(Results().Checked(RowOf(L"keep.tmp")));
                EXPECT_TRUE(Results().Checked(RowOf(L"junk.tmp")));
                EXPECT_TRUE(Results().Checked(RowOf(L"more.tmp")));
                EXPECT_EQ(kv::JunkTotalSize.load(), total);
                EXPECT_EQ(Status(), status);
            }
}

TEST_F(ScanPageTest, AMarkChangedByHandMovesTheTotalByThatRowAlone)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageRunningTotal");
    MakeFile(tree + L"one.tmp", 100);
    MakeFile(tree + L"two.tmp", 3000);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    ASSERT_EQ(Results().Count(), 2);
    // The list is drawn again once the scan has added its rows.
    EXPECT_TRUE(::IsWindowVisible(Results().Handle()));
    const std::int64_t one = kv::FileSizeOnDisk(tree + L"one.tmp"), two = kv::FileSizeOnDisk(tree + L"two.tmp");

    // A file that grows after the scan keeps the size the scan listed: a
    // click on another row measures that row only.
    MakeFile(tree + L"one.tmp", 200000);
    SelectOnly(-1);
    kvtest::ClickCheckBox(Results(), RowOf(L"two.tmp"));
    EXPECT_EQ(kv::JunkTotalSize.load(), one);
    EXPECT_EQ(Status(), TotalText(one));
    kvtest::ClickCheckBox(Results(), RowOf(L"two.tmp"));
    EXPECT_EQ(kv::JunkTotalSize.load(), one + two);
}

struct MarksDuringScanCase {
    const char* name;
    // Done inside the scan thread's call that lists the third row.
    std::function<void(kv::TScanPage&)> changeMarks;
};

class ScanPageMarksDuringScanTest : public ScanPageTest, public ::testing::WithParamInterface<MarksDuringScanCase> {};

// The rows come checked and the total at the end is that of the checked rows,
// counted as the rows came and the marks changed, or counted again.
TEST_P(ScanPageMarksDuringScanTest, TheTotalAtTheEndIsThatOfTheRowsCheckedThen)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageMarksDuringScan");
    MakeBusyTree(tree);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    AtRow(3, [&] { GetParam().changeMarks(Page()); });
    Scan();
    ASSERT_EQ(Results().Count(), kBusyTreeFiles);
    std::int64_t checked = 0;
    for (int row = 0; row < Results().Count(); ++row)
        if (Results().Checked(row))
            checked += kv::FileSizeOnDisk(Results().SubItem(row, kv::TScanPage::colLocation) + Results().Caption(row));
    EXPECT_LT(checked, kv::ScanFoundSize.load()) << "some marks were taken off";
    EXPECT_EQ(kv::JunkTotalSize.load(), checked);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ScanPageMarksDuringScanTest,
    ::testing::Values(MarksDuringScanCase{"OneRowUncheckedOnItsOwn",
                                          [](kv::TScanPage& page) { page.ScanListView->SetChecked(1, false); }},
                      MarksDuringScanCase{"EveryRowSoFarUncheckedAtOnce",
                                          [](kv::TScanPage& page) { page.RemoveAllButtonClick(); }}),
    [](const ::testing::TestParamInfo<MarksDuringScanCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sorting

TEST_F(ScanPageTest, SortsByNumbersForSizesAndTimesAndIgnoresCaseForTexts)
{
    OpenWithRows({ResultRow(L"b.tmp", L"C:\\x\\", 1000, L"2020-01-02 03:04:05", L"*.tmp"),
                  ResultRow(L"A.log", L"C:\\Y\\", 20, L"2019-12-31 23:59:59", L"*.log"),
                  ResultRow(L"C.bak", L"C:\\z\\", 300, L"2020-01-02 03:04:06", L"*.bak")});
    using kv::TScanPage;
    kvtest::ClickColumnHeader(Results(), TScanPage::colSize);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colSize), (std::vector<std::wstring>{L"20", L"300", L"1,000"}));
    EXPECT_EQ(Results().ColumnImage(TScanPage::colSize), kv::iiSortUp) << "ascending";
    kvtest::ClickColumnHeader(Results(), TScanPage::colSize);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colSize), (std::vector<std::wstring>{L"1,000", L"300", L"20"}));
    EXPECT_EQ(Results().ColumnImage(TScanPage::colSize), kv::iiSortDown) << "descending";

    kvtest::ClickColumnHeader(Results(), TScanPage::colModified);
    EXPECT_EQ(Results().ColumnImage(TScanPage::colSize), -1) << "only the sorted column shows an arrow";
    EXPECT_EQ(Results().ColumnImage(TScanPage::colModified), kv::iiSortUp) << "ascending again";
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colFileName),
              (std::vector<std::wstring>{L"A.log", L"b.tmp", L"C.bak"}));

    kvtest::ClickColumnHeader(Results(), TScanPage::colFileName);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colFileName),
              (std::vector<std::wstring>{L"C.bak", L"b.tmp", L"A.log"}))
        << "descending now, case ignored";
    kvtest::ClickColumnHeader(Results(), TScanPage::colLocation);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colLocation),
              (std::vector<std::wstring>{L"C:\\x\\", L"C:\\Y\\", L"C:\\z\\"}));
    kvtest::ClickColumnHeader(Results(), TScanPage::colFilter);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colFilter),
              (std::vector<std::wstring>{L"*.tmp", L"*.log", L"*.bak"}));
}

// The sort picture as the header shows it (its flags and the picture's own
// pixels), against the order of the rows read back from the list: the arrow
// points up over an ascending column and down over a descending one, whichever
// column was sorted before; the title keeps room for it beside its text; a
// new scan's rows, in the scan's order, come with no arrow.
TEST_F(ScanPageTest, TheSortArrowShowsTheDirectionOfTheRowsAndGoesWithANewScan)
{
    using kv::TScanPage;
    using Arrow = kvtest::TitleArrow;
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageSortArrow");
    MakeFile(tree + L"b.tmp", 1000);
    MakeFile(tree + L"A.tmp", 20);
    MakeFile(tree + L"c.tmp", 300);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    ASSERT_EQ(Results().Count(), 3);
    const auto arrows = [&] {
        std::vector<Arrow> shown;
        for (int column = 0; column < Results().ColumnCount(); ++column)
            shown.push_back(kvtest::ShownTitleArrow(Results(), column));
        return shown;
    };
    const auto only = [](int column, Arrow arrow) {
        std::vector<Arrow> shown(5, Arrow::None);
        shown[static_cast<std::size_t>(column)] = arrow;
        return shown;
    };
    const auto expectRoomFor = [&](int column, const char* when) {
        EXPECT_GE(kvtest::HeaderItemWidth(Results(), column),
                  kvtest::TitleWidth(Results(), column) + kvtest::HeaderPictureWidth(Results()))
            << when << ": the title and its arrow side by side";
    };
    EXPECT_EQ(arrows(), only(0, Arrow::None)) << "a scan's own order";

    kvtest::ClickColumnHeader(Results(), TScanPage::colSize);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colSize), (std::vector<std::wstring>{L"20", L"300", L"1,000"}));
    EXPECT_EQ(arrows(), only(TScanPage::colSize, Arrow::Up)) << "ascending sizes";
    expectRoomFor(TScanPage::colSize, "sizes ascending");
    kvtest::ClickColumnHeader(Results(), TScanPage::colSize);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colSize), (std::vector<std::wstring>{L"1,000", L"300", L"20"}));
    EXPECT_EQ(arrows(), only(TScanPage::colSize, Arrow::Down)) << "descending sizes";
    expectRoomFor(TScanPage::colSize, "sizes descending");
    // The direction goes on from the last sort, whichever column it was.
    kvtest::ClickColumnHeader(Results(), TScanPage::colFileName);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colFileName),
              (std::vector<std::wstring>{L"A.tmp", L"b.tmp", L"c.tmp"}));
    EXPECT_EQ(arrows(), only(TScanPage::colFileName, Arrow::Up)) << "ascending names";
    expectRoomFor(TScanPage::colFileName, "names ascending");
    kvtest::ClickColumnHeader(Results(), TScanPage::colFilter);
    kvtest::ClickColumnHeader(Results(), TScanPage::colSize);
    EXPECT_EQ(kvtest::ReadColumn(Results(), TScanPage::colSize), (std::vector<std::wstring>{L"20", L"300", L"1,000"}));
    EXPECT_EQ(arrows(), only(TScanPage::colSize, Arrow::Up)) << "ascending sizes, after the filter's sort";

    Scan();
    ASSERT_EQ(Results().Count(), 3);
    EXPECT_EQ(arrows(), only(0, Arrow::None)) << "a new scan's rows are not sorted";
}

// ---------------------------------------------------------------------------
// The pop-up menu

TEST_F(ScanPageTest, MenuEntriesNeedRowsOrASelection)
{
    OpenWithRows({});
    {
        kvtest::MenuChooser chooser(L"no such entry");
        kvtest::RightClick(Results(), POINT{100, 100});
        ASSERT_TRUE(chooser.Opened());
        for (const wchar_t* entry : {L"Size All Columns to Fit", L"&Clear Result (will not delete actual files)",
                                     L"&Save Result", L"Check selected", L"Uncheck selected", L"Copy Information",
                                     L"&Open Containing Folder", L"P&roperties", L"Exclude..."})
            EXPECT_FALSE(chooser.EntryOf(entry)->enabled) << testing::PrintToString(std::wstring(entry));
    }
    Page().AddScanItem(ResultRow(L"a.tmp", L"C:\\x\\", 1, L"2020-01-02 03:04:05", L"*.tmp"), L"");
    SelectOnly(-1);
    {
        kvtest::MenuChooser chooser(L"no such entry");
        kvtest::RightClick(Results(), POINT{100, 150});
        EXPECT_TRUE(chooser.EntryOf(L"&Save Result")->enabled);
        EXPECT_TRUE(chooser.EntryOf(L"Check selected")->enabled);
        EXPECT_FALSE(chooser.EntryOf(L"Exclude...")->enabled);
        EXPECT_FALSE(chooser.EntryOf(L"P&roperties")->enabled);
    }
    SelectOnly(0);
    kvtest::MessageBoxAnswerer no(IDNO);
    EXPECT_TRUE(ChooseOnSelection(L"Exclude this filter")) << "reachable with a selected row";
    EXPECT_EQ(no.Boxes().size(), 1u);
}

TEST_F(ScanPageTest, CopyCommandsPutTheRowsTextsOnTheClipboard)
{
    OpenWithRows({ResultRow(L"a.tmp", L"C:\\kv\\folder\\", 1, L"2020-01-02 03:04:05", L"*.tmp")});
    SelectOnly(0);
    const struct {
        const wchar_t* entry;
        const wchar_t* text;
    } cases[] = {{L"File Name", L"a.tmp"},
                 {L"Location", L"C:\\kv\\folder\\"},
                 {L"File Name && Location", L"C:\\kv\\folder\\a.tmp"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ChooseOnSelection(c.entry)) << testing::PrintToString(std::wstring(c.entry));
        ASSERT_TRUE(::OpenClipboard(nullptr));
        HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
        const std::wstring text = data ? static_cast<const wchar_t*>(::GlobalLock(data)) : L"";
        if (data) ::GlobalUnlock(data);
        ::CloseClipboard();
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ScanPageTest, ClearAllAsksFirstAndTouchesNoFile)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageClear");
    MakeFile(tree + L"a.tmp", 100);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    ASSERT_EQ(Results().Count(), 1);
    {
        kvtest::MessageBoxAnswerer no(IDNO);
        ASSERT_TRUE(ChooseOnSelection(L"&Clear Result (will not delete actual files)"));
        ASSERT_EQ(no.Boxes().size(), 1u);
        EXPECT_EQ(no.Boxes()[0].text, kv::LanguageText(193));
        EXPECT_EQ(no.Boxes()[0].caption, kv::LanguageText(145));
    }
    EXPECT_EQ(Results().Count(), 1);
    {
        kvtest::MessageBoxAnswerer yes(IDYES);
        ASSERT_TRUE(ChooseOnSelection(L"&Clear Result (will not delete actual files)"));
    }
    EXPECT_EQ(Results().Count(), 0);
    EXPECT_FALSE(form->CheckAllButton->Enabled());
    EXPECT_FALSE(form->RemoveAllButton->Enabled());
    EXPECT_EQ(kv::JunkTotalSize.load(), 0) << "nothing is left to clean";
    EXPECT_TRUE(kvtest::PathExists(tree + L"a.tmp"));
}

// ---------------------------------------------------------------------------
// Excluding from later scans

TEST_F(ScanPageTest, ExcludedFileFolderAndFilterAreNotFoundByTheNextScan)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageExclude");
    MakeFile(tree + L"a.tmp", 10);
    MakeFile(tree + L"e.tmp", 10);
    MakeFolder(tree + L"sub");
    MakeFile(tree + L"sub\\b.tmp", 10);
    MakeFile(tree + L"sub\\c.tmp", 10);
    MakeFolder(tree + L"sub\\below");
    MakeFile(tree + L"sub\\below\\f.tmp", 10);
    MakeFile(tree + L"d.log", 10);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}, {true, L"*.log", L"l"}});
    Scan();
    ASSERT_EQ(Results().Count(), 6);
    const int filterRows = Filters().Count(), pathRows = Paths().Count();

    // Asked first; No changes nothing.
    SelectOnly(RowOf(L"a.tmp"));
    {
        kvtest::MessageBoxAnswerer no(IDNO);
        ASSERT_TRUE(ChooseOnSelection(L"Exclude this File"));
        ASSERT_EQ(no.Boxes().size(), 1u);
        EXPECT_EQ(no.Boxes()[0].text, kv::LanguageText(202));
        EXPECT_EQ(no.Boxes()[0].caption, L"Confirmation");
    }
    EXPECT_EQ(Results().Count(), 6);
    EXPECT_EQ(Filters().Count(), filterRows);

    // The file: its row goes, an exclude filter naming its path comes.
    {
        kvtest::MessageBoxAnswerer yes(IDYES);
        ASSERT_TRUE(ChooseOnSelection(L"Exclude this File"));
        ASSERT_EQ(yes.Boxes().size(), 2u);
        EXPECT_EQ(yes.Boxes()[1].text, kv::LanguageText(198));
        EXPECT_EQ(yes.Boxes()[1].caption, L"Kestrelvane");
    }
    EXPECT_EQ(Results().Count(), 5);
    ASSERT_EQ(Filters().Count(), filterRows + 1);
    const auto filter = Filters().GetRow(filterRows);
    EXPECT_EQ(filter.subItems, (std::vector<std::wstring>{tree + L"a.tmp", L".tmp", L"User Define"}));
    EXPECT_EQ(filter.image, kv::fkExclusive);
    EXPECT_TRUE(filter.checked);

    // The folder: every row in it goes, an exclude-folder row comes.
    SelectOnly(RowOf(L"b.tmp"));
    {
        kvtest::MessageBoxAnswerer yes(IDYES);
        ASSERT_TRUE(ChooseOnSelection(L"Exclude this Location"));
        ASSERT_EQ(yes.Boxes().size(), 2u);
        EXPECT_EQ(yes.Boxes()[1].text, kv::LanguageText(197));
    }
    EXPECT_EQ(Found(tree), (std::set<std::wstring>{L"e.tmp|*.tmp", L"sub\\below\\f.tmp|*.tmp", L"d.log|*.log"}));
    ASSERT_EQ(Paths().Count(), pathRows + 1);
    EXPECT_EQ(Paths().Caption(pathRows), tree + L"sub");
    EXPECT_EQ(Paths().ImageIndex(pathRows), kv::pkExcludeFolder);
    EXPECT_TRUE(Paths().Checked(pathRows));

    // The filter: its rows go and its filter row is unchecked.
    SelectOnly(RowOf(L"d.log"));
    {
        kvtest::MessageBoxAnswerer yes(IDYES);
        ASSERT_TRUE(ChooseOnSelection(L"Exclude this filter"));
        EXPECT_EQ(yes.Boxes().size(), 1u) << "asked, with no notice after";
    }
    EXPECT_EQ(Found(tree), (std::set<std::wstring>{L"e.tmp|*.tmp", L"sub\\below\\f.tmp|*.tmp"}));
    EXPECT_FALSE(Filters().Checked(1));
    EXPECT_EQ(Filters().SubItem(1, 1), L"*.log");
    EXPECT_EQ(Status(), TotalText(kv::FileSizeOnDisk(tree + L"e.tmp") + kv::FileSizeOnDisk(tree + L"sub\\below\\f.tmp")));

    // The next scan honours all three; the folder's own sub-folders are still walked.
    Scan();
    EXPECT_EQ(Found(tree), (std::set<std::wstring>{L"e.tmp|*.tmp", L"sub\\below\\f.tmp|*.tmp"}));
    EXPECT_TRUE(kvtest::PathExists(tree + L"a.tmp")) << "excluding touches no file";
}

TEST_F(ScanPageTest, ExcludingWhatTheListsHaveAlreadyChangesTheExistingRows)
{
    OpenWithRows({ResultRow(L"a.tmp", L"C:\\Data\\Old\\", 1, L"2020-01-02 03:04:05", L"*.tmp"),
                  ResultRow(L"b.tmp", L"C:\\Data\\Other\\", 1, L"2020-01-02 03:04:05", L"*.tmp")});
    Filters().AddItem(L"", {L"c:\\data\\old\\A.TMP", L".TMP", L"mine"}, kv::fkInclusive, false);
    Paths().AddItem(L"c:\\DATA\\other", {}, kv::pkIncludeWithSubFolders, false);
    const int filterRows = Filters().Count(), pathRows = Paths().Count();
    kvtest::MessageBoxAnswerer yes(IDYES);

    SelectOnly(RowOf(L"a.tmp"));
    ASSERT_TRUE(ChooseOnSelection(L"Exclude this File"));
    EXPECT_EQ(Filters().Count(), filterRows) << "the filter row naming the file is reused";
    EXPECT_EQ(Filters().ImageIndex(filterRows - 1), kv::fkExclusive);
    EXPECT_TRUE(Filters().Checked(filterRows - 1));

    SelectOnly(RowOf(L"b.tmp"));
    ASSERT_TRUE(ChooseOnSelection(L"Exclude this Location"));
    EXPECT_EQ(Paths().Count(), pathRows) << "the path row naming the folder is reused";
    EXPECT_EQ(Paths().ImageIndex(pathRows - 1), kv::pkExcludeWithSubFolders);
    EXPECT_TRUE(Paths().Checked(pathRows - 1));
    EXPECT_EQ(Results().Count(), 0);
    EXPECT_EQ(kv::JunkTotalSize.load(), 0);
}

TEST_F(ScanPageTest, ExcludingADriveRootRemovesItsRowsButAddsNoPath)
{
    OpenWithRows({ResultRow(L"a.tmp", L"C:\\", 1, L"2020-01-02 03:04:05", L"*.tmp"),
                  ResultRow(L"b.tmp", L"C:\\", 1, L"2020-01-02 03:04:05", L"*.tmp"),
                  ResultRow(L"c.tmp", L"C:\\kv\\", 1, L"2020-01-02 03:04:05", L"*.tmp")});
    const int pathRows = Paths().Count();
    kvtest::MessageBoxAnswerer yes(IDYES);
    SelectOnly(0);
    ASSERT_TRUE(ChooseOnSelection(L"Exclude this Location"));
    EXPECT_EQ(kvtest::ReadColumn(Results(), 0), std::vector<std::wstring>{L"c.tmp"});
    EXPECT_EQ(Paths().Count(), pathRows);
}

struct OptionFilterCase {
    const wchar_t* filter;
    int image;
    bool emptyFolderOptionAfter;
    bool brokenShortcutOptionAfter;
};

class ScanPageOptionFilterTest : public ScanPageTest, public ::testing::WithParamInterface<OptionFilterCase> {};

// The bracketed rows come from a scan option: excluding their "filter" turns the option off.
TEST_P(ScanPageOptionFilterTest, ExcludingABracketedFilterTurnsItsOptionOff)
{
    const OptionFilterCase& c = GetParam();
    OpenWithRows({ResultRow(L"x", L"C:\\kv\\", 0, L"2020-01-02 03:04:05", c.filter, c.image),
                  ResultRow(L"y", L"C:\\kv\\", 0, L"2020-01-02 03:04:05", c.filter, c.image),
                  ResultRow(L"z.tmp", L"C:\\kv\\", 0, L"2020-01-02 03:04:05", L"*.tmp")});
    form->OptionsFindEmptyFolderMenuItem->Checked = true;
    form->OptionsFindBrokenLinkFilesMenuItem->Checked = true;
    const auto filtersBefore = kvtest::ReadRows(Filters());
    kvtest::MessageBoxAnswerer yes(IDYES);
    SelectOnly(0);
    ASSERT_TRUE(ChooseOnSelection(L"Exclude this filter"));
    EXPECT_EQ(kvtest::ReadColumn(Results(), 0), std::vector<std::wstring>{L"z.tmp"});
    EXPECT_EQ(form->OptionsFindEmptyFolderMenuItem->Checked, c.emptyFolderOptionAfter);
    EXPECT_EQ(form->OptionsFindBrokenLinkFilesMenuItem->Checked, c.brokenShortcutOptionAfter);
    const auto filtersAfter = kvtest::ReadRows(Filters());
    ASSERT_EQ(filtersAfter.size(), filtersBefore.size());
    for (std::size_t row = 0; row < filtersAfter.size(); ++row)
        EXPECT_EQ(filtersAfter[row].checked, filtersBefore[row].checked) << "no filter row changes";
}

INSTANTIATE_TEST_SUITE_P(Options, ScanPageOptionFilterTest,
                         ::testing::Values(OptionFilterCase{kv::kEmptyFolderFilter, kv::kEmptyFolderResultImage, false, true},
                                           OptionFilterCase{kv::kInvalidShortcutFilter, kv::kFileResultImage, true, false}));

// ---------------------------------------------------------------------------
// Saving the list

struct PadCase {
    int length, maximum, tabs;
};

TEST(ScanListPadColumn, AddsTheTabsToTheNextColumn)
{
    const PadCase cases[] = {{5, 12, 2}, {12, 12, 1}, {0, 0, 1}, {7, 8, 2}, {8, 8, 1}, {16, 15, 0}, {3, 40, 6}};
    for (const PadCase& c : cases) {
        std::wstring text = L"x";
        kv::ScanListPadColumn(text, c.length, c.maximum);
        EXPECT_EQ(text, L"x" + std::wstring(static_cast<std::size_t>(c.tabs), L'\t')) << c.length << "/" << c.maximum;
    }
}

TEST_F(ScanPageTest, SaveListWritesTheRowsAsTabbedTextWithoutTheFilter)
{
    OpenWithRows({ResultRow(L"a.tmp", L"C:\\kv\\", 1234, L"2020-01-02 03:04:05", L"*.tmp"),
                  ResultRow(L"twelve.chars", L"C:\\kv\\", 0, L"2021-11-12 13:14:15", L"[EMPTY]",
                            kv::kEmptyFolderResultImage)});
    Results().SetChecked(1, false);
    const std::wstring file = kvtest::ScratchFolder(L"ScanPageSave") + L"result.txt";
    {
        kvtest::FileDialogAnswer cancel(std::nullopt);
        ASSERT_TRUE(ChooseOnSelection(L"&Save Result"));
        EXPECT_EQ(cancel.TimesAsked(), 1);
    }
    EXPECT_FALSE(kvtest::PathExists(file));
    kvtest::FileDialogAnswer answer(file);
    ASSERT_TRUE(ChooseOnSelection(L"&Save Result"));
    EXPECT_EQ(answer.LastFileName, L"KVScan.txt");
    EXPECT_EQ(answer.LastDefaultExt, L"*.txt");
    EXPECT_EQ(answer.LastFilter, L"Text Files|*.txt");
    EXPECT_TRUE(form->SaveDialog.OverwritePrompt);

    const std::string text = kvtest::ReadBytes(file);
    const std::string head = "; Kestrelvane Scan Result\r\n\r\n; ----------";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    const std::size_t stampEnd = text.find("----------\r\n\r\n", head.size());
    ASSERT_NE(stampEnd, std::string::npos) << text;
    EXPECT_GT(stampEnd, head.size()) << "the date and time of the save";
    EXPECT_EQ(text.substr(stampEnd + 14),
              "a.tmp\t\tC:\\kv\\\t1,234\t2020-01-02 03:04:05\r\n"
              "twelve.chars\tC:\\kv\\\t0\t2021-11-12 13:14:15\r\n")
        << "every row, checked or not, in list order";
}

TEST_F(ScanPageTest, ASaveThatCannotBeWrittenReachesTheExceptionHandler)
{
    OpenWithRows({ResultRow(L"a.tmp", L"C:\\kv\\", 1, L"2020-01-02 03:04:05", L"*.tmp")});
    const std::wstring file = kvtest::ScratchFolder(L"ScanPageSaveFails") + L"missing\\result.txt";
    kvtest::ExceptionRecorder errors;
    kvtest::FileDialogAnswer answer(file);
    ASSERT_TRUE(ChooseOnSelection(L"&Save Result"));
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find(file), std::wstring::npos);
    EXPECT_FALSE(kvtest::PathExists(file));
}

// ---------------------------------------------------------------------------
// Entering the page and the column widths

TEST_F(ScanPageTest, EnteringThePageSetsTheControlButtonsByScanStateAndRows)
{
    OpenWithRows({});
    kvtest::Click(*form->PathButton);
    kvtest::Click(*form->ScanButton);
    EXPECT_EQ(kv::CurrentPage.load(), kv::pgScan);
    EXPECT_EQ(Status(), L"<Scan Panel>");
    EXPECT_EQ(kvtest::TextOf(*form->MenuCaptionLabel), L"----- Scan -----");
    EXPECT_TRUE(form->StartButton->Enabled());
    EXPECT_FALSE(form->StopButton->Enabled());
    EXPECT_FALSE(form->CheckAllButton->Enabled()) << "no rows";
    EXPECT_FALSE(form->AddButton->Enabled());
    EXPECT_FALSE(form->DeleteButton->Enabled());
    EXPECT_FALSE(form->CleanNowButton->Enabled());
    EXPECT_TRUE(Results().Visible());

    Page().AddScanItem(ResultRow(L"a.tmp", L"C:\\kv\\", 1, L"2020-01-02 03:04:05", L"*.tmp"), L"");
    kvtest::Click(*form->PathButton);
    kvtest::Click(*form->ScanButton);
    EXPECT_TRUE(form->CheckAllButton->Enabled());
    EXPECT_TRUE(form->RemoveAllButton->Enabled());
}

// What the user met: one file name of 96 characters among short
// ones, a location of a few folders, sizes up to millions.
const std::wstring kLongName = std::wstring(92, L'n') + L".tmp";

TEST_F(ScanPageTest, ColumnsShareTheListWithSizeAndTimeWholeAndTheLocationBeforeTheName)
{
    using kv::TScanPage;
    OpenWithRows({ResultRow(kLongName.c_str(), L"C:\\junk\\Big\\directory\\", 5000000, L"2026-12-12 04:56:07", L"*.tmp"),
                  ResultRow(L"a.tmp", L"C:\\junk\\", 300, L"2020-01-02 03:04:05", L"*.tmp"),
                  ResultRow(L"crash.dmp", L"C:\\junk\\Big\\", 20, L"2020-01-02 03:04:05", L"*.dmp")});
    Page().ResetScanColumns(); // as a scan's end does
    const kv::forms::ListView& list = Results();
    for (int column = TScanPage::colFileName; column <= TScanPage::colFilter; ++column)
        EXPECT_GE(list.ColumnWidth(column), kvtest::TitleWidth(list, column)) << "title of column " << column;
    for (int column : {TScanPage::colSize, TScanPage::colModified, TScanPage::colLocation})
        EXPECT_GE(list.ColumnWidth(column), kvtest::WidestCell(list, column)) << "column " << column << " whole";
    EXPECT_LT(list.ColumnWidth(TScanPage::colFileName), kvtest::WidestCell(list, TScanPage::colFileName))
        << "the one long name is cut to its share";
    // (The list's margins: 12 pixels, with the check box and the picture 16 each.)
    EXPECT_GE(list.ColumnWidth(TScanPage::colFileName), list.StringWidth(L"crash.dmp") + 12 + 2 * 16)
        << "the other names whole";
    EXPECT_LE(kvtest::ColumnsWidth(list), kvtest::ListRoom(list)) << "every column in view";

    // The long name whole in its tip.
    const RECT row = list.ItemRect(0, LVIR_LABEL);
    kvtest::MoveMouseTo(list, POINT{row.left + 20, (row.top + row.bottom) / 2});
    EXPECT_EQ(kvtest::ShownTip(), kLongName);

    // Or in a wider window: the columns share its room again.
    const int before = list.ColumnWidth(TScanPage::colFileName);
    form->MaximizeButtonClick();
    kvtest::Pump();
    EXPECT_GT(list.ColumnWidth(TScanPage::colFileName), before);
    EXPECT_LE(kvtest::ColumnsWidth(list), kvtest::ListRoom(list));
}

TEST_F(ScanPageTest, ColumnsFitTheirContentsOnRequestAndKeepTheirWidths)
{
    using kv::TScanPage;
    OpenWithRows({ResultRow(kLongName.c_str(), L"C:\\kv\\a\\very\\long\\location\\", 1, L"2020-01-02 03:04:05", L"*.tmp")});
    Page().ResetScanColumns();
    const kv::forms::ListView& list = Results();
    ASSERT_LT(list.ColumnWidth(TScanPage::colFileName), kvtest::WidestCell(list, TScanPage::colFileName));
    ASSERT_TRUE(ChooseOnSelection(L"Size All Columns to Fit"));
    std::vector<int> widths;
    for (int column = TScanPage::colFileName; column <= TScanPage::colModified; ++column) {
        EXPECT_GE(list.ColumnWidth(column), kvtest::WidestCell(list, column)) << column;
        widths.push_back(list.ColumnWidth(column));
    }
    // Each keeps its width as the window changes; the list scrolls sideways.
    form->MaximizeButtonClick();
    form->RestoreButtonClick();
    kvtest::Pump();
    for (int column = TScanPage::colFileName; column <= TScanPage::colModified; ++column)
        EXPECT_EQ(list.ColumnWidth(column), widths[static_cast<std::size_t>(column)]) << column;
}

TEST_F(ScanPageTest, ColumnsShareTheResultsWhenTheScanEnds)
{
    const std::wstring tree = kvtest::ScratchFolder(L"ScanPageColumns");
    MakeFolder(tree + L"a folder whose name is longer than any default column");
    MakeFile(tree + L"a folder whose name is longer than any default column\\a file name that is long too.tmp", 1234567);
    MakeFile(tree + L"b.tmp", 10);
    OpenScanning(tree, {{true, L"*.tmp", L"t"}});
    Scan();
    ASSERT_EQ(Results().Count(), 2);
    for (int column = kv::TScanPage::colFileName; column <= kv::TScanPage::colFilter; ++column)
        EXPECT_GE(Results().ColumnWidth(column), kvtest::TitleWidth(Results(), column)) << "column " << column;
    for (int column : {kv::TScanPage::colSize, kv::TScanPage::colModified})
        EXPECT_GE(Results().ColumnWidth(column), kvtest::WidestCell(Results(), column)) << "column " << column;
    EXPECT_LE(kvtest::ColumnsWidth(Results()), kvtest::ListRoom(Results()));
}

// What the list itself takes to show every cell of a column whole: its own
// automatic width (the widest cell's text in the list's font, with the
// list's own margins), asked and then given back.
int ListsOwnFit(const kv::forms::ListView& list, int column)
{
    const HWND handle = list.Handle();
    const int kept = ListView_GetColumnWidth(handle, column);
    ::SendMessageW(handle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(LVSCW_AUTOSIZE, 0));
    const int fit = ListView_GetColumnWidth(handle, column);
    ::SendMessageW(handle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(kept, 0));
    return fit;
}

// The widest of a column's cells in the list's font, as GDI measures it.
int WidestTextInListFont(const kv::forms::ListView& list, int column)
{
    const HWND handle = list.Handle();
    const HDC dc = ::GetDC(handle);
    const HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(handle, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const std::wstring& cell : kvtest::ReadColumn(list, column)) {
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, cell.c_str(), static_cast<int>(cell.size()), &extent);
        widest = std::max<int>(widest, extent.cx);
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(handle, dc);
    return widest;
}

TEST_F(ScanPageTest, SizeAndTimeCellsAreWholeAfterTheFirstScanAndAfterEverySort)
{
    using kv::TScanPage;
    ASSERT_NO_FATAL_FAILURE(ScanABigAndASmallFile(L"ScanPageSizeCells"));
    const std::vector<std::wstring> sizes = kvtest::ReadColumn(Results(), TScanPage::colSize);
    ASSERT_NE(std::find(sizes.begin(), sizes.end(), L"3,000,000"), sizes.end());
    const auto expectWhole = [&](const char* when) {
        for (int column : {TScanPage::colSize, TScanPage::colModified}) {
            const int width = Results().ColumnWidth(column);
            EXPECT_GE(width, ListsOwnFit(Results(), column)) << when << ": column " << column;
            EXPECT_GT(width, WidestTextInListFont(Results(), column)) << when << ": column " << column;
        }
    };
    expectWhole("after the first scan");
    for (int column = TScanPage::colFileName; column <= TScanPage::colFilter; ++column) {
        kvtest::ClickColumnHeader(Results(), column);
        expectWhole(("sorted by column " + std::to_string(column)).c_str());
        kvtest::ClickColumnHeader(Results(), column);
        expectWhole(("sorted back by column " + std::to_string(column)).c_str());
    }
}

// A white 32-bit picture to draw on and read back.
struct InkSheet {
    static constexpr int kWidth = 400, kHeight = 60;
    kv::CreatedDC dc{::CreateCompatibleDC(nullptr)};
    std::uint32_t* pixels = nullptr;
    kv::GdiObject bitmap;
    InkSheet()
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap.Reset(::CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        pixels = static_cast<std::uint32_t*>(bits);
        ::SelectObject(dc.Get(), bitmap.Get());
        std::fill(pixels, pixels + kWidth * kHeight, 0x00FFFFFFu);
    }
    // Pixels darker than half, as a text's glyphs leave them on white.
    int Ink() const
    {
        ::GdiFlush();
        return static_cast<int>(std::count_if(pixels, pixels + kWidth * kHeight, [](std::uint32_t pixel) {
            return (pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF) < 3 * 128;
        }));
    }
};

// The ink of a cell as the list shows it on screen.
int InkOfShownCell(const kv::forms::ListView& list, int row, int column)
{
    RECT cell{};
    ListView_GetSubItemRect(list.Handle(), row, column, LVIR_BOUNDS, &cell);
    ::RedrawWindow(list.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    InkSheet sheet;
    const kv::WindowDC shown(list.Handle());
    ::BitBlt(sheet.dc.Get(), 0, 0, std::min<int>(cell.right - cell.left, InkSheet::kWidth),
             std::min<int>(cell.bottom - cell.top, InkSheet::kHeight), shown.Get(), cell.left, cell.top, SRCCOPY);
    return sheet.Ink();
}

// The ink of a text drawn whole, unclipped, in the list's font.
int InkOfWholeText(const kv::forms::ListView& list, const std::wstring& text)
{
    InkSheet sheet;
    const auto listFont = reinterpret_cast<HGDIOBJ>(::SendMessageW(list.Handle(), WM_GETFONT, 0, 0));
    const kv::SelectedObject font(sheet.dc.Get(), listFont);
    ::SetBkMode(sheet.dc.Get(), TRANSPARENT);
    ::TextOutW(sheet.dc.Get(), 20, 20, text.c_str(), static_cast<int>(text.size()));
    return sheet.Ink();
}

// As the user sees it, not only as GDI measures it: the list clips a cell's
// text to the cell, and a right-aligned number drawn wider than measured lost
// its last digit ("3,000,00") in a column as wide as the list's own fit.
TEST_F(ScanPageTest, ASizeCellShowsEveryDigitOfItsNumber)
{
    using kv::TScanPage;
    ASSERT_NO_FATAL_FAILURE(ScanABigAndASmallFile(L"ScanPageSizeInk"));
    for (int row = 0; row < Results().Count(); ++row) Results().SetSelected(row, false);
    for (int row = 0; row < Results().Count(); ++row) {
        const std::wstring size = Results().SubItem(row, TScanPage::colSize);
        SCOPED_TRACE(kv::WideToUtf8(size));
        const int whole = InkOfWholeText(Results(), size);
        ASSERT_GT(whole, 0);
        EXPECT_EQ(InkOfShownCell(Results(), row, TScanPage::colSize), whole) << "every glyph of the size whole";
    }
}

TEST_F(ScanPageTest, AtTheSmallestSizeEveryColumnIsInViewWithTheSizeTheTimeAndEveryTitleWhole)
{
    using kv::TScanPage;
    OpenWithRows({ResultRow(kLongName.c_str(), L"C:\\junk\\Big\\directory\\", 5000000, L"2026-12-12 04:56:07", L"*.tmp"),
                  ResultRow(L"crash.dmp", L"C:\\junk\\", 20, L"2020-01-02 03:04:05", L"[INVALID SHORTCUT]")});
    ::SetWindowPos(form->Handle(), nullptr, 0, 0, kv::TMainForm::kMinWidth, kv::TMainForm::kMinHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    Page().ResetScanColumns();
    const kv::forms::ListView& list = Results();
    for (int column = TScanPage::colFileName; column <= TScanPage::colFilter; ++column)
        EXPECT_GE(list.ColumnWidth(column), kvtest::TitleWidth(list, column)) << "title of column " << column;
    for (int column : {TScanPage::colSize, TScanPage::colModified})
        EXPECT_GE(list.ColumnWidth(column), kvtest::WidestCell(list, column)) << "column " << column;
    EXPECT_LE(kvtest::ColumnsWidth(list), kvtest::ListRoom(list)) << "no column off to the side";
}

// The list before any results, in the window's smallest size and its first
// one: every title whole, and no column off to the side (no horizontal
// scroll bar where nothing could be scrolled to).
TEST_F(ScanPageTest, TheEmptyListFitsItsColumnsWithoutAHorizontalScrollBar)
{
    Open();
    kv::forms::ListView& list = *form->ScanPage().ScanListView;
    for (const bool smallest : {true, false}) {
        if (smallest)
            ::SetWindowPos(form->Handle(), nullptr, 0, 0, kv::TMainForm::kMinWidth, kv::TMainForm::kMinHeight,
                           SWP_NOMOVE | SWP_NOZORDER);
        else
            ::SetWindowPos(form->Handle(), nullptr, 0, 0, 900, 640, SWP_NOMOVE | SWP_NOZORDER);
        form->ScanButtonClick();
        kvtest::Pump(50);
        ASSERT_EQ(list.Count(), 0);
        for (int column = kv::TScanPage::colFileName; column <= kv::TScanPage::colFilter; ++column)
            EXPECT_GE(list.ColumnWidth(column), kvtest::TitleWidth(list, column)) << "title of column " << column;
        EXPECT_LE(kvtest::ColumnsWidth(list), kvtest::ListRoom(list)) << (smallest ? "smallest" : "wider");
        EXPECT_FALSE(::GetWindowLongW(list.Handle(), GWL_STYLE) & WS_HSCROLL) << (smallest ? "smallest" : "wider");
    }
}

// ---------------------------------------------------------------------------
// The program itself (Kestrelvane.exe, a child process), worked as a person
// works it: a scan, one file unchecked, a click on each of its cells, Clean Now.

// The keyboard of the program's main thread: the active window and the one
// with the focus.
GUITHREADINFO KeyboardOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info);
    return info;
}

class ScanInTheProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = kvtest::ScratchFolder(L"ScanInTheProgram");
        tree_ = folder_ + L"tree\\";
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        kvtest::PutFile(tree_ + L"keep.tmp", "the user keeps this");
        kvtest::PutFile(tree_ + L"junk.tmp", "junk");
        kv::SaveSettings(Settings(), kv::CurrentSettingsKey);
    }
    // The tree alone, "*.tmp", deleted for good, nothing else cleaned, no balloon tips.
    kv::TSettings Settings() const
    {
        kv::TSettings settings;
        settings.Language = L"Template.ini";
        for (const std::wstring& drive : kvtest::FixedDrives()) settings.ScanDrives.push_back({drive, false});
        settings.InclusiveFolders = {{kvtest::WithoutTrailingBackslash(tree_), kv::pkIncludeWithSubFolders, true}};
        settings.InclusiveFiles = {{true, L"*.tmp", L"Temporary files"}};
        settings.DoClean = true;
        settings.Recent = false;
        settings.ShowBalloonTips = false;
        settings.CleanMethod = kv::cmDeletePermanently;
        return settings;
    }
    void TearDown() override { kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey); }

    static HWND ChildById(HWND top, int id)
    {
        std::pair<int, HWND> search{id, nullptr};
        ::EnumChildWindows(top, FindChildById, reinterpret_cast<LPARAM>(&search));
        return search.second;
    }
    static BOOL CALLBACK FindChildById(HWND window, LPARAM data)
    {
        auto* search = reinterpret_cast<std::pair<int, HWND>*>(data);
        if (::GetDlgCtrlID(window) != search->first) return TRUE;
        search->second = window;
        return FALSE;
    }
    static void ClickButton(HWND button)
    {
        RECT client{};
        ::GetClientRect(button, &client);
        const LPARAM at = MAKELPARAM(client.right / 2, client.bottom / 2);
        ::PostMessageW(button, WM_MOUSEMOVE, 0, at);
        ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(button, WM_LBUTTONUP, 0, at);
    }
    static void PressYes(HWND box)
    {
        const int answer = ::GetDlgItem(box, IDYES) ? IDYES : IDOK;
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, answer)));
    }
    // The program's questions (the permanent delete's) answered Yes.
    static void AnswerYes(DWORD processId)
    {
        for (HWND box = ::FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box;
             box = ::FindWindowExW(nullptr, box, L"#32770", nullptr)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(box, &owner);
            if (owner == processId && ::IsWindowVisible(box)) PressYes(box);
        }
    }
    template <class Condition>
    static bool WaitFor(Condition done, DWORD timeoutMs, const std::function<void()>& meanwhile = {})
    {
        const DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start > timeoutMs) return false;
            if (meanwhile) meanwhile();
            ::Sleep(20);
        }
        return true;
    }

    // The program's progress window (on show or not).
    static HWND ProgressWindowOf(DWORD processId)
    {
        for (HWND window = ::FindWindowExW(nullptr, nullptr, L"TProgressForm", nullptr); window;
             window = ::FindWindowExW(nullptr, window, L"TProgressForm", nullptr)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == processId) return window;
        }
        return nullptr;
    }
    // Whether `window` lies above `other` in the z-order of the top-level windows.
    static bool IsAbove(HWND window, HWND other)
    {
        for (HWND below = ::GetWindow(window, GW_HWNDNEXT); below; below = ::GetWindow(below, GW_HWNDNEXT))
            if (below == other) return true;
        return false;
    }
    // Whether the screen shows `window` above `other`: the X server's order of
    // the root's children, top first, asked of progress-on-screen.sh (it
    // answers a file "ask" in KV_SCREEN_ORDER with xwininfo's list in a file
    // "answer"). Under Wine's X11 driver this order can differ from the
    // z-order the program reads.
    static bool ScreenShowsAbove(HWND window, HWND other)
    {
        wchar_t folder[MAX_PATH] = {};
        if (!::GetEnvironmentVariableW(L"KV_SCREEN_ORDER", folder, MAX_PATH)) {
            ADD_FAILURE() << "KV_SCREEN_ORDER is not set: run this test through progress-on-screen.sh";
            return false;
        }
        const std::wstring ask = std::wstring(folder) + L"\\ask", answer = std::wstring(folder) + L"\\answer";
        ::DeleteFileW(answer.c_str());
        kvtest::WriteBytes(ask, "");
        if (!WaitFor([&] { return kvtest::PathExists(answer); }, 30000)) {
            ADD_FAILURE() << "progress-on-screen.sh did not answer for the screen's order";
            return false;
        }
        const std::string list = kvtest::ReadBytes(answer);
        ::DeleteFileW(answer.c_str());
        // The X window Wine made for a top-level window.
        const auto screenWindowOf = [](HWND top) {
            return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(::GetPropW(top, L"__wine_x11_whole_window")));
        };
        const unsigned long upper = screenWindowOf(window), lower = screenWindowOf(other);
        EXPECT_TRUE(upper && lower) << "Wine names the X windows of both";
        std::size_t line = 0;
        while (line < list.size()) {
            const std::size_t end = std::min(list.find('\n', line), list.size());
            const std::size_t start = list.find_first_not_of(' ', line);
            if (start < end && list.compare(start, 2, "0x") == 0) {
                const unsigned long id = std::strtoul(list.c_str() + start, nullptr, 16);
                if (id == upper) return true;
                if (id == lower) return false;
            }
            line = end + 1;
        }
        ADD_FAILURE() << "neither window is on the screen's list:\n" << list;
        return false;
    }
    // Every thread of a process held still while this lives: what the test
    // reads of the program (and of the screen, which only the program
    // restacks) stays as it was.
    class FrozenProcess {
    public:
        explicit FrozenProcess(DWORD processId)
        {
            const kv::FileHandle threads(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
            THREADENTRY32 entry{};
            entry.dwSize = sizeof(entry);
            for (BOOL more = ::Thread32First(threads.Get(), &entry); more; more = ::Thread32Next(threads.Get(), &entry)) {
                if (entry.th32OwnerProcessID != processId) continue;
                kv::KernelHandle thread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
                if (thread.IsValid() && ::SuspendThread(thread.Get()) != static_cast<DWORD>(-1))
                    held_.push_back(std::move(thread));
            }
        }
        FrozenProcess(const FrozenProcess&) = delete;
        FrozenProcess& operator=(const FrozenProcess&) = delete;
        ~FrozenProcess()
        {
            for (const kv::KernelHandle& thread : held_) ::ResumeThread(thread.Get());
        }
        bool Holds() const noexcept { return !held_.empty(); }

    private:
        std::vector<kv::KernelHandle> held_;
    };
    // A press and release of the left button over the middle of `window`, as
    // the mouse makes them: the system finds the window under the pointer,
    // activates its top-level window and then delivers the click.
    static void ClickWithTheMouse(HWND window)
    {
        RECT place{};
        ::GetWindowRect(window, &place);
        ClickWithTheMouse(window, POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2});
    }
    // The same at `middle`, a point of the screen over `window`.
    static void ClickWithTheMouse(HWND window, POINT middle)
    {
        ASSERT_EQ(::WindowFromPoint(middle), window) << "nothing covers it";
        const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
        INPUT inputs[3] = {};
        for (INPUT& input : inputs) {
            input.type = INPUT_MOUSE;
            input.mi.dx = static_cast<LONG>((middle.x * 65535 + width / 2) / (width - 1));
            input.mi.dy = static_cast<LONG>((middle.y * 65535 + height / 2) / (height - 1));
        }
        inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
        inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
        ASSERT_EQ(::SendInput(3, inputs, sizeof(INPUT)), 3u);
    }

    // A key message as the system gives it: to the window of the program that has
    // the focus at that moment (the active one when none has), handled before the
    // next one is given (`sign`'s thread is the program's main thread).
    static void GiveKey(const kvtest::ChildListView& sign, HWND mainWindow, UINT message, WPARAM key,
                        unsigned scanCode)
    {
        const bool alt = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        const LPARAM data =
            static_cast<LPARAM>(1u | (scanCode << 16) | (alt ? 1u << 29 : 0u) | (up ? 3u << 30 : 0u));
        // While activation moves from one window to another neither may be set.
        HWND target = nullptr;
        ASSERT_TRUE(WaitFor(
            [&] {
                const GUITHREADINFO keyboard = KeyboardOf(mainWindow);
                target = keyboard.hwndFocus ? keyboard.hwndFocus : keyboard.hwndActive;
                return target != nullptr;
            },
            20000))
            << "the program has a window for the keyboard";
        ::PostMessageW(target, message, key, data);
        // The program's loop makes the press's character and posts it behind the
        // sign: the release comes after it, and then everything is handled.
        sign.WaitUntilHandled();
    }

    static void PressKeyIn(const kvtest::ChildListView& sign, HWND mainWindow, WPARAM key, unsigned scanCode)
    {
        GiveKey(sign, mainWindow, WM_KEYDOWN, key, scanCode);
        GiveKey(sign, mainWindow, WM_KEYUP, key, scanCode);
    }

    // Starts a copy of Kestrelvane.exe, takes its language form's default,
    // answers its questions Yes, runs `work` on its main window and closes the
    // program as a person closes it, however `work` ends. The test fails unless
    // `work` ran to its end and the program then ended with exit code 0.
    void RunInTheProgram(const std::function<void(HWND mainWindow)>& work)
    {
        kv::CreateFolderPath(folder_ + L"program\\");
        const std::wstring program = kvtest::CopyProgramTo(L"Kestrelvane.exe", folder_ + L"program\\");
        bool worked = false;
        const int code = kvtest::RunProcessServingWindows(
            L"\"" + program + L"\"",
            [&](HWND window, const std::wstring& className) {
                if (className == L"TLanguageForm")
                    ::PostMessageW(::GetDlgItem(window, kv::TLanguageForm::idOKButton), BM_CLICK, 0, 0);
                if (className == L"#32770") PressYes(window);
                if (className != L"TMainForm") return;
                struct CloseAtEnd {
                    HWND window;
                    ~CloseAtEnd() { ::PostMessageW(window, WM_CLOSE, 0, 0); }
                } closeAtEnd{window};
                work(window);
                worked = !::testing::Test::HasFatalFailure();
            },
            180000);
        EXPECT_TRUE(worked);
        EXPECT_EQ(code, 0);
    }

    std::wstring folder_, tree_;
};

TEST_F(ScanInTheProgramTest, AFileUncheckedAndThenClickedCellByCellSurvivesCleanNow)
{
    RunInTheProgram([&](HWND window) {
        DWORD processId = 0;
        ::GetWindowThreadProcessId(window, &processId);
        const HWND start = ChildById(window, kv::TMainForm::idStartButton);
        const HWND cleanNow = ChildById(window, kv::TMainForm::idCleanNowButton);
        const HWND listWindow = ChildById(window, kv::TScanPage::idScanListView);
        ASSERT_TRUE(start && cleanNow && listWindow);
        const kvtest::ChildListView list(listWindow);

        ClickButton(start);
        ASSERT_TRUE(WaitFor([&] { return list.Count() == 2 && ::IsWindowEnabled(start); }, 60000))
            << "the scan lists both files";
        const int keep = list.RowOf(L"keep.tmp");
        const int junk = list.RowOf(L"junk.tmp");
        ASSERT_GE(keep, 0);
        ASSERT_GE(junk, 0);
        ASSERT_TRUE(list.Checked(keep));
        const RECT box = list.CheckBoxRect(keep);
        ASSERT_FALSE(::IsRectEmpty(&box));
        list.Click(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2});
        ASSERT_FALSE(list.Checked(keep)) << "the click on its box unchecks it";

        for (int column = 0; column < 5; ++column) {
            const RECT cell = list.CellRect(keep, column);
            const POINT middle{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
            list.Click(middle);
            EXPECT_FALSE(list.Checked(keep)) << "a click on column " << column;
            list.Click(middle, MK_CONTROL);
            list.DoubleClick(middle);
            EXPECT_FALSE(list.Checked(keep)) << "a Ctrl click and a double click on column " << column;
        }
        EXPECT_TRUE(list.Checked(junk));

        // Clean Now is the Clean page's.
        ClickButton(ChildById(window, kv::TMainForm::idCleanButton));
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(cleanNow) != FALSE; }, 20000));
        ClickButton(cleanNow);
        EXPECT_TRUE(WaitFor([&] { return !kvtest::PathExists(tree_ + L"junk.tmp"); }, 120000,
                            [&] { AnswerYes(processId); }))
            << "Clean Now deletes the checked file";
    });
    EXPECT_EQ(kvtest::ReadBytes(tree_ + L"keep.tmp"), "the user keeps this");
    EXPECT_FALSE(kvtest::PathExists(tree_ + L"junk.tmp"));
}

// The program's balloon tip, when it is on show.
HWND ShownBalloonOf(HWND mainWindow)
{
    DWORD processId = 0;
    ::GetWindowThreadProcessId(mainWindow, &processId);
    for (HWND window = ::FindWindowExW(nullptr, nullptr, L"TfrmGuide", nullptr); window;
         window = ::FindWindowExW(nullptr, window, L"TfrmGuide", nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == processId && ::IsWindowVisible(window)) return window;
    }
    return nullptr;
}

// A person who never meant to touch the page's list meets the balloon tip on
// the Scan page and on the Clean page with an unchecked row focused, and
// presses Space on it (as on any focused check box), Enter, a letter or an
// arrow: the row keeps its mark and the list its focus; Space toggles the
// balloon's own box and leaves it on show, the other keys only hide it; and
// Alt+N pressed on the balloon still starts a scan.
TEST_F(ScanInTheProgramTest, KeysPressedOnTheBalloonTipLeaveThePagesRowsAlone)
{
    kv::TSettings settings = Settings();
    settings.ShowBalloonTips = true;
    kv::SaveSettings(settings, kv::CurrentSettingsKey);
    RunInTheProgram([&](HWND window) {
        const HWND start = ChildById(window, kv::TMainForm::idStartButton);
        const HWND pathButton = ChildById(window, kv::TMainForm::idPathButton);
        const HWND scanListWindow = ChildById(window, kv::TScanPage::idScanListView);
        const HWND cleanListWindow = ChildById(window, kv::TCleanPage::idCleanListView);
        ASSERT_TRUE(start && pathButton && scanListWindow && cleanListWindow);
        const kvtest::ChildListView scanList(scanListWindow);
        const kvtest::ChildListView cleanList(cleanListWindow);

        // The balloon of a page entered again: on show, active, the keyboard on its box.
        HWND balloon = nullptr, balloonBox = nullptr;
        const auto enterAgain = [&](int pageButtonId) {
            ClickButton(pathButton);
            ClickButton(ChildById(window, pageButtonId));
            ASSERT_TRUE(WaitFor(
                [&] {
                    balloon = ShownBalloonOf(window);
                    balloonBox = balloon ? ChildById(balloon, kv::TfrmGuide::idCbShowNextTime) : nullptr;
                    const GUITHREADINFO keyboard = KeyboardOf(window);
                    return balloon && keyboard.hwndActive == balloon && keyboard.hwndFocus == balloonBox;
                },
                20000))
                << "the balloon tip comes with the page, active, the keyboard on its box";
            ASSERT_EQ(::SendMessageW(balloonBox, BM_GETCHECK, 0, 0), BST_CHECKED);
        };
        const auto balloonBoxChecked = [&] { return ::SendMessageW(balloonBox, BM_GETCHECK, 0, 0) == BST_CHECKED; };
        // Space, Enter, a letter and an arrow on the balloon of the page whose
        // list this is, row `unchecked` focused in it.
        const auto pressEachKeyOnTheBalloon = [&](int pageButtonId, const kvtest::ChildListView& list, int unchecked) {
            const auto rowsAsLeft = [&](const char* key) {
                EXPECT_FALSE(list.Checked(unchecked)) << key << " pressed on the balloon";
                EXPECT_EQ(list.FocusedRow(), unchecked) << key << " pressed on the balloon";
            };
            SCOPED_TRACE(pageButtonId == kv::TMainForm::idScanButton ? "the Scan page" : "the Clean page");
            enterAgain(pageButtonId);
            if (::testing::Test::HasFatalFailure()) return;
            PressKeyIn(list, window, VK_SPACE, 0x39);
            rowsAsLeft("Space");
            EXPECT_EQ(ShownBalloonOf(window), balloon) << "Space leaves the balloon on show";
            EXPECT_FALSE(balloonBoxChecked()) << "Space toggles the balloon's box";
            PressKeyIn(list, window, VK_SPACE, 0x39);
            rowsAsLeft("Space again");
            EXPECT_TRUE(balloonBoxChecked()) << "and Space again toggles it back";
            const struct {
                const char* name;
                WPARAM key;
                unsigned scanCode;
            } others[] = {{"Enter", VK_RETURN, 0x1C}, {"J", 'J', 0x24}, {"Down", VK_DOWN, 0x50}};
            for (const auto& other : others) {
                SCOPED_TRACE(other.name);
                if (ShownBalloonOf(window) != balloon) enterAgain(pageButtonId);
                if (::testing::Test::HasFatalFailure()) return;
                PressKeyIn(list, window, other.key, other.scanCode);
                rowsAsLeft(other.name);
                EXPECT_EQ(ShownBalloonOf(window), nullptr) << other.name << " hides the balloon";
                EXPECT_EQ(KeyboardOf(window).hwndActive, window) << other.name;
            }
        };

        ClickButton(start);
        ASSERT_TRUE(WaitFor([&] { return scanList.Count() == 2 && ::IsWindowEnabled(start); }, 60000))
            << "the scan lists both files";
        const int keep = scanList.RowOf(L"keep.tmp");
        ASSERT_GE(keep, 0);
        SCOPED_TRACE("keep.tmp unchecked and focused");
        const RECT box = scanList.CheckBoxRect(keep);
        scanList.Click(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2});
        const RECT name = scanList.CellRect(keep, kv::TScanPage::colFileName);
        scanList.Click(POINT{(name.left + name.right) / 2, (name.top + name.bottom) / 2});
        ASSERT_FALSE(scanList.Checked(keep));
        ASSERT_EQ(scanList.FocusedRow(), keep);
        // "J" is where the list's search by letter would move its focus.
        ASSERT_EQ(scanList.Text(1 - keep, 0), L"junk.tmp");
        pressEachKeyOnTheBalloon(kv::TMainForm::idScanButton, scanList, keep);
        if (::testing::Test::HasFatalFailure()) return;

        ClickButton(ChildById(window, kv::TMainForm::idCleanButton));
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(cleanListWindow) != FALSE; }, 20000));
        SCOPED_TRACE("a Clean row unchecked and focused");
        // A row whose check asks nothing (the temp folders' row warns first).
        const int target = kv::ctRecentDocuments;
        const RECT targetBox = cleanList.CheckBoxRect(target);
        if (!cleanList.Checked(target))
            cleanList.Click(POINT{(targetBox.left + targetBox.right) / 2, (targetBox.top + targetBox.bottom) / 2});
        cleanList.Click(POINT{(targetBox.left + targetBox.right) / 2, (targetBox.top + targetBox.bottom) / 2});
        const RECT caption = cleanList.CellRect(target, kv::TCleanPage::colCleanOptions);
        cleanList.Click(POINT{(caption.left + caption.right) / 2, (caption.top + caption.bottom) / 2});
        ASSERT_FALSE(cleanList.Checked(target));
        ASSERT_EQ(cleanList.FocusedRow(), target);
        pressEachKeyOnTheBalloon(kv::TMainForm::idCleanButton, cleanList, target);
        if (::testing::Test::HasFatalFailure()) return;

        // Alt+N on the balloon: Scan Now, as on the page itself.
        SCOPED_TRACE("Alt+N");
        kvtest::PutFile(tree_ + L"new.tmp", "new junk");
        enterAgain(kv::TMainForm::idScanButton);
        if (::testing::Test::HasFatalFailure()) return;
        // The scan fits the scan list's columns: the sign goes to the other list.
        GiveKey(cleanList, window, WM_SYSKEYDOWN, VK_MENU, 0x38);
        GiveKey(cleanList, window, WM_SYSKEYDOWN, 'N', 0x31);
        GiveKey(cleanList, window, WM_SYSKEYUP, 'N', 0x31);
        GiveKey(cleanList, window, WM_KEYUP, VK_MENU, 0x38);
        EXPECT_TRUE(WaitFor([&] { return scanList.Count() == 3 && ::IsWindowEnabled(start); }, 60000))
            << "Alt+N starts a scan, which lists the new file too";
    });
    EXPECT_EQ(kvtest::ReadBytes(tree_ + L"keep.tmp"), "the user keeps this");
}

// Stop Step pressed as a person presses it, with the mouse: the press goes to
// the main window, which becomes the active window. The progress window
// stays on show above it while the steps after the stopped one run, not only
// when the run ends; so it does after a click on a row of the Clean list,
// which moves the focus while a step runs. Only a screen that draws stacks
// the windows as a person sees them (under the null driver the window never
// fell behind), and there the z-order the program reads can say "above"
// while the screen shows the main window over it: this runs under Xvfb in
// the run prefix, which also reads the screen's own order, an entry of its
// own (progress-on-screen.sh).
class ProgressOnScreenTest : public ScanInTheProgramTest {};

TEST_F(ProgressOnScreenTest, TheProgressWindowStaysAboveTheMainWindowWhenStopStepOrARowIsClicked)
{
    constexpr int kJunkFiles = 1500;
    for (int i = 0; i < kJunkFiles; ++i) kvtest::WriteBytes(tree_ + kv::Format(L"many%d.tmp", {i}), "junk");
    const std::wstring emptied = folder_ + L"emptied\\";
    // A second step after the results' own: a folder to empty, long enough
    // to be clicked in.
    for (int i = 0; i < 1200; ++i) kvtest::PutFile(emptied + kv::Format(L"e%d.dat", {i}), "emptied");
    kv::TSettings settings = kv::LoadSettings(kv::CurrentSettingsKey);
    settings.EmptyFolders = {{kvtest::WithoutTrailingBackslash(emptied), kv::pkEmptyFolder, true}};
    settings.SpecificTempFolder = true;
    kv::SaveSettings(settings, kv::CurrentSettingsKey);

    RunInTheProgram([&](HWND window) {
        DWORD processId = 0;
        ::GetWindowThreadProcessId(window, &processId);
        const HWND start = ChildById(window, kv::TMainForm::idStartButton);
        const HWND stop = ChildById(window, kv::TMainForm::idStopButton);
        const HWND cleanNow = ChildById(window, kv::TMainForm::idCleanNowButton);
        const HWND listWindow = ChildById(window, kv::TScanPage::idScanListView);
        ASSERT_TRUE(start && stop && cleanNow && listWindow);
        const kvtest::ChildListView list(listWindow);
        ClickButton(start);
        ASSERT_TRUE(WaitFor([&] { return list.Count() == kJunkFiles + 2 && ::IsWindowEnabled(start); }, 120000))
            << "the scan lists every file";
        ClickButton(ChildById(window, kv::TMainForm::idCleanButton));
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(cleanNow) != FALSE; }, 20000));
        ClickButton(cleanNow);

        HWND progress = nullptr;
        ASSERT_TRUE(WaitFor(
            [&] {
                progress = ProgressWindowOf(processId);
                return progress && ::IsWindowVisible(progress) && ::IsWindowEnabled(stop);
            },
            60000, [&] { AnswerYes(processId); }))
            << "the results' step runs, with Stop Step on";
        ASSERT_EQ(::GetWindow(progress, GW_OWNER), window);

        // Readings with the program held still, so that the run's end, which
        // shows the window whatever came before, cannot come between: once
        // `taken` says the way in tried has been taken (and the run still
        // works), the window on show and above the main window, in the
        // program's z-order and on the screen. Focus events Wine takes late
        // may cover it for a moment, which the next count puts right: one
        // reading in sight before the run ends is the proof. "" when seen so.
        const auto whatWasSeen = [&](const std::function<bool()>& taken) {
            std::string seen = "nothing: Clean Now ended first";
            bool inSight = false;
            WaitFor([&] { return inSight || ::IsWindowEnabled(cleanNow); }, 120000, [&] {
                if (!taken()) return;
                const FrozenProcess still(processId);
                if (!still.Holds() || !taken() || ::IsWindowEnabled(cleanNow)) return;
                const bool shown = ::IsWindowVisible(progress) != FALSE, above = IsAbove(progress, window);
                const bool onScreen = ScreenShowsAbove(progress, window);
                inSight = shown && above && onScreen;
                seen = std::string(shown ? "shown" : "hidden") + (above ? ", above" : ", below") + " the main window" +
                       (onScreen ? ", above it on the screen" : ", below it on the screen");
            });
            return inSight ? std::string() : seen;
        };

        ClickWithTheMouse(stop);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowEnabled(stop) || ::IsWindowEnabled(cleanNow); }, 20000))
            << "the click reached Stop Step";
        // The next step is under way when Stop Step is on again (it stops the
        // folder step too).
        ASSERT_EQ(whatWasSeen([&] { return ::IsWindowEnabled(stop) != FALSE; }), "")
            << "Stop Step clicked, the step after the stopped one";

        // Another way in while the folder step runs: a click on a row's
        // caption in the Clean list, which moves the focus into the list.
        const HWND cleanListWindow = ChildById(window, kv::TCleanPage::idCleanListView);
        ASSERT_TRUE(cleanListWindow);
        const kvtest::ChildListView cleanList(cleanListWindow);
        POINT caption{};
        int row = 0;
        for (; row < cleanList.Count(); ++row) {
            const RECT cell = cleanList.CellRect(row, kv::TCleanPage::colCleanOptions);
            caption = POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
            ::ClientToScreen(cleanListWindow, &caption);
            if (::WindowFromPoint(caption) == cleanListWindow) break;
        }
        ASSERT_LT(row, cleanList.Count()) << "a row of the Clean list the progress window leaves in sight";
        const bool markBefore = cleanList.Checked(row);
        ASSERT_FALSE(::IsWindowEnabled(cleanNow)) << "the folder step still runs";
        ClickWithTheMouse(cleanListWindow, caption);
        EXPECT_EQ(whatWasSeen([&] {
                      return KeyboardOf(window).hwndFocus == cleanListWindow && ::IsWindowEnabled(stop);
                  }),
                  "")
            << "a row of the Clean list clicked while the folder step runs";
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(cleanNow) != FALSE; }, 120000)) << "Clean Now ends";
        EXPECT_EQ(cleanList.Checked(row), markBefore) << "the click on the caption left the row's mark";
        EXPECT_TRUE(::IsWindowVisible(progress)) << "the end shows the outcome";
    });
    int left = 0;
    for (int i = 0; i < kJunkFiles; ++i) left += kvtest::PathExists(tree_ + kv::Format(L"many%d.tmp", {i})) ? 1 : 0;
    EXPECT_GT(left, 0) << "Stop Step ended the results' step";
    EXPECT_FALSE(kvtest::PathExists(emptied + L"e0.dat")) << "the step after the stopped one ran";
}

// The first scan of a tree holding a 3,000,000-byte file, in the program as
// it starts (its window fitted to the screen, its own fonts): the size and the
// time of every row whole, as the list itself would fit them.
TEST_F(ScanInTheProgramTest, TheSizeAndTimeCellsAreWholeAfterTheFirstScan)
{
    kvtest::WriteBytes(tree_ + L"big.tmp", std::string(3000000, 'j'));
    RunInTheProgram([&](HWND window) {
        const HWND start = ChildById(window, kv::TMainForm::idStartButton);
        const HWND listWindow = ChildById(window, kv::TScanPage::idScanListView);
        ASSERT_TRUE(start && listWindow);
        const kvtest::ChildListView list(listWindow);
        ClickButton(start);
        ASSERT_TRUE(WaitFor([&] { return list.Count() == 3 && ::IsWindowEnabled(start); }, 60000))
            << "the scan lists the three files";
        ASSERT_EQ(list.Text(list.RowOf(L"big.tmp"), kv::TScanPage::colSize), L"3,000,000");
        for (int column : {kv::TScanPage::colSize, kv::TScanPage::colModified}) {
            int widest = 0;
            for (int row = 0; row < list.Count(); ++row)
                widest = std::max(widest, list.StringWidth(list.Text(row, column)));
            EXPECT_GE(list.ColumnWidth(column), list.OwnFitOf(column)) << "column " << column;
            EXPECT_GT(list.ColumnWidth(column), widest) << "column " << column;
        }
    });
}

} // namespace

