// The backup-folder dialog, driven like a person: its texts, the folder
// picker, the log name, OK and Cancel, and the restore from the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cleaner/engine/BackupLog.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/JunkCleaner.h"
#include "cleaner/windows/FolderChoice.h"
#include "cleaner/windows/SpecifyFolderUnit.h"
#include "cleaner/windows/UiText.h"
#include "MainWindowTestSupport.h"
#include "platform/Format.h"
#include "cleaner/engine/JunkCleanerTestSupport.h"
#include "common/FormDriver.h"
#include "common/TestSupport.h"
#include "platform/forms/Timer.h"

using namespace kv::forms;

namespace {

class SpecifyFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvtest::StartApplication();
        root = kvtest::ScratchFolder(L"specify-folder");
        settings.SpecificFolder = root + L"backup\\";
        settings.DeletionFile = L"Backup.txt";
        settings.CleanMethod = kv::cmRecycleBin;
        kv::CreateFolderPath(settings.SpecificFolder);
    }

    std::unique_ptr<kv::TSpecifyFolderForm> Open()
    {
        auto form = std::make_unique<kv::TSpecifyFolderForm>(settings, [this] { ++displayUpdates; });
        form->Show();
        kvtest::Pump();
        return form;
    }

    // Moves these files into `backupBase` the way Clean Now does.
    void BackUp(const std::wstring& backupBase, const std::vector<std::wstring>& files)
    {
        kv::CreateFolderPath(backupBase);
        std::vector<kv::TJunkItem> rows;
        for (const std::wstring& file : files) rows.push_back(kvtest::Checked(file));
        ASSERT_EQ(kv::MoveJunkToBackup(rows, {backupBase, L"Backup.txt"}, L"; header\r\n\r\n").cleaned.size(),
                  files.size());
    }

    std::wstring root;
    kv::TSettings settings;
    int displayUpdates = 0;
};

// A fresh dialog should show these captions and hints, display the fixture's folder as both text
// and hint, and show the log name read-only with the button-face background until editing is asked
// for.
TEST_F(SpecifyFolderTest, ShowsTheBackupFolderAndTheLogNameWithItsTexts)
{
    auto form = Open();
    HWND window = kvtest::FindForm(L"TSpecifyFolderForm");
    ASSERT_EQ(window, form->Handle());
    EXPECT_EQ(kvtest::TextOf(*form), L"Specify a folder");
    EXPECT_EQ(kvtest::TextOf(*form->GroupBox1), L"Kestrelvane will move the junk files to the Backup Folder below");
    EXPECT_EQ(kvtest::TextOf(*form->GroupBox2), L"Deletion List File");
    EXPECT_EQ(kvtest::TextOf(*form->OKButton), L"OK");
    EXPECT_EQ(kvtest::TextOf(*form->CancelButton), L"Cancel");
    EXPECT_EQ(kvtest::TextOf(*form->RestoreButton), L"Restore");
    EXPECT_EQ(form->SelectFolderButton->Hint(), L"Select a Folder");
    EXPECT_EQ(form->EditFileNameButton->Hint(), L"Edit File Name");
    // Their captions are signs in no language: "..." and a pencil.
    EXPECT_EQ(kvtest::TextOf(*form->SelectFolderButton), L"...");
    EXPECT_EQ(kvtest::TextOf(*form->EditFileNameButton), L"");
    EXPECT_FALSE(dynamic_cast<GlyphButton&>(*form->EditFileNameButton).Glyph().Empty());
    EXPECT_EQ(kvtest::TextOf(*form->FolderNameLabel), settings.SpecificFolder);
    EXPECT_EQ(form->FolderNameLabel->Hint(), settings.SpecificFolder);
    // ChosenFolder is the dialog's own working copy of the folder, and settings stay untouched
    // until OK copies it across.
    EXPECT_EQ(form->ChosenFolder, settings.SpecificFolder);
    EXPECT_EQ(kvtest::TextOf(*form->FileNameEdit), L"Backup.txt");
    EXPECT_FALSE(kvtest::IsShownEnabled(*form->FileNameEdit));
    EXPECT_EQ(form->FileNameEdit->Color(), ::GetSysColor(COLOR_BTNFACE));
}

