// The Clean page of the main window, driven like a person: its rows, sizes and
// menus, the clean method's display, and Clean Now over result rows through
// the progress window, with the backup and its restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/engine/BackupLog.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/JunkCleaner.h"
#include "cleaner/engine/JunkCleanerTestSupport.h"
#include "cleaner/windows/CleanPage.h"
#include "cleaner/windows/ProgressUnit.h"
#include "cleaner/windows/SpecifyFolderUnit.h"
#include "MainWindowTestSupport.h"
#include "common/FormDriver.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/StringList.h"
#include "platform/TextCodec.h"

namespace {

using kv::TCleanPage;
using kv::forms::ListView;

class CleanPageTest : public kvtest::MainWindowTest {
protected:
    TCleanPage& OpenClean()
    {
        Open();
        // Owned by the main window, as the program makes it.
        progress_ = std::make_unique<kv::TProgressForm>(form->Handle());
        form->ProgressForm = progress_.get();
        kvtest::Click(*form->CleanButton);
        return form->CleanPage();
    }
    void TearDown() override
    {
        if (form) {
            kv::TMainForm::WaitForWorkers();
            form->ProgressForm = nullptr;
        }
        form.reset();
        progress_.reset();
        kvtest::MainWindowTest::TearDown();
    }
    ListView& Rows() const { return *form->CleanPage().CleanListView; }
    // The result list the Scan page keeps; made here, as the Scan page makes
    // it, when this build has none yet.
    ListView& Results() const
    {
        if (auto* list = dynamic_cast<ListView*>(form->FindControl(L"ScanListView"))) return *list;
        ListView& list = form->Add<ListView>(form->PagePanel(kv::pgScan), kv::PageControlIds(kv::pgScan) + 90, true);
        list.SetName(L"ScanListView");
        for (const wchar_t* column : {L"File Name", L"Location", L"Size", L"Modified", L"Filter"})
            list.AddColumn(column, 60);
        return list;
    }
    void AddResult(const std::wstring& path, bool checked = true)
    {
        const std::size_t slash = path.find_last_of(L'\\');
        Results().AddItem(path.substr(slash + 1), {path.substr(0, slash + 1), L"1", L"", L"*.tmp"},
                          kv::kFileResultImage, checked);
    }
    // Only the junk-files row checked, so a Clean Now touches nothing else.
    void OnlyJunkRow()
    {
        kvtest::Click(*form->RemoveAllButton);
        Rows().SetChecked(kv::ctJunkFiles, true);
    }
    std::wstring Log() const { return kvtest::TextOf(*progress_->StatusLabel); }
    // Clean Now pressed, its questions answered by whoever answers boxes, and
    // its work (on a thread of its own) waited for, the window's loop served.
    void ClickCleanNow()
    {
        kvtest::Click(*form->CleanNowButton);
        ASSERT_TRUE(kvtest::PumpUntil(
            [&] { return !form->CleanPage().Cleaning() && kv::WorkerThreadCount.load() == 1; }, 240000));
    }
    // Files f0.tmp ... in `folder`, their paths in order.
    static std::vector<std::wstring> MakeFiles(const std::wstring& folder, int count)
    {
        std::vector<std::wstring> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(folder + kv::Format(L"f%d.tmp", {i}));
            kvtest::PutFile(files.back(), "junk");
        }
        return files;
    }
    static int Left(const std::vector<std::wstring>& files)
    {
        return static_cast<int>(std::count_if(files.begin(), files.end(), kvtest::PathExists));
    }
    static bool AQuestionIsOpen()
    {
        HWND box = ::FindWindowW(L"#32770", nullptr);
        return box && ::IsWindowVisible(box);
    }

    std::unique_ptr<kv::TProgressForm> progress_;
};

// ---- A finished step's line

struct StepLineCase {
    const char* name;
    kv::TStepResult result;
    std::wstring line;
};

kv::TStepResult Step(const wchar_t* done, const wchar_t* working, bool counts, bool frees, kv::TStepTally tally,
                     std::int64_t skipped = 0)
{
    kv::TStepResult result;
    result.doneText = done;
    result.workingText = working;
    result.countsEntries = counts;
    result.freesSpace = frees;
    result.tally = tally;
    result.skipped = skipped;
    return result;
}

class StepLineTable : public ::testing::TestWithParam<StepLineCase> {};

TEST_P(StepLineTable, SaysWhatTheStepDid)
{
    EXPECT_EQ(kv::StepLineText(GetParam().result), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepLineTable,
    ::testing::Values(
        StepLineCase{"OneCallStepKeepsItsText", Step(L"Recycle Bin : <OK>", L"Cleaning Recycle Bin ...", false, false, {}),
                     L"Recycle Bin : <OK>"},
        StepLineCase{"FolderStepCountsAndSizes",
                     Step(L"Temp Folder : <OK>", L"Cleaning Temp Folder ...", true, true, {1234, 2048, 0, false}),
                     L"Temp Folder : <OK> (1,234 cleaned, " + kv::FormatFileSize(2048) + L" freed)"},
        StepLineCase{"MoveCountsWithoutASize",
                     Step(L"Move junk files : <OK>", L"Sending files ...", true, false, {3, 0, 0, false}),
                     L"Move junk files : <OK> (3 cleaned)"},
        StepLineCase{"SkippedAndFailedAreCounted",
                     Step(L"Delete junk files : <OK>!", L"Cleaning junk files ...", true, true, {2, 10, 1, false}, 4),
                     L"Delete junk files : <OK>! (2 cleaned, " + kv::FormatFileSize(10) + L" freed; 4 skipped; 1 failed)"},
        StepLineCase{"StoppedReplacesTheOkMark",
                     Step(L"Temporary Internet Files : <OK> (need reboot)", L"Cleaning ...", true, true, {5, 0, 0, true}),
                     L"Temporary Internet Files : <Stopped> (need reboot) (5 cleaned, " + kv::FormatFileSize(0) +
                         L" freed)"},
        StepLineCase{"StoppedWithoutAnOkMarkNamesTheStepByItsWork",
                     Step(L"Selected files have been sent to the Recycle Bin successfully!",
                          L"Sending files to the Recycle bin...", true, false, {7, 0, 0, true}),
                     L"Sending files to the Recycle bin : <Stopped> (7 cleaned)"}),
    [](const ::testing::TestParamInfo<StepLineCase>& info) { return std::string(info.param.name); });

TEST_F(CleanPageTest, EnteringShowsTheThirteenRowsWithTheirMenusAndButtons)
{
    TCleanPage& page = OpenClean();
    EXPECT_EQ(kv::CurrentPage.load(), kv::pgClean);
    EXPECT_EQ(kv::CleanPageActive.load(), 0);
    EXPECT_EQ(kvtest::TextOf(*form->MenuCaptionLabel), L"----- Clean -----");
    const auto rows = kvtest::ReadRows(Rows());
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kv::ctTargetCount));
    const int captions[] = {110, 24, 25, 26, 27, 28, 29, 30, 31, 32, 244, 245, 246};
    for (int row = 0; row < kv::ctTargetCount; ++row) {
        EXPECT_EQ(rows[row].caption, kv::LanguageText(captions[row])) << row;
        const bool hasMenu = row == 0 || row == 2 || row == 4 || row == 8 || row == 9;
        EXPECT_EQ(rows[row].subItems.at(1), hasMenu ? L"Yes" : L"") << row;
    }
    EXPECT_EQ(rows[kv::ctRegistryProgramHistory].subItems[0], L"N / A");
    EXPECT_EQ(rows[kv::ctRegistryWindowsTracks].subItems[0], L"N / A");
    EXPECT_EQ(Rows().ColumnCaption(0), L"Clean Options");
    for (kv::TBmpButton* on : std::initializer_list<kv::TBmpButton*>{form->CheckAllButton, form->RemoveAllButton,
                                                                     form->CleanNowButton})
        EXPECT_TRUE(on->Enabled());
    for (kv::TBmpButton* off : std::initializer_list<kv::TBmpButton*>{form->AddButton, form->DeleteButton,
                                                                      form->StartButton, form->StopButton})
        EXPECT_FALSE(off->Enabled());
    // The size threads measure, then the total is shown.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return kv::WorkerThreadCount.load() == 1; }, 10000));
    kvtest::Pump(50);
    EXPECT_EQ(kvtest::TextOf(*form->IndexLabel).rfind(L"Total amount disk space you will gain: ", 0), 0u);
    for (kv::TCleanTarget row : {kv::ctRecycleBin, kv::ctWindowsTemp, kv::ctSpecificFolder, kv::ctRecentDocuments}) {
        const std::wstring size = Rows().SubItem(row, 0);
        EXPECT_FALSE(size.empty() || size == kv::LanguageText(108)) << row << " measured: " << testing::PrintToString(size);
    }
    (void)page;
}

