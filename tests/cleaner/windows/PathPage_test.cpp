// The Path page and the scan-path dialog: adding folders of every kind,
// editing and deleting rows, and the duplicate rules.
#include <gtest/gtest.h>

#include "MainWindowTestSupport.h"
#include "cleaner/windows/AddFolderUnit.h"
#include "cleaner/windows/FolderChoice.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"

using kvtest::MainWindowTest;

namespace {

// Looks up the form object behind a window handle. The reference `dynamic_cast` throws
// `std::bad_cast` when that form is not a `TAddFolderForm`, so a wrong window fails the test
// instead of giving a null form.
kv::TAddFolderForm& DialogOf(HWND window)
{
    return dynamic_cast<kv::TAddFolderForm&>(*kv::forms::Form::FromHandle(window));
}

// One way of adding a folder: the menu entry chosen under Add, whether the sub-folder box is left
// as the dialog opens it, the image the new row must get, and the language-text number the
// picker's caption must match.
struct AddCase {
    const wchar_t* menuEntry;
    bool withSubFolders;
    int image;
    int pickerTitle;
};

TEST_F(MainWindowTest, AddingAFolderOfEachKindStoresItsImage)
{
    const std::wstring folder = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"Added"));
    const AddCase cases[] = {
        {L"Add a folder that will be scanned", true, kv::pkIncludeWithSubFolders, 61},
        {L"Add a folder that will be scanned", false, kv::pkIncludeFolder, 61},
        {L"Add a folder that will NOT be scanned", true, kv::pkExcludeWithSubFolders, 62},
        {L"Add a folder that will NOT be scanned", false, kv::pkExcludeFolder, 62},
        {L"Add a folder that will be emptied every time", true, kv::pkEmptyWithSubFolders, 63},
        {L"Add a folder that will be emptied every time", false, kv::pkEmptyFolder, 63},
    };
    // The path page is opened first, because Add and Paths() act on the page that shows.
    Open();
    kvtest::Click(*form->PathButton);
    for (const AddCase& c : cases) {
        // Made anew for each case, so TimesAsked counts only this one add.
        kvtest::FolderPickerAnswer picker(folder);
        bool saveWasEnabled = false;
        // The handler and the menu chooser are armed before Add is clicked, because the click
        // shows the menu and then the dialog, and returns only once both are closed.
        kvtest::WhenShown dialog(L"TAddFolderForm", [&](HWND window) {
            kv::TAddFolderForm& d = DialogOf(window);
            // The dialog opens with its sub-folder box checked. The rows expected for the true
            // cases carry the with-sub-folders images, so one click gives the plain-folder kind.
            if (!c.withSubFolders) kvtest::Click(*d.SubFolderCheckBox);
            // Read before the click: by then the picker's answer has filled the edit, so an
            // enabled Save shows that the picked folder was accepted.
            saveWasEnabled = d.SaveButton->Enabled();
            kvtest::Click(*d.SaveButton);
        });
        kvtest::MenuChooser chooser(c.menuEntry);
        // New rows are appended, so the row at index before is the one this case added.
        const int before = Paths().Count();
        kvtest::Click(*form->AddButton);
        ASSERT_TRUE(chooser.Chosen()) << c.menuEntry;
        ASSERT_TRUE(dialog.Ran());
        EXPECT_EQ(picker.TimesAsked(), 1) << "a new folder opens the picker at once";
        EXPECT_EQ(picker.LastCaption, kv::LanguageText(c.pickerTitle));
        EXPECT_TRUE(saveWasEnabled);
        ASSERT_EQ(Paths().Count(), before + 1) << c.menuEntry << " " << c.withSubFolders;
        const auto row = Paths().GetRow(before);
        EXPECT_EQ(row.caption, folder);
        EXPECT_EQ(row.image, c.image);
        EXPECT_TRUE(row.checked);
    }
    // The rows are stored in the three lists by kind.
    const kv::TSettings settings = form->CollectSettings();
    // Six cases, two per kind. EmptyFolders[1] is the last case, which was added without
    // sub-folders.
    EXPECT_EQ(settings.InclusiveFolders.size(), 2u);
    EXPECT_EQ(settings.ExclusiveFolders.size(), 2u);
    ASSERT_EQ(settings.EmptyFolders.size(), 2u);
    EXPECT_EQ(settings.EmptyFolders[1].kind, kv::pkEmptyFolder);
}