TEST_F(SpecifyFolderTest, TheLogNameIsEditedAfterTheEditButtonAndOKFollowsItsValidity)
{
    auto form = Open();
    // The edit button toggles editing, so this click unlocks the name and the click further down
    // locks it again.
    kvtest::Click(*form->EditFileNameButton);
    EXPECT_TRUE(kvtest::IsShownEnabled(*form->FileNameEdit));
    EXPECT_EQ(form->FileNameEdit->Color(), ::GetSysColor(COLOR_WINDOW));
    // Clearing first makes the typed text replace the name rather than add to it.
    form->FileNameEdit->SetText(L"");
    // '?' cannot appear in a Windows file name, so OK must go disabled while this text stands.
    kvtest::TypeText(*form->FileNameEdit, L"list?.txt");
    EXPECT_FALSE(kvtest::IsShownEnabled(*form->OKButton));
    form->FileNameEdit->SetText(L"");
    kvtest::TypeText(*form->FileNameEdit, L"List.txt");
    EXPECT_TRUE(kvtest::IsShownEnabled(*form->OKButton));
    kvtest::Click(*form->EditFileNameButton);
    EXPECT_FALSE(kvtest::IsShownEnabled(*form->FileNameEdit));
}

TEST_F(SpecifyFolderTest, ThePickerChangesTheFolderAndCancellingKeepsIt)
{
    auto form = Open();
    // While this object lives, the dialog's folder picker answers with this path and records how
    // it was asked; the path has no trailing backslash, and the dialog adds one to ChosenFolder.
    kvtest::FolderPickerAnswer picker(root + L"elsewhere");
    kvtest::Click(*form->SelectFolderButton);
    EXPECT_EQ(picker.TimesAsked(), 1);
    EXPECT_EQ(picker.LastCaption, L"Select a Folder");
    EXPECT_EQ(picker.LastStartFolder, settings.SpecificFolder);
    EXPECT_EQ(form->ChosenFolder, root + L"elsewhere\\");
    EXPECT_EQ(kvtest::TextOf(*form->FolderNameLabel), root + L"elsewhere\\");

    // An empty answer plays the user closing the picker without a choice.
    picker.SetAnswer(std::nullopt);
    kvtest::Click(*form->SelectFolderButton);
    EXPECT_EQ(form->ChosenFolder, root + L"elsewhere\\");
    EXPECT_EQ(kvtest::TextOf(*form->FolderNameLabel), root + L"elsewhere\\");
    EXPECT_EQ(settings.SpecificFolder, root + L"backup\\") << "nothing changes before OK";
}

// The backup folder takes only a folder the program can clean safely: one the
// picker offers off a drive is refused with a message, and the folder shown stays.
TEST_F(SpecifyFolderTest, ThePickerCannotChooseAFolderNotOnADrive)
{
    auto form = Open();
    // Each refused folder gets its own box answerer and picker, so every pass counts exactly one
    // question and one box.
    for (const kvtest::RefusedFolderCase& c : kvtest::FoldersNotOnADrive(root)) {
        SCOPED_TRACE(c.name);
        // IDOK dismisses the refusal box, so the click returns and the checks can run.
        kvtest::MessageBoxAnswerer boxes(IDOK);
        kvtest::FolderPickerAnswer picker(c.folder);
        kvtest::Click(*form->SelectFolderButton);
        EXPECT_EQ(picker.TimesAsked(), 1);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, kv::Format(kv::FolderRefusedText, {c.folder}));
        EXPECT_EQ(boxes.Boxes()[0].caption, kv::UiText(145));
        EXPECT_EQ(form->ChosenFolder, root + L"backup\\");
        EXPECT_EQ(kvtest::TextOf(*form->FolderNameLabel), root + L"backup\\");
    }
    // After every refusal, OK still saves the folder the dialog started with.
    kvtest::Click(*form->OKButton);
    EXPECT_EQ(settings.SpecificFolder, root + L"backup\\");
}

