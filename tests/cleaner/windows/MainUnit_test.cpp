// The main window's frame: the drive list, page entry, navigation, menus,
// settings across a close and a new start, closing while workers run, the
// start-up windows and the job sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "MainWindowTestSupport.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/RegistryFile.h"
#include "cleaner/engine/SettingsFiles.h"
#include "cleaner/windows/AboutPage.h"
#include "cleaner/windows/FiltersPage.h"
#include "cleaner/windows/PathPage.h"
#include "cleaner/windows/ScanPage.h"
#include "cleaner/windows/StartupWindows.h"
#include "common/RegistryTestSupport.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"
#include "platform/WorkerThread.h"
#include "platform/forms/Menus.h"

using kv::forms::ListView;
using kvtest::MainWindowTest;

namespace {

// FixedDrives walks the letters A to Z and keeps each one GetDriveTypeW reports as DRIVE_FIXED, so
// the list is in letter order. The rows are compared to it by index, so the window must list the
// fixed drives first and in that same order.
TEST_F(MainWindowTest, DriveListShowsThePrefixDrivesCheckedUnlessStoredOff)
{
    const std::vector<std::wstring> drives = kvtest::FixedDrives();
    ASSERT_GE(drives.size(), 2u) << "the test prefix has C: and the scratch drive D:";
    // D: is stored as unchecked before the window exists, so creation must read the stored drive
    // state. Every drive without a stored entry is expected checked.
    kv::SaveScanDrives({{L"D:", false}});
    Open();
    ASSERT_EQ(form->DriveCount, static_cast<int>(drives.size()));
    const auto rows = kvtest::ReadRows(Paths());
    ASSERT_GE(rows.size(), drives.size());
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(rows[i].caption, drives[i]);
        EXPECT_EQ(rows[i].image, kv::pkDrive);
        EXPECT_EQ(rows[i].checked, drives[i] != L"D:") << drives[i];
        // The cluster table is indexed by drive letter minus 'A'. For example, C: reads index 2
        // and D: reads index 3; each must hold a size above zero once the window is made.
        EXPECT_GT(kv::ClusterSizes[static_cast<std::size_t>(drives[i][0] - L'A')], 0u) << drives[i];
    }
    EXPECT_FALSE(kv::CurrentUserSid.empty());
    // Entering the page fills in each drive's details.
    kvtest::Click(*form->PathButton);
    // Sub-item 1 and sub-item 2 of the first row are read as C:'s capacity and free space, and
    // both must be non-empty after the click.
    EXPECT_FALSE(kvtest::ReadRows(Paths())[0].subItems.at(1).empty()) << "capacity of C:";
    EXPECT_FALSE(kvtest::ReadRows(Paths())[0].subItems.at(2).empty()) << "free space of C:";
}

TEST_F(MainWindowTest, TargetFoldersAreFoundAtCreation)
{
    Open();
    // The user temp folder is compared with the GetTruePathName form of GetTempFolder, so the
    // stored value must already be that resolved form. The Windows temp folder is expected to end
    // in a backslash.
    EXPECT_EQ(kv::UserTempFolder, kv::GetTruePathName(kv::GetTempFolder()));
    EXPECT_EQ(kv::WinTempFolder, kv::GetWindowsFolder() + L"\\Temp\\");
    EXPECT_EQ(kv::RecentFolder.back(), L'\\');
    EXPECT_FALSE(kv::UltraEditIniFile.empty());
    EXPECT_EQ(form->OSVersionText, L"61") << "Wine reports Windows 7";
    EXPECT_TRUE(form->IsWindowsNT);
}

// One row of the page table that the loop below walks. `page` is the page index to click,
// `caption` is the expected MenuCaptionLabel text, and the two hints are LanguageText indexes
// expected on Add and Delete.
struct PageCase {
    int page;
    const wchar_t* caption;
    bool controls; // add, delete, check all, remove all enabled (start, stop, clean now off)
    int addHint, deleteHint;
};

TEST_F(MainWindowTest, EachPageSetsItsButtonsCaptionAndHints)
{
    Open();
    const PageCase cases[] = {
        {kv::pgPath, L"----- Path -----", true, 132, 133},
        {kv::pgFilters, L"----- Filters -----", true, 134, 135},
        {kv::pgAbout, L"----- About -----", false, 120, 121},
    };
    // Each page is entered through its own button, so the caption, the button states and the hints
    // are checked as a click sets them and not as creation left them.
    for (const PageCase& c : cases) {
        kvtest::Click(form->PageButton(c.page));
        EXPECT_EQ(kv::CurrentPage.load(), c.page);
        EXPECT_EQ(kvtest::TextOf(*form->MenuCaptionLabel), c.caption);
        for (kv::TBmpButton* button : {form->AddButton, form->DeleteButton, form->CheckAllButton, form->RemoveAllButton})
            EXPECT_EQ(button->Enabled(), c.controls) << c.caption;
        for (kv::TBmpButton* button :
             std::initializer_list<kv::TBmpButton*>{form->StartButton, form->StopButton, form->CleanNowButton})
            EXPECT_FALSE(button->Enabled()) << c.caption;
        EXPECT_EQ(form->AddButton->Hint(), kv::LanguageText(c.addHint));
        EXPECT_EQ(form->DeleteButton->Hint(), kv::LanguageText(c.deleteHint));
        // Only the current page's button may be disabled. Among MainPageCount buttons, exactly one
        // fails `page != c.page`.
        for (int page = 0; page < kv::MainPageCount; ++page)
            EXPECT_EQ(form->PageButton(page).Enabled(), page != c.page) << "the current page's button is disabled";
        EXPECT_TRUE(form->PagePanel(c.page).Visible());
    }
    // The table ends on About, so IndexLabel is read while About is current. Going back to Path
    // must replace that text with Path's fixed panel text.
    EXPECT_EQ(kvtest::TextOf(*form->IndexLabel), kv::LanguageText(115)) << "About shows its button's hint";
    kvtest::Click(*form->PathButton);
    EXPECT_EQ(kvtest::TextOf(*form->IndexLabel), L"<Path Panel>");
}