struct MethodCase {
    kv::TCleanMethod method;
    int image;
    int caption;
    bool recycleEnabled, deleteEnabled;
};

TEST_F(CleanPageTest, TheCleanMethodShowsOnTheFirstRowAndInBothMenus)
{
    TCleanPage& page = OpenClean();
    const MethodCase cases[] = {{kv::cmRecycleBin, 4, 110, false, true},
                                {kv::cmBackupFolder, 1, 111, true, true},
                                {kv::cmDeletePermanently, 11, 112, true, false}};
    for (const MethodCase& c : cases) {
        form->Settings.CleanMethod = c.method;
        form->UpdateCleanMethodDisplay();
        EXPECT_EQ(Rows().ImageIndex(0), c.image) << c.method;
        EXPECT_EQ(Rows().Caption(0), kv::LanguageText(c.caption)) << c.method;
        EXPECT_EQ(page.RecycleBinMenuItem->Enabled, c.recycleEnabled);
        EXPECT_EQ(form->OptionsRecycleBinMenuItem->Enabled, c.recycleEnabled);
        EXPECT_EQ(page.DeletePermanentlyMenuItem->Enabled, c.deleteEnabled);
        EXPECT_EQ(form->OptionsDeletePermanentlyMenuItem->Enabled, c.deleteEnabled);
        EXPECT_TRUE(page.SpecificFolderMenuItem->Enabled);
    }
}

TEST_F(CleanPageTest, TheRowMenuAndTheOptionsMenuChooseTheMethod)
{
    OpenClean();
    {
        kvtest::MenuChooser chooser(L"Delete files PERMANENTLY");
        kvtest::ClickRow(Rows(), 0);
        const RECT row = Rows().ItemRect(0);
        kvtest::RightClick(Rows(), POINT{row.left + 60, (row.top + row.bottom) / 2});
        ASSERT_TRUE(chooser.Chosen());
    }
    EXPECT_EQ(form->Settings.CleanMethod, kv::cmDeletePermanently);
    EXPECT_EQ(Rows().Caption(0), kv::LanguageText(112));
    form->OptionsRecycleBinMenuItem->Click();
    EXPECT_EQ(form->Settings.CleanMethod, kv::cmRecycleBin);
    // The backup folder's dialog: OK chooses the backup method.
    kvtest::WhenShown ok(L"TSpecifyFolderForm", [](HWND dialog) {
        kvtest::Click(kvtest::ControlById(dialog, kv::TSpecifyFolderForm::idOKButton));
    });
    form->OptionsSpecificFolderMenuItem->Click();
    EXPECT_TRUE(ok.Ran());
    EXPECT_EQ(form->Settings.CleanMethod, kv::cmBackupFolder);
    EXPECT_EQ(Rows().Caption(0), kv::LanguageText(111));
    // A right release on Clean Now opens the same menu.
    kvtest::MenuChooser chooser(L"Send files to the Recycle Bin");
    kvtest::Release(*form->CleanNowButton, kv::forms::MouseButton::Right);
    EXPECT_TRUE(chooser.Opened());
    EXPECT_EQ(form->Settings.CleanMethod, kv::cmRecycleBin);
}

// The method menus as a person sees them, read back from the menus the
// program really opens: the method in force is marked with a dot in both,
// and (but for the backup folder, which can be chosen again to pick another
// folder) cannot be chosen; the other two are unmarked and can.
TEST_F(CleanPageTest, BothMethodMenusMarkTheMethodInForceAfterEveryChange)
{
    OpenClean();
    const std::wstring recycle = L"Send files to the Recycle Bin", backup = L"Send files to the User Defined Folder",
                       permanently = L"Delete files PERMANENTLY";
    const auto expectMenusShow = [&](const std::wstring& inForce, const char* after) {
        // The clean-method menu, opened as a right release on Clean Now opens
        // it, and the options menu's File Removal, as the options button opens it.
        kvtest::MenuChooser rowMenu(L"(nothing)");
        kvtest::Release(*form->CleanNowButton, kv::forms::MouseButton::Right);
        kvtest::MenuChooser optionsMenu(L"(nothing)");
        kvtest::Click(*form->OptionsButton);
        ASSERT_TRUE(optionsMenu.Opened()) << after;
        for (const kvtest::MenuChooser* menu : {&rowMenu, &optionsMenu}) {
            const char* which = menu == &rowMenu ? "clean-method menu" : "options menu";
            for (const std::wstring& caption : {recycle, backup, permanently}) {
                const auto entry = menu->EntryOf(caption);
                ASSERT_TRUE(entry) << which << " lacks " << testing::PrintToString(caption) << " " << after;
                const bool current = caption == inForce;
                EXPECT_EQ(entry->checked, current) << which << ": " << testing::PrintToString(caption) << " " << after;
                EXPECT_TRUE(entry->radio) << which << ": " << testing::PrintToString(caption);
                EXPECT_EQ(entry->enabled, !current || caption == backup)
                    << which << ": " << testing::PrintToString(caption) << " " << after;
            }
        }
    };
    form->Settings.CleanMethod = kv::cmRecycleBin;
    form->UpdateCleanMethodDisplay();
    expectMenusShow(recycle, "at the start");
    {
        kvtest::MenuChooser chooser(permanently);
        kvtest::Release(*form->CleanNowButton, kv::forms::MouseButton::Right);
        ASSERT_TRUE(chooser.Chosen());
    }
    expectMenusShow(permanently, "after choosing it in the clean-method menu");
    {
        kvtest::WhenShown ok(L"TSpecifyFolderForm", [](HWND dialog) {
            kvtest::Click(kvtest::ControlById(dialog, kv::TSpecifyFolderForm::idOKButton));
        });
        kvtest::MenuChooser chooser(backup);
        kvtest::Click(*form->OptionsButton);
        ASSERT_TRUE(chooser.Chosen());
        ASSERT_TRUE(ok.Ran());
    }
    ASSERT_EQ(form->Settings.CleanMethod, kv::cmBackupFolder);
    expectMenusShow(backup, "after the backup folder's dialog said OK");
    {
        kvtest::MenuChooser chooser(recycle);
        kvtest::Click(*form->OptionsButton);
        ASSERT_TRUE(chooser.Chosen());
    }
    expectMenusShow(recycle, "after choosing it in the options menu");
}