TEST_F(SpecifyFolderTest, OKTakesTheFolderTheNameAndTheBackupMethod)
{
    kvtest::FolderPickerAnswer picker(root + L"chosen\\");
    kv::TSpecifyFolderForm form(settings, [this] { ++displayUpdates; });
    // ShowModal blocks this thread, so the steps run from a timer that fires inside the modal
    // loop; it stops itself first so they run once.
    Timer act(30);
    act.OnTimer = [&] {
        act.Stop();
        kvtest::Click(*form.SelectFolderButton);
        kvtest::Click(*form.EditFileNameButton);
        form.FileNameEdit->SetText(L"");
        kvtest::TypeText(*form.FileNameEdit, L"Moved.txt");
        kvtest::Click(*form.OKButton);
    };
    act.Start();
    // ShowModal returns only once the timer's OK click has closed the dialog.
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(settings.SpecificFolder, root + L"chosen\\");
    EXPECT_EQ(settings.DeletionFile, L"Moved.txt");
    EXPECT_EQ(settings.CleanMethod, kv::cmBackupFolder);
    // One display refresh for one accepted dialog.
    EXPECT_EQ(displayUpdates, 1);
}

TEST_F(SpecifyFolderTest, CancelChangesNothing)
{
    kvtest::FolderPickerAnswer picker(root + L"chosen\\");
    const kv::TSettings before = settings;
    kv::TSpecifyFolderForm form(settings, [this] { ++displayUpdates; });
    Timer act(30);
    act.OnTimer = [&] {
        act.Stop();
        kvtest::Click(*form.SelectFolderButton);
        kvtest::Click(*form.CancelButton);
    };
    act.Start();
    EXPECT_EQ(form.ShowModal(), mrCancel);
    // The picker did answer, yet the chosen folder dies with the cancelled dialog.
    EXPECT_TRUE(settings == before);
    EXPECT_EQ(displayUpdates, 0);
}

TEST_F(SpecifyFolderTest, EnterIsOKUnlessTheNameIsInvalidAndEscapeCancels)
{
    kv::TSpecifyFolderForm form(settings, [this] { ++displayUpdates; });
    bool stayedOpenOnInvalidName = false;
    Timer act(30);
    act.OnTimer = [&] {
        act.Stop();
        kvtest::Click(*form.EditFileNameButton);
        form.FileNameEdit->SetText(L"");
        kvtest::TypeText(*form.FileNameEdit, L"bad|name.txt");
        // With '|' in the name OK is disabled, so Enter must leave the dialog open with no modal
        // result yet.
        kvtest::PressKey(*form.FileNameEdit, VK_RETURN);
        stayedOpenOnInvalidName = form.ModalResultValue() == mrNone && ::IsWindowVisible(form.Handle());
        form.FileNameEdit->SetText(L"");
        kvtest::TypeText(*form.FileNameEdit, L"Keyed.txt");
        kvtest::PressKey(*form.FileNameEdit, VK_RETURN);
    };
    act.Start();
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_TRUE(stayedOpenOnInvalidName) << "OK is disabled, and so is Enter";
    EXPECT_EQ(settings.DeletionFile, L"Keyed.txt");
    EXPECT_EQ(settings.CleanMethod, kv::cmBackupFolder);

    const kv::TSettings before = settings;
    // A second dialog starts from the settings the first one saved; the same timer is reused with
    // new steps.
    kv::TSpecifyFolderForm again(settings, [this] { ++displayUpdates; });
    act.OnTimer = [&] {
        act.Stop();
        kvtest::Click(*again.EditFileNameButton);
        again.FileNameEdit->SetText(L"Other.txt");
        // Escape cancels even while the edit has focus and holds a changed name.
        kvtest::PressKey(*again.FileNameEdit, VK_ESCAPE);
    };
    act.Start();
    EXPECT_EQ(again.ShowModal(), mrCancel);
    EXPECT_TRUE(settings == before);
}

