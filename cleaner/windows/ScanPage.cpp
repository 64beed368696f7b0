#include "cleaner/windows/ScanPage.h"

#include <algorithm>
#include <exception>

#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/SettingsStore.h"
#include "cleaner/windows/FiltersPage.h"
#include "cleaner/windows/GuideUnit.h"
#include "cleaner/windows/IconIndexes.h"
#include "cleaner/windows/PathPage.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"

namespace kv {
namespace {

// The widths the columns start with, before any result is listed.
constexpr int kScanColumnWidths[] = {80, 120, 50, 100};
constexpr int kFilterColumnMinWidth = 90;
constexpr int kTabWidth = 8;

// Language entries of the page.
enum TScanPageText : int {
    spClearConfirm = 193,
    spExcludeConfirm = 202,
    spFolderExcluded = 197,
    spFileExcluded = 198,
    spWorking = 150,
    spWarningCaption = 145,
    spPageCaption = 143,
};

constexpr wchar_t kUserDefinedFilter[] = L"User Define";

int CompareIgnoringCase(const std::wstring& a, const std::wstring& b) { return ::lstrcmpiW(a.c_str(), b.c_str()); }

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) { return CompareIgnoringCase(a, b) == 0; }

const std::wstring& SubItemOf(const forms::ListView::Row& row, int subItem)
{
    static const std::wstring none;
    return static_cast<std::size_t>(subItem) < row.subItems.size() ? row.subItems[static_cast<std::size_t>(subItem)]
                                                                    : none;
}

std::wstring LocalDateTimeText()
{
    wchar_t date[80] = {}, time[80] = {};
    ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 80);
    ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, 80);
    return std::wstring(date) + L" " + time;
}

int Length(const std::wstring& text) { return static_cast<int>(text.size()); }

} // namespace

void ScanListPadColumn(std::wstring& text, int length, int maximum)
{
    const int tabs = maximum / kTabWidth - length / kTabWidth + 1;
    if (tabs >= 1) text.append(static_cast<std::size_t>(tabs), L'\t');
}

std::wstring ScanListText(const std::vector<forms::ListView::Row>& rows, const std::wstring& stamp)
{
    enum : int { location = TScanPage::colLocation - 1, size = TScanPage::colSize - 1, modified = TScanPage::colModified - 1 };
    int nameMax = 0, locationMax = 0, sizeMax = 0;
    for (const forms::ListView::Row& row : rows) {
        nameMax = std::max(nameMax, Length(row.caption));
        locationMax = std::max(locationMax, Length(SubItemOf(row, location)));
        sizeMax = std::max(sizeMax, Length(SubItemOf(row, size)));
    }
    std::wstring text = L"; Kestrelvane Scan Result\r\n\r\n; ----------" + stamp + L"----------\r\n\r\n";
    for (const forms::ListView::Row& row : rows) {
        text += row.caption;
        ScanListPadColumn(text, Length(row.caption), nameMax);
        text += SubItemOf(row, location);
        ScanListPadColumn(text, Length(SubItemOf(row, location)), locationMax);
        text += SubItemOf(row, size);
        ScanListPadColumn(text, Length(SubItemOf(row, size)), sizeMax);
        text += SubItemOf(row, modified);
        text += L"\r\n";
    }
    return text;
}

// ---------------------------------------------------------------------------

TScanPage::TScanPage(TMainForm& mainForm, forms::Panel& host) : TMainFormPage(mainForm, host)
{
    // A scan lists tens of thousands of rows: the page keeps them, the list
    // asks for the ones it shows.
    ScanListView = &AddPageList(idScanListView, L"ScanListView", true, true, forms::RowStore::Owner);
    ScanListView->AddColumn(L"File Name", kScanColumnWidths[colFileName]);
    ScanListView->AddColumn(L"Location", kScanColumnWidths[colLocation]);
    ScanListView->AddColumn(L"Size", kScanColumnWidths[colSize], LVCFMT_RIGHT);
    ScanListView->AddColumn(L"Modified", kScanColumnWidths[colModified]);
    ScanListView->AddColumn(L"Filter", kFilterColumnMinWidth);
    ScanListView->CellTips = true;
    ScanListView->OnClick = [this] { ScanListViewClick(); };
    ScanListView->OnChange = [this](int index) { ScanListViewChange(index); };
    ScanListView->OnItemChecked = [this](int row) { ScanListViewItemChecked(row); };
    ScanListView->OnColumnClick = [this](int column) { ScanListViewColumnClick(column); };
    ScanListView->OnOwnerKeptText = [this](LPARAM key, int column) { return OwnerKeptText(key, column); };
    ScanListView->OnMouseDown = [this](forms::MouseButton button, UINT, int x, int y) {
        ScanListViewMouseDown(button, x, y);
    };
    ScanListView->OnContextMenuKey = [this](POINT screen) {
        ScanPanelPopupMenu.Popup(screen.x, screen.y, MainForm.Handle());
    };
    BuildPopupMenu();

    mainForm.StartButton->OnClick = [this] { StartButtonClick(); };
    mainForm.StopButton->OnClick = [this] { StopButtonClick(); };
    mainForm.FlashTimer.OnTimer = [this] { FlashTimerTimer(); };
}