TEST_F(CleanPageTest, RegistryRowsFollowTheirMenusAndAreStored)
{
    TCleanPage& page = OpenClean();
    kvtest::Click(*form->RemoveAllButton);
    EXPECT_FALSE(Rows().Checked(kv::ctRegistryProgramHistory));
    // One entry checked: its row is checked.
    {
        kvtest::MenuChooser chooser(L"WinRar Recent File Menu");
        kvtest::ClickRow(Rows(), kv::ctRegistryProgramHistory);
        const RECT row = Rows().ItemRect(kv::ctRegistryProgramHistory);
        kvtest::RightClick(Rows(), POINT{row.left + 60, (row.top + row.bottom) / 2});
        ASSERT_TRUE(chooser.Chosen());
    }
    EXPECT_TRUE(page.ProgramHistoryItems[2]->Checked);
    EXPECT_TRUE(Rows().Checked(kv::ctRegistryProgramHistory));
    EXPECT_FALSE(page.ProgramHistoryItems[0]->Checked);
    // The row's check box stands for the whole menu.
    kvtest::ClickCheckBox(Rows(), kv::ctRegistryWindowsTracks);
    for (kv::forms::MenuItem* item : page.TracksItems) EXPECT_TRUE(item->Checked);
    kvtest::ClickCheckBox(Rows(), kv::ctRegistryWindowsTracks);
    for (kv::forms::MenuItem* item : page.TracksItems) EXPECT_FALSE(item->Checked);
    page.RegistryProgramCheckAllMenuItemClick();
    for (kv::forms::MenuItem* item : page.ProgramHistoryItems) EXPECT_TRUE(item->Checked);

    const kv::TSettings stored = form->CollectSettings();
    for (bool entry : stored.ProgramHistory) EXPECT_TRUE(entry);
    for (bool entry : stored.Tracks) EXPECT_FALSE(entry);
    EXPECT_FALSE(stored.EmptyBin);
    EXPECT_FALSE(stored.DoClean);

    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::Click(*form->CheckAllButton);
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "checking the temp row warns, whoever checks it";
    for (int row = 0; row < kv::ctTargetCount; ++row) EXPECT_TRUE(Rows().Checked(row)) << row;
    for (kv::forms::MenuItem* item : page.TracksItems) EXPECT_TRUE(item->Checked);
}

TEST_F(CleanPageTest, CheckedRowsAndMenusSurviveACloseAndANewStart)
{
    TCleanPage* page = &OpenClean();
    kvtest::Click(*form->RemoveAllButton);
    Rows().SetChecked(kv::ctRecycleBin, true);
    Rows().SetChecked(kv::ctFirefoxCookies, true);
    page->TracksItems[1]->Checked = true;
    page->AlsoCleanSubFolderMenuItem->Checked = false;
    CloseAndEnd();
    page = &OpenClean();
    EXPECT_TRUE(Rows().Checked(kv::ctRecycleBin));
    EXPECT_TRUE(Rows().Checked(kv::ctFirefoxCookies));
    EXPECT_FALSE(Rows().Checked(kv::ctJunkFiles));
    EXPECT_TRUE(page->TracksItems[1]->Checked);
    EXPECT_TRUE(Rows().Checked(kv::ctRegistryWindowsTracks)) << "a checked entry checks its row";
    EXPECT_FALSE(page->AlsoCleanSubFolderMenuItem->Checked);
}

TEST_F(CleanPageTest, CheckingTheTempRowWarnsWhichFoldersItEmpties)
{
    OpenClean();
    kvtest::Click(*form->RemoveAllButton);
    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::ClickCheckBox(Rows(), kv::ctWindowsTemp);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(kv::UserTempFolder), std::wstring::npos);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Kestrelvane");
    kvtest::ClickCheckBox(Rows(), kv::ctWindowsTemp);
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "unchecking says nothing";
}

TEST_F(CleanPageTest, CleanNowDeletesTheCheckedResultsAndEmptiesTheChosenFolders)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageNow");
    kvtest::PutFile(tree + L"junk\\a.tmp", "a");
    kvtest::PutFile(tree + L"junk\\b.tmp", "b");
    kvtest::PutFile(tree + L"junk\\unchecked.tmp", "kept");
    kvtest::PutFile(tree + L"empty\\x.dat", "x");
    kvtest::PutFile(tree + L"empty\\sub\\y.dat", "y");
    kvtest::PutFile(tree + L"outside\\z.dat", "z");
    OpenClean();
    Paths().AddItem(tree + L"empty", {}, kv::pkEmptyWithSubFolders, true);
    AddResult(tree + L"junk\\a.tmp");
    AddResult(tree + L"junk\\unchecked.tmp", false);
    AddResult(tree + L"junk\\b.tmp");
    OnlyJunkRow();
    Rows().SetChecked(kv::ctSpecificFolder, true);
    form->Settings.CleanMethod = kv::cmDeletePermanently;

    kvtest::MessageBoxAnswerer boxes(IDYES);
    ClickCleanNow();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, kv::LanguageText(84));
    EXPECT_EQ(boxes.Boxes()[0].caption, kv::LanguageText(145));

    EXPECT_FALSE(kvtest::PathExists(tree + L"junk\\a.tmp"));
    EXPECT_FALSE(kvtest::PathExists(tree + L"junk\\b.tmp"));
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\unchecked.tmp"), "kept");
    EXPECT_FALSE(kvtest::PathExists(tree + L"empty\\x.dat"));
    EXPECT_FALSE(kvtest::PathExists(tree + L"empty\\sub"));
    EXPECT_TRUE(kvtest::PathExists(tree + L"empty\\"));
    EXPECT_EQ(kvtest::ReadBytes(tree + L"outside\\z.dat"), "z");
    // The checked rows are gone; the unchecked one stays.
    const auto left = kvtest::ReadRows(Results());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].caption, L"unchecked.tmp");
    // The columns share the list again for what is left: the size and the
    // time whole, every column in view.
    for (int column = 2; column < 4; ++column)
        EXPECT_GE(Results().ColumnWidth(column), kvtest::WidestCell(Results(), column)) << "fitted after the clean";
    EXPECT_LE(kvtest::ColumnsWidth(Results()), kvtest::ListRoom(Results()));
    // The numbered log, the finished texts with what each step removed (two
    // one-byte files; two one-byte files and their folder), and the buttons.
    EXPECT_EQ(Log(), L"01.  " + kv::LanguageText(86) + L" (2 cleaned, " + kv::FormatFileSize(2) + L" freed)\r\n02.  " +
                         kv::LanguageText(93) + L" (3 cleaned, " + kv::FormatFileSize(2) + L" freed)\r\n");
    EXPECT_EQ(kvtest::TextOf(*progress_->ProgressLabel), kv::LanguageText(109));
    // The sizes are measured anew after the clean; once they are in, the new
    // total takes the place of the finished text.
    const std::wstring index = kvtest::TextOf(*form->IndexLabel);
    EXPECT_TRUE(index == kv::LanguageText(109) || index.rfind(kv::Format(kv::LanguageText(106), {L""}), 0) == 0)
        << testing::PrintToString(index);
    EXPECT_EQ(progress_->ProgressBar->Width(), kv::TProgressForm::kBarWidth);
    EXPECT_TRUE(::IsWindowVisible(progress_->Handle()));
    EXPECT_TRUE(form->CleanNowButton->Enabled());
    EXPECT_FALSE(form->StopButton->Enabled());
    EXPECT_EQ(kv::StopRequested.load(), 1);
    EXPECT_EQ(kv::CleanPageActive.load(), 1);
}