TEST_F(SpecifyFolderTest, RestoreFromTheKVBackupSubFolderBringsTheFilesBack)
{
    // Both files share the name same.tmp, so the backup must keep them apart and the restore must
    // put each back in its own folder.
    const std::wstring one = root + L"junk\\one\\same.tmp", two = root + L"junk\\two\\same.tmp";
    kvtest::PutFile(one, "one");
    kvtest::PutFile(two, "two");
    // The backup goes into a KVBackup subfolder of the chosen folder, and the restore still has to
    // find its log there.
    BackUp(settings.SpecificFolder + L"KVBackup\\", {one, two});
    auto form = Open();
    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::Click(*form->RestoreButton);
    EXPECT_EQ(kvtest::ReadBytes(one), "one");
    EXPECT_EQ(kvtest::ReadBytes(two), "two");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, L"Backup files have been restored successfully!");
    EXPECT_EQ(boxes.Boxes()[0].owner, form->Handle()) << "the dialog on show owns its boxes";
    EXPECT_EQ(form->LastRestore().restored, 2);
}

TEST_F(SpecifyFolderTest, RestoreReportsWhatItCouldNotBringBack)
{
    const std::wstring taken = root + L"junk\\taken.tmp", free = root + L"junk\\free.tmp";
    kvtest::PutFile(taken, "backed up");
    kvtest::PutFile(free, "free");
    BackUp(settings.SpecificFolder, {taken, free});
    // The file is written again after its backup, so the restore must leave it alone and report
    // it, giving a count of 1 and its path.
    kvtest::PutFile(taken, "written since");
    auto form = Open();
    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::Click(*form->RestoreButton);
    EXPECT_EQ(kvtest::ReadBytes(taken), "written since");
    EXPECT_EQ(kvtest::ReadBytes(free), "free");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(L"1 of the backed-up files could not be restored"), std::wstring::npos);
    EXPECT_NE(boxes.Boxes()[0].text.find(taken), std::wstring::npos);
}

TEST_F(SpecifyFolderTest, AMissingLogIsReportedAndThePickerOffered)
{
    // No backup was made, so the chosen folder holds no log to restore from.
    auto form = Open();
    kvtest::MessageBoxAnswerer boxes(IDOK);
    kvtest::FolderPickerAnswer picker(std::nullopt);
    kvtest::Click(*form->RestoreButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, L"Can not find the backup file, please specify the correct backup folder!");
    // After the message the picker is offered once, and its empty answer leaves the folder as it
    // was.
    EXPECT_EQ(picker.TimesAsked(), 1);
    EXPECT_EQ(form->ChosenFolder, settings.SpecificFolder);
}

TEST_F(SpecifyFolderTest, TheMenusRestoreRunsBeforeTheDialogIsShown)
{
    const std::wstring file = root + L"junk\\menu.tmp";
    kvtest::PutFile(file, "menu");
    BackUp(settings.SpecificFolder, {file});
    // The window whose menu asked for the restore.
    Form mainWindow(kvtest::HostStyle(L"TMainFormStandIn"));
    mainWindow.Show();
    kvtest::Pump();
    kvtest::MessageBoxAnswerer boxes(IDOK);
    bool restoredWhenShown = false;
    Timer act(30);
    act.OnTimer = [&] {
        // The restore builds its own dialog, so the timer polls until that dialog is visible.
        if (!kvtest::IsFormVisible(L"TSpecifyFolderForm")) return;
        act.Stop();
        // By the time the dialog appears, the file must already be back and the success box
        // already shown.
        restoredWhenShown = kvtest::PathExists(file) && boxes.Boxes().size() == 1;
        // The test holds no pointer to this dialog, so it reaches Cancel by window search and
        // control ID.
        kvtest::Click(kvtest::ControlById(kvtest::FindForm(L"TSpecifyFolderForm"), kv::TSpecifyFolderForm::idCancelButton));
    };
    act.Start();
    // Returns only after the dialog it opens has been closed by the timer's Cancel click.
    kv::RestoreFilesFromSpecificFolder(settings, nullptr, mainWindow.Handle());
    EXPECT_TRUE(restoredWhenShown);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].owner, mainWindow.Handle()) << "owned by the window on show, not the hidden dialog";
    EXPECT_FALSE(boxes.Boxes()[0].ownerEnabled) << "the window behind the box takes no input";
    EXPECT_EQ(kvtest::ReadBytes(file), "menu");
    EXPECT_EQ(kvtest::FindForm(L"TSpecifyFolderForm"), nullptr) << "freed after use";
}

} // namespace