void TScanPage::BuildPopupMenu()
{
    forms::PopupMenu& menu = ScanPanelPopupMenu;
    OpenContainingFolderMenuItem = &menu.Add(L"OpenContainingFolderMenuItem", L"&Open Containing Folder");
    CopyMenu = &menu.Add(L"CopyMenu", L"Copy Information");
    CopyFileNameMenuItem = &CopyMenu->Add(L"CopyFileNameMenuItem", L"File Name");
    CopyLocationMenuItem = &CopyMenu->Add(L"CopyLocationMenuItem", L"Location");
    CopyFileNameLocationMenuItem = &CopyMenu->Add(L"CopyFileNameLocationMenuItem", L"File Name && Location");
    menu.AddSeparator();
    MiCheckSelected = &menu.Add(L"MiCheckSelected", L"Check selected");
    MiUncheckSelected = &menu.Add(L"MiUncheckSelected", L"Uncheck selected");
    menu.AddSeparator();
    ExcludePopupMenuButton = &menu.Add(L"ExcludePopupMenuButton", L"Exclude...");
    ExcludeFileMenuButton = &ExcludePopupMenuButton->Add(L"ExcludeFileMenuButton", L"Exclude this File");
    ExcludeContainingFolderMenuButton =
        &ExcludePopupMenuButton->Add(L"ExcludeContainingFolderMenuButton", L"Exclude this Location");
    MiExcludeFilter = &ExcludePopupMenuButton->Add(L"MiExcludeFilter", L"Exclude this filter");
    menu.AddSeparator();
    AutoResizePopupMenuButton = &menu.Add(L"AutoResizePopupMenuButton", L"Size All Columns to Fit");
    ClearAllPopupMenuButton = &menu.Add(L"ClearAllPopupMenuButton", L"&Clear Result (will not delete actual files)");
    SaveListPopupMenuButton = &menu.Add(L"SaveListPopupMenuButton", L"&Save Result");
    menu.AddSeparator();
    PropertiesMenuItem = &menu.Add(L"PropertiesMenuItem", L"P&roperties");

    menu.OnPopup = [this] { ScanPanelPopupMenuPopup(); };
    OpenContainingFolderMenuItem->OnClick = [this] { OpenContainingFolderMenuItemClick(); };
    CopyFileNameMenuItem->OnClick = [this] { CopyFileNameMenuItemClick(); };
    CopyLocationMenuItem->OnClick = [this] { CopyLocationMenuItemClick(); };
    CopyFileNameLocationMenuItem->OnClick = [this] { CopyFileNameLocationMenuItemClick(); };
    MiCheckSelected->OnClick = [this] { MiCheckSelectedClick(); };
    MiUncheckSelected->OnClick = [this] { MiUncheckSelectedClick(); };
    ExcludeFileMenuButton->OnClick = [this] { ExcludeFileMenuButtonClick(); };
    ExcludeContainingFolderMenuButton->OnClick = [this] { ExcludeContainingFolderMenuButtonClick(); };
    MiExcludeFilter->OnClick = [this] { MiExcludeFilterClick(); };
    AutoResizePopupMenuButton->OnClick = [this] { AutoResizePopupMenuButtonClick(); };
    ClearAllPopupMenuButton->OnClick = [this] { ClearAllPopupMenuButtonClick(); };
    SaveListPopupMenuButton->OnClick = [this] { SaveListPopupMenuButtonClick(); };
    PropertiesMenuItem->OnClick = [this] { PropertiesMenuItemClick(); };
    MainForm.RegisterMenu(menu);
}

// ---------------------------------------------------------------------------
// The page

void TScanPage::Arrange(int width, int height)
{
    TMainFormPage::Arrange(width, height);
    if (sharedColumns_) {
        ShareColumns();
        return;
    }
    // Before the first results (or once each column fits its cells): every title whole.
    for (int column = colFileName; column <= colModified; ++column)
        if (ScanListView->ColumnWidth(column) < ScanListView->TitleWidth(column))
            ScanListView->SetColumnWidth(column, ScanListView->TitleWidth(column));
    const int filterWidth = std::max(kFilterColumnMinWidth, ScanListView->TitleWidth(colFilter));
    if (ScanListView->Count() == 0) FitEmptyColumns(width, filterWidth);
    FillColumn(*ScanListView, colFilter, width, filterWidth);
}