TEST_F(CleanPageTest, DecliningThePermanentDeleteCancelsThisCleanNow)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageDecline");
    kvtest::PutFile(tree + L"a.tmp", "a");
    kvtest::PutFile(tree + L"empty\\x.dat", "x");
    OpenClean();
    Paths().AddItem(tree + L"empty", {}, kv::pkEmptyWithSubFolders, true);
    AddResult(tree + L"a.tmp");
    OnlyJunkRow();
    Rows().SetChecked(kv::ctSpecificFolder, true);
    form->Settings.CleanMethod = kv::cmDeletePermanently;
    kv::JunkTotalSize = 4096;
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 10000);
    const std::wstring index = kvtest::TextOf(*form->IndexLabel);
    const std::wstring junkSize = Rows().SubItem(kv::ctJunkFiles, 0);
    kvtest::MessageBoxAnswerer boxes(IDNO);
    ClickCleanNow();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, kv::LanguageText(84));
    // Nothing cleaned: neither the results nor the other checked rows.
    EXPECT_EQ(kvtest::ReadBytes(tree + L"a.tmp"), "a");
    EXPECT_EQ(kvtest::ReadBytes(tree + L"empty\\x.dat"), "x");
    EXPECT_EQ(Results().Count(), 1);
    // Nothing reported as cleaned, and the totals stay.
    EXPECT_FALSE(::IsWindowVisible(progress_->Handle()));
    EXPECT_EQ(Log(), L"");
    EXPECT_NE(kvtest::TextOf(*progress_->ProgressLabel), kv::LanguageText(109));
    EXPECT_EQ(kvtest::TextOf(*form->IndexLabel), index);
    EXPECT_EQ(Rows().SubItem(kv::ctJunkFiles, 0), junkSize);
    EXPECT_EQ(kv::JunkTotalSize.load(), 4096);
    EXPECT_TRUE(form->CleanNowButton->Enabled());
    EXPECT_EQ(kv::StopRequested.load(), 1);
}

TEST_F(CleanPageTest, AMissingBackupFolderIsAskedForAndNoKeepsEverything)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageMissing");
    kvtest::PutFile(tree + L"a.tmp", "a");
    OpenClean();
    AddResult(tree + L"a.tmp");
    OnlyJunkRow();
    form->Settings.CleanMethod = kv::cmBackupFolder;
    form->Settings.SpecificFolder = tree + L"no such folder\\";
    kvtest::MessageBoxAnswerer boxes(IDNO);
    ClickCleanNow();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Warning");
    EXPECT_NE(boxes.Boxes()[0].text.find(tree + L"no such folder\\"), std::wstring::npos);
    EXPECT_EQ(kvtest::ReadBytes(tree + L"a.tmp"), "a");
    EXPECT_EQ(Results().Count(), 1);
    EXPECT_EQ(Log(), L"") << "no line for the skipped junk files";
}

TEST_F(CleanPageTest, BackupThenRestoreFromTheOptionsMenuBringsEveryFileBackByteForByte)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageBackup");
    const std::string binary("\x00\xff\r\n\x1a tail", 9);
    kvtest::PutFile(tree + L"junk\\a.tmp", "first");
    kvtest::PutFile(tree + L"junk\\deep\\a.tmp", binary); // same name, another folder
    kv::CreateFolderPath(tree + L"backup\\");
    OpenClean();
    AddResult(tree + L"junk\\a.tmp");
    AddResult(tree + L"junk\\deep\\a.tmp");
    OnlyJunkRow();
    form->Settings.CleanMethod = kv::cmBackupFolder;
    form->Settings.SpecificFolder = tree + L"backup\\";
    form->Settings.DeletionFile = L"Backup.txt";
    ClickCleanNow();

    EXPECT_FALSE(kvtest::PathExists(tree + L"junk\\a.tmp"));
    EXPECT_FALSE(kvtest::PathExists(tree + L"junk\\deep\\a.tmp"));
    EXPECT_EQ(kvtest::ReadBytes(kv::BackupCopyPath(tree + L"backup\\", tree + L"junk\\a.tmp")), "first");
    EXPECT_EQ(kvtest::ReadBytes(kv::BackupCopyPath(tree + L"backup\\", tree + L"junk\\deep\\a.tmp")), binary);
    const auto log = kv::ReadBackupLog(tree + L"backup\\Backup.txt");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find(tree + L"junk\\a.tmp\r\n"), std::wstring::npos);
    EXPECT_NE(log->find(tree + L"junk\\deep\\a.tmp\r\n"), std::wstring::npos);
    // A move frees no space: the line counts the entries only.
    EXPECT_EQ(Log(), L"01.  " + kv::LanguageText(88) + L" (2 cleaned)\r\n");
    EXPECT_EQ(Results().Count(), 0);

    // The options menu's restore runs first, then shows the dialog.
    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::WhenShown close(L"TSpecifyFolderForm", [](HWND dialog) {
        kvtest::Click(kvtest::ControlById(dialog, kv::TSpecifyFolderForm::idCancelButton));
    });
    form->RestorefilesfromSpecificFolder->Click();
    EXPECT_TRUE(close.Ran());
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\a.tmp"), "first");
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\deep\\a.tmp"), binary);
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes().back().text, kv::LanguageText(165));
}

