/*
 * Runs the main window's Filters page: a checkable list view of file masks, each row marked
 * inclusive or exclusive by its image, with columns for the mask, its extension and a description.
 * Rows come in from TSettings or the reset defaults through AddFilters and go back out through
 * StoreSettings. Adding and editing go through the modal TEditItemForm, which is handed the list
 * view itself. Inserting, deleting or checking a row restarts the main form's
 * tiUpdateCountOfFilters timer, whose tick counts the rows and writes the totals into IndexLabel.
 */
#include "cleaner/windows/FiltersPage.h"

#include <algorithm>

#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/windows/EditItemUnit.h"
#include "cleaner/windows/IconIndexes.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"

namespace kv {

TFiltersPage::TFiltersPage(TMainForm& mainForm, forms::Panel& host) : TMainFormPage(mainForm, host)
{
    FiltersListView = &AddPageList(idFiltersListView, L"FiltersListView", true);
    // Column 0 holds the empty caption and the check box; every later column c is read from
    // subItems[c - 1].
    FiltersListView->AddColumn(L"", 40);
    FiltersListView->AddColumn(L"Filter Name", 140);
    FiltersListView->AddColumn(L"Type", 80);
    FiltersListView->AddColumn(L"Description", 300);
    FiltersListView->SetColumnImage(colCheck, iiCheckHeader);
    FiltersListView->OnDblClick = [this] { FiltersListViewDblClick(); };
    FiltersListView->OnInsert = [this](int) { FiltersListViewInsert(); };
    // Deletions and check changes reuse the insert handler, which only restarts the count timer.
    FiltersListView->OnDeletion = [this](int) { FiltersListViewInsert(); };
    FiltersListView->OnItemChecked = [this](int) { FiltersListViewInsert(); };
    FiltersListView->OnColumnClick = [this](int column) { FiltersListViewColumnClick(column); };
    // A right-button press pops the menu at the cursor's screen position, owned by the main
    // window.
    FiltersListView->OnMouseDown = [this](forms::MouseButton button, UINT, int, int) {
        if (button != forms::MouseButton::Right) return;
        POINT mouse{};
        ::GetCursorPos(&mouse);
        FiltersListViewPopupMenu.Popup(mouse.x, mouse.y, MainForm.Handle());
    };
    FiltersListView->CellTips = true;
    FiltersListView->OnContextMenuKey = [this](POINT screen) {
        FiltersListViewPopupMenu.Popup(screen.x, screen.y, MainForm.Handle());
    };

    EditaFilterMenuItem = &FiltersListViewPopupMenu.Add(L"EditaFilterMenuItem", L"&Edit this Filter");
    AddFilterMenuItem = &FiltersListViewPopupMenu.Add(L"AddFilterMenuItem", L"&Add a Filter");
    RemoveFilterMenuItem = &FiltersListViewPopupMenu.Add(L"RemoveFilterMenuItem", L"&Delete this Filter");
    FiltersListViewPopupMenu.AddSeparator();
    ResetListMenuItem = &FiltersListViewPopupMenu.Add(L"ResetListMenuItem", L"Reset List");
    FiltersListViewPopupMenu.AddSeparator();
    CheckAllMenuItem = &FiltersListViewPopupMenu.Add(L"CheckAllMenuItem", L"&Select All");
    RemoveAllMenuItem = &FiltersListViewPopupMenu.Add(L"RemoveAllMenuItem", L"&Deselect All");
    // Just before the menu shows, Edit and Delete are enabled only when a row is selected.
    FiltersListViewPopupMenu.OnPopup = [this] { FiltersListViewPopupMenuPopup(); };
    EditaFilterMenuItem->OnClick = [this] { FiltersListViewDblClick(); };
    AddFilterMenuItem->OnClick = [this] { AddButtonClick(); };
    RemoveFilterMenuItem->OnClick = [this] { DeleteButtonClick(); };
    ResetListMenuItem->OnClick = [this] { ResetListMenuItemClick(); };
    CheckAllMenuItem->OnClick = [this] { CheckAll(true); };
    RemoveAllMenuItem->OnClick = [this] { CheckAll(false); };
    mainForm.RegisterMenu(FiltersListViewPopupMenu);

    // This page takes over the main form's count timer for its own tick.
    mainForm.tiUpdateCountOfFilters.OnTimer = [this] { TiUpdateCountOfFiltersTimer(); };
}

void TFiltersPage::Arrange(int width, int height)
{
    TMainFormPage::Arrange(width, height);
    FillColumn(*FiltersListView, colDescription, width, 120);
}

void TFiltersPage::Enter()
{
    // Title text can change between visits, so the columns are sized again on each entry.
    FitColumns(); // the titles may be another language's now
    FiltersListView->Show();
    FiltersListView->SetFocus();
    MainForm.SetControlButtons(true, true, true, true, false, false, false);
    // Starts a count at once, so IndexLabel shows this page's totals on entry.
    MainForm.tiUpdateCountOfFilters.Start();
}

void TFiltersPage::AddButtonClick()
{
    if (CurrentPage != pgFilters) return;
    // The editor is handed the list view itself; its changes appear in the list, and the count
    // follows in EditorClosed.
    TEditItemForm dialog(*FiltersListView);
    dialog.SetCaption(LanguageText(134));
    dialog.Tag = TEditItemForm::modeNew;
    dialog.FileNameEdit->SetText(L"");
    dialog.DescriptionEdit->SetText(L"");
    dialog.ShowModal();
    EditorClosed();
}

void TFiltersPage::FiltersListViewDblClick()
{
    // Nothing happens without a selected row.
    const int row = FiltersListView->SelectedIndex();
    if (row < 0) return;
    const forms::ListView::Row filter = FiltersListView->GetRow(row);
    TEditItemForm dialog(*FiltersListView);
    dialog.SetCaption(LanguageText(149));
    dialog.Tag = TEditItemForm::modeEdit;
    // at() throws std::out_of_range for a row with fewer subitems than the column needs.
    dialog.FileNameEdit->SetText(filter.subItems.at(colFilterName - 1));
    dialog.DescriptionEdit->SetText(filter.subItems.at(colDescription - 1));
    (filter.image == fkInclusive ? dialog.IncludeRadioButton : dialog.ExcludeRadioButton)->SetChecked(true);
    // Save starts disabled when editing.
    dialog.SaveButton->SetEnabled(false);
    dialog.ShowModal();
    EditorClosed();
}

void TFiltersPage::EditorClosed()
{
    // The editor's changes came while it disabled this window, when the list's
    // events do not count; the window is enabled again now.
    FiltersListViewInsert();
    FitColumns(); // a new mask may be the longest
}

void TFiltersPage::DeleteButtonClick()
{
    const int row = FiltersListView->SelectedIndex();
    // With nothing selected, nothing is deleted; otherwise the deletion event restarts the count.
    if (row >= 0) FiltersListView->DeleteItem(row);
}

void TFiltersPage::CheckAll(bool checked)
{
    for (int row = 0; row < FiltersListView->Count(); ++row) FiltersListView->SetChecked(row, checked);
}

void TFiltersPage::CheckAllButtonClick() { CheckAll(true); }
void TFiltersPage::RemoveAllButtonClick() { CheckAll(false); }

void TFiltersPage::FiltersListViewPopupMenuPopup()
{
    const bool selected = FiltersListView->SelectedIndex() >= 0;
    EditaFilterMenuItem->Enabled = selected;
    RemoveFilterMenuItem->Enabled = selected;
}

void TFiltersPage::ResetListMenuItemClick()
{
    // Asks first, with No as the default button. Only Yes replaces the whole list with the sets
    // that LoadInclusiveFiles(true) and LoadExclusiveFiles(true) return.
    if (ShowMessageBox(MainForm.Handle(), LanguageText(105), LanguageText(145),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return;
    FiltersListView->Clear();
    AddFilters(LoadInclusiveFiles(true), fkInclusive);
    AddFilters(LoadExclusiveFiles(true), fkExclusive);
    FitColumns();
}

void TFiltersPage::FiltersListViewInsert()
{
    // Restarts the count only while the main window is enabled and this page is current; each
    // restart before a tick merges into one count.
    if (::IsWindowEnabled(MainForm.Handle()) && CurrentPage == pgFilters) MainForm.tiUpdateCountOfFilters.Start();
}

void TFiltersPage::TiUpdateCountOfFiltersTimer()
{
    // Stops itself first, so each start gives exactly one count.
    MainForm.tiUpdateCountOfFilters.Stop();
    if (CurrentPage != pgFilters) return;
    int include = 0, includeChecked = 0, exclude = 0, excludeChecked = 0;
    for (int row = 0; row < FiltersListView->Count(); ++row) {
        const int image = FiltersListView->ImageIndex(row);
        const bool checked = FiltersListView->Checked(row);
        // Rows with any other image are counted in neither total.
        if (image == fkInclusive) {
            ++include;
            includeChecked += checked ? 1 : 0;
        } else if (image == fkExclusive) {
            ++exclude;
            excludeChecked += checked ? 1 : 0;
        }
    }
    // The format receives the page's title text and then the four totals, in this order.
    MainForm.IndexLabel->SetText(
        Format(LanguageText(248), {LanguageText(126), include, includeChecked, exclude, excludeChecked}));
}

void TFiltersPage::FiltersListViewColumnClick(int column)
{
    MainForm.SortColumn = column;
    FiltersListView->Sort(
        [this](const forms::ListView::Row& a, const forms::ListView::Row& b) { return FiltersListViewCompare(a, b); });
    // The arrow tells the direction this sort used (shared by every column);
    // the check column keeps its own picture, and sorted by it, no caption
    // column's arrow holds any more.
    for (int other = colFilterName; other < FiltersListView->ColumnCount(); ++other)
        if (other != column) FiltersListView->SetColumnImage(other, -1);
    // Column 0, the check column, keeps its own picture and gets no arrow.
    if (MainForm.SortColumn > 0) FiltersListView->SetColumnImage(column, MainForm.SortDescending ? iiSortDown : iiSortUp);
    // Toggled after every sort, whatever the column, so the next click on any column sorts the
    // other way.
    MainForm.SortDescending = !MainForm.SortDescending;
    // The title keeps its text whole beside the arrow.
    if (FiltersListView->ColumnWidth(column) < FiltersListView->TitleWidth(column)) {
        FiltersListView->SetColumnWidth(column, FiltersListView->TitleWidth(column));
        // Widening a column changes the room left, so the page is arranged again.
        Arrange(Host.Width(), Host.Height());
    }
}

// The check column compares the checked flags, so unchecked rows come first when ascending. Other
// columns compare their upper-cased text, with a missing subitem counting as empty. For example,
// "bak" and "TMP" compare as "BAK" before "TMP".
int TFiltersPage::FiltersListViewCompare(const forms::ListView::Row& a, const forms::ListView::Row& b) const
{
    int result = 0;
    const int column = MainForm.SortColumn;
    if (column == colCheck) {
        result = static_cast<int>(a.checked) - static_cast<int>(b.checked);
    } else {
        const std::size_t index = static_cast<std::size_t>(column - 1);
        const std::wstring left = index < a.subItems.size() ? UpperCase(a.subItems[index]) : std::wstring();
        const std::wstring right = index < b.subItems.size() ? UpperCase(b.subItems[index]) : std::wstring();
        result = left.compare(right);
    }
    // Reduced to -1, 0 or 1 before the sign is flipped for a descending sort.
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return MainForm.SortDescending ? -result : result;
}

// Each entry becomes a row with an empty caption and three subitems: the mask, its MaskExtension
// and the description. It also gets the given kind image and its own checked state.
void TFiltersPage::AddFilters(const std::vector<TFilterEntry>& filters, int image)
{
    for (const TFilterEntry& filter : filters)
        FiltersListView->AddItem(L"", {filter.mask, MaskExtension(filter.mask), filter.description}, image,
                                 filter.checked);
}

void TFiltersPage::FitColumns()
{
    // The mask and type columns are sized by ColumnNeed, then the page is arranged again for its
    // current size.
    for (int column : {colFilterName, colType}) FiltersListView->SetColumnWidth(column, ColumnNeed(*FiltersListView, column));
    Arrange(Host.Width(), Host.Height());
}

void TFiltersPage::LoadSettings(const TSettings& settings)
{
    // Replaces every row; inclusive filters come first, then exclusive ones.
    FiltersListView->Clear();
    AddFilters(settings.InclusiveFiles, fkInclusive);
    AddFilters(settings.ExclusiveFiles, fkExclusive);
    FitColumns();
}

void TFiltersPage::StoreSettings(TSettings& settings) const
{
    // Rebuilt from the list each time: rows with fkInclusive go to InclusiveFiles and rows with
    // fkExclusive to ExclusiveFiles. Rows with any other image are left out, and list order is
    // kept within each.
    settings.InclusiveFiles.clear();
    settings.ExclusiveFiles.clear();
    for (int row = 0; row < FiltersListView->Count(); ++row) {
        const forms::ListView::Row filter = FiltersListView->GetRow(row);
        // Only the check state, mask and description are stored; the type column is derived again
        // on load.
        TFilterEntry entry{filter.checked, filter.subItems.at(colFilterName - 1), filter.subItems.at(colDescription - 1)};
        if (filter.image == fkInclusive) settings.InclusiveFiles.push_back(std::move(entry));
        if (filter.image == fkExclusive) settings.ExclusiveFiles.push_back(std::move(entry));
    }
}

} // namespace kv
