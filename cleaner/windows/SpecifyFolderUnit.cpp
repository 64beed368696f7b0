/*
 * A dialog for choosing the backup folder and the deletion log's file name, and for restoring
 * files from a log found there. The constructor builds the controls and binds their handlers, then
 * FormCreate fills the captions from the language table and loads the folder and log name from the
 * settings. ChosenFolder always follows the folder shown in the label. OK writes it and the log
 * name back and switches the clean method to the backup folder. Of the two entry points, one
 * restores before showing the dialog and the other only shows it and reports OK.
 */
#include "cleaner/windows/SpecifyFolderUnit.h"

#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/JunkCleaner.h"
#include "cleaner/windows/FolderChoice.h"
#include "cleaner/windows/UiText.h"
#include "platform/Format.h"
#include "platform/forms/Graphics.h"
#include "platform/Paths.h"

namespace kv {
namespace {

// Caption of every message box the dialog shows.
constexpr wchar_t kProgramName[] = L"Kestrelvane";

// Positions in the language table read by UiText; they must match that table, so they do not run
// in sequence.
enum TSpecifyFolderText : int {
    sfSelectFolder = 151,
    sfLogMissing = 153,
    sfCaption = 162,
    sfFolderGroup = 163,
    sfLogGroup = 164,
    sfRestored = 165,
    sfEditFileName = 166,
    sfOK = 167,
    sfCancel = 168,
    sfRestore = 137,
};

forms::FormStyle SpecifyFolderStyle()
{
    forms::FormStyle style;
    style.className = L"TSpecifyFolderForm";
    style.caption = L"Specify a folder";
    style.clientWidth = 408;
    style.clientHeight = 176;
    style.border = forms::BorderStyle::Dialog;
    style.position = forms::FormPosition::MainFormCenter;
    return style;
}

// E.g. with RestoreIncompleteListed at 3 and five paths, paths are appended while listed is 0, 1
// and 2; at 3 the test matches, "..." is appended and the loop stops. With exactly three paths no
// "..." appears.
std::wstring NotRestoredMessage(const TRestoreResult& result)
{
    std::wstring text = Format(RestoreIncompleteText, {static_cast<int>(result.notRestored.size())});
    text += L"\r\n";
    int listed = 0;
    for (const std::wstring& path : result.notRestored) {
        if (listed++ == RestoreIncompleteListed) {
            text += L"\r\n...";
            break;
        }
        text += L"\r\n" + path;
    }
    return text;
}

} // namespace

// The callback is kept so OK can refresh the caller's display of the clean method.
TSpecifyFolderForm::TSpecifyFolderForm(TSettings& settings, std::function<void()> updateCleanMethodDisplay, HWND owner)
    : forms::Form(SpecifyFolderStyle(), owner),
      settings_(settings),
      updateCleanMethodDisplay_(std::move(updateCleanMethodDisplay))
{
    using namespace forms;
    // Rows naming idGroupBox1 or idGroupBox2 as parent sit inside that group box; 0 places the
    // control on the form itself.
    Build({
        {Make<GroupBox>, L"GroupBox1", idGroupBox1, 0, 8, 6, 392, 60},
        {Make<Label>, L"FolderNameLabel", idFolderNameLabel, idGroupBox1, 15, 29, 314, 17},
        {Make<Button>, L"SelectFolderButton", idSelectFolderButton, idGroupBox1, 338, 25, 42, 24, L"..."},
        {Make<GroupBox>, L"GroupBox2", idGroupBox2, 0, 8, 72, 392, 60},
        {Make<Edit>, L"FileNameEdit", idFileNameEdit, idGroupBox2, 12, 26, 320, 22},
        // The language table gives these two buttons hints, not captions: signs stand on them.
        {Make<GlyphButton>, L"EditFileNameButton", idEditFileNameButton, idGroupBox2, 338, 25, 42, 24},
        {Make<Button>, L"RestoreButton", idRestoreButton, 0, 8, 142, 130, 26, L"Restore"},
        {Make<Button>, L"OKButton", idOKButton, 0, 226, 142, 84, 26, L"OK", nullptr, lfDefault},
        {Make<Button>, L"CancelButton", idCancelButton, 0, 316, 142, 84, 26, L"Cancel"},
    });
    GroupBox1 = &Get<GroupBox>(idGroupBox1);
    FolderNameLabel = &Get<Label>(idFolderNameLabel);
    SelectFolderButton = &Get<Button>(idSelectFolderButton);
    GroupBox2 = &Get<GroupBox>(idGroupBox2);
    FileNameEdit = &Get<Edit>(idFileNameEdit);
    EditFileNameButton = &Get<Button>(idEditFileNameButton);
    // The button is built as a GlyphButton, so it is fetched again under that type to set its
    // image; EditFileNameButton holds it as a plain Button.
    Get<GlyphButton>(idEditFileNameButton).SetGlyph(Bitmap::FromPngResource(L"GLYPHEDIT"));
    OKButton = &Get<Button>(idOKButton);
    CancelButton = &Get<Button>(idCancelButton);
    RestoreButton = &Get<Button>(idRestoreButton);
    // The label takes the window colour so that, with the frame painted around it, it looks like
    // the edit below.
    FolderNameLabel->SetColor(::GetSysColor(COLOR_WINDOW));
    // The folder is shown in a field like the log name's below it.
    GroupBox1->OnPaint = [this, frame = GroupBox1->OnPaint](HDC dc, const RECT& client) {
        // The group box's own painting runs first, so the field drawn next lies on top of it.
        frame(dc, client);
        // The field is the label's bounds grown by 3 pixels on each side.
        RECT field = FolderNameLabel->Bounds();
        ::InflateRect(&field, 3, 3);
        ::FillRect(dc, &field, ::GetSysColorBrush(COLOR_WINDOW));
        ::FrameRect(dc, &field, ::GetSysColorBrush(COLOR_BTNSHADOW));
    };

    SelectFolderButton->OnClick = [this] { SelectFolderButtonClick(); };
    EditFileNameButton->OnClick = [this] { EditFileNameButtonClick(); };
    FileNameEdit->OnChange = [this] { FileNameEditChange(); };
    OKButton->OnClick = [this] { OKButtonClick(); };
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    RestoreButton->OnClick = [this] { RestoreButtonClick(); };
    // Runs last because it uses every control pointer fetched above.
    FormCreate();
}

void TSpecifyFolderForm::FormCreate()
{
    SetFontName(forms::ScreenHintFontName());
    SetCaption(UiText(sfCaption));
    GroupBox1->SetText(UiText(sfFolderGroup));
    GroupBox2->SetText(UiText(sfLogGroup));
    SelectFolderButton->SetHint(UiText(sfSelectFolder));
    EditFileNameButton->SetHint(UiText(sfEditFileName));
    OKButton->SetText(UiText(sfOK));
    CancelButton->SetText(UiText(sfCancel));
    RestoreButton->SetText(UiText(sfRestore));
    // This also sets ChosenFolder, so pressing OK without browsing keeps the stored folder.
    ShowFolder(settings_.SpecificFolder);
    FileNameEdit->SetText(settings_.DeletionFile);
    // The log name starts read-only; the edit button toggles it.
    SetFileNameEditable(false);
}

void TSpecifyFolderForm::ShowFolder(const std::wstring& folder)
{
    FolderNameLabel->SetText(folder);
    FolderNameLabel->SetHint(folder);
    ChosenFolder = folder;
}

// Parent for message boxes and the folder browser. RestoreFilesFromSpecificFolder runs a restore
// before ShowModal, while this form is still hidden, so its owner is used then.
HWND TSpecifyFolderForm::VisibleOwner() const
{
    return ::IsWindowVisible(Handle()) ? Handle() : ::GetWindow(Handle(), GW_OWNER);
}

void TSpecifyFolderForm::SetFileNameEditable(bool editable)
{
    FileNameEdit->SetEnabled(editable);
    // A read-only edit takes the button-face colour so it looks inactive.
    FileNameEdit->SetColor(::GetSysColor(editable ? COLOR_WINDOW : COLOR_BTNFACE));
}

void TSpecifyFolderForm::EditFileNameButtonClick()
{
    SetFileNameEditable(!FileNameEdit->Enabled());
    // Focus moves only when the edit has just been enabled.
    if (FileNameEdit->Enabled()) FileNameEdit->SetFocus();
}

// OK stays enabled only while the typed name is valid.
void TSpecifyFolderForm::FileNameEditChange() { OKButton->SetEnabled(IsValidFileName(FileNameEdit->Text())); }

void TSpecifyFolderForm::SelectFolderButtonClick()
{
    // Browsing always starts at the stored folder, not at one picked earlier in this dialog.
    BrowseStartFolder = settings_.SpecificFolder;
    ChosenFolder.clear();
    const auto chosen = BrowseForFolder(VisibleOwner(), UiText(sfSelectFolder), std::wstring(), BrowseStartFolder);
    // On a cancelled, empty or rejected choice, ChosenFolder is reset to the label's text, so it
    // again matches what is shown.
    if (!chosen || chosen->empty() || !AcceptChosenFolder(VisibleOwner(), *chosen)) {
        ChosenFolder = FolderNameLabel->Text();
        return;
    }
    // The folder is kept with a trailing backslash.
    ShowFolder(WithTrailingBackslash(*chosen));
}

void TSpecifyFolderForm::OKButtonClick()
{
    // The edit may hold an invalid name while it was being typed into.
    if (!IsValidFileName(FileNameEdit->Text())) return;
    // The settings change only after the name has passed the check above.
    SetModalResult(forms::mrOk);
    settings_.SpecificFolder = ChosenFolder;
    settings_.DeletionFile = FileNameEdit->Text();
    settings_.CleanMethod = cmBackupFolder;
    if (updateCleanMethodDisplay_) updateCleanMethodDisplay_();
    // When shown modally, the modal result alone ends the dialog.
    if (!IsModal()) Close();
}

void TSpecifyFolderForm::CancelButtonClick()
{
    SetModalResult(forms::mrCancel);
    if (!IsModal()) Close();
}

void TSpecifyFolderForm::RestoreButtonClick()
{
    // Cleared first so that a failed lookup leaves no earlier result behind.
    lastRestore_ = TRestoreResult{};
    const auto log = FindBackupLog(ChosenFolder, FileNameEdit->Text());
    const auto text = log ? ReadBackupLog(log->logPath) : std::nullopt;
    if (!text) {
        ShowMessageBox(VisibleOwner(), UiText(sfLogMissing), kProgramName, MB_OK | MB_ICONINFORMATION);
        // After browsing, the restore is not retried; the user presses Restore again.
        SelectFolderButtonClick();
        return;
    }
    lastRestore_ = RestoreFromBackupLog(log->base, *text);
    // A restore that did not run reports nothing.
    if (!lastRestore_.ran) return;
    if (lastRestore_.notRestored.empty())
        ShowMessageBox(VisibleOwner(), UiText(sfRestored), kProgramName, MB_OK | MB_ICONINFORMATION);
    else
        ShowMessageBox(VisibleOwner(), NotRestoredMessage(lastRestore_), kProgramName, MB_OK | MB_ICONWARNING);
}

// The restore runs at once, and the dialog then stays open so another folder or log can be tried.
void RestoreFilesFromSpecificFolder(TSettings& settings, const std::function<void()>& updateCleanMethodDisplay,
                                    HWND owner)
{
    TSpecifyFolderForm dialog(settings, updateCleanMethodDisplay, owner);
    dialog.RestoreButtonClick();
    dialog.ShowModal();
}

// True only when the user closed the dialog with OK.
bool ChooseBackupFolder(TSettings& settings, const std::function<void()>& updateCleanMethodDisplay, HWND owner)
{
    TSpecifyFolderForm dialog(settings, updateCleanMethodDisplay, owner);
    return dialog.ShowModal() == forms::mrOk;
}

} // namespace kv