// The progress window as a person watches it: the question gone before the
// work starts, then the row being cleaned with its count and a moving bar,
// the Stop button saying what it stops, and the outcome in front at the end.
TEST_F(CleanPageTest, TheProgressWindowShowsTheRowAndHowFarItGotWhileCleanNowRuns)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageProgress");
    constexpr int kJunk = 300, kEmptied = 300;
    const std::vector<std::wstring> junk = MakeFiles(tree + L"junk\\", kJunk);
    const std::vector<std::wstring> emptied = MakeFiles(tree + L"empty\\", kEmptied);
    OpenClean();
    Paths().AddItem(tree + L"empty", {}, kv::pkEmptyFolder, true);
    for (const std::wstring& file : junk) AddResult(file);
    OnlyJunkRow();
    Rows().SetChecked(kv::ctSpecificFolder, true);
    form->Settings.CleanMethod = kv::cmDeletePermanently;
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 10000);

    struct Sample {
        DWORD at;
        bool shown, question;
        std::wstring step, stopCaption;
        int bar, junkLeft, emptiedLeft;
        bool stop, cleanNow, scanPage;
    };
    std::vector<Sample> samples;
    kvtest::MessageBoxAnswerer boxes(IDYES);
    kvtest::Click(*form->CleanNowButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, kv::LanguageText(84));
    const DWORD start = ::GetTickCount();
    while (form->CleanPage().Cleaning()) {
        ASSERT_LT(::GetTickCount() - start, 240000u);
        samples.push_back({::GetTickCount(), ::IsWindowVisible(progress_->Handle()) != FALSE, AQuestionIsOpen(),
                           kvtest::TextOf(*progress_->ProgressLabel), kvtest::TextOf(*form->StopButton),
                           progress_->ProgressBar->Width(), Left({junk.front(), junk.back()}),
                           Left({emptied.front(), emptied.back()}), form->StopButton->Enabled(),
                           form->CleanNowButton->Enabled(), form->ScanButton->Enabled()});
        kvtest::Pump(5);
    }
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 60000);
    ASSERT_FALSE(samples.empty());

    const std::wstring deleting = kv::LanguageText(85), emptying = kv::LanguageText(92);
    bool junkCounted = false, folderCounted = false, barMoved = false, stopOnForJunk = false, stopOnForFolder = false;
    for (const Sample& sample : samples) {
        EXPECT_FALSE(sample.question) << "no question stands over the running work";
        EXPECT_EQ(sample.stopCaption, kv::CleanStopCaption);
        EXPECT_FALSE(sample.cleanNow);
        EXPECT_FALSE(sample.scanPage) << "nothing that starts other work while it runs";
        if (!sample.shown) continue;
        if (sample.step.rfind(deleting + L"   ", 0) == 0) {
            junkCounted = junkCounted || (sample.step.find(L" / 300") != std::wstring::npos && sample.junkLeft > 0);
            stopOnForJunk = stopOnForJunk || sample.stop;
        }
        if (sample.step.rfind(emptying, 0) == 0) {
            folderCounted = folderCounted || (sample.step.size() > emptying.size() + 3 && sample.emptiedLeft > 0);
            stopOnForFolder = stopOnForFolder || sample.stop;
        }
        barMoved = barMoved || (sample.bar > 0 && sample.bar < kv::TProgressForm::kBarWidth);
    }
    const auto firstShown = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.shown; });
    ASSERT_NE(firstShown, samples.end());
    // At once: loosely, for a busy emulated machine.
    EXPECT_LT(firstShown->at - start, 2000u) << "the progress window came late";
    EXPECT_TRUE(junkCounted) << "the results' step showed its count while files went";
    EXPECT_TRUE(folderCounted) << "the folder's step showed its count while files went";
    EXPECT_TRUE(barMoved);
    EXPECT_TRUE(stopOnForJunk) << "Stop ends the results' step too: it is on then";
    EXPECT_TRUE(stopOnForFolder) << "Stop ends the emptying: it is on then";

    // The outcome: every file gone, the log, the end text in front.
    EXPECT_EQ(Left(junk), 0);
    EXPECT_EQ(Left(emptied), 0);
    EXPECT_EQ(Log(), L"01.  " + kv::LanguageText(86) + L" (300 cleaned, " + kv::FormatFileSize(1200) +
                         L" freed)\r\n02.  " + kv::LanguageText(93) + L" (300 cleaned, " + kv::FormatFileSize(1200) +
                         L" freed)\r\n");
    EXPECT_EQ(kvtest::TextOf(*progress_->ProgressLabel), kv::LanguageText(109));
    EXPECT_EQ(progress_->ProgressBar->Width(), kv::TProgressForm::kBarWidth);
    EXPECT_TRUE(::IsWindowVisible(progress_->Handle()));
    EXPECT_EQ(::GetWindow(progress_->Handle(), GW_OWNER), form->Handle()) << "never behind the main window";
    EXPECT_EQ(::GetActiveWindow(), progress_->Handle()) << "the outcome is in front";
    EXPECT_EQ(kvtest::TextOf(*form->StopButton), kv::LanguageText(123));
    EXPECT_FALSE(form->StopButton->Enabled());
    EXPECT_TRUE(form->CleanNowButton->Enabled());
    EXPECT_TRUE(form->ScanButton->Enabled());
    EXPECT_FALSE(form->CleanButton->Enabled()) << "the current page's button marks the page";
}

TEST_F(CleanPageTest, StopEndsTheEmptyingAndTheOtherCheckedRowsAreStillCleaned)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageStop");
    const std::vector<std::wstring> emptied = MakeFiles(tree + L"empty\\", 1500);
    kvtest::PutFile(tree + L"firefox\\cookies.txt", "cookies");
    OpenClean();
    const std::wstring cookies = kv::FirefoxCookiesFile;
    kv::FirefoxCookiesFile = tree + L"firefox\\cookies.txt";
    Paths().AddItem(tree + L"empty", {}, kv::pkEmptyFolder, true);
    kvtest::Click(*form->RemoveAllButton);
    Rows().SetChecked(kv::ctSpecificFolder, true);
    Rows().SetChecked(kv::ctFirefoxCookies, true);
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 10000);

    kvtest::Click(*form->CleanNowButton);
    bool stopped = false;
    const DWORD start = ::GetTickCount();
    while (form->CleanPage().Cleaning()) {
        ASSERT_LT(::GetTickCount() - start, 240000u);
        if (!stopped && form->StopButton->Enabled()) {
            kvtest::Click(*form->StopButton);
            stopped = true;
            EXPECT_FALSE(form->StopButton->Enabled()) << "nothing is left for it to stop";
        }
        kvtest::Pump(5);
    }
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 60000);
    kv::FirefoxCookiesFile = cookies;
    ASSERT_TRUE(stopped) << "Stop was never on while the folder was emptied";
    EXPECT_GT(Left(emptied), 0) << "the emptying ended early";
    EXPECT_FALSE(kvtest::PathExists(tree + L"firefox\\cookies.txt")) << "the next row was still cleaned";
    // The stopped step says so, with what it did before it stopped; the end
    // does not claim a clean disk.
    const int cleaned = 1500 - Left(emptied);
    EXPECT_EQ(Log(), L"01.  User Defined Temp Folder : <Stopped> (" + kv::FormatThousands(cleaned) + L" cleaned, " +
                         kv::FormatFileSize(4 * cleaned) + L" freed)\r\n02.  " + kv::LanguageText(243) + L"\r\n");
    EXPECT_EQ(kvtest::TextOf(*progress_->ProgressLabel), kv::CleanStoppedEndText);
}

