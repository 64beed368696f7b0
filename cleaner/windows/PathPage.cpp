/*
 * The Path page of the main window: one checkable list in which the page treats the first
 * MainForm.DriveCount rows as drives and later rows as folders to include, exclude or empty, each
 * row's kind held as its picture index. The Add button pops a menu whose three items open the
 * add-folder dialog with one choice preset, and a double click opens the same dialog to edit a
 * folder row. Settings pass through the list: LoadSettings appends folder rows from the three
 * stored lists, and StoreSettings rebuilds the drive list and the three folder lists from the
 * rows.
 */
#include "cleaner/windows/PathPage.h"

#include <algorithm>

#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/windows/AddFolderUnit.h"

namespace kv {
namespace {

// Which stored list a folder row belongs to, by its kind.
bool ListOfKind(int kind, TFolderList& list)
{
    // Each pair of kinds, with or without subfolders, maps to one stored list; any other kind,
    // such as pkDrive, returns false so the caller stores nothing for the row.
    switch (kind) {
    case pkIncludeFolder:
    case pkIncludeWithSubFolders:
        list = flInclusive;
        return true;
    case pkExcludeFolder:
    case pkExcludeWithSubFolders:
        list = flExclusive;
        return true;
    case pkEmptyFolder:
    case pkEmptyWithSubFolders:
        list = flEmpty;
        return true;
    default:
        return false;
    }
}

} // namespace

TPathPage::TPathPage(TMainForm& mainForm, forms::Panel& host) : TMainFormPage(mainForm, host)
{
    PathListView = &AddPageList(idPathListView, L"PathListView", true);
    PathListView->AddColumn(L"Path", 220);
    PathListView->AddColumn(L"Volumn Name", 100);
    PathListView->AddColumn(L"Capacity", 84, LVCFMT_RIGHT);
    PathListView->AddColumn(L"Free Space", 84, LVCFMT_RIGHT);
    PathListView->OnDblClick = [this] { PathListViewDblClick(); };
    PathListView->CellTips = true;

    InclusionFolderMenuItem = &SelectFolderPopupMenu.Add(L"InclusionFolderMenuItem", L"Add a folder that will be scanned");
    ExclusionFolderMenuItem =
        &SelectFolderPopupMenu.Add(L"ExclusionFolderMenuItem", L"Add a folder that will NOT be scanned");
    EmptyFolderMenuItem =
        &SelectFolderPopupMenu.Add(L"EmptyFolderMenuItem", L"Add a folder that will be emptied every time");
    InclusionFolderMenuItem->OnClick = [this] { InclusionFolderMenuItemClick(); };
    ExclusionFolderMenuItem->OnClick = [this] { ExclusionFolderMenuItemClick(); };
    EmptyFolderMenuItem->OnClick = [this] { EmptyFolderMenuItemClick(); };
    mainForm.RegisterMenu(SelectFolderPopupMenu);
}

void TPathPage::Arrange(int width, int height)
{
    TMainFormPage::Arrange(width, height);
    // The drives' details are short and whole; the paths take the rest (a
    // long one shows whole in its tip), so no column needs scrolling to.
    for (int column = colVolumeName; column < PathListView->ColumnCount(); ++column)
        PathListView->SetColumnWidth(column, ColumnNeed(*PathListView, column));
    // The path column's minimum is its own title width, so the title stays whole however narrow
    // the window.
    FillColumn(*PathListView, colPath, width, PathListView->TitleWidth(colPath));
}

void TPathPage::Enter()
{
    // Drive details are read on every entry, except when OSVersionText is L"40" and IsWindowsNT is
    // false.
    if (!(MainForm.OSVersionText == L"40" && !MainForm.IsWindowsNT)) RefreshDriveDetails();
    Arrange(Host.Width(), Host.Height()); // the details just read
    PathListView->Show();
    PathListView->SetFocus();
    MainForm.SetControlButtons(true, true, true, true, false, false, false);
    MainForm.IndexLabel->SetText(MainForm.PathButton->Hint());
}

void TPathPage::RefreshDriveDetails()
{
    // Only rows present in both counts are read, so a list shorter than DriveCount is never
    // indexed past its end.
    const int drives = std::min(MainForm.DriveCount, PathListView->Count());
    for (int row = 0; row < drives; ++row) {
        const std::wstring root = PathListView->Caption(row) + L"\\";
        // Sub-item indexes are one less than column indexes because column 0 is the row caption.
        PathListView->SetSubItem(row, colVolumeName - 1, GetVolumeLabel(root));
        PathListView->SetSubItem(row, colCapacity - 1, FormatDiskSpace(root, 0));
        PathListView->SetSubItem(row, colFreeSpace - 1, FormatDiskSpace(root, 1));
    }
}

void TPathPage::AddButtonMouseDown(int screenX, int screenY)
{
    SelectFolderPopupMenu.Popup(screenX, screenY, MainForm.Handle());
}

// The argument picks the radio button in choices order: 0 include, 1 exclude, 2 empty; only these
// three values are passed.
void TPathPage::InclusionFolderMenuItemClick() { AddFolder(0); }
void TPathPage::ExclusionFolderMenuItemClick() { AddFolder(1); }
void TPathPage::EmptyFolderMenuItemClick() { AddFolder(2); }

void TPathPage::AddFolder(int action)
{
    TAddFolderForm dialog(*PathListView);
    forms::RadioButton* choices[] = {dialog.IncludeRadioButton, dialog.ExcludeRadioButton, dialog.EmptyRadioButton};
    choices[action]->SetChecked(true);
    // The double click uses the same dialog with modeEdit instead.
    dialog.Tag = TAddFolderForm::modeNew;
    dialog.ShowModal();
}

void TPathPage::PathListViewDblClick()
{
    const int row = PathListView->SelectedIndex();
    // SelectedIndex gives a negative row when nothing is selected.
    if (row < 0) return;
    const int kind = PathListView->ImageIndex(row);
    // Drive rows cannot be edited, only folder rows.
    if (kind == pkDrive) return;
    TAddFolderForm dialog(*PathListView);
    dialog.FolderEdit->SetText(PathListView->Caption(row));
    dialog.ShowPathKind(static_cast<PathKind>(kind));
    dialog.Tag = TAddFolderForm::modeEdit;
    dialog.ShowModal();
}

void TPathPage::DeleteButtonClick()
{
    const int row = PathListView->SelectedIndex();
    // Drive rows stay: they are the machine's drives, not the user's entries.
    if (row >= MainForm.DriveCount) PathListView->DeleteItem(row);
}

void TPathPage::CheckAll(bool checked)
{
    // Drive rows are checked or cleared along with folder rows.
    for (int row = 0; row < PathListView->Count(); ++row) PathListView->SetChecked(row, checked);
}

void TPathPage::CheckAllButtonClick() { CheckAll(true); }
void TPathPage::RemoveAllButtonClick() { CheckAll(false); }

void TPathPage::LoadSettings(const TSettings& settings)
{
    // Rows are appended after whatever rows the list already holds, inclusive folders first, then
    // exclusive, then empty.
    for (const auto* folders : {&settings.InclusiveFolders, &settings.ExclusiveFolders, &settings.EmptyFolders})
        for (const TFolderEntry& folder : *folders)
            // A row whose stored code named no kind could not be saved again.
            if (folder.kind != pkNone) PathListView->AddItem(folder.path, {}, folder.kind, folder.checked);
}

void TPathPage::StoreSettings(TSettings& settings) const
{
    // All four lists are cleared first, so rows deleted since loading do not survive the save.
    settings.ScanDrives.clear();
    settings.InclusiveFolders.clear();
    settings.ExclusiveFolders.clear();
    settings.EmptyFolders.clear();
    // The array is indexed by the list ListOfKind chose, in the order inclusive, exclusive, empty.
    std::vector<TFolderEntry>* lists[] = {&settings.InclusiveFolders, &settings.ExclusiveFolders, &settings.EmptyFolders};
    for (int row = 0; row < PathListView->Count(); ++row) {
        const int kind = PathListView->ImageIndex(row);
        const bool checked = PathListView->Checked(row);
        TFolderList list{};
        // A row counts as a drive only when it is both within the drive rows and of kind pkDrive;
        // any other row is stored by its kind, or dropped when its kind names no list.
        if (row < MainForm.DriveCount && kind == pkDrive)
            settings.ScanDrives.push_back({PathListView->Caption(row), checked});
        else if (ListOfKind(kind, list))
            lists[list]->push_back({PathListView->Caption(row), static_cast<PathKind>(kind), checked});
    }
}

} // namespace kv