TEST_F(MainWindowTest, AtItsSmallestSizeEveryPageShowsItsTextsWholeAndNoListScrollsSideways)
{
    Open();
    // A long file name, a deep folder and a status text give the Scan list wide cells.
    // ResetScanColumns is called after the row is in, so any sizing it does sees these cells.
    form->ScanPage().AddScanItem(kv::TScanResult{L"a file whose name is long enough.tmp", kv::kFileResultImage,
                                                 L"C:\\users\\Public\\Downloads\\setup files\\", 358400,
                                                 FILETIME{}, L"[INVALID SHORTCUT]"},
                                 L"");
    form->ScanPage().ResetScanColumns();
    // The Path page gets a long folder row of its own, so that its caption column is also tested
    // at the smallest size.
    Paths().AddItem(L"C:\\users\\Public\\Documents\\Drafts of the year", {}, kv::pkIncludeWithSubFolders, true);
    ::SetWindowPos(form->Handle(), nullptr, 0, 0, kv::TMainForm::kMinWidth, kv::TMainForm::kMinHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    // Pumping lets the SetWindowPos resize reach every control before anything is measured.
    kvtest::Pump();
    for (int page = 0; page < kv::MainPageCount; ++page) {
        kvtest::Click(form->PageButton(page));
        // The hint line with the longest hint of the page buttons.
        kvtest::MoveMouseTo(form->PageButton(page));
        // CutTexts with noScrolling true lists cut column titles, cut cells in columns that must
        // show whole, status lines without room or running under the Options button or the
        // version, and lists that scroll sideways. An empty vector means the page loses nothing.
        EXPECT_EQ(kvtest::CutTexts(*form, true), std::vector<std::wstring>{});
    }
    // Each clean method's caption of the first Clean row.
    for (const kv::TCleanMethod method : {kv::cmRecycleBin, kv::cmBackupFolder, kv::cmDeletePermanently}) {
        // Setting CleanMethod alone does not change the display; UpdateCleanMethodDisplay applies
        // it. The check runs on the page left current by the loop's last click.
        form->Settings.CleanMethod = method;
        form->UpdateCleanMethodDisplay();
        EXPECT_EQ(kvtest::CutTexts(*form, true), std::vector<std::wstring>{}) << "clean method " << method;
    }
}

TEST_F(MainWindowTest, FirstActivationEntersTheScanPageAndShowsTheVersion)
{
    // SetUp leaves CurrentPage at pgAbout, so finding pgScan after Open shows that the first
    // activation moved to the Scan page.
    Open();
    EXPECT_EQ(kv::CurrentPage.load(), kv::pgScan);
    EXPECT_FALSE(form->FirstActivate);
    // The version is read from row rowVersion, column 1, of the About list and must equal
    // ReadFileVersionText.
    EXPECT_EQ(form->AboutPage().AppInfoListView->SubItem(kv::TAboutPage::rowVersion, 1), kv::ReadFileVersionText());
}

TEST_F(MainWindowTest, NavigationFollowsAScanAndTheLanguageKeepsThePage)
{
    Open();
    kvtest::Click(*form->FiltersButton);
    // EnableNavigation(false) is the running-scan state: every page button and Start go off, and
    // Stop comes on.
    form->EnableNavigation(false);
    for (int page = 0; page < kv::MainPageCount; ++page) EXPECT_FALSE(form->PageButton(page).Enabled());
    EXPECT_FALSE(form->StartButton->Enabled());
    EXPECT_TRUE(form->StopButton->Enabled());
    // Every page button is disabled now; applying the language must not take
    // the user to another page.
    kv::ApplyLanguage(*form);
    EXPECT_EQ(kv::CurrentPage.load(), kv::pgFilters);
    // EnableNavigation(true) undoes each of those changes: the page buttons come back and Stop
    // goes off again.
    form->EnableNavigation(true);
    EXPECT_TRUE(form->AboutButton->Enabled());
    EXPECT_FALSE(form->StopButton->Enabled());
}

TEST_F(MainWindowTest, LanguageTextsReachControlsAndMenus)
{
    // The strings are replaced before Open, so the window's creation must pick them up. String 20
    // is expected in two places, the Path column title and the Path button.
    kv::LanguageStrings[55] = L"Trouver les raccourcis";
    kv::LanguageStrings[20] = L"Chemin";
    kv::LanguageStrings[116] = L"Double-cliquez";
    Open();
    EXPECT_EQ(form->OptionsFindBrokenLinkFilesMenuItem->Caption, L"Trouver les raccourcis");
    EXPECT_EQ(Paths().ColumnCaption(0), L"Chemin");
    EXPECT_EQ(Paths().Hint(), L"Double-cliquez");
    EXPECT_EQ(form->PathButton->Text(), L"Chemin");
    // None of the three replaced strings reaches the About list's first caption, which keeps its
    // own text.
    EXPECT_EQ(form->AboutPage().AppInfoListView->Caption(0), L"Developer:");
}

TEST_F(MainWindowTest, HoverMarkerRunsFromTheButtonToCleanOnlyWhenIdle)
{
    Open();
    kvtest::MoveMouseTo(*form->FiltersButton);
    // SetUp sets StopRequested to 1, which counts as idle, so hovering Filters moves the marker to
    // top 128 with height 100.
    EXPECT_EQ(form->GreenBar->Top(), 128);
    EXPECT_EQ(form->GreenBar->Height(), 100);
    // Setting StopRequested to 0 stands for work in progress. Hovering another button must then
    // leave the marker where it was.
    kv::StopRequested = 0;
    kvtest::MoveMouseTo(*form->AboutButton);
    EXPECT_EQ(form->GreenBar->Top(), 128) << "a running scan keeps the marker";
    kv::StopRequested = 1;
    // The mouse leaves and comes back so that About gets a fresh hover, now that the state is idle
    // again.
    kvtest::MoveMouseAway(*form->AboutButton);
    kvtest::MoveMouseTo(*form->AboutButton);
    // The marker now runs from About down to the same bottom edge as before. With a top of 32 and
    // a bottom of 228, its height becomes 196, where before it was 128 + 100.
    EXPECT_EQ(form->GreenBar->Top(), 32);
    EXPECT_EQ(form->GreenBar->Top() + form->GreenBar->Height(), 228);
}

TEST_F(MainWindowTest, MaximizeAndRestoreSwapTheirButtons)
{
    Open();
    kvtest::Click(*form->MaximizeButton);
    // The Maximized flag and the button swap are both driven by the click on the window's own
    // button.
    EXPECT_TRUE(form->Maximized);
    EXPECT_FALSE(form->MaximizeButton->Visible());
    EXPECT_TRUE(form->RestoreButton->Visible());
    kvtest::Click(*form->RestoreButton);
    EXPECT_FALSE(form->Maximized);
    EXPECT_TRUE(form->MaximizeButton->Visible());
    // Restored from outside (task bar, keyboard), the buttons follow.
    ::ShowWindow(form->Handle(), SW_MAXIMIZE);
    // Maximizing and restoring through ShowWindow must update Maximized as well, so the form has
    // to track the size change and not only its own buttons.
    EXPECT_TRUE(form->Maximized);
    ::ShowWindow(form->Handle(), SW_RESTORE);
    EXPECT_FALSE(form->Maximized);
    // WM_GETMINMAXINFO is sent with a zeroed structure, so the 640 by 480 minimum can only come
    // from the form's handler.
    MINMAXINFO info{};
    ::SendMessageW(form->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 640);
    EXPECT_EQ(info.ptMinTrackSize.y, 480);
    EXPECT_FALSE(::GetWindowLongW(form->Handle(), GWL_STYLE) & WS_CAPTION) << "our own title bar replaces it";
}

// Pages out of view are laid out when entered: after a resize, each page
// entered fills the new room, and the page in view follows at once.
TEST_F(MainWindowTest, APageEnteredAfterAResizeFillsTheNewRoom)
{
    Open();
    // The Scan page is the one in view during the resize, so it must follow at once, while Path
    // and Filters get their new size only when entered.
    ASSERT_EQ(kv::CurrentPage.load(), kv::pgScan);
    RECT frame{};
    ::GetWindowRect(form->Handle(), &frame);
    ::SetWindowPos(form->Handle(), nullptr, 0, 0, frame.right - frame.left + 120, frame.bottom - frame.top + 60,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // `fills` checks that the page panel ends exactly where the control panel begins inside
    // MainPanel. It then checks that the list matches the panel both in its reported size and in
    // its real window rectangle.
    const auto fills = [this](int page, kv::forms::WinControl& list) {
        const kv::forms::Panel& panel = form->PagePanel(page);
        EXPECT_EQ(panel.Left() + panel.Width() + form->ControlPanel->Width(), form->MainPanel->Width()) << page;
        EXPECT_EQ(list.Width(), panel.Width()) << page;
        EXPECT_EQ(list.Height(), panel.Height()) << page;
        RECT shown{};
        ::GetWindowRect(list.Handle(), &shown);
        EXPECT_EQ(shown.right - shown.left, panel.Width()) << "the window itself, page " << page;
    };
    // The window was grown by 120 pixels across and 60 down before these calls, so each page must
    // report the larger size.
    fills(kv::pgScan, *form->ScanPage().PageList());
    kvtest::Click(*form->PathButton);
    fills(kv::pgPath, *form->PathPage().PathListView);
    kvtest::Click(*form->FiltersButton);
    fills(kv::pgFilters, *form->FiltersPage().PageList());
}

// The pages' lists are built and filled with redraw off, which also keeps
// a list from sizing its scroll bar; entered, a page's list scrolls through
// rows it cannot show at once.
TEST_F(MainWindowTest, APagesListScrollsThroughItsRowsOnceThePageIsEntered)
{
    Open();
    kvtest::Click(*form->FiltersButton);
    // The Filters page is entered first, because the scroll bar is only expected once the page is
    // in view.
    auto& filters = static_cast<kv::forms::ListView&>(*form->FiltersPage().PageList());
    // LVM_GETCOUNTPERPAGE gives the number of rows that show at once. The factory filters must
    // exceed it, or no scrolling would be needed.
    const int perPage = static_cast<int>(::SendMessageW(filters.Handle(), LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(filters.Count(), perPage) << "the factory filters fill more than one page";
    SCROLLINFO scroll{sizeof scroll, SIF_RANGE | SIF_PAGE};
    ASSERT_TRUE(::GetScrollInfo(filters.Handle(), SB_VERT, &scroll));
    EXPECT_NE(::GetWindowLongW(filters.Handle(), GWL_STYLE) & WS_VSCROLL, 0);
    // The vertical range must cover every row. For example, 40 rows with a range of 0 to 39 gives
    // 39 - 0 + 1 = 40.
    EXPECT_GE(scroll.nMax - scroll.nMin + 1, filters.Count());
}

TEST_F(MainWindowTest, TheTitleBarsRightEndClosesOnlyThroughTheExitButton)
{
    Open();
    // Where the bar's own close area once lay (covered by the system buttons):
    // a release there is no close.
    kvtest::Release(*form->TitleBarBack3, kv::forms::MouseButton::Left, POINT{form->TitleBarBack3->Width() - 2, 2});
    // A left-button release two pixels inside the bar's right end must leave the window shown.
    EXPECT_TRUE(::IsWindowVisible(form->Handle()));
    kvtest::Click(*form->ExitButton);
    EXPECT_FALSE(::IsWindowVisible(form->Handle()));
}

TEST_F(MainWindowTest, HelpContentsWithoutAHelpFileSaysSo)
{
    Open();
    // ProgramFolder points at the scratch folder from SetUp, so the help file is asserted absent
    // rather than assumed absent.
    const std::wstring helpFile = kv::ProgramFolder + L"Kestrelvane.chm";
    ASSERT_EQ(::GetFileAttributesW(helpFile.c_str()), INVALID_FILE_ATTRIBUTES);
    // MessageBoxAnswerer answers every box with OK and records each one, which lets the box be
    // checked after the click returns.
    kvtest::MessageBoxAnswerer boxes(IDOK);
    {
        // The chooser lives only for this block, so the menu entry is picked during this click and
        // no later menu is affected.
        kvtest::MenuChooser chooser(L"Kestrelvane Help");
        kvtest::Click(*form->HelpButton);
        ASSERT_TRUE(chooser.Chosen());
    }
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, kv::LanguageText(68));
    // `rfind(prefix, 0) == 0` is a prefix test: the text must begin with the file path followed by
    // two line breaks.
    EXPECT_EQ(boxes.Boxes()[0].text.rfind(helpFile + L"\r\n\r\n", 0), 0u) << "names the missing file";
    // The four extra characters are the two CRLF pairs, so a longer text means something follows
    // the path.
    EXPECT_GT(boxes.Boxes()[0].text.size(), helpFile.size() + 4) << "and says what is wrong with it";
    EXPECT_EQ(boxes.Boxes()[0].owner, form->Handle());
}

TEST_F(MainWindowTest, BalloonTipsMenuFollowsTheSetting)
{
    Open();
    // The setting is turned off first so that choosing the entry must turn it on. The unchecked
    // mark shows that the menu reads the setting when it opens.
    kv::ShowBalloonTips = false;
    {
        kvtest::MenuChooser chooser(L"Always show balloon tips");
        kvtest::Click(*form->HelpButton);
        ASSERT_TRUE(chooser.Chosen());
        EXPECT_FALSE(chooser.EntryOf(L"Always show balloon tips")->checked) << "the mark shows the setting";
    }
    EXPECT_TRUE(kv::ShowBalloonTips);
}

TEST_F(MainWindowTest, SettingsSurviveACloseAndANewStart)
{
    // The folder is taken without its trailing backslash, the form in which it is added and later
    // compared with the row caption.
    const std::wstring folder = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"Kept"));
    Open();
    const std::wstring firstMask = ChangePathsAndFilters(folder);
    form->OptionsFindEmptyFolderMenuItem->Checked = true;
    kv::ShowBalloonTips = false;
    // CloseAndEnd closes and destroys the window, which is when its exit work saves the settings.
    // It then points SettingsRoot back at the current key.
    CloseAndEnd();

    // The export file is looked for in the scratch program folder that SetUp set.
    EXPECT_TRUE(kvtest::PathExists(kv::ProgramFolder + L"Kestrelvane.reg")) << "exported at every exit";
    Open();
    ExpectPathsAndFiltersChanged(folder, firstMask);
    EXPECT_TRUE(form->OptionsFindEmptyFolderMenuItem->Checked);
    EXPECT_FALSE(kv::ShowBalloonTips);
    // SetUp does not reset ShowBalloonTips, so the test sets it back itself before the next test
    // runs.
    kv::ShowBalloonTips = true;
}

TEST_F(MainWindowTest, PagesOutOfViewAreMadeWhenFirstNeededInTheLanguageOfThatMoment)
{
    kv::SaveScanDrives({{L"D:", false}});
    Open();
    EXPECT_TRUE(form->PageMade(kv::pgScan));
    // The Clean page is made at once, while the three pages below are expected not to exist yet.
    EXPECT_TRUE(form->PageMade(kv::pgClean)) << "the control panel and the Options menu carry its commands";
    for (const int page : {kv::pgAbout, kv::pgPath, kv::pgFilters}) EXPECT_FALSE(form->PageMade(page)) << page;
    // FindControl returns null for the Path list, so the list itself was never built.
    EXPECT_EQ(form->FindControl(L"PathListView"), nullptr);
    // The drive count is known before the list exists, so the list can be filled from it once it
    // is made.
    EXPECT_GT(form->DriveCount, 0) << "the drives are known before their list is made";

    kv::LanguageStrings[20] = L"Chemin";
    kv::LanguageStrings[116] = L"Double-cliquez";
    // The language is applied while the Path page does not exist. The page must then take the
    // strings current when it is made.
    kv::ApplyLanguage(*form);
    form->HintLabel->SetText(L"the hint on show");
    // Asking for the Path list builds the page; PageMade(pgPath) is false before this call and
    // true after it.
    ListView& paths = Paths();
    EXPECT_TRUE(form->PageMade(kv::pgPath));
    EXPECT_EQ(paths.ColumnCaption(0), L"Chemin");
    EXPECT_EQ(paths.Hint(), L"Double-cliquez");
    // The marker text set on HintLabel survives, so making a page applies strings only to that
    // page and not to the frame.
    EXPECT_EQ(kvtest::TextOf(*form->HintLabel), L"the hint on show") << "the frame's texts are not given again";
    const auto rows = kvtest::ReadRows(paths);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(form->DriveCount));
    // The D: entry stored before Open is applied when the list is finally made, not only at
    // creation.
    for (const auto& row : rows) EXPECT_EQ(row.checked, row.caption != L"D:") << row.caption;
    EXPECT_FALSE(form->PageMade(kv::pgAbout));
    // PageMade(pgAbout) is checked before AboutPage() is called, and the version shown must still
    // be the one read at the first activation.
    EXPECT_EQ(form->AboutPage().AppInfoListView->SubItem(kv::TAboutPage::rowVersion, 1), kv::ReadFileVersionText())
        << "the version read at the first activation";
}