// Stop in the results' step moves nothing more once the file in hand is
// done: every file that went lies in the backup with its log line, every
// other stays in its place and in the list, checked; the next step still
// runs whole.
TEST_F(CleanPageTest, StopInTheResultsStepEndsItAndOnlyTheCleanedRowsLeaveTheList)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageStopJunk");
    const std::vector<std::wstring> junk = MakeFiles(tree + L"junk\\", 400);
    const std::vector<std::wstring> emptied = MakeFiles(tree + L"empty\\", 20);
    kvtest::PutFile(tree + L"junk\\unchecked.tmp", "kept");
    kvtest::PutFile(tree + L"outside\\z.dat", "z");
    kv::CreateFolderPath(tree + L"backup\\");
    OpenClean();
    Paths().AddItem(tree + L"empty", {}, kv::pkEmptyFolder, true);
    for (const std::wstring& file : junk) AddResult(file);
    AddResult(tree + L"junk\\unchecked.tmp", false);
    OnlyJunkRow();
    Rows().SetChecked(kv::ctSpecificFolder, true);
    form->Settings.CleanMethod = kv::cmBackupFolder;
    form->Settings.SpecificFolder = tree + L"backup\\";
    form->Settings.DeletionFile = L"Backup.txt";
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 10000);

    kvtest::Click(*form->CleanNowButton);
    bool stopped = false;
    const DWORD start = ::GetTickCount();
    while (form->CleanPage().Cleaning()) {
        ASSERT_LT(::GetTickCount() - start, 240000u);
        if (!stopped && form->StopButton->Enabled() &&
            kvtest::TextOf(*progress_->ProgressLabel).rfind(kv::LanguageText(87), 0) == 0) {
            kvtest::Click(*form->StopButton);
            stopped = true;
        }
        kvtest::Pump(5);
    }
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 60000);
    ASSERT_TRUE(stopped) << "Stop was never on while the results were moved";

    std::vector<std::wstring> moved, stayed;
    for (const std::wstring& file : junk) (kvtest::PathExists(file) ? stayed : moved).push_back(file);
    EXPECT_FALSE(stayed.empty()) << "the step ended early";
    // Nothing lost: each file that went is in the backup, byte for byte, and
    // the log names exactly those.
    for (const std::wstring& file : moved)
        EXPECT_EQ(kvtest::ReadBytes(kv::BackupCopyPath(tree + L"backup\\", file)), "junk") << kv::WideToUtf8(file);
    std::vector<std::wstring> logged;
    const auto backupLog = kv::ReadBackupLog(tree + L"backup\\Backup.txt");
    ASSERT_TRUE(backupLog.has_value());
    for (const std::wstring& line : kv::StringList(*backupLog))
        if (!line.empty() && line.front() != L';') logged.push_back(line);
    EXPECT_EQ(logged, moved);
    for (const std::wstring& file : stayed) EXPECT_EQ(kvtest::ReadBytes(file), "junk");
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\unchecked.tmp"), "kept");
    EXPECT_EQ(kvtest::ReadBytes(tree + L"outside\\z.dat"), "z");
    // The rows not reached stay, checked, and so does the unchecked one.
    const auto rows = kvtest::ReadRows(Results());
    ASSERT_EQ(rows.size(), stayed.size() + 1);
    for (std::size_t i = 0; i < stayed.size(); ++i) {
        EXPECT_EQ(rows[i].subItems.at(0) + rows[i].caption, stayed[i]);
        EXPECT_TRUE(Results().Checked(static_cast<int>(i))) << i;
    }
    EXPECT_EQ(rows.back().caption, L"unchecked.tmp");
    EXPECT_FALSE(Results().Checked(static_cast<int>(stayed.size())));
    // The next step ran whole, and the log tells both.
    EXPECT_EQ(Left(emptied), 0);
    EXPECT_EQ(Log(), L"01.  Move junk files to the User Defined Backup Folder : <Stopped> (" +
                         kv::FormatThousands(static_cast<std::int64_t>(moved.size())) + L" cleaned)\r\n02.  " +
                         kv::LanguageText(93) + L" (20 cleaned, " + kv::FormatFileSize(80) + L" freed)\r\n");
    EXPECT_EQ(kvtest::TextOf(*progress_->ProgressLabel), kv::CleanStoppedEndText);
}

// A step whose files could not all be removed counts them, and the end does
// not say the disk was cleaned successfully; the rows that failed stay checked.
TEST_F(CleanPageTest, AFileThatCannotGoIsCountedAndItsRowStaysChecked)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageFailed");
    kvtest::PutFile(tree + L"junk\\a.tmp", "a");
    kvtest::PutFile(tree + L"junk\\locked.tmp", "in use");
    OpenClean();
    AddResult(tree + L"junk\\a.tmp");
    AddResult(tree + L"junk\\locked.tmp");
    OnlyJunkRow();
    form->Settings.CleanMethod = kv::cmDeletePermanently;
    {
        // Held open without sharing: it cannot be deleted while the run lasts.
        const kv::FileHandle inUse(::CreateFileW((tree + L"junk\\locked.tmp").c_str(), GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(inUse.IsValid());
        kvtest::MessageBoxAnswerer boxes(IDYES);
        ClickCleanNow();
    }
    EXPECT_FALSE(kvtest::PathExists(tree + L"junk\\a.tmp"));
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\locked.tmp"), "in use");
    const auto rows = kvtest::ReadRows(Results());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].caption, L"locked.tmp");
    EXPECT_TRUE(Results().Checked(0));
    // The failed file is named, with the system's reason.
    EXPECT_EQ(Log(), L"01.  " + kv::LanguageText(86) + L" (1 cleaned, " + kv::FormatFileSize(1) + L" freed; 1 failed)\r\n" +
                         L"Failed: " + tree + L"junk\\locked.tmp (" + kv::SystemErrorText(ERROR_SHARING_VIOLATION) +
                         L")\r\n");
    EXPECT_EQ(kvtest::TextOf(*progress_->ProgressLabel), kv::CleanFailedEndText);
}