void TScanPage::FitEmptyColumns(int width, int filterWidth)
{
    // An empty list has nothing to scroll sideways to: where the designed
    // widths and the filter's least width exceed the room (a narrow window),
    // the columns wider than their titles give up the difference, the
    // location first. The room is what the filter column is filled to.
    int excess = filterWidth - (width - ::GetSystemMetrics(SM_CXVSCROLL) - 4);
    for (int column = colFileName; column <= colModified; ++column) excess += ScanListView->ColumnWidth(column);
    for (int column : {colLocation, colFileName, colModified, colSize}) {
        if (excess <= 0) return;
        const int spare = ScanListView->ColumnWidth(column) - ScanListView->TitleWidth(column);
        const int given = std::clamp(excess, 0, std::max(0, spare));
        ScanListView->SetColumnWidth(column, ScanListView->ColumnWidth(column) - given);
        excess -= given;
    }
}

void TScanPage::Enter()
{
    if (sharedColumns_) ShareColumns(); // the titles may be another language's now
    ScanListView->Show();
    ScanListView->SetFocus();
    const bool idle = StopRequested == 1;
    const bool rows = ScanListView->Count() > 0;
    MainForm.SetControlButtons(false, false, rows && idle, rows && idle, idle, !idle, false);
    // A scan that runs already (a job starts it before the window shows) keeps its status line.
    if (idle) MainForm.IndexLabel->SetText(MainForm.ScanButton->Hint());
    if (MainForm.frmGuide) MainForm.frmGuide->StartIfWanted();
}

void TScanPage::CheckAll(bool checked)
{
    if (ScanListView->Count() == 0) return;
    MarkRows(checked, false);
}

void TScanPage::MarkRows(bool checked, bool selectedOnly)
{
    scanCheckedSize_.reset();
    {
        // One total at the end, not one per row.
        struct MarkingScope {
            bool& flag;
            ~MarkingScope() { flag = false; }
        } marking{markingRows_ = true};
        for (int row = 0; row < ScanListView->Count(); ++row)
            if (!selectedOnly || ScanListView->Selected(row)) ScanListView->SetChecked(row, checked);
    }
    if (StopRequested == 1) UpdateJunkTotal();
}

void TScanPage::CheckAllButtonClick() { CheckAll(true); }
void TScanPage::RemoveAllButtonClick() { CheckAll(false); }

void TScanPage::UpdateJunkTotal()
{
    if (ScanListView->Count() == 0) return;
    JunkTotalSize = CheckedRowsDiskSize();
    ShowJunkTotal();
}

void TScanPage::ShowJunkTotal()
{
    MainForm.IndexLabel->SetText(Format(LanguageText(stFoundSize), {FormatFileSize(JunkTotalSize)}));
}

std::int64_t TScanPage::CheckedRowsDiskSize()
{
    std::int64_t total = 0;
    for (int row = 0; row < ScanListView->Count(); ++row)
        if (ScanListView->Checked(row)) total += RowDiskSize(row);
    return total;
}

TScanPage::TRowFacts& TScanPage::FactsOf(LPARAM key)
{
    if (rowFacts_.empty() || key < firstFactsKey_) {
        // Before the first row with facts: the vector starts again from this key.
        std::vector<TRowFacts> facts(rowFacts_.empty() ? 0 : firstFactsKey_ - key);
        facts.insert(facts.end(), rowFacts_.begin(), rowFacts_.end());
        rowFacts_ = std::move(facts);
        firstFactsKey_ = key;
    }
    const auto index = static_cast<std::size_t>(key - firstFactsKey_);
    if (index >= rowFacts_.size()) rowFacts_.resize(index + 1);
    return rowFacts_[index];
}

std::int64_t TScanPage::RowDiskSize(int row)
{
    std::int64_t& size = FactsOf(ScanListView->Key(row)).diskSize;
    if (size < 0) size = FileSizeOnDisk(RowPath(row));
    return size;
}

std::uint32_t TScanPage::TSharedTexts::IndexOf(const std::wstring& text)
{
    // A folder's rows come one after another: the last text is asked first.
    if (!texts_.empty() && *texts_.back() == text) return static_cast<std::uint32_t>(texts_.size() - 1);
    const auto [place, isNew] = indexes_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (isNew) texts_.push_back(&place->first);
    return place->second;
}