// A folder the program could not clean safely is refused where it is entered,
// with a message: from the picker (Wine's offers the host's folders as
// "\\?\unix\...") the edit is left as it was; typed, Save keeps the dialog open.
TEST_F(MainWindowTest, TheScanPathDialogRefusesAFolderNotOnADrive)
{
    // Kept with its trailing backslash. The drive path that is accepted at the end is built
    // without it.
    const std::wstring scratch = kvtest::ScratchFolder(L"RefusedFolders");
    Open();
    kvtest::Click(*form->PathButton);
    const int before = Paths().Count();
    for (const kvtest::RefusedFolderCase& c : kvtest::FoldersNotOnADrive(scratch)) {
        SCOPED_TRACE(c.name);
        kvtest::MessageBoxAnswerer boxes(IDOK);
        kvtest::FolderPickerAnswer picker(c.folder);
        // Made directly on the list instead of through the Add menu, so its handle is at hand to
        // compare with the owner of each message box.
        kv::TAddFolderForm dialog(Paths());
        dialog.Show(); // a new folder: the picker opens at once
        kvtest::Pump();
        EXPECT_EQ(picker.TimesAsked(), 1);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, kv::Format(kv::FolderRefusedText, {c.folder}));
        EXPECT_EQ(boxes.Boxes()[0].caption, kv::LanguageText(145));
        EXPECT_EQ(boxes.Boxes()[0].owner, dialog.Handle());
        // The refused answer from the picker never reaches the edit, which stays empty.
        EXPECT_EQ(dialog.FolderEdit->Text(), L"") << "the picked folder was taken";

        kvtest::TypeText(*dialog.FolderEdit, c.folder);
        // Save is enabled only for text naming a folder that exists. A refused form that does not
        // resolve to one is checked only by the refusal at the picker.
        if (dialog.SaveButton->Enabled()) { // it names an existing folder: refused on Save
            kvtest::Click(*dialog.SaveButton);
            ASSERT_EQ(boxes.Boxes().size(), 2u);
            EXPECT_EQ(boxes.Boxes()[1].text, kv::Format(kv::FolderRefusedText, {c.folder}));
            EXPECT_TRUE(::IsWindowVisible(dialog.Handle()));
            EXPECT_EQ(dialog.ModalResultValue(), kv::forms::mrNone);
        }
        // Neither the picker nor Save added a row for any refused form.
        EXPECT_EQ(Paths().Count(), before);
    }
    // A drive path of the same folder is taken as before.
    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::FolderPickerAnswer picker(kvtest::WithoutTrailingBackslash(scratch));
    kv::TAddFolderForm dialog(Paths());
    dialog.Show();
    kvtest::Pump();
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_TRUE(dialog.SaveButton->Enabled());
    kvtest::Click(*dialog.SaveButton);
    ASSERT_EQ(Paths().Count(), before + 1);
    EXPECT_EQ(Paths().Caption(before), kvtest::WithoutTrailingBackslash(scratch));
}