TEST_F(MainWindowTest, PagesNeverMadeInARunSaveTheirSettingsAsTheyWereLoaded)
{
    // The test spans three runs: the first changes and saves, the second never builds the pages,
    // and the third checks the values.
    const std::wstring folder = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"KeptUnseen"));
    Open();
    const std::wstring firstMask = ChangePathsAndFilters(folder);
    CloseAndEnd();

    Open();
    // In the second run neither page is built, so its save must write back the values as loaded
    // rather than empty lists.
    EXPECT_FALSE(form->PageMade(kv::pgPath));
    EXPECT_FALSE(form->PageMade(kv::pgFilters));
    CloseAndEnd();

    Open();
    ExpectPathsAndFiltersChanged(folder, firstMask);
}

// A worker that is still running when the window closes, and that reaches the
// window through the main thread as it ends.
class LateWorker : public kv::WorkerThread {
public:
    // The callback runs on the main thread through Synchronize once Execute has slept.
    explicit LateWorker(std::function<void()> atEnd) : atEnd_(std::move(atEnd)) {}

protected:
    // Execute sleeps 400 ms, so the worker is still running when CloseAndEnd begins. The
    // Synchronize call can only finish if the closing window keeps serving the main thread.
    void Execute() override
    {
        ::Sleep(400);
        Synchronize(atEnd_);
    }

private:
    // The test expects WorkerThreadCount to read 2 while this worker lives and 1 after it ends, so
    // the count follows this member's lifetime.
    kv::WorkerThreadCounter counted_;
    std::function<void()> atEnd_;
};