std::wstring_view TScanPage::TSharedTexts::At(std::uint32_t index) const
{
    return index < texts_.size() ? std::wstring_view(*texts_[index]) : std::wstring_view();
}

void TScanPage::TSharedTexts::Clear()
{
    texts_.clear();
    indexes_.clear();
}

std::wstring_view TScanPage::OwnerKeptText(LPARAM key, int column)
{
    if (key < firstFactsKey_) return {};
    const auto index = static_cast<std::size_t>(key - firstFactsKey_);
    if (index >= rowFacts_.size()) return {};
    const TRowFacts& facts = rowFacts_[index];
    switch (column) {
    case colLocation:
        return folders_.At(facts.folder);
    case colSize:
        ownerKeptText_ = FormatThousands(facts.size);
        return ownerKeptText_;
    case colModified:
        ownerKeptText_ = FileTimeToText(facts.modified);
        return ownerKeptText_;
    case colFilter:
        return filters_.At(facts.filter);
    default:
        return {};
    }
}

void TScanPage::ResetScanColumns()
{
    // The rows have changed; a window never shown has no columns to share.
    widestCells_.reset();
    if (RunHiddenly) return;
    sharedColumns_ = true;
    Arrange(Host.Width(), Host.Height());
}

const std::array<int, 5>& TScanPage::WidestCells()
{
    if (widestCells_) return *widestCells_;
    // Each text once: the locations and filters that rows share are measured
    // once each, the sizes and times by their widest shape.
    forms::TextMeter meter(ScanListView->FontHandle());
    std::array<int, 5> widest{};
    std::vector<char> folderShown, filterShown;
    std::int64_t largest = -1;
    const TRowFacts* timeSample = nullptr;
    for (int row = 0; row < ScanListView->Count(); ++row) {
        widest[colFileName] = std::max(widest[colFileName], meter.Width(ScanListView->Caption(row)));
        const LPARAM key = ScanListView->Key(row);
        if (key < firstFactsKey_ || static_cast<std::size_t>(key - firstFactsKey_) >= rowFacts_.size()) {
            // A row the scan did not add keeps its own texts.
            for (int column = colLocation; column <= colFilter; ++column)
                widest[column] = std::max(widest[column], meter.Width(ScanListView->SubItem(row, column)));
            continue;
        }
        const TRowFacts& facts = rowFacts_[static_cast<std::size_t>(key - firstFactsKey_)];
        const auto mark = [](std::vector<char>& shown, std::uint32_t index) {
            if (index == TSharedTexts::kNone) return;
            if (shown.size() <= index) shown.resize(index + 1, 0);
            shown[index] = 1;
        };
        mark(folderShown, facts.folder);
        mark(filterShown, facts.filter);
        largest = std::max(largest, facts.size);
        if (!timeSample) timeSample = &facts;
    }
    for (std::uint32_t i = 0; i < folderShown.size(); ++i)
        if (folderShown[i]) widest[colLocation] = std::max(widest[colLocation], meter.Width(folders_.At(i)));
    for (std::uint32_t i = 0; i < filterShown.size(); ++i)
        if (filterShown[i]) widest[colFilter] = std::max(widest[colFilter], meter.Width(filters_.At(i)));
    if (largest >= 0) widest[colSize] = std::max(widest[colSize], meter.WidestOfShape(FormatThousands(largest)));
    if (timeSample)
        widest[colModified] = std::max(widest[colModified], meter.WidestOfShape(FileTimeToText(timeSample->modified)));
    widestCells_ = widest;
    return *widestCells_;
}

std::array<int, 5> TScanPage::ColumnNeeds()
{
    const std::array<int, 5>& widest = WidestCells();
    std::array<int, 5> needs{};
    for (int column = colFileName; column <= colFilter; ++column) {
        const int cells = ScanListView->Count() > 0 ? ScanListView->CellWidthFor(column, widest[column]) : 0;
        needs[column] = std::max(cells, ScanListView->TitleWidth(column));
    }
    return needs;
}