TEST_F(MainWindowTest, TheScanPathDialogSavesOnEnterOnlyAValidFolderAndCancelsOnEscape)
{
    const std::wstring folder = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"Keyed"));
    Open();
    kvtest::Click(*form->PathButton);
    const int before = Paths().Count();
    // The picker is cancelled, so the edit holds only what the handler types.
    kvtest::FolderPickerAnswer picker(std::nullopt);
    auto run = [&](const std::wstring& text, WPARAM key) {
        bool stayedOpen = false;
        kvtest::WhenShown dialog(L"TAddFolderForm", [&](HWND window) {
            kv::TAddFolderForm& d = DialogOf(window);
            // Cleared first, because TypeText adds keystrokes to whatever the edit already holds.
            d.FolderEdit->SetText(L"");
            kvtest::TypeText(*d.FolderEdit, text + L"\\Missing");
            kvtest::PressKey(*d.FolderEdit, VK_RETURN); // Save is disabled for a folder that does not exist
            // Enter on a folder that does not exist must leave the dialog open with no modal
            // result.
            stayedOpen = ::IsWindowVisible(window) && d.ModalResultValue() == kv::forms::mrNone;
            d.FolderEdit->SetText(L"");
            kvtest::TypeText(*d.FolderEdit, text);
            kvtest::PressKey(*d.FolderEdit, key);
        });
        kvtest::MenuChooser chooser(L"Add a folder that will NOT be scanned");
        kvtest::Click(*form->AddButton);
        EXPECT_TRUE(dialog.Ran());
        EXPECT_TRUE(stayedOpen);
        // The second key, Escape or Enter, must have closed the dialog.
        EXPECT_FALSE(kvtest::IsFormVisible(L"TAddFolderForm"));
    };
    // Escape first: the count stays. Enter then adds the row. The "NOT be scanned" entry, with the
    // sub-folder box left checked, gives pkExcludeWithSubFolders.
    run(folder, VK_ESCAPE);
    EXPECT_EQ(Paths().Count(), before) << "Escape adds nothing";
    run(folder, VK_RETURN);
    ASSERT_EQ(Paths().Count(), before + 1);
    EXPECT_EQ(Paths().Caption(before), folder);
    EXPECT_EQ(Paths().ImageIndex(before), kv::pkExcludeWithSubFolders);
}

TEST_F(MainWindowTest, TheSameFolderMayBeListedOncePerKind)
{
    const std::wstring folder = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"Listed"));
    Open();
    // The existing row that the duplicate checks below are compared against.
    Paths().AddItem(folder, {}, kv::pkIncludeWithSubFolders, true);
    kv::TAddFolderForm dialog(Paths());
    // Sets kind, sub-folder box and text, then reads Save straight away, so Save's state must
    // follow each change of a control.
    auto saveEnabledFor = [&](const std::wstring& text, kv::forms::RadioButton* choice, bool withSubFolders) {
        choice->SetChecked(true);
        dialog.SubFolderCheckBox->SetChecked(withSubFolders);
        dialog.FolderEdit->SetText(text);
        return dialog.SaveButton->Enabled();
    };
    // A duplicate needs the same folder, the same radio and the same sub-folder state. Letter case
    // is ignored, while a different sub-folder state or kind is allowed.
    EXPECT_FALSE(saveEnabledFor(folder, dialog.IncludeRadioButton, true)) << "already there";
    EXPECT_FALSE(saveEnabledFor(kv::LowerCase(folder), dialog.IncludeRadioButton, true)) << "case is ignored";
    EXPECT_TRUE(saveEnabledFor(folder, dialog.IncludeRadioButton, false));
    EXPECT_TRUE(saveEnabledFor(folder, dialog.ExcludeRadioButton, true));
    EXPECT_TRUE(saveEnabledFor(folder, dialog.EmptyRadioButton, true));
    // A drive row counts as "include with sub-folders" of the drive.
    EXPECT_FALSE(saveEnabledFor(L"C:", dialog.IncludeRadioButton, true));
    EXPECT_TRUE(saveEnabledFor(L"C:", dialog.ExcludeRadioButton, false));
    // No trailing separator, and only folders that exist.
    EXPECT_FALSE(saveEnabledFor(folder + L"\\", dialog.ExcludeRadioButton, true));
    EXPECT_FALSE(saveEnabledFor(folder + L"/", dialog.ExcludeRadioButton, true));
    EXPECT_FALSE(saveEnabledFor(folder + L"\\Missing", dialog.ExcludeRadioButton, true));
    EXPECT_FALSE(saveEnabledFor(L"", dialog.ExcludeRadioButton, true));
}