TEST_F(MainWindowTest, ClosingWhileAWorkerRunsWaitsForItAndLosesNoSetting)
{
    Open();
    // The list is captured as a pointer, and the callback adds a row to it on the main thread
    // during the close.
    kv::forms::ListView* filters = &Filters();
    bool ran = false;
    kv::WorkerThread::Start<LateWorker>([&] {
        ran = true;
        filters->AddItem(L"", {L"*.late", L".late", L"Added as the worker ended"}, kv::fkInclusive, true);
    });
    // A count of 2 confirms the worker has started before the close begins.
    ASSERT_EQ(kv::WorkerThreadCount.load(), 2);
    CloseAndEnd();
    EXPECT_TRUE(ran) << "the window waited, serving the worker";
    EXPECT_EQ(kv::WorkerThreadCount.load(), 1);
    const kv::TSettings saved = kv::LoadSettings(kv::CurrentSettingsKey);
    ASSERT_FALSE(saved.InclusiveFiles.empty());
    // The saved InclusiveFiles list ends with "*.late", so the settings were saved after the
    // worker's row was added.
    EXPECT_EQ(saved.InclusiveFiles.back().mask, L"*.late");
}

TEST_F(MainWindowTest, CloseAskedWhileWorkRunsCanBeRefused)
{
    Open();
    bool stopped = false;
    // Stop's handler is replaced so that the test can record whether answering Yes clicks it.
    form->StopButton->OnClick = [&] {
        stopped = true;
        kv::StopRequested = 1;
    };
    // StopRequested at 0 marks work as running, which makes Close ask first.
    kv::StopRequested = 0;
    {
        kvtest::MessageBoxAnswerer no(IDNO);
        form->Close();
        ASSERT_EQ(no.Boxes().size(), 1u);
        EXPECT_EQ(no.Boxes()[0].text, kv::LanguageText(75));
        EXPECT_EQ(no.Boxes()[0].caption, kv::LanguageText(145));
    }
    // After No, the window stays shown, AppClosing stays 0 and Stop is not pressed.
    EXPECT_TRUE(::IsWindowVisible(form->Handle()));
    EXPECT_EQ(kv::AppClosing.load(), 0);
    EXPECT_FALSE(stopped);
    {
        kvtest::MessageBoxAnswerer yes(IDYES);
        form->Close();
    }
    // After Yes, Stop is clicked, AppClosing becomes 1 and the window hides.
    EXPECT_TRUE(stopped) << "Yes acts as the Stop button";
    EXPECT_EQ(kv::AppClosing.load(), 1);
    EXPECT_FALSE(::IsWindowVisible(form->Handle()));
}