void TScanPage::ShareColumns()
{
    const std::array<int, 5> need = ColumnNeeds();
    RECT client{};
    ::GetClientRect(ScanListView->Handle(), &client);
    int room = client.right;
    // Rows beyond the page bring a vertical scroll bar; its room is not the columns'.
    const HWND list = ScanListView->Handle();
    const bool scrolls = ScanListView->Count() > static_cast<int>(::SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    if (scrolls && !(::GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL)) room -= ::GetSystemMetrics(SM_CXVSCROLL);

    // The size and the time are always whole. What they leave goes to the
    // location first (it tells where a file lies, which the name alone does
    // not), then to the filter, then to the name; but the name keeps at least
    // a third, so one long location or name never takes every other
    // column's room. A cell cut short shows its text in a tip, or whole in a
    // wider window; every title stays whole (in a long language a narrow
    // window then scrolls sideways a little).
    std::array<int, 5> width = need;
    const int rest = room - need[colSize] - need[colModified];
    // A column's titles stay whole whatever its share.
    const auto floor = [&](int column, int share) {
        return std::max(ScanListView->TitleWidth(column), std::min(need[column], share));
    };
    const int nameFloor = floor(colFileName, rest / 3);
    const int filterFloor = floor(colFilter, 0);
    width[colLocation] = std::max(floor(colLocation, 0), std::min(need[colLocation], rest - nameFloor - filterFloor));
    width[colFilter] = std::max(filterFloor, std::min(need[colFilter], rest - width[colLocation] - nameFloor));
    width[colFileName] = std::max(nameFloor, std::min(need[colFileName], rest - width[colLocation] - width[colFilter]));
    // With every column whole, the last one takes the room left.
    width[colFilter] += std::max(0, rest - width[colLocation] - width[colFilter] - width[colFileName]);
    for (int column = colFileName; column <= colFilter; ++column)
        if (ScanListView->ColumnWidth(column) != width[column]) ScanListView->SetColumnWidth(column, width[column]);
}

std::wstring TScanPage::RowPath(int row) const
{
    return ScanListView->SubItem(row, colLocation) + ScanListView->Caption(row);
}

// ---------------------------------------------------------------------------
// Start, stop and the scan thread's calls

void TScanPage::StartButtonClick()
{
    // Start stays enabled until the thread's first call reaches this window:
    // a second click in between must not start a second scan.
    if (scanning_) return;
    scanning_ = true;
    try {
        TSearch::Create(*this);
    } catch (...) {
        scanning_ = false;
        throw;
    }
}

void TScanPage::StopButtonClick()
{
    StopScan(LanguageText(stAborted));
    // Nothing is left for it to stop.
    MainForm.StopButton->SetEnabled(false);
}

void TScanPage::FlashTimerTimer()
{
    forms::Label& title = *MainForm.MenuCaptionLabel;
    title.SetText(title.Text().empty() ? LanguageText(spWorking) : std::wstring());
    if (scanning_) ScanListView->RepaintWhileRedrawOff();
}

TScanOptions TScanPage::ReadScanOptions()
{
    TScanOptions options;
    // A scan asked for while the window closes (a job's start racing the
    // close) walks nothing: the closing window waits for it.
    if (AppClosing == 0) {
        const forms::ListView& paths = *MainForm.PathPage().PathListView;
        for (int row = 0; row < paths.Count(); ++row)
            options.Paths.push_back({paths.Caption(row), paths.ImageIndex(row), paths.Checked(row)});
    }
    const forms::ListView& filters = *MainForm.FiltersPage().FiltersListView;
    for (int row = 0; row < filters.Count(); ++row)
        options.Filters.push_back(
            {filters.SubItem(row, TFiltersPage::colFilterName), filters.ImageIndex(row), filters.Checked(row)});
    options.BackupFolder = MainForm.Settings.SpecificFolder;
    options.FindInvalidShortcut = MainForm.OptionsFindBrokenLinkFilesMenuItem->Checked;
    options.FindEmptyFolder = MainForm.OptionsFindEmptyFolderMenuItem->Checked;
    options.SkipReadOnlyAttr = MainForm.OptionsSkipReadOnlyAndSystemFilesMenuItem->Checked;

    MainForm.EnableNavigation(false);
    ScanListView->Clear();
    // The new rows come in the scan's order: no column's arrow holds for them.
    for (int column = 0; column < ScanListView->ColumnCount(); ++column) ScanListView->SetColumnImage(column, -1);
    widestCells_.reset();
    rowFacts_.clear();
    folders_.Clear();
    filters_.Clear();
    scanCheckedSize_ = 0;
    // Each insert would repaint the list; the title flash repaints it instead.
    ScanListView->SetRedraw(false);
    LastChangedIndex = -1;
    MainForm.IndexLabel->SetText(LanguageText(stSearching));
    MainForm.FlashTimer.Start();
    MainForm.OptionsFilterMenuItem->Enabled = false;
    return options;
}

void TScanPage::ShowCurrentPath(const std::wstring& text) { MainForm.HintLabel->SetText(text); }

void TScanPage::AddScanItem(const TScanResult& row, const std::wstring& status)
{
    ScanListView->AddItem(row.Caption, {}, row.ImageIndex, true, {colLocation, colSize, colModified, colFilter});
    TRowFacts& facts = FactsOf(ScanListView->NewestKey());
    facts.diskSize = row.SizeOnDisk;
    facts.size = row.Size;
    facts.modified = row.Modified;
    facts.folder = folders_.IndexOf(row.Location);
    facts.filter = filters_.IndexOf(row.Filter);
    if (scanCheckedSize_) *scanCheckedSize_ += row.SizeOnDisk;
    widestCells_.reset();
    if (!status.empty()) MainForm.IndexLabel->SetText(status);
}

void TScanPage::ScanSkipped(const TSkipList& skipped)
{
    for (const TSkippedEntry& entry : skipped) MainForm.JobLog.push_back(SkippedLine(entry));
}

void TScanPage::ScanFinished(const std::wstring& status)
{
    scanning_ = false;
    ScanListView->SetRedraw(true);
    if (scanCheckedSize_)
        JunkTotalSize = *scanCheckedSize_;
    else if (ScanListView->Count() > 0)
        JunkTotalSize = CheckedRowsDiskSize();
    scanCheckedSize_.reset();
    // The hint asks for a click: a job's log, read after the run, has no use for it.
    std::wstring logged = status;
    const std::wstring hint = LanguageText(stFinishedHint);
    if (const std::size_t at = hint.empty() ? std::wstring::npos : logged.find(hint); at != std::wstring::npos)
        logged.erase(at, hint.size());
    MainForm.JobLog.push_back(logged);
    MainForm.IndexLabel->SetText(status);
    MainForm.HintLabel->SetText(L"");
    MainForm.EnableNavigation(true);
    const bool rows = ScanListView->Count() > 0;
    MainForm.SetControlButtons(false, false, rows, rows, true, false, false);
    ResetScanColumns();
    MainForm.ScanButton->SetEnabled(false);
    MainForm.FlashTimer.Stop();
    MainForm.OptionsFilterMenuItem->Enabled = true;
    MainForm.SetMenuCaption(LanguageText(spPageCaption));
    // A job waiting for the scan goes on now, not at its timer's next second.
    // Not from here: this runs inside the scan thread's call, and the job's
    // exit waits for that thread.
    if (JobMode && MainForm.JobTimer.Enabled()) MainForm.JobTimer.SetInterval(USER_TIMER_MINIMUM);
}

std::wstring TScanPage::LanguageText(int index) { return kv::LanguageText(index); }

// ---------------------------------------------------------------------------
// The list

void TScanPage::ScanListViewClick()
{
    // The total already follows every mark (see ScanListViewItemChecked).
    if (!MainForm.StopButton->Enabled() && ScanListView->Count() > 0) ShowJunkTotal();
}

void TScanPage::ScanListViewChange(int index) { LastChangedIndex = index; }

void TScanPage::ScanListViewItemChecked(int row)
{
    // The list changes a mark after its click (and the keyboard changes marks
    // with no click at all): the total follows every mark a person changes,
    // one row at a time.
    if (markingRows_) return;
    if (StopRequested != 1) {
        // The status line shows the found total until the scan ends. The row
        // being added (the list may report its first mark) has no size yet:
        // it is counted as it is added.
        if (!scanCheckedSize_) return;
        const std::int64_t known = FactsOf(ScanListView->Key(row)).diskSize;
        if (known >= 0) *scanCheckedSize_ += ScanListView->Checked(row) ? known : -known;
        return;
    }
    const std::int64_t size = RowDiskSize(row);
    JunkTotalSize += ScanListView->Checked(row) ? size : -size;
    ShowJunkTotal();
}

void TScanPage::ScanListViewMouseDown(forms::MouseButton button, int x, int y)
{
    if (button == forms::MouseButton::Right) {
        POINT mouse{};
        ::GetCursorPos(&mouse);
        ScanPanelPopupMenu.Popup(mouse.x, mouse.y, MainForm.Handle());
        return;
    }
    if (button != forms::MouseButton::Left || ScanListView->Count() == 0) return;
    // Only a press on a check box carries its row's new mark to the rest of
    // the selection: a press beside it, on the row's picture or on another
    // cell (wherever the list is scrolled to), changes no mark at all.
    const int row = ScanListView->CheckBoxRowAt(POINT{x, y});
    if (row < 0 || row != LastChangedIndex || !ScanListView->Selected(row)) return;
    MarkRows(ScanListView->Checked(row), true);
}

void TScanPage::MiCheckSelectedClick() { MarkRows(true, true); }
void TScanPage::MiUncheckSelectedClick() { MarkRows(false, true); }

void TScanPage::ScanListViewColumnClick(int column)
{
    MainForm.SortColumn = column;
    ScanListView->Sort(
        [this](const forms::ListView::Row& a, const forms::ListView::Row& b) { return ScanListViewCompare(a, b); });
    // The arrow tells the direction this sort used: the direction is shared
    // by every column (and with the filters list), so a column's own last
    // arrow says nothing of it.
    for (int other = 0; other < ScanListView->ColumnCount(); ++other)
        if (other != column) ScanListView->SetColumnImage(other, -1);
    ScanListView->SetColumnImage(column, MainForm.SortDescending ? iiSortDown : iiSortUp);
    MainForm.SortDescending = !MainForm.SortDescending;
    // The title keeps its text whole beside the arrow.
    if (!RunHiddenly) Arrange(Host.Width(), Host.Height());
}

int TScanPage::ScanListViewCompare(const forms::ListView::Row& a, const forms::ListView::Row& b) const
{
    int result = 0;
    switch (MainForm.SortColumn) {
    case colFileName:
        result = CompareIgnoringCase(a.caption, b.caption);
        break;
    case colSize:
        result = CompareNumericText(SubItemOf(a, colSize - 1), SubItemOf(b, colSize - 1));
        break;
    case colModified:
        result = CompareSizeText(SubItemOf(a, colModified - 1), SubItemOf(b, colModified - 1));
        break;
    default: { // location and filter
        const int subItem = MainForm.SortColumn - 1;
        result = CompareIgnoringCase(SubItemOf(a, subItem), SubItemOf(b, subItem));
        break;
    }
    }
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return MainForm.SortDescending ? -result : result;
}

// ---------------------------------------------------------------------------
// The pop-up menu

void TScanPage::ScanPanelPopupMenuPopup()
{
    const bool rows = ScanListView->Count() > 0;
    const bool selected = ScanListView->SelectedIndex() >= 0;
    // Rows that a scan or Clean Now is still working on are not taken away under it.
    const bool idle = StopRequested == 1;
    for (forms::MenuItem* item : {AutoResizePopupMenuButton, SaveListPopupMenuButton, MiCheckSelected, MiUncheckSelected})
        item->Enabled = rows;
    ClearAllPopupMenuButton->Enabled = rows && idle;
    for (forms::MenuItem* item : {CopyMenu, OpenContainingFolderMenuItem, PropertiesMenuItem})
        item->Enabled = selected;
    ExcludePopupMenuButton->Enabled = selected && idle;
}

void TScanPage::OpenContainingFolderMenuItemClick()
{
    const int row = ScanListView->SelectedIndex();
    if (row < 0) return;
    OpenWithShell(L"explorer", L" /e,/select,\"" + RowPath(row) + L"\"", L"", SW_SHOWNORMAL);
}

void TScanPage::PropertiesMenuItemClick()
{
    const int row = ScanListView->SelectedIndex();
    if (row < 0) return;
    try {
        ShowFileProperties(RowPath(row));
    } catch (const std::exception&) {
        // The property sheet is a convenience: a file that went away shows nothing.
    }
}

void TScanPage::CopyFileNameMenuItemClick()
{
    const int row = ScanListView->SelectedIndex();
    if (row >= 0) SetClipboardText(ScanListView->Caption(row));
}

void TScanPage::CopyLocationMenuItemClick()
{
    const int row = ScanListView->SelectedIndex();
    if (row >= 0) SetClipboardText(ScanListView->SubItem(row, colLocation));
}

void TScanPage::CopyFileNameLocationMenuItemClick()
{
    const int row = ScanListView->SelectedIndex();
    if (row >= 0) SetClipboardText(RowPath(row));
}

void TScanPage::AutoResizePopupMenuButtonClick()
{
    // Every column whole, each keeping its width as the window changes; the
    // filter takes what is left, and the list scrolls sideways when they
    // need more than it has.
    sharedColumns_ = false;
    const std::array<int, 5> need = ColumnNeeds();
    for (int column = colFileName; column <= colModified; ++column) ScanListView->SetColumnWidth(column, need[column]);
    FillColumn(*ScanListView, colFilter, Host.Width(), need[colFilter]);
}

void TScanPage::ClearAllPopupMenuButtonClick()
{
    if (ShowMessageBox(MainForm.Handle(), LanguageText(spClearConfirm), LanguageText(spWarningCaption),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    ScanListView->Clear();
    RowsRemoved();
}

void TScanPage::SaveListPopupMenuButtonClick()
{
    forms::FileDialog& dialog = MainForm.SaveDialog;
    dialog.FileName = L"KVScan.txt";
    dialog.DefaultExt = L"*.txt";
    dialog.Filter = L"Text Files|*.txt";
    dialog.OverwritePrompt = true;
    if (!dialog.Execute(MainForm.Handle())) return;
    std::vector<forms::ListView::Row> rows;
    for (int row = 0; row < ScanListView->Count(); ++row) rows.push_back(ScanListView->GetRow(row));
    const std::string text = WideToAnsi(ScanListText(rows, LocalDateTimeText()));
    if (!WriteWholeFile(dialog.FileName, text))
        throw Exception(Format(L"I/O error %d writing %s", {static_cast<int>(::GetLastError()), dialog.FileName}));
}

// ---------------------------------------------------------------------------
// Excluding from later scans

bool TScanPage::ConfirmExclude() const
{
    return ShowMessageBox(MainForm.Handle(), kv::LanguageText(spExcludeConfirm), L"Confirmation",
                          MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

void TScanPage::ShowExcludeNotice(int entry) const
{
    ShowMessageBox(MainForm.Handle(), kv::LanguageText(entry), L"Kestrelvane", MB_OK | MB_ICONINFORMATION);
}

void TScanPage::DeleteRowsWhere(int column, const std::wstring& text)
{
    ScanListView->DeleteItemsWhere([&](int row) { return ScanListView->SubItem(row, column) == text; });
    RowsRemoved();
}

void TScanPage::RecountJunkTotal()
{
    // Nothing listed: nothing is left to clean.
    JunkTotalSize = ScanListView->Count() > 0 ? CheckedRowsDiskSize() : 0;
}

void TScanPage::RowsRemoved()
{
    scanCheckedSize_.reset();
    widestCells_.reset();
    if (ScanListView->Count() > 0) {
        UpdateJunkTotal();
        return;
    }
    RecountJunkTotal();
    MainForm.CheckAllButton->SetEnabled(false);
    MainForm.RemoveAllButton->SetEnabled(false);
}

void TScanPage::ExcludeFileMenuButtonClick()
{
    if (ScanListView->SelectedIndex() < 0 || !ConfirmExclude()) return;
    ShowExcludeNotice(spFileExcluded);
    const int row = ScanListView->SelectedIndex();
    if (row < 0) return;
    const std::wstring path = RowPath(row);
    ScanListView->DeleteItem(row);
    RowsRemoved();

    forms::ListView& filters = *MainForm.FiltersPage().FiltersListView;
    for (int filter = 0; filter < filters.Count(); ++filter) {
        if (!SameTextIgnoringCase(filters.SubItem(filter, TFiltersPage::colFilterName), path)) continue;
        filters.SetImageIndex(filter, fkExclusive);
        filters.SetChecked(filter, true);
        return;
    }
    filters.AddItem(L"", {path, MaskExtension(path), kUserDefinedFilter}, fkExclusive, true);
}

void TScanPage::ExcludeContainingFolderMenuButtonClick()
{
    if (ScanListView->SelectedIndex() < 0 || !ConfirmExclude()) return;
    ShowExcludeNotice(spFolderExcluded);
    const int row = ScanListView->SelectedIndex();
    if (row < 0) return;
    std::wstring folder = ScanListView->SubItem(row, colLocation);
    DeleteRowsWhere(colLocation, folder);
    // A drive root ("C:\") stays a drive of the path list: its rows go, no path row comes.
    if (folder.size() == 3) return;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();

    forms::ListView& paths = *MainForm.PathPage().PathListView;
    for (int path = 0; path < paths.Count(); ++path) {
        if (!SameTextIgnoringCase(paths.Caption(path), folder)) continue;
        paths.SetImageIndex(path, pkExcludeWithSubFolders);
        paths.SetChecked(path, true);
        return;
    }
    paths.AddItem(folder, {}, pkExcludeFolder, true);
}

void TScanPage::MiExcludeFilterClick()
{
    if (ScanListView->SelectedIndex() < 0 || !ConfirmExclude()) return;
    const int row = ScanListView->SelectedIndex();
    if (row < 0) return;
    const std::wstring filter = ScanListView->SubItem(row, colFilter);
    DeleteRowsWhere(colFilter, filter);
    // The bracketed rows come from a scan option, not from a filter row.
    if (filter == kEmptyFolderFilter) {
        MainForm.OptionsFindEmptyFolderMenuItem->Checked = false;
        return;
    }
    if (filter == kInvalidShortcutFilter) {
        MainForm.OptionsFindBrokenLinkFilesMenuItem->Checked = false;
        return;
    }
    forms::ListView& filters = *MainForm.FiltersPage().FiltersListView;
    for (int entry = 0; entry < filters.Count(); ++entry) {
        if (!SameTextIgnoringCase(filters.SubItem(entry, TFiltersPage::colFilterName), filter)) continue;
        filters.SetChecked(entry, false);
        return;
    }
}

} // namespace kv