TEST_F(MainWindowTest, DoubleClickEditsAFolderRowButNeverADrive)
{
    const std::wstring first = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"First"));
    const std::wstring second = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"Second"));
    Open();
    kvtest::Click(*form->PathButton);
    // AddItem returns the index of the new row, which is used below for selection and for checking
    // the edit.
    const int row = Paths().AddItem(first, {}, kv::pkEmptyFolder, true);
    kv::PathKind shownKind = kv::pkNone;
    std::wstring shownFolder;
    {
        kvtest::WhenShown dialog(L"TAddFolderForm", [&](HWND window) {
            kv::TAddFolderForm& d = DialogOf(window);
            shownKind = d.GetPathKind();
            shownFolder = d.FolderEdit->Text();
            d.FolderEdit->SetText(second);
            // The row was pkEmptyFolder with its box unchecked. Exclude plus one click on the box
            // gives pkExcludeWithSubFolders.
            kvtest::Click(*d.ExcludeRadioButton);
            kvtest::Click(*d.SubFolderCheckBox);
            kvtest::Click(*d.SaveButton);
        });
        kvtest::FolderPickerAnswer picker(std::nullopt);
        Paths().SetSelected(row, true);
        form->PathPage().PathListViewDblClick();
        ASSERT_TRUE(dialog.Ran());
        // Editing an existing row shows its folder without asking the picker.
        EXPECT_EQ(picker.TimesAsked(), 0) << "editing does not open the picker";
    }
    EXPECT_EQ(shownKind, kv::pkEmptyFolder);
    EXPECT_EQ(shownFolder, first);
    EXPECT_EQ(Paths().Caption(row), second);
    EXPECT_EQ(Paths().ImageIndex(row), kv::pkExcludeWithSubFolders);

    // If the dialog ever showed for a drive, the handler cancels it so the test does not hang.
    kvtest::WhenShown never(L"TAddFolderForm", [](HWND window) { DialogOf(window).CancelButtonClick(); });
    // Row 0 is a drive, because the drive rows come before added folders.
    Paths().SetSelected(0, true);
    form->PathPage().PathListViewDblClick();
    EXPECT_FALSE(never.Ran()) << "drive rows have no dialog";
}

TEST_F(MainWindowTest, DeleteRemovesFolderRowsButNotDrives)
{
    const std::wstring folder = kvtest::WithoutTrailingBackslash(kvtest::ScratchFolder(L"Deleted"));
    Open();
    kvtest::Click(*form->PathButton);
    // The drives fill rows 0 to drives-1, so the added folder sits at index drives.
    const int drives = form->DriveCount;
    Paths().AddItem(folder, {}, kv::pkIncludeFolder, true);
    Paths().SetSelected(0, true);
    // Delete on the selected drive row removes nothing.
    kvtest::Click(*form->DeleteButton);
    EXPECT_EQ(Paths().Count(), drives + 1);
    Paths().SetSelected(drives, true);
    kvtest::Click(*form->DeleteButton);
    EXPECT_EQ(Paths().Count(), drives);
}

TEST_F(MainWindowTest, CheckAllAndRemoveAllMarkEveryPathRow)
{
    Open();
    kvtest::Click(*form->PathButton);
    // The filter page's names and checked count, taken before the path buttons are pressed, to
    // show that the buttons touch only the path list.
    const auto filters = kvtest::ReadColumn(Filters(), 1);
    int filtersChecked = 0;
    for (const auto& row : kvtest::ReadRows(Filters())) filtersChecked += row.checked ? 1 : 0;
    kvtest::Click(*form->RemoveAllButton);
    // RemoveAll unchecks every row, drive rows included, and CheckAll checks them all again.
    for (const auto& row : kvtest::ReadRows(Paths())) EXPECT_FALSE(row.checked);
    kvtest::Click(*form->CheckAllButton);
    for (const auto& row : kvtest::ReadRows(Paths())) EXPECT_TRUE(row.checked);
    int stillChecked = 0;
    for (const auto& row : kvtest::ReadRows(Filters())) stillChecked += row.checked ? 1 : 0;
    EXPECT_EQ(stillChecked, filtersChecked) << "the other page's list is not touched";
    // The filter list's names are the same as before, as well as its checked count.
    EXPECT_EQ(kvtest::ReadColumn(Filters(), 1), filters);
}

} // namespace