// Every entry a step meant to clean and could not is named with its reason,
// in the progress window as in a job's log: a result whose backup copy from
// an earlier run holds other bytes (it stays, and so does that copy), and a
// file in use in a folder being emptied.
TEST_F(CleanPageTest, EachFailedEntryIsNamedWithItsReason)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageFailedNamed");
    const std::wstring backup = tree + L"backup\\";
    kvtest::PutFile(tree + L"junk\\again.tmp", "version 2");
    kvtest::PutFile(tree + L"junk\\new.tmp", "new");
    kvtest::PutFile(kv::BackupCopyPath(backup, tree + L"junk\\again.tmp"), "version 1");
    kvtest::PutFile(tree + L"empty\\busy.dat", "busy");
    kvtest::PutFile(tree + L"empty\\free.dat", "free");
    OpenClean();
    Paths().AddItem(tree + L"empty", {}, kv::pkEmptyFolder, true);
    AddResult(tree + L"junk\\again.tmp");
    AddResult(tree + L"junk\\new.tmp");
    OnlyJunkRow();
    Rows().SetChecked(kv::ctSpecificFolder, true);
    form->Settings.CleanMethod = kv::cmBackupFolder;
    form->Settings.SpecificFolder = backup;
    form->Settings.DeletionFile = L"Backup.txt";
    form->JobLog.clear();
    {
        // Held open without sharing: it cannot be deleted while the run lasts.
        const kv::FileHandle inUse(
            ::CreateFileW((tree + L"empty\\busy.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(inUse.IsValid());
        ClickCleanNow();
    }
    // Nothing lost: the earlier copy is never replaced, and the file it
    // kept from going stays where it was.
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\again.tmp"), "version 2");
    EXPECT_EQ(kvtest::ReadBytes(kv::BackupCopyPath(backup, tree + L"junk\\again.tmp")), "version 1");
    EXPECT_EQ(kvtest::ReadBytes(kv::BackupCopyPath(backup, tree + L"junk\\new.tmp")), "new");
    EXPECT_EQ(kvtest::ReadBytes(tree + L"empty\\busy.dat"), "busy");
    EXPECT_FALSE(kvtest::PathExists(tree + L"empty\\free.dat"));

    const std::wstring junkFailed =
        L"Failed: " + tree + L"junk\\again.tmp (a different copy is already in the backup folder)";
    const std::wstring folderFailed =
        L"Failed: " + tree + L"empty\\busy.dat (" + kv::SystemErrorText(ERROR_SHARING_VIOLATION) + L")";
    EXPECT_EQ(Log(), L"01.  " + kv::LanguageText(88) + L" (1 cleaned; 1 failed)\r\n" + junkFailed + L"\r\n02.  " +
                         kv::LanguageText(93) + L" (1 cleaned, " + kv::FormatFileSize(4) + L" freed; 1 failed)\r\n" +
                         folderFailed + L"\r\n");
    // A job writes what the window shows.
    EXPECT_NE(std::find(form->JobLog.begin(), form->JobLog.end(), junkFailed), form->JobLog.end());
    EXPECT_NE(std::find(form->JobLog.begin(), form->JobLog.end(), folderFailed), form->JobLog.end());
}

// ---- The totals after a Clean Now that left checked rows behind

// How a Clean Now leaves checked result rows behind: Stop pressed while the
// results' step reports its progress, a file held open without sharing, or
// the junk-files row not checked at all (the results are not touched).
enum class TLeftBehind { Stopped, Failed, JunkRowUnchecked };
struct TotalsCase {
    const char* name;
    TLeftBehind how;
};
std::string TotalsCaseName(const ::testing::TestParamInfo<TotalsCase>& info) { return info.param.name; }

class CleanNowTotalsTest : public CleanPageTest, public ::testing::WithParamInterface<TotalsCase> {
protected:
    // The size on disk of a file, whole clusters of its drive: an oracle of
    // the test's own.
    static std::int64_t OnDisk(const std::wstring& path)
    {
        DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
        EXPECT_TRUE(::GetDiskFreeSpaceW(path.substr(0, 3).c_str(), &sectors, &bytes, &freeClusters, &clusters));
        const std::int64_t cluster = static_cast<std::int64_t>(sectors) * bytes;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << kv::WideToUtf8(path);
        const std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return cluster > 0 ? (size + cluster - 1) / cluster * cluster : size;
    }
    // The checked rows of the result list, summed from their files.
    std::int64_t CheckedRowsOnDisk() const
    {
        std::int64_t total = 0;
        for (int row = 0; row < Results().Count(); ++row)
            if (Results().Checked(row)) total += OnDisk(Results().SubItem(row, 1) + Results().Caption(row));
        return total;
    }
    // Every place that shows the junk total: the junk row's size, the Clean
    // page's status line (the only checked row is the junk row, so the total
    // is the junk total), and the Scan page's status line.
    void ExpectTotalsShow(std::int64_t expected, const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(kv::JunkTotalSize.load(), expected);
        kvtest::Click(*form->CleanButton);
        kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 60000);
        EXPECT_EQ(Rows().SubItem(kv::ctJunkFiles, TCleanPage::colSize), kv::FormatFileSize(expected));
        form->CleanPage().CleanListViewMouseDown(kv::forms::MouseButton::Left, 100, 5);
        EXPECT_EQ(kvtest::TextOf(*form->IndexLabel), kv::Format(kv::LanguageText(106), {kv::FormatFileSize(expected)}));
        kvtest::Click(*form->ScanButton);
        form->ScanPage().ScanListViewClick();
        EXPECT_EQ(kvtest::TextOf(*form->IndexLabel),
                  kv::Format(kv::LanguageText(kv::stFoundSize), {kv::FormatFileSize(expected)}));
    }
};

TEST_P(CleanNowTotalsTest, EveryTotalIsThatOfTheCheckedRowsThatStay)
{
    const TotalsCase& param = GetParam();
    const std::wstring tree = kvtest::ScratchFolder(L"CleanNowTotals" + kv::Utf8ToWide(param.name));
    // Sizes across cluster borders, so that a wrong row shows in the sum.
    const int count = param.how == TLeftBehind::Stopped ? 400 : 4;
    std::vector<std::wstring> junk;
    for (int i = 0; i < count; ++i) {
        junk.push_back(tree + kv::Format(L"junk\\f%d.tmp", {i}));
        kvtest::PutFile(junk.back(), std::string(static_cast<std::size_t>(1 + (i % 4) * 3000), 'j'));
    }
    kvtest::PutFile(tree + L"junk\\unchecked.tmp", std::string(9000, 'u'));
    kvtest::PutFile(tree + L"firefox\\cookies.txt", "cookies");
    OpenClean();
    for (const std::wstring& file : junk) AddResult(file);
    AddResult(tree + L"junk\\unchecked.tmp", false);
    OnlyJunkRow();
    const std::wstring cookies = kv::FirefoxCookiesFile;
    if (param.how == TLeftBehind::JunkRowUnchecked) {
        // Another row is cleaned instead, so that Clean Now has work.
        kv::FirefoxCookiesFile = tree + L"firefox\\cookies.txt";
        Rows().SetChecked(kv::ctJunkFiles, false);
        Rows().SetChecked(kv::ctFirefoxCookies, true);
    }
    form->Settings.CleanMethod = kv::cmDeletePermanently;
    kv::JunkTotalSize = CheckedRowsOnDisk(); // as the scan left it
    kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 10000);
    {
        kvtest::MessageBoxAnswerer boxes(IDYES);
        // Held open without sharing: it cannot be deleted while the run lasts.
        const kv::FileHandle inUse(param.how == TLeftBehind::Failed
                                       ? ::CreateFileW(junk[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                                       : INVALID_HANDLE_VALUE);
        kvtest::Click(*form->CleanNowButton);
        bool stopped = false;
        const DWORD start = ::GetTickCount();
        while (form->CleanPage().Cleaning()) {
            ASSERT_LT(::GetTickCount() - start, 240000u);
            // The step has reported how far it got: Stop, as a person presses it then.
            if (param.how == TLeftBehind::Stopped && !stopped && form->StopButton->Enabled() &&
                kvtest::TextOf(*progress_->ProgressLabel).find(L" / ") != std::wstring::npos) {
                kvtest::Click(*form->StopButton);
                stopped = true;
            }
            kvtest::Pump(5);
        }
        kvtest::PumpUntil([] { return kv::WorkerThreadCount.load() == 1; }, 60000);
        if (param.how == TLeftBehind::Stopped) {
            ASSERT_TRUE(stopped) << "Stop was never on while the results went";
        }
    }
    kv::FirefoxCookiesFile = cookies;
    if (param.how == TLeftBehind::JunkRowUnchecked) {
        EXPECT_FALSE(kvtest::PathExists(tree + L"firefox\\cookies.txt")) << "the other row was cleaned";
        Rows().SetChecked(kv::ctFirefoxCookies, false);
        Rows().SetChecked(kv::ctJunkFiles, true);
    }
    // What the list keeps: every file still there, checked, and only those.
    int checkedLeft = 0;
    for (int row = 0; row < Results().Count(); ++row) {
        const std::wstring path = Results().SubItem(row, 1) + Results().Caption(row);
        EXPECT_TRUE(kvtest::PathExists(path)) << kv::WideToUtf8(path);
        if (Results().Checked(row)) ++checkedLeft;
    }
    ASSERT_GE(checkedLeft, 1) << "the run left checked rows behind";
    EXPECT_EQ(kvtest::ReadBytes(tree + L"junk\\unchecked.tmp"), std::string(9000, 'u'));
    const std::int64_t left = CheckedRowsOnDisk();
    ASSERT_GT(left, 0);
    ExpectTotalsShow(left, "after Clean Now");

    // A row unchecked by hand, then checked again: the total moves by that row alone.
    int row = 0;
    while (!Results().Checked(row)) ++row;
    const std::int64_t itsSize = OnDisk(Results().SubItem(row, 1) + Results().Caption(row));
    kvtest::ClickCheckBox(Results(), row);
    ASSERT_FALSE(Results().Checked(row));
    EXPECT_EQ(kvtest::TextOf(*form->IndexLabel),
              kv::Format(kv::LanguageText(kv::stFoundSize), {kv::FormatFileSize(left - itsSize)}));
    ExpectTotalsShow(left - itsSize, "after one row was unchecked");
    kvtest::ClickCheckBox(Results(), row);
    ASSERT_TRUE(Results().Checked(row));
    ExpectTotalsShow(left, "after it was checked again");
}

INSTANTIATE_TEST_SUITE_P(LeftBehind, CleanNowTotalsTest,
                         ::testing::Values(TotalsCase{"StoppedInTheResultsStep", TLeftBehind::Stopped},
                                           TotalsCase{"AFileHeldOpen", TLeftBehind::Failed},
                                           TotalsCase{"JunkRowUnchecked", TLeftBehind::JunkRowUnchecked}),
                         TotalsCaseName);

// A new run starts on an empty progress window: while the next run's question
// is up, the last run's "cleaned up successfully" is not on show, and the run
// itself starts with no step, bar or log of the last one.
TEST_F(CleanPageTest, ANewRunStartsWithACleanProgressWindow)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageSecondRun");
    kvtest::PutFile(tree + L"a.tmp", "a");
    OpenClean();
    OnlyJunkRow();
    ClickCleanNow(); // nothing checked in the results: one line, then the end
    ASSERT_EQ(kvtest::TextOf(*progress_->ProgressLabel), kv::LanguageText(109));
    ASSERT_TRUE(::IsWindowVisible(progress_->Handle()));

    AddResult(tree + L"a.tmp");
    form->Settings.CleanMethod = kv::cmBackupFolder;
    form->Settings.SpecificFolder = tree + L"no such folder\\";
    kvtest::MessageBoxAnswerer boxes(IDNO);
    std::wstring shownDuringQuestion;
    bool progressShownDuringQuestion = true;
    boxes.WhileShown = [&] {
        progressShownDuringQuestion = ::IsWindowVisible(progress_->Handle()) != FALSE;
        shownDuringQuestion = kvtest::TextOf(*progress_->ProgressLabel);
    };
    ClickCleanNow();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Warning");
    EXPECT_FALSE(progressShownDuringQuestion && shownDuringQuestion == kv::LanguageText(109))
        << "the last run's end stood beside the question";
    // No skips the results; the run's own log has no line of the last run.
    EXPECT_EQ(Log(), L"");
    EXPECT_EQ(kvtest::ReadBytes(tree + L"a.tmp"), "a");
}

// The backup method's default folder, as the dialog proposes it, is made by
// the first Clean Now that needs it: no question, and the files are moved.
TEST_F(CleanPageTest, TheDefaultBackupFolderTheDialogProposesIsMadeByTheFirstClean)
{
    const std::wstring tree = kvtest::ScratchFolder(L"CleanPageDefaultBackup");
    kvtest::PutFile(tree + L"junk\\a.tmp", "a");
    OpenClean();
    const std::wstring backup = kv::ProgramFolder + L"Backup\\";
    kvtest::RemoveScratchTree(backup);
    ASSERT_EQ(form->Settings.SpecificFolder, backup);
    kvtest::WhenShown ok(L"TSpecifyFolderForm", [](HWND dialog) {
        kvtest::Click(kvtest::ControlById(dialog, kv::TSpecifyFolderForm::idOKButton));
    });
    form->OptionsSpecificFolderMenuItem->Click();
    ASSERT_TRUE(ok.Ran());
    ASSERT_EQ(form->Settings.CleanMethod, kv::cmBackupFolder);
    ASSERT_EQ(form->Settings.SpecificFolder, backup);
    AddResult(tree + L"junk\\a.tmp");
    OnlyJunkRow();
    kvtest::MessageBoxAnswerer boxes(IDNO);
    ClickCleanNow();
    EXPECT_TRUE(boxes.Boxes().empty()) << "asked about a folder it could make";
    EXPECT_FALSE(kvtest::PathExists(tree + L"junk\\a.tmp"));
    EXPECT_EQ(kvtest::ReadBytes(kv::BackupCopyPath(backup, tree + L"junk\\a.tmp")), "a");
    EXPECT_EQ(Log(), L"01.  " + kv::LanguageText(88) + L" (1 cleaned)\r\n");
    kvtest::RemoveScratchTree(backup);
}

} // namespace