// One row per Options entry, naming the window class that the entry's dialog must show.
struct MenuDialogCase {
    const wchar_t* entry;
    const wchar_t* dialogClass;
};

TEST_F(MainWindowTest, OptionsMenuEntriesOpenTheirDialogs)
{
    Open();
    const MenuDialogCase cases[] = {
        {L"Create a Task File", L"TCreateTaskForm"},
        {L"Cookies Manager", L"TCookiesManagerForm"},
        {L"Language", L"TLanguageForm"},
    };
    for (const MenuDialogCase& c : cases) {
        // WhenShown closes the dialog as soon as a window of that class appears, so the click
        // returns without waiting for a user.
        kvtest::WhenShown dialog(c.dialogClass, [](HWND window) { kv::forms::Form::FromHandle(window)->Close(); });
        kvtest::MenuChooser chooser(c.entry);
        kvtest::Click(*form->OptionsButton);
        ASSERT_TRUE(chooser.Chosen()) << c.entry;
        EXPECT_TRUE(dialog.Ran()) << c.dialogClass;
        // No form of that class remains after the click, so each dialog is destroyed after use.
        EXPECT_EQ(kvtest::FindForm(c.dialogClass), nullptr) << "freed after use";
    }
}

TEST_F(MainWindowTest, ExportWritesTheChosenFile)
{
    const std::wstring file = kvtest::ScratchFolder(L"Export") + L"mine.reg";
    Open();
    kvtest::MessageBoxAnswerer ok(IDOK);
    // FileDialogAnswer supplies the file name and records the dialog's default extension and
    // filter.
    kvtest::FileDialogAnswer answer(file);
    {
        kvtest::MenuChooser chooser(L"Export Settings");
        kvtest::Click(*form->OptionsButton);
        ASSERT_TRUE(chooser.Chosen());
    }
    EXPECT_EQ(answer.LastDefaultExt, L"*.reg");
    EXPECT_EQ(answer.LastFilter, L"Windows Registry Files|*.reg");
    // Both boxes are answered OK. The second must be string 213 formatted with the chosen file.
    ASSERT_EQ(ok.Boxes().size(), 2u) << "the question, then the result";
    EXPECT_EQ(ok.Boxes()[1].text, kv::Format(kv::LanguageText(213), {file}));
    const auto sections = kv::ParseRegistryFile(kvtest::ReadBytes(file));
    ASSERT_TRUE(sections.has_value());
    // The export's first section is the current settings key under HKEY_CURRENT_USER.
    EXPECT_EQ(sections->front().key, L"HKEY_CURRENT_USER\\" + std::wstring(kv::CurrentSettingsKey));
}

TEST_F(MainWindowTest, ImportOfAForeignFileIsRefusedBeforeClosing)
{
    const std::wstring file = kvtest::ScratchFolder(L"Import") + L"other.reg";
    // The file names a key under Software\Elsewhere, which is not the program's own key.
    kvtest::WriteBytes(file, kvtest::UnicodeRegFile(L"[HKEY_CURRENT_USER\\Software\\Elsewhere]\r\n\"A\"=\"1\"\r\n"));
    Open();
    kvtest::MessageBoxAnswerer ok(IDOK);
    kvtest::FileDialogAnswer answer(file);
    form->OptionsImportSettingMenuItemClick();
    ASSERT_EQ(ok.Boxes().size(), 1u);
    // The refusal text names the file; PendingImport stays empty and the window stays open.
    EXPECT_EQ(ok.Boxes()[0].text, kv::Format(kv::ImportRefusedText, {file}));
    EXPECT_TRUE(kv::PendingImport.empty());
    EXPECT_TRUE(::IsWindowVisible(form->Handle())) << "the program stays open";
}

TEST_F(MainWindowTest, ImportOfOwnSettingsClosesAndIsAppliedAtTheEnd)
{
    const std::wstring file = kvtest::ScratchFolder(L"Import") + L"mine.reg";
    // DeletionFile is changed and the settings are exported, so the file holds a value that
    // differs from what is stored.
    kv::TSettings exported = kv::LoadSettings();
    exported.DeletionFile = L"FromTheFile.txt";
    ASSERT_TRUE(kv::ExportSettingsFile(exported, file));
    // The tree under LegacySettingsKey is cleared before the window opens.
    kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
    Open();
    {
        kvtest::MessageBoxAnswerer ok(IDOK);
        kvtest::FileDialogAnswer answer(file);
        form->OptionsImportSettingMenuItemClick();
        ASSERT_EQ(ok.Boxes().size(), 1u);
        EXPECT_EQ(ok.Boxes()[0].text, kv::LanguageText(204));
    }
    // The import only records the file in PendingImport and closes the window.
    EXPECT_EQ(kv::PendingImport, file);
    EXPECT_FALSE(::IsWindowVisible(form->Handle()));
    // The recorded file is applied once the form is destroyed. After that, the current key holds
    // the file's DeletionFile.
    form.reset();
    EXPECT_EQ(kv::LoadSettings(kv::CurrentSettingsKey).DeletionFile, L"FromTheFile.txt");
}

TEST_F(MainWindowTest, UpdateCheckFromTheHelpMenuReportsAnUpToDateCopy)
{
    // The port and the served folder come from the environment that the server script sets.
    const char* port = std::getenv("KV_TEST_HTTP_PORT");
    const char* root = std::getenv("KV_TEST_HTTP_ROOT");
    ASSERT_TRUE(port && root) << "run through tools/with-test-servers.sh";
    const std::wstring updates = kv::AnsiToWide(root) + L"updates.txt";
    // A version line is written into the served folder for the update check to fetch.
    kvtest::WriteBytes(updates, "0.0.1\r\n");
    ::SetEnvironmentVariableA("KESTRELVANE_UPDATE_SERVER", (std::string("127.0.0.1:") + port).c_str());
    Open();
    kvtest::MessageBoxAnswerer ok(IDOK);
    {
        kvtest::MenuChooser chooser(L"Check For Update");
        kvtest::Click(*form->HelpButton);
        ASSERT_TRUE(chooser.Chosen());
    }
    // The wait, of up to 20000 ms, lasts until a box has appeared and the worker count is back to
    // 1, so the check's worker has ended.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return !ok.Boxes().empty() && kv::WorkerThreadCount.load() == 1; }, 20000));
    ::SetEnvironmentVariableA("KESTRELVANE_UPDATE_SERVER", nullptr);
    ::DeleteFileW(updates.c_str());
    // The environment variable and the served file are removed before this assert, so a failing
    // assert cannot skip that cleanup.
    ASSERT_EQ(ok.Boxes().size(), 1u);
    EXPECT_EQ(ok.Boxes()[0].text, kv::LanguageText(78));
    // The menu entry must be enabled again after the exchange.
    EXPECT_TRUE(form->CheckForUpdatesMenuItem->Enabled);
    EXPECT_EQ(kvtest::TextOf(*form->IndexLabel), L"") << "the status line is cleared after the exchange";
}

TEST_F(MainWindowTest, HiddenJobWithoutAutoExitStillClosesAndSavesNothing)
{
    // The job settings live under JobSubKey of the current key, and the window reads them because
    // SettingsRoot is set to that key before construction.
    const std::wstring job = kv::CurrentSettingsKey + std::wstring(kv::JobSubKey);
    kv::SaveSettings(kv::TSettings{}, job);
    {
        // The view is scoped so that its writes are done before the window reads the Job section.
        kv::RegistryIniView view(HKEY_CURRENT_USER, job);
        view.WriteBool(L"Job", L"AutoScan", false);
        view.WriteBool(L"Job", L"AutoClean", false);
        view.WriteBool(L"Job", L"AutoExit", false);
    }
    kv::JobMode = true;
    kv::RunHiddenly = true;
    kv::SettingsRoot = job;
    form = std::make_unique<kv::TMainForm>();
    // With AutoScan off, ScanDone is 1 straight after construction, and the job timer is already
    // running.
    EXPECT_EQ(kv::ScanDone.load(), 1) << "no scan asked: done at once";
    EXPECT_TRUE(form->JobTimer.Enabled());
    form->Show();
    // The job closes the window within 4000 ms, even though AutoExit is false.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return !::IsWindowVisible(form->Handle()); }, 4000)) << "closed by the job";
    form.reset();
    // Destroying the form removes the job keys, and nothing is written under the current key's
    // Settings.
    EXPECT_FALSE(kv::RegistryKeyExists(HKEY_CURRENT_USER, job)) << "the job keys go at exit";
    EXPECT_FALSE(kv::RegistryKeyExists(HKEY_CURRENT_USER, kv::CurrentSettingsKey + std::wstring(L"\\Settings")))
        << "a job run saves nothing";
}

TEST_F(MainWindowTest, StopPressedDuringAJobKeepsTheProgramOpen)
{
    kv::JobMode = true;
    kv::SettingsRoot = kv::CurrentSettingsKey + std::wstring(kv::JobSubKey);
    {
        kv::RegistryIniView view(HKEY_CURRENT_USER, kv::SettingsRoot);
        view.WriteBool(L"Job", L"AutoScan", false);
        view.WriteBool(L"Job", L"AutoExit", true);
    }
    // Stop comes before the job timer's first tick. The tick is only seen
    // when messages are pumped, so it is set before the window is shown: on a
    // slow machine showing the window takes longer than the tick.
    form = std::make_unique<kv::TMainForm>();
    // StoppedByUser is set between construction and Show, so the timer's first tick, seen only
    // while messages are pumped, finds the stop already set.
    kv::StoppedByUser = 1;
    form->Show();
    // 1300 ms of pumping gives the job timer time to tick. The timer must be off afterwards and
    // the window still shown.
    kvtest::Pump(1300);
    EXPECT_FALSE(form->JobTimer.Enabled());
    EXPECT_TRUE(::IsWindowVisible(form->Handle()));
    // TearDown does not reset StoppedByUser, so the test sets it back itself.
    kv::StoppedByUser = 0;
}

// A plain TEST without the fixture, so it starts the application, loads the language and saves and
// restores ProgramFolder itself.
TEST(StartupWindows, MakesTheThreeWindowsInOrderAndHidesTheMainOneForAHiddenRun)
{
    kvtest::StartApplication();
    kv::LoadDefaultLanguage();
    const std::wstring savedFolder = kv::ProgramFolder;
    kv::ProgramFolder = kvtest::ScratchFolder(L"StartupWindows");
    kv::SettingsRoot = kv::CurrentSettingsKey;
    kv::RunHiddenly = true;
    {
        kv::TWindowStartup steps;
        // InitializeApplication runs before CreateStartupWindows, in the same order as a real
        // start.
        steps.InitializeApplication();
        steps.CreateStartupWindows();
        ASSERT_TRUE(steps.MainForm && steps.ProgressForm && steps.frmGuide);
        EXPECT_EQ(kv::forms::Application::Instance().MainForm(), steps.MainForm.get());
        // With RunHiddenly set, ShowMainForm is off, yet all three windows exist and are wired to
        // each other.
        EXPECT_FALSE(kv::forms::Application::Instance().ShowMainForm);
        EXPECT_EQ(steps.MainForm->ProgressForm, steps.ProgressForm.get());
        EXPECT_EQ(steps.MainForm->frmGuide, steps.frmGuide.get());
        EXPECT_NE(kvtest::FindForm(L"TMainForm"), nullptr);
        EXPECT_NE(kvtest::FindForm(L"TProgressForm"), nullptr);
        EXPECT_NE(kvtest::FindForm(L"TfrmGuide"), nullptr);
        // The balloon points at the control panel of the main window.
        const RECT controls = steps.MainForm->ControlPanel->ScreenBounds();
        const kv::GuideAnchor anchor = steps.frmGuide->AnchorSource();
        // The anchor figures must land 8 pixels to the right of the control panel's left screen
        // edge. For example, a window left of 100, a panel left of 0 and a panel width of 800 give
        // 100 + 0 + 800 - 340 + 298 = 858, so controls.left must be 850.
        EXPECT_EQ(anchor.mainWindow.left + anchor.mainPanelLeft + anchor.mainPanelWidth - 340 + 298, controls.left + 8);
    }
    // When `steps` goes out of scope, the application no longer has a main form.
    EXPECT_EQ(kv::forms::Application::Instance().MainForm(), nullptr);
    // The globals changed above are restored by hand, because no TearDown does it.
    kv::forms::Application::Instance().ShowMainForm = true;
    kv::RunHiddenly = false;
    kv::ProgramFolder = savedFolder;
    kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
}

} // namespace

// ---------------------------------------------------------------------------
// A control's tip once what it opens is on show

namespace {

// The tip on show when the menu opened; the menu then closes unchosen.
std::wstring g_tipUnderTheMenu;
// The function is installed as the menu tracker, so it runs where the menu would be tracked and
// reads the tip at that moment.
UINT RecordTipAndCloseMenu(HMENU, int, int, HWND)
{
    g_tipUnderTheMenu = kvtest::ShownTip();
    return 0;
}

// A fixture named separately for the tip tests, with the same set-up as MainWindowTest.
class ControlTipTest : public MainWindowTest {};

TEST_F(ControlTipTest, TheGearsTipHidesWhenItsMenuOpens)
{
    Open();
    kvtest::MoveMouseTo(*form->OptionsButton);
    ASSERT_NE(kvtest::ShownTip(), L"") << "the gear shows its tip";
    // A marker value, so that an untouched string shows the tracker was never called.
    g_tipUnderTheMenu = L"(the menu did not open)";
    // SetMenuTracker returns the previous tracker, which is put back straight after the click so
    // that later menus behave normally.
    const kv::forms::MenuTracker previous = kv::forms::SetMenuTracker(RecordTipAndCloseMenu);
    kvtest::Click(*form->OptionsButton);
    kv::forms::SetMenuTracker(previous);
    EXPECT_EQ(g_tipUnderTheMenu, L"");
}

TEST_F(ControlTipTest, TheAddButtonsTipHidesWhenTheFilterEditorOpens)
{
    Open();
    // Entering Filters enables the Add button, which the table above expects on that page.
    form->FiltersButtonClick();
    kvtest::MoveMouseTo(*form->AddButton);
    ASSERT_NE(kvtest::ShownTip(), L"") << "Add shows its tip";
    std::wstring tipOverTheEditor = L"(the editor did not open)";
    // The editor's handler reads the tip while the editor is on show and then posts WM_CLOSE so
    // the click can return.
    kvtest::WhenShown editor(L"TEditItemForm", [&](HWND window) {
        tipOverTheEditor = kvtest::ShownTip();
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    });
    kvtest::Click(*form->AddButton);
    ASSERT_TRUE(editor.Ran());
    // An empty tip while the editor is open means Add's tip was hidden when the editor opened.
    EXPECT_EQ(tipOverTheEditor, L"");
}

} // namespace
