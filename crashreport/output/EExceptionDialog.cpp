/*
 * Shows the crash report dialog in two forms: a compact one with the exception message and
 * buttons, and a detailed one whose tab control hosts one child page dialog at a time (general
 * text, call stack, modules, processes, assembler, CPU). TExceptionDialog owns the current
 * TTabPage, builds it in ShowTabPage when the tab selection changes or when Ctrl+Tab reaches it
 * through a thread message-filter hook, and sizes it in FitTabPage. Each page fills a rich edit or
 * a list view from the current report. List pages write their column widths to an ini file as they
 * are destroyed, and the dialog writes its size, position and show state to the same file. On
 * destroy the dialog copies its check-box choices into the shared dialog state and options, and
 * only then closes the page and releases the fonts the page draws with.
 */
#include "crashreport/output/EExceptionDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/ELogHeader.h"
#include "crashreport/output/ELogText.h"
#include "crashreport/output/EReportState.h"
#include "crashreport/output/ERichText.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

// The private message that turns the pages, and the property that marks
// this dialog's window for the thread's message filter.
constexpr UINT TurnPageMessage = WM_APP + 0x54;
constexpr const char* PageKeysProperty = "KestrelvaneCrashDialogPages";

// The column widths and the detailed window's geometry are all kept in this file, under the one
// section below.
constexpr const char* DialogIniFile = "OspreyLog.ini";
constexpr const char* GeometrySection = "Coordinates";
// Detailed-mode window size used when the ini file holds no usable value; the height leaves out
// the check-box strip, which is added on top.
constexpr int DefaultWidth = 745;
constexpr int DefaultHeight = 468;
// Every button shares this height; OnSize also gives them all one width.
constexpr int ButtonHeight = 25;
// Below the 32-pixel picture at (8, 8), with a little room.
constexpr int PictureBottom = 8 + 32 + 4;

// Indexed by page number, so the order must follow dpGeneral through dpCPU: ShowTabPage picks the
// template with PageTemplates[page].
constexpr const char* PageTemplates[] = {"EL_TAB_GENERAL",       "EL_TAB_CALLSTACK", "EL_TAB_MODULESLIST",
                                         "EL_TAB_PROCESSESLIST", "EL_TAB_ASSEMBLER", "EL_TAB_CPU"};
// Same page order as PageTemplates; each page sets its own heading from this table in
// OnInitDialog.
constexpr TMessageType PageHeadings[] = {mtDialog_GeneralHeader,   mtDialog_CallStackHeader, mtDialog_ModulesHeader,
                                         mtDialog_ProcessesHeader, mtDialog_AsmHeader,       mtDialog_CPUHeader};
// Tab captions in page order; the dialog skips the captions of hidden pages, so tab indexes and
// page numbers can differ.
constexpr TMessageType PageCaptions[] = {mtDialog_GeneralCaption,   mtDialog_CallStackCaption, mtDialog_ModulesCaption,
                                         mtDialog_ProcessesCaption, mtDialog_AsmCaption,       mtDialog_CPUCaption};

// One list-view column: its caption, whether its cells are right-aligned, the ini key that stores
// its width, and the width used when that key holds no usable number.
struct TColumn {
    TMessageType Caption;
    bool RightAligned;
    const char* Key;
    int DefaultWidth;
};
// The modules page keeps the path column's width under "ColMod5" and the
// last-modified column's under "ColMod6".
constexpr TColumn CallStackColumns[] = {
    {mtCallStack_Address, false, "Col0", 89},   {mtCallStack_Name, false, "Col1", 92},
    {mtCallStack_Unit, false, "Col2", 126},     {mtCallStack_Class, false, "Col3", 126},
    {mtCallStack_Procedure, false, "Col4", 200}, {mtCallStack_Line, true, "Col5", 61}};
// The entry order is the insertion order and also the cell order AddModuleRows supplies, so column
// 5 is last-modified and ListColumnKey(dpModules, 5) returns "ColMod6".
constexpr TColumn ModuleColumns[] = {
    {mtModules_Handle, false, "ColMod0", 80},      {mtModules_Name, false, "ColMod1", 96},
    {mtModules_Description, false, "ColMod2", 175}, {mtModules_Version, true, "ColMod3", 50},
    {mtModules_Size, true, "ColMod4", 54},         {mtModules_LastModified, false, "ColMod6", 80},
    {mtModules_Path, false, "ColMod5", 712}};
constexpr TColumn ProcessColumns[] = {
    {mtProcesses_ID, false, "ColPro0", 48},        {mtProcesses_Name, false, "ColPro1", 134},
    {mtProcesses_Description, false, "ColPro2", 232}, {mtProcesses_Version, true, "ColPro3", 56},
    {mtProcesses_Memory, true, "ColPro4", 57},     {mtProcesses_Priority, true, "ColPro5", 47},
    {mtProcesses_Threads, true, "ColPro6", 52},    {mtProcesses_Path, false, "ColPro7", 330}};

// Pages without a list get an empty span, so every loop over the columns does nothing and
// ListColumnCount returns 0 for them.
std::span<const TColumn> ColumnsOf(int page)
{
    switch (page) {
    case dpCallStack:
        return CallStackColumns;
    case dpModules:
        return ModuleColumns;
    case dpProcesses:
        return ProcessColumns;
    default:
        return {};
    }
}

std::string Text(TMessageType type) { return CurrentText(type); }

// Reads the log options of the options the dialog currently shows.
bool LogOption(TLogOption option) { return DialogOptions().LogOptions().Contains(option); }

// A whole decimal number, or nothing: "OspreyLog.ini" is the user's to edit.
bool ParseNumber(const std::string& text, int& value)
{
    // Surrounding spaces are allowed, so " 745 " reads as 745.
    const std::string trimmed = TrimText(text);
    // Ten characters at most keeps the digit sum well inside long long, whatever the digits are.
    if (trimmed.empty() || trimmed.size() > 10) return false;
    // One optional leading minus; a lone "-" has no digits and is turned down on the next line.
    std::size_t i = trimmed[0] == '-' ? 1 : 0;
    if (i == trimmed.size()) return false;
    long long number = 0;
    for (; i < trimmed.size(); ++i) {
        // Any other character, including '+' or an inner space, rejects the whole text and leaves
        // value as the caller set it; "74x" fails, "-12" gives -12.
        if (!std::isdigit(static_cast<unsigned char>(trimmed[i]))) return false;
        number = number * 10 + (trimmed[i] - '0');
    }
    value = static_cast<int>(trimmed[0] == '-' ? -number : number);
    return true;
}

// A missing key reads as an empty string, which ParseNumber rejects, so the fallback is returned.
int IniNumber(const char* key, int fallback)
{
    int value = fallback;
    return ParseNumber(ReadIniString(DialogIniFile, GeometrySection, key, ""), value) ? value : fallback;
}

// Writes to the same section IniNumber reads from.
void WriteIniNumber(const std::string& key, int value)
{
    WriteIniString(DialogIniFile, GeometrySection, key, std::to_string(value));
}

// Only the low 32 bits are shown, as eight upper-case hex digits with leading zeros: 0x401A2C
// becomes "00401A2C". ActivateCallStackRow parses this text back.
std::string Hex8(std::uintptr_t value) { return Format("%.8X", {static_cast<std::uint32_t>(value)}); }

int ModuleIcon(const std::string& fileName)
{
    // The extension is upper-cased before comparing, so "core.bpl" and "CORE.BPL" both get the
    // package icon; any unlisted extension gets the library icon.
    const std::string extension = UpperCaseText(ExtractFileExt(fileName));
    if (extension == ".BPL" || extension == ".DPL") return lviPackage;
    if (extension == ".EXE") return lviProgram;
    return lviLibrary;
}

int StackEntryIcon(const TOspreyDebugInfo& entry)
{
    // Entries with source-level detail get the source icon whatever their module; an entry with no
    // module info falls to the library icon.
    if (entry.DebugDetail == ddSourceCode) return lviSource;
    switch (entry.ModuleInfo ? entry.ModuleInfo->ModuleType : mtUnknown) {
    case mtMainModule:
        return lviProgram;
    case mtRuntimePackage:
        return lviPackage;
    default:
        return lviLibrary;
    }
}

std::string ListCellText(HWND list, int row, int column)
{
    // Room for 256 characters and a terminator; the list view cuts longer cell text to fit, and
    // the result is trimmed.
    char buffer[257] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return TrimText(buffer);
}

// Client coordinates of the list, the form ClickOnItem receives from a real click.
POINT CursorIn(HWND window)
{
    POINT point{};
    ::GetCursorPos(&point);
    ::ScreenToClient(window, &point);
    return point;
}

// The leading decimal digits of a text (0 when none).
std::int32_t LeadingNumber(std::string_view text)
{
    // Stops at the first non-digit: "120 [3]" gives 120, "[3]" gives 0.
    std::int32_t number = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool TabShowsModules() { return LogOption(loSaveModulesAndProcessesSections); }
bool TabShowsAssembler() { return LogOption(loSaveAssemblerAndCPUSections); }

// Turns a page number into its tab index. Pages up to dpProcesses keep their number (FirstPage
// never returns a hidden module page); later pages move down two places when the module tabs are
// hidden, so dpCPU then sits at tab dpCPU - 2.
int TabOfPage(int page)
{
    if (page <= dpCallStack) return page;
    if (page <= dpProcesses) return page;
    return TabShowsModules() ? page : page - 2;
}

// A stored work area that is empty or inverted is replaced by the work area of the monitor of the
// foreground window.
RECT ReportWorkArea()
{
    RECT area = DialogState().WorkArea;
    if (area.right <= area.left || area.bottom <= area.top) ForegroundMonitorWorkArea(area);
    return area;
}

// A plain function so RunOnExceptionThread can be handed a function pointer.
void FireCustomButton() { FireCustomButtonClick(); }

using AllowSetForegroundWindowProc = BOOL(WINAPI*)(DWORD);

} // namespace

// ---- Pages

int PageOfTab(int tabIndex)
{
    // A negative value carries a page number rather than a tab index; OnInitDialog calls
    // ShowTabPage(-first). A general page passed as -0 is 0, which maps to itself anyway.
    if (tabIndex < 0) return -tabIndex;
    int page = tabIndex;
    // The first two tabs are always the general and call-stack pages.
    if (page > 1) {
        // Hidden module tabs shift later tabs by two. The assembler test runs after this one, so
        // with both groups hidden a third tab becomes dpModules + 4, which is past dpCPU.
        if (!TabShowsModules() && (page == dpModules || page == dpProcesses)) page += 2;
        if (!TabShowsAssembler() && (page == dpAssembler || page == dpCPU)) page += 2;
    }
    // Any page past dpCPU falls back to the general page.
    return page <= dpCPU ? page : dpGeneral;
}

int FirstPage()
{
    // The tab stored in the options; a page whose tab is hidden, or a number out of range, opens
    // on the general page instead.
    const int page = DialogOptions().ForegroundTab();
    if ((page == dpModules || page == dpProcesses) && !TabShowsModules()) return dpGeneral;
    if ((page == dpAssembler || page == dpCPU) && !TabShowsAssembler()) return dpGeneral;
    return page >= dpGeneral && page <= dpCPU ? page : dpGeneral;
}

TColumnKey ListColumnKey(int page, int column)
{
    const std::span<const TColumn> columns = ColumnsOf(page);
    // A non-list page or a column outside its table gives a default-constructed key.
    if (column < 0 || static_cast<std::size_t>(column) >= columns.size()) return {};
    const TColumn& entry = columns[static_cast<std::size_t>(column)];
    return {entry.Key, entry.DefaultWidth};
}

int ListColumnCount(int page) { return static_cast<int>(ColumnsOf(page).size()); }

std::span<const TTabPage::MessageEntry> TTabPage::MessageMap()
{
    // The page handles only these messages; its colouring, owner drawing and list notifications
    // all run through the handlers below.
    static const MessageEntry map[] = {
        {WM_INITDIALOG, &TTabPage::OnInitDialog}, {WM_CTLCOLORDLG, &TTabPage::OnCtlColor},
        {WM_CTLCOLORSTATIC, &TTabPage::OnCtlColor}, {WM_DRAWITEM, &TTabPage::OnDrawItem},
        {WM_NOTIFY, &TTabPage::OnNotify},         {WM_DESTROY, &TTabPage::OnDestroy},
    };
    return map;
}

INT_PTR TTabPage::OnInitDialog(WPARAM, LPARAM)
{
    // The white brush OnCtlColor hands back for the content control.
    white_.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
    SetItemFont(HeadingItem, fonts_.Normal.Get());
    SetItemText(HeadingItem, Text(PageHeadings[page_]));
    // Call stack, modules and processes hold a list view; the other pages hold a rich edit.
    if (IsListPage()) FillList(Item(ContentItem));
    else FillRichText(Item(ContentItem));
    // The dialog's OK button keeps the focus.
    return FALSE;
}

void TTabPage::FillRichText(HWND control)
{
    SetItemFont(ContentItem, fonts_.Fixed.Get());
    const TReportState& report = CurrentReport();
    std::string document;
    // Each rich-text page builds its document from its own part of the current report: the header,
    // the assembler text or the CPU text.
    if (page_ == dpGeneral) document = BuildGeneralRtf(report.HeaderText);
    else if (page_ == dpAssembler) document = BuildAssemblerRtf(report.AsmText);
    else document = BuildCpuRtf(report.CPUText);
    LoadRtfIntoRichEdit(control, document);
    SetRichEditBackground(control, RGB(255, 255, 255));
}

void TTabPage::FillList(HWND list)
{
    SetItemFont(ContentItem, fonts_.List.Get());
    ::SendMessageA(list, LVM_SETBKCOLOR, 0, RGB(255, 255, 255));
    ::SendMessageA(list, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 255));
    ::SendMessageA(list, LVM_SETTEXTCOLOR, 0, RGB(0, 0, 0));
    ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // Columns go in table order, and the rows below give their cells in the same order.
    const std::span<const TColumn> columns = ColumnsOf(page_);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string caption = Text(columns[i].Caption);
        int width = columns[i].DefaultWidth;
        // A saved width is used only when it parses as a whole number and is not negative;
        // otherwise the column's default width applies.
        if (!ParseNumber(ReadIniString(DialogIniFile, GeometrySection, columns[i].Key, ""), width) || width < 0)
            width = columns[i].DefaultWidth;
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = columns[i].RightAligned ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = width;
        column.pszText = const_cast<char*>(caption.c_str());
        column.iSubItem = static_cast<int>(i);
        ::SendMessageA(list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
    // Created after the columns and before the rows; until it exists OnDrawItem and OnNotify do
    // nothing.
    items_ = std::make_unique<TListViewItems>(list);
    // Any list page other than call stack and modules fills with processes.
    if (page_ == dpCallStack) AddCallStackRows();
    else if (page_ == dpModules) AddModuleRows();
    else AddProcessRows();
}

void TTabPage::AddCallStackRows()
{
    // With no call stack recorded the list stays empty beyond its columns.
    const TOspreyStackList* stack = CurrentExceptionRecord().CallStack;
    if (stack == nullptr) return;
    const TOspreyDebugDetails visible = VisibleDebugDetails(DialogOptions());
    const TOspreyDebugInfo* previous = nullptr;
    for (const auto& owned : *stack) {
        const TOspreyDebugInfo& entry = *owned;
        // Entries with more detail than source code, or with detail the options hide, are left
        // out.
        if (entry.DebugDetail > ddSourceCode || !visible.Contains(entry.DebugDetail)) continue;
        const bool mainModule = entry.ModuleInfo != nullptr && entry.ModuleInfo->ModuleType == mtMainModule;
        // Main-module entries that carry only unit and procedure names are skipped too.
        if (mainModule && entry.DebugDetail == ddUnitAndProcedure) continue;
        // A thread heading starts each group: on the first shown entry, when the thread or its
        // running flag changes, and before every entry marked as the error line.
        const bool newGroup = previous == nullptr || entry.ThreadID != previous->ThreadID ||
                              entry.RunningThread != previous->RunningThread || entry.ErrorLine;
        if (newGroup) {
            // A blank six-cell row separates a running-thread group from the rows above it; the
            // first group gets none.
            if (previous != nullptr && entry.RunningThread) items_->AddRow({"", "", "", "", "", ""}, "", false, 0, -1);
            // The heading's state packs the running flag as bit 1 and the error-line flag as bit
            // 2, so a running thread's error line gives 3.
            const int state = (entry.RunningThread ? 1 : 0) | (entry.ErrorLine ? 2 : 0);
            items_->AddRow({""}, FormatThreadsInfo(entry, false), true, state, -1);
        }
        // Six cells in CallStackColumns order; ActivateCallStackRow later reads the address from
        // cell 0 and the line text from cell 5.
        items_->AddRow({Hex8(entry.Addr), CallStackModuleName(entry), entry.UnitName, entry.ClassName,
                        entry.ProcedureName, CallStackLineText(entry)},
                       "", false, 0, StackEntryIcon(entry));
        previous = &entry;
    }
}

void TTabPage::AddModuleRows()
{
    const TOspreyModulesList* modules = ModulesList();
    if (modules == nullptr) return;
    for (const auto& module : *modules) {
        // Seven cells in ModuleColumns order: the handle as hex, the file name, then the folder
        // part of the path in the last column.
        items_->AddRow({Hex8(reinterpret_cast<std::uintptr_t>(module->Handle)), ExtractFileName(module->Name),
                        module->Description, VersionMajorMinorX(module->Version), FormatSizeKb(module->Size),
                        FormatReportDate(module->LastModified), ExtractFileFolder(module->Name)},
                       "", false, 0, ModuleIcon(module->Name));
    }
}

void TTabPage::AddProcessRows()
{
    const TOspreyProcessesList* processes = ProcessesList();
    if (processes == nullptr) return;
    for (const auto& process : *processes) {
        // Eight cells in ProcessColumns order; every process row gets the program icon.
        items_->AddRow({std::to_string(process->ProcessID), ExtractFileName(process->Name), process->Description,
                        VersionMajorMinorX(process->Version), FormatSizeKb(process->Memory),
                        PriorityClassName(process->Priority), PriorityNumberText(process->Threads),
                        ExtractFileFolder(process->Name)},
                       "", false, 0, lviProgram);
    }
}

INT_PTR TTabPage::OnCtlColor(WPARAM wParam, LPARAM lParam)
{
    const HDC dc = reinterpret_cast<HDC>(wParam);
    // Only the content control is painted white with black text.
    if (reinterpret_cast<HWND>(lParam) == Item(ContentItem)) {
        ::SetBkMode(dc, OPAQUE);
        ::SetBkColor(dc, RGB(255, 255, 255));
        ::SetTextColor(dc, RGB(0, 0, 0));
        return reinterpret_cast<INT_PTR>(white_.Get());
    }
    // The page wears the dialog's colours.
    return ::SendMessageA(::GetParent(::GetParent(Handle())), WM_CTLCOLORDLG, wParam, lParam);
}

INT_PTR TTabPage::OnDrawItem(WPARAM, LPARAM lParam)
{
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    // Only owner-drawn list views are drawn here, and only once the rows exist.
    if (!items_ || draw->CtlType != ODT_LISTVIEW) return FALSE;
    return items_->DrawList(lParam) ? TRUE : FALSE;
}

INT_PTR TTabPage::OnNotify(WPARAM, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Only notifications from the page's own content list are handled.
    if (!items_ || header->idFrom != ContentItem) return FALSE;
    const HWND list = header->hwndFrom;
    if (header->code == NM_CLICK) {
        const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
        const int selected = static_cast<int>(::SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        // A click is passed on only when it lands on the row that is already selected, so the
        // click that first selects a row does nothing more.
        if (selected >= 0 && click->iItem == selected) items_->ClickOnItem(selected, click->ptAction, true);
        return FALSE;
    }
    // Activating a row means something only on the call-stack page.
    if (header->code == LVN_ITEMACTIVATE && page_ == dpCallStack) {
        ActivateCallStackRow(list);
        return FALSE;
    }
    return FALSE;
}

void TTabPage::ActivateCallStackRow(HWND list)
{
    // Acts on the first selected row; with none selected nothing happens.
    const int row = static_cast<int>(::SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) return;
    const std::string address = ListCellText(list, row, 0);
    const std::string lineCell = ListCellText(list, row, 5);
    // Thread headings and blank rows have no line text, so they are handled as a click at the
    // cursor instead.
    if (lineCell.empty()) {
        items_->ClickOnItem(row, CursorIn(list), false);
        return;
    }
    std::int32_t offset = -1;
    if (const std::size_t bracket = lineCell.find('['); bracket != std::string::npos)
        offset = LeadingNumber(std::string_view(lineCell).substr(bracket + 1));
    // The hex address written by Hex8 is parsed back to look up the module it lies in, whose
    // compilation date goes along with the position (0 when no module is found).
    const std::uintptr_t code = std::strtoul(address.c_str(), nullptr, 16);
    const TOspreyModuleInfo* module = GetModuleInfoByAddress(reinterpret_cast<const void*>(code));
    SendSourcePositionToIDE(LeadingNumber(lineCell), ListCellText(list, row, 2), ListCellText(list, row, 3), offset,
                            ListCellText(list, row, 4), module ? module->ExtraInformation.CompilationDate : 0);
}

INT_PTR TTabPage::OnDestroy(WPARAM, LPARAM)
{
    // Each column's current width is written under its key, so widths the user dragged are
    // restored by the next FillList.
    if (IsListPage()) {
        const HWND list = Item(ContentItem);
        const std::span<const TColumn> columns = ColumnsOf(page_);
        for (std::size_t i = 0; i < columns.size(); ++i)
            WriteIniNumber(columns[i].Key,
                           static_cast<int>(::SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)));
    }
    // The rows go before the brush, and both before the window is gone.
    items_.reset();
    white_.Reset();
    return FALSE;
}

// ---- The dialog

TExceptionDialog::~TExceptionDialog() { ClosePage(); }

std::span<const TExceptionDialog::MessageEntry> TExceptionDialog::MessageMap()
{
    // TurnPageMessage arrives from PageKeyFilter when Ctrl+Tab is typed; all other entries are
    // standard window and dialog messages.
    static const MessageEntry map[] = {
        {WM_INITDIALOG, &TExceptionDialog::OnInitDialog},
        {WM_SIZE, &TExceptionDialog::OnSize},
        {WM_MOVE, &TExceptionDialog::OnMove},
        {WM_PAINT, &TExceptionDialog::OnPaint},
        {WM_MOUSEMOVE, &TExceptionDialog::OnMouseMove},
        {WM_LBUTTONUP, &TExceptionDialog::OnLeftButtonUp},
        {WM_SETCURSOR, &TExceptionDialog::OnSetCursor},
        {WM_CTLCOLORDLG, &TExceptionDialog::OnCtlColorDialog},
        {WM_CTLCOLORSTATIC, &TExceptionDialog::OnCtlColorStatic},
        {WM_NCPAINT, &TExceptionDialog::OnNcPaint},
        {WM_NCACTIVATE, &TExceptionDialog::OnNcActivate},
        {WM_COMMAND, &TExceptionDialog::OnCommand},
        {WM_NOTIFY, &TExceptionDialog::OnNotify},
        {WM_CLOSE, &TExceptionDialog::OnClose},
        {WM_TIMER, &TExceptionDialog::OnTimer},
        {WM_DESTROY, &TExceptionDialog::OnDestroy},
        {TurnPageMessage, &TExceptionDialog::OnTurnPage},
    };
    return map;
}

TExceptionDialog::TGeometry TExceptionDialog::LoadDialogGeometry(const RECT& area, int checkStripHeight)
{
    // Example: a 1280 by 1024 work area at the origin with a 20-pixel strip and no ini values
    // gives 745 by 468, centred at left (1280 - 745) / 2 = 267 and top (1024 - 468 - 20) / 2 =
    // 268.
    const int areaWidth = area.right - area.left;
    const int areaHeight = area.bottom - area.top;
    TGeometry geometry;
    geometry.Width = IniNumber("Width", DefaultWidth);
    geometry.Height = IniNumber("Height", DefaultHeight);
    // Zero or negative saved sizes are replaced by the defaults.
    if (geometry.Width <= 0) geometry.Width = DefaultWidth;
    if (geometry.Height <= 0) geometry.Height = DefaultHeight;
    // A size the work area cannot hold would put the buttons off the screen.
    geometry.Width = std::min(geometry.Width, areaWidth);
    // The height never drops below 1, even when the strip alone fills the work area.
    geometry.Height = std::max(1, std::min(geometry.Height, areaHeight - checkStripHeight));
    const int centredLeft = area.left + (areaWidth - geometry.Width) / 2;
    const int centredTop = area.top + (areaHeight - geometry.Height - checkStripHeight) / 2;
    // Saved coordinates are kept only if the whole window, strip included, lies inside the work
    // area; otherwise the window is centred.
    geometry.Left = IniNumber("Left", centredLeft);
    geometry.Top = IniNumber("Top", centredTop);
    // A minimised window would never be seen (and could not paint, so it
    // would end itself).
    geometry.ShowState = IniNumber("WindowsState", 1) == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    const bool inside = geometry.Left >= area.left && geometry.Top >= area.top &&
                        geometry.Left + geometry.Width <= area.right &&
                        geometry.Top + geometry.Height + checkStripHeight <= area.bottom;
    if (!inside) {
        geometry.Left = centredLeft;
        geometry.Top = centredTop;
    }
    return geometry;
}

void TExceptionDialog::SaveDialogGeometry()
{
    // Nothing is written until OnSize has recorded a detailed, normal-state size.
    if (!sizeRecorded_) return;
    // Size and position are written only for a normal window, so a maximised window keeps the last
    // normal rectangle in the file for the next restore.
    if (savedShowState_ == SW_SHOWNORMAL) {
        WriteIniNumber("Width", savedWidth_);
        // The strip is taken off because SetDetailedMode adds it back when it moves the window.
        WriteIniNumber("Height", savedHeight_ - checkStripHeight_);
        WriteIniNumber("Left", savedLeft_);
        WriteIniNumber("Top", savedTop_);
    }
    // The state is written whatever it is, including the 6 OnSize records on minimising, which
    // LoadDialogGeometry reads as normal.
    WriteIniNumber("WindowsState", savedShowState_);
}

bool TExceptionDialog::TerminateButtonShown() const
{
    const TOspreyModuleOptions& options = DialogOptions();
    // Shown only when an operation is set and this run has made more reports than the threshold;
    // with a threshold of 1 the button first shows on the second report.
    return options.TerminateBtnOperation() != tbNone &&
           ReportsMadeInThisRun() > options.ErrorsNumberToShowTerminateBtn();
}

INT_PTR TExceptionDialog::OnInitDialog(WPARAM, LPARAM)
{
    const HWND window = Handle();
    const TOspreyModuleOptions& options = DialogOptions();
    TDialogState& state = DialogState();
    // Recorded in the shared state before anything else so other code can find this window.
    state.CurrentDialog = window;
    PrepareCrashWindow(window, false);

    // The send option needs a configured mail or web send mode, a report that is not a duplicate,
    // and the dialog option; the screenshot option also needs the send option.
    state.SendOptionShown = (options.EMailSendMode() != esmNoSend || options.WebSendMode() != wsmNoSend) &&
                            !CurrentReport().DuplicateReport && DialogOption(edoShowSendErrorReportOption);
    screenshotOptionShown_ = options.CommonSendOptions().Contains(sndSendScreenshot) && state.SendOptionShown &&
                             DialogOption(edoShowAttachScreenshotOption);
    // Both start true; OnCommand's IDCANCEL and OnDestroy's check-box reads can only turn them
    // off.
    state.CopyToClipboard = true;
    state.SendConfirmed = true;
    copyOptionShown_ = DialogOption(edoShowCopyToClipOption);
    supportLink_.Shown = !TrimText(options.SupportURL()).empty();
    // The strip under the buttons is 0 pixels with nothing to show, 34 when a second row is needed
    // (screenshot under send, or the support link under the copy box), and 20 for a single row.
    if (!state.SendOptionShown && !screenshotOptionShown_ && !copyOptionShown_ && !supportLink_.Shown)
        checkStripHeight_ = 0;
    else if ((state.SendOptionShown && screenshotOptionShown_) || (copyOptionShown_ && supportLink_.Shown))
        checkStripHeight_ = 34;
    else
        checkStripHeight_ = 20;

    ::SetForegroundWindow(window);
    // Detailed mode is forced by the shared state or chosen by the option.
    detailedMode_ = state.ForcedDetailed || DialogOption(edoShowInDetailedMode);
    bitmap_.Reset(LoadReporterBitmap("EL_ERROR"));
    // The own look-and-feel option uses a fixed grey; otherwise the system button face colour.
    background_.Reset(::CreateSolidBrush(DialogOption(edoUseOspreyLogLookAndFeel) ? RGB(212, 208, 200)
                                                                                  : ::GetSysColor(COLOR_BTNFACE)));
    white_.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
    CreateDialogFonts(window, fonts_);

    const HGDIOBJ normal = fonts_.Normal.Get();
    SetItemFont(TextItem, normal);
    SetItemText(OkButton, Text(mtDialog_OKButtonCaption));
    // The Terminate button's caption names the configured operation, terminate or restart.
    SetItemText(TerminateButton, Text(options.TerminateBtnOperation() == tbTerminate ? mtDialog_TerminateButtonCaption
                                                                                     : mtDialog_RestartButtonCaption));
    if (DialogOption(edoShowCustomButton)) SetItemText(CustomButton, Text(mtDialog_CustomButtonCaption));
    else ShowItem(CustomButton, false);
    for (int id : {OkButton, TerminateButton, DetailsButton, CustomButton, SendCheck, ScreenshotCheck, CopyCheck})
        SetItemFont(id, normal);

    ::CheckDlgButton(window, SendCheck,
                     state.SendConfirmed && DialogOption(edoSendErrorReportChecked) ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(window, ScreenshotCheck,
                     CurrentReport().ScreenshotChosen && DialogOption(edoAttachScreenshotChecked) ? BST_CHECKED
                                                                                                  : BST_UNCHECKED);
    ::EnableWindow(Item(ScreenshotCheck), ::IsDlgButtonChecked(window, SendCheck) == BST_CHECKED);
    // Without the send option both boxes hide, as the screenshot depends on send.
    if (!state.SendOptionShown) {
        ShowItem(SendCheck, false);
        ShowItem(ScreenshotCheck, false);
    }
    if (!screenshotOptionShown_) ShowItem(ScreenshotCheck, false);
    ::CheckDlgButton(window, CopyCheck, BST_UNCHECKED);
    if (!copyOptionShown_) ShowItem(CopyCheck, false);

    ::SetWindowTextA(window, Text(mtDialog_Caption).c_str());
    const HWND tabs = Item(TabControl);
    ::SendMessageA(tabs, WM_SETFONT, reinterpret_cast<WPARAM>(normal), FALSE);
    // Hidden pages get no tab, so the tab indexes close up; PageOfTab and TabOfPage translate
    // between the two numberings.
    int tabIndex = 0;
    for (int page = dpGeneral; page <= dpCPU; ++page) {
        if ((page == dpModules || page == dpProcesses) && !TabShowsModules()) continue;
        if ((page == dpAssembler || page == dpCPU) && !TabShowsAssembler()) continue;
        const std::string caption = Text(PageCaptions[page]);
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(caption.c_str());
        ::SendMessageA(tabs, TCM_INSERTITEMA, static_cast<WPARAM>(tabIndex++), reinterpret_cast<LPARAM>(&item));
    }

    // The page is a child dialog of the tab control: Tab enters it (and
    // reaches its text or list) only through a control parent.
    ::SetWindowLongPtrA(tabs, GWL_EXSTYLE, ::GetWindowLongPtrA(tabs, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    // The hook is in place once the tabs exist, so Ctrl+Tab can turn pages from the first message
    // on.
    StartPageKeys();

    // The focus goes to OK before the page exists, and ShowTabPage gets the page number as a
    // negative value, while the tab control is given the matching tab index.
    const int first = FirstPage();
    ::SetFocus(Item(OkButton));
    ShowTabPage(-first);
    ::SendMessageA(tabs, TCM_SETCURSEL, static_cast<WPARAM>(TabOfPage(first)), 0);

    // Sets the window style, size and place for the chosen mode.
    SetDetailedMode(detailedMode_);
    ::SetTimer(window, ShowCheckTimer, 1, nullptr);
    StartAutoClose(window);
    StartKeepInFront(window);
    return FALSE;
}

void TExceptionDialog::SetDetailedMode(bool detailed)
{
    const HWND window = Handle();
    const bool ownLook = DialogOption(edoUseOspreyLogLookAndFeel);
    // Leaving detailed mode first restores a maximised window, so the compact size below applies
    // to a normal window.
    if (!detailed) ::ShowWindow(window, SW_SHOWNORMAL);
    // Without the own look the buttons and boxes lose their flat style.
    if (!ownLook) {
        for (int id : {OkButton, TerminateButton, DetailsButton, CustomButton, SendCheck, ScreenshotCheck, CopyCheck}) {
            const HWND item = Item(id);
            ::SetWindowLongPtrA(item, GWL_STYLE, ::GetWindowLongPtrA(item, GWL_STYLE) & ~static_cast<LONG_PTR>(BS_FLAT));
        }
    }
    LONG_PTR style = ::GetWindowLongPtrA(window, GWL_STYLE);
    // Detailed mode gets a sizing frame and a maximise box, plus a system menu when the own look
    // is off; compact mode has all of these removed.
    const LONG_PTR frame = WS_THICKFRAME | WS_MAXIMIZEBOX | (ownLook ? 0 : WS_SYSMENU);
    style = detailed ? (style | frame) : (style & ~frame);
    ::SetWindowLongPtrA(window, GWL_STYLE, style);
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    const RECT area = ReportWorkArea();
    if (detailed) {
        SetItemText(DetailsButton, "<< " + Text(mtDialog_DetailsButtonCaption));
        SetItemText(TextItem, Text(mtDialog_ErrorMsgCaption));
        // The saved show state is taken from the loaded geometry so SaveDialogGeometry writes it
        // back if the user changes nothing.
        const TGeometry geometry = LoadDialogGeometry(area, checkStripHeight_);
        savedShowState_ = geometry.ShowState;
        ::ShowWindow(Item(TabControl), SW_SHOW);
        ::ShowWindow(window, SW_SHOWNORMAL);
        ::MoveWindow(window, geometry.Left, geometry.Top, geometry.Width, geometry.Height + checkStripHeight_, TRUE);
        // Maximised only after the move, so a restore goes back to the loaded normal rectangle.
        if (geometry.ShowState == SW_SHOWMAXIMIZED) ::ShowWindow(window, SW_SHOWMAXIMIZED);
        return;
    }

    SetItemText(DetailsButton, Text(mtDialog_DetailsButtonCaption) + " >>");
    const std::string message = DialogExceptionMessage();
    SetItemText(TextItem, message);
    const HGDIOBJ normal = fonts_.Normal.Get();
    // The margin covers both side frames plus a fixed 58 pixels for the picture and padding; the
    // text may use 640 pixels less that margin.
    const int margin = 2 * ::GetSystemMetrics(SM_CXFRAME) + 58;
    const int room = 640 - margin;
    // One line's height, measured from a single wrapped character.
    const int lineHeight = MeasureWrappedText(window, normal, "O", 640);
    AnsiStringList lines{message};
    // A line with the copy and send captions is measured too, so the compact window is wide enough
    // for the check boxes.
    lines.Add(Text(mtDialog_CopyMessage) + "    " + Text(mtDialog_SendMessage));
    int widest = 0;
    int textHeight = 0;
    for (const std::string& line : lines) {
        // An empty line is measured as a space so it still counts one line of height.
        const int width = MeasureText(window, normal, line.empty() ? std::string(" ") : line);
        if (widest < width) widest = width + 16;
        // A line wider than the room wraps. With a room of 574, a 1200-pixel line adds (1200 - 574
        // + 16) / 574 + 1 = 2 extra lines, three in all, and the width is held at the room.
        if (room < width + 16) {
            textHeight += ((width - room + 16) / room + 1) * lineHeight;
            widest = room;
        }
        textHeight += lineHeight;
    }
    // The compact window is never narrower than 340 pixels.
    const int windowWidth = std::max(widest + margin, 340);
    PlaceItem(TextItem, 48, 8, windowWidth - margin, textHeight);
    // The height leaves one check-box row under the buttons; a strip of two
    // rows (or none) moves the buttons, so it counts too.
    int windowHeight = (textHeight >= 40 ? textHeight - 39 : 0) + 2 * ::GetSystemMetrics(SM_CYFRAME) +
                       ::GetSystemMetrics(DialogState().CaptionMetric) + 86 + checkStripHeight_ - 20;
    ::ShowWindow(Item(TabControl), SW_HIDE);
    ::SetWindowPos(window, nullptr, 0, 0, windowWidth, windowHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A short message must not bring the buttons up over the picture.
    RECT client{};
    ::GetClientRect(window, &client);
    // Same button row as OnSize places: 32 pixels above the strip.
    const int buttonTop = client.bottom - checkStripHeight_ - 32;
    // With the picture's bottom at 44, a button row at 30 grows the window by 14 pixels.
    if (buttonTop < PictureBottom) {
        windowHeight += PictureBottom - buttonTop;
        ::SetWindowPos(window, nullptr, 0, 0, windowWidth, windowHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Compact windows are always centred in the work area rather than placed from saved values.
    CenterInWorkArea(window, area);
}

INT_PTR TExceptionDialog::OnSize(WPARAM wParam, LPARAM lParam)
{
    const HWND window = Handle();
    const int W = LOWORD(lParam);
    const int H = HIWORD(lParam);
    const int S = checkStripHeight_;
    if (wParam == SIZE_MINIMIZED) {
        // A minimised window records 6 and skips the layout, since there is no client area to
        // arrange.
        savedShowState_ = 6;
        return TRUE;
    }
    // The tab control fills the space between the picture row and the button row.
    PlaceItem(TabControl, 4, 52, W - 8, H - 90 - S);
    // In detailed mode the message gets a fixed two-line area; in compact mode SetDetailedMode's
    // placement stands.
    if (detailedMode_) PlaceItem(TextItem, 48, 8, W - 56, 42);

    const HGDIOBJ normal = fonts_.Normal.Get();
    // The Details button's text as shown, arrows and all, must fit too.
    int B = 75;
    // All buttons get one width: at least 75, and wide enough for every caption with one extra
    // character, so changing a caption never needs a new layout.
    for (const std::string& caption :
         {Text(mtDialog_OKButtonCaption), Text(mtDialog_TerminateButtonCaption), Text(mtDialog_RestartButtonCaption),
          Text(mtDialog_DetailsButtonCaption), Text(mtDialog_CustomButtonCaption), ItemText(DetailsButton)})
        B = std::max(B, MeasureText(window, normal, caption + "O"));
    // The button row sits 32 pixels above the strip, and the check boxes 34 and 50 pixels below
    // it.
    const int y = H - S - 32;
    const bool terminateShown = TerminateButtonShown();
    PlaceItem(TerminateButton, 5, y, B, ButtonHeight);
    ShowItem(TerminateButton, terminateShown);
    const bool customShown = DialogOption(edoShowCustomButton);
    // The custom button follows the Terminate button with an 8-pixel gap when that button shows,
    // and takes its place when it does not.
    const int customX = terminateShown ? B + 13 : 5;
    PlaceItem(CustomButton, customX, y, B, ButtonHeight);
    int okX = (W - B) / 2;
    // The centred OK button is pushed right when it would overlap a visible custom button.
    if (customShown && okX < customX + B + 8) okX = customX + B + 8;
    PlaceItem(OkButton, okX, y, B, ButtonHeight);
    const bool detailsShown = DialogOption(edoShowDetailsButton) && !DialogState().ForcedDetailed;
    PlaceItem(DetailsButton, W - B - 5, y, B, ButtonHeight);
    ShowItem(DetailsButton, detailsShown);
    ShowItem(SeparatorItem, false);

    const int half = (W - 8) / 2;
    SetItemText(SendCheck, Text(mtDialog_SendMessage));
    PlaceItem(SendCheck, 4, y + 34, half, 16);
    SetItemText(CopyCheck, Text(mtDialog_CopyMessage));
    PlaceItem(CopyCheck, W - half - 4, y + 34, half, 16);
    SetItemText(ScreenshotCheck, Text(mtDialog_ScreenshotMessage));
    // The screenshot box sits on the second strip row, indented under the send box it depends on.
    PlaceItem(ScreenshotCheck, 23, y + 50, W / 2, 16);

    const int linkWidth = MeasureText(window, fonts_.UnderlinedBold.Get(), Text(mtDialog_SupportMessage));
    RECT& link = supportLink_.Area;
    link.left = W - linkWidth - 4;
    // The support link drops to the second row when the copy box takes the first row's right side.
    link.top = copyOptionShown_ ? y + 34 + 16 : y + 34;
    link.right = link.left + linkWidth;
    link.bottom = link.top + 13;

    if (wParam == SIZE_MAXIMIZED) {
        savedShowState_ = SW_SHOWMAXIMIZED;
    } else if (detailedMode_) {
        savedShowState_ = SW_SHOWNORMAL;
        RECT bounds{};
        ::GetWindowRect(window, &bounds);
        savedWidth_ = bounds.right - bounds.left;
        savedHeight_ = bounds.bottom - bounds.top;
        sizeRecorded_ = true;
    }
    FitTabPage();
    ::InvalidateRect(window, nullptr, TRUE);
    return TRUE;
}

INT_PTR TExceptionDialog::OnMove(WPARAM, LPARAM)
{
    // Only a normal detailed window's position is kept; FALSE lets default handling go on.
    if (!detailedMode_ || ::IsZoomed(Handle()) || ::IsIconic(Handle())) return FALSE;
    RECT bounds{};
    ::GetWindowRect(Handle(), &bounds);
    savedLeft_ = bounds.left;
    savedTop_ = bounds.top;
    return FALSE;
}

void TExceptionDialog::ShowTabPage(int index)
{
    // Turning a page counts as activity for the auto-close countdown.
    RestartAutoCloseCount();
    const int page = PageOfTab(index);
    // The old page goes first, writing its column widths; if the new one cannot be created, no
    // page is shown and FitTabPage does nothing.
    ClosePage();
    auto next = std::make_unique<TTabPage>(page, fonts_);
    if (next->CreateModeless(PageTemplates[page], Item(TabControl)) != nullptr) page_ = std::move(next);
    FitTabPage();
}

LRESULT CALLBACK TExceptionDialog::PageKeyFilter(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    // Only Ctrl+Tab key-downs inside a dialog's message loop are looked at; Shift turns backwards.
    if (code == MSGF_DIALOGBOX && message != nullptr && message->message == WM_KEYDOWN &&
        message->wParam == VK_TAB && ::GetKeyState(VK_CONTROL) < 0) {
        // Only a key typed into this dialog: the thread may show others.
        const HWND root = ::GetAncestor(message->hwnd, GA_ROOT);
        // The key is swallowed only when its root window carries this dialog's property and
        // TurnPage turned a page; otherwise it goes on to the next hook.
        if (root != nullptr && ::GetPropA(root, PageKeysProperty) != nullptr &&
            ::SendMessageA(root, TurnPageMessage, ::GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0) != 0)
            return 1;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void TExceptionDialog::StartPageKeys()
{
    ::SetPropA(Handle(), PageKeysProperty, Handle());
    // The hook watches only this thread's dialog loops.
    pageKeys_.Reset(::SetWindowsHookExA(WH_MSGFILTER, &TExceptionDialog::PageKeyFilter, nullptr,
                                        ::GetCurrentThreadId()));
}

void TExceptionDialog::StopPageKeys()
{
    // The hook goes before the property, so no filtered key can find a marked window without its
    // handler.
    pageKeys_.Reset();
    ::RemovePropA(Handle(), PageKeysProperty);
}

INT_PTR TExceptionDialog::OnTurnPage(WPARAM wParam, LPARAM)
{
    // PageKeyFilter swallows the key only on a nonzero answer.
    return SetMessageResult(TurnPage(wParam != 0) ? TRUE : FALSE);
}

bool TExceptionDialog::TurnPage(bool backward)
{
    const HWND tabs = Item(TabControl);
    const int count = static_cast<int>(::SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
    // The compact mode shows no pages: Ctrl+Tab is Tab there.
    if (count <= 0 || !::IsWindowVisible(tabs)) return false;
    // With no selection the current tab counts as the first one.
    const int current = std::max(static_cast<int>(::SendMessageA(tabs, TCM_GETCURSEL, 0, 0)), 0);
    // The index wraps both ways: with 4 tabs, forward from 3 gives 0 and backward from 0 gives 3.
    const int next = (current + (backward ? count - 1 : 1)) % count;
    // The focus goes to the tab control first: the page that may hold it is
    // destroyed.
    ::SendMessageA(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tabs), TRUE);
    ::SendMessageA(tabs, TCM_SETCURSEL, static_cast<WPARAM>(next), 0);
    // TCM_SETCURSEL tells no one of the change: the page is shown here.
    ShowTabPage(next);
    return true;
}

void TExceptionDialog::ClosePage()
{
    // The page keeps its column widths as it goes.
    if (page_) page_->DestroyModeless();
    page_.reset();
}

void TExceptionDialog::FitTabPage()
{
    // Nothing to place while no page exists or its window failed to appear.
    if (!page_ || page_->Handle() == nullptr) return;
    const HWND tabs = Item(TabControl);
    RECT area{};
    ::GetClientRect(tabs, &area);
    ::SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    ::OffsetRect(&area, -3, -1);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    ::MoveWindow(page_->Handle(), area.left, area.top, width, height, TRUE);
    ::MoveWindow(page_->Item(TTabPage::HeadingItem), 3, 3, std::max(width - 8, 0), 16, TRUE);
    ::MoveWindow(page_->Item(TTabPage::ContentItem), 3, 20, std::max(width - 8, 0), std::max(height - 24, 0), TRUE);
}

INT_PTR TExceptionDialog::OnPaint(WPARAM, LPARAM)
{
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(Handle(), &paint);
    // Marks the dialog as having appeared, which the ShowCheckTimer check and OnCommand rely on.
    SetDialogPainted(true);
    if (bitmap_) {
        BITMAP facts{};
        ::GetObjectA(bitmap_.Get(), sizeof facts, &facts);
        // The picture is drawn at (8, 8), the spot PictureBottom is measured from.
        DrawMaskedBitmap(dc, static_cast<HBITMAP>(bitmap_.Get()), 8, 8, facts.bmWidth, facts.bmHeight);
    }
    // The support link is drawn by its helper in dark blue on the dialog's background.
    supportLink_.Paint(dc, Text(mtDialog_SupportMessage), fonts_.UnderlinedBold.Get(), RGB(0, 0, 128),
                       background_.Get(), DT_SINGLELINE);
    ::EndPaint(Handle(), &paint);
    return TRUE;
}

INT_PTR TExceptionDialog::OnMouseMove(WPARAM, LPARAM lParam)
{
    // Tracks the cursor for the link's hover state.
    supportLink_.Track(lParam);
    return TRUE;
}

INT_PTR TExceptionDialog::OnLeftButtonUp(WPARAM, LPARAM lParam)
{
    if (!supportLink_.Contains(lParam)) return FALSE;
    // The browser must be able to come in front of the dialog.
    DialogState().TopMostMode = false;
    ::SetWindowPos(Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::ShellExecuteA(nullptr, "open", DialogOptions().SupportURL().c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
    return TRUE;
}

INT_PTR TExceptionDialog::OnSetCursor(WPARAM, LPARAM lParam)
{
    // A hand cursor over the link; otherwise FALSE lets the default cursor be set.
    return supportLink_.SetHandCursor(lParam) ? SetMessageResult(TRUE) : FALSE;
}

// Also answers the pages, which forward their own requests here.
INT_PTR TExceptionDialog::OnCtlColorDialog(WPARAM, LPARAM) { return reinterpret_cast<INT_PTR>(background_.Get()); }

INT_PTR TExceptionDialog::OnCtlColorStatic(WPARAM wParam, LPARAM)
{
    // With the system look the statics keep their default colours.
    if (!DialogOption(edoUseOspreyLogLookAndFeel)) return FALSE;
    const HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(background_.Get());
}

INT_PTR TExceptionDialog::PaintCaption(UINT message, WPARAM wParam)
{
    // In detailed mode the tab control's rectangle, moved into window coordinates, is passed as a
    // frame to the caption painter.
    RECT frames[1]{};
    TCaptionPaint extra;
    extra.Compact = !detailedMode_;
    if (detailedMode_) {
        RECT window{}, tabs{};
        ::GetWindowRect(Handle(), &window);
        ::GetWindowRect(Item(TabControl), &tabs);
        ::OffsetRect(&tabs, -window.left, -window.top);
        frames[0] = tabs;
        extra.Frames = frames;
        extra.FrameCount = 1;
    }
    return PaintCaptionMessage(message, wParam, Text(mtDialog_Caption), fonts_.Caption.Get(), extra);
}

INT_PTR TExceptionDialog::OnNcPaint(WPARAM wParam, LPARAM) { return PaintCaption(WM_NCPAINT, wParam); }

INT_PTR TExceptionDialog::OnNcActivate(WPARAM wParam, LPARAM) { return PaintCaption(WM_NCACTIVATE, wParam); }

void TExceptionDialog::Finish()
{
    // Every way out ends with IDOK; what the user chose travels in the shared state flags.
    DialogState().PendingDialog = edtNone;
    End(IDOK);
}

INT_PTR TExceptionDialog::OnCommand(WPARAM wParam, LPARAM)
{
    TDialogState& state = DialogState();
    const int id = LOWORD(wParam);
    // An answer by key or click: the dialog was on screen, even when the key
    // came before its first paint (typed while the report was being made, or
    // on a busy machine); it is no dialog that failed to show.
    if (id == IDCANCEL || id == OkButton || id == TerminateButton) SetDialogPainted(true);
    switch (id) {
    case IDCANCEL:
        // Cancel turns off the send and the clipboard copy; OnDestroy reads the check boxes only
        // while these are still true.
        state.SendConfirmed = false;
        // Closing the dialog declines only a send it offered: otherwise the
        // report the user just saw is kept like OK keeps it.
        state.SendDeclined = state.SendOptionShown;
        state.CopyToClipboard = false;
        Finish();
        return TRUE;
    case OkButton:
        Finish();
        return TRUE;
    case TerminateButton:
        // The terminate request is recorded before the dialog ends, so its caller finds it.
        SetTerminateRequested(true);
        Finish();
        return TRUE;
    case DetailsButton:
        // The geometry is saved before leaving detailed mode; detailedMode_ flips before
        // SetDetailedMode, so OnSize and OnMove do not record the compact size.
        if (detailedMode_) SaveDialogGeometry();
        detailedMode_ = !detailedMode_;
        ::InvalidateRect(Handle(), nullptr, TRUE);
        SetDetailedMode(detailedMode_);
        return TRUE;
    case CustomButton:
        // Reset before the handler runs on the exception thread, which may set it to ask for the
        // dialog to close.
        CustomButtonCloseDialog() = false;
        RunOnExceptionThread(FireCustomButton);
        if (CustomButtonCloseDialog()) Finish();
        return TRUE;
    case SendCheck:
        ::EnableWindow(Item(ScreenshotCheck), ::IsDlgButtonChecked(Handle(), SendCheck) == BST_CHECKED);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR TExceptionDialog::OnNotify(WPARAM, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom == TabControl && header->code == TCN_SELCHANGE)
        ShowTabPage(static_cast<int>(::SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
    return FALSE;
}

INT_PTR TExceptionDialog::OnClose(WPARAM, LPARAM)
{
    // Ends like OK, leaving the send and copy flags as they are, unlike IDCANCEL.
    Finish();
    return TRUE;
}

INT_PTR TExceptionDialog::OnTimer(WPARAM wParam, LPARAM)
{
    switch (wParam) {
    case ShowCheckTimer:
        ::KillTimer(Handle(), ShowCheckTimer);
        // A dialog that cannot appear on a desktop ends by itself.
        if (!DialogPainted()) Finish();
        return TRUE;
    default:
        // Every other timer belongs to the shared crash-dialog timer code.
        return ServeCrashDialogTimer(Handle(), wParam);
    }
}

INT_PTR TExceptionDialog::OnDestroy(WPARAM, LPARAM)
{
    const HWND window = Handle();
    TDialogState& state = DialogState();
    TReportState& report = CurrentReport();
    // The hook goes first so no Ctrl+Tab can reach a window that is being torn down.
    StopPageKeys();
    ::KillTimer(window, ShowCheckTimer);
    StopAutoClose(window);
    StopKeepInFront(window);
    // A send stays confirmed only if it was not cancelled and its box is still checked; the copy
    // flag below follows the same rule.
    if (state.SendConfirmed) state.SendConfirmed = ::IsDlgButtonChecked(window, SendCheck) == BST_CHECKED;
    TOspreyModuleOptions& options = ActiveDialogOptions();
    TExceptionDialogOptions dialogOptions = options.ExceptionDialogOptions();
    dialogOptions.Set(edoSendErrorReportChecked, state.SendConfirmed);
    report.ScreenshotChosen = ::IsDlgButtonChecked(window, ScreenshotCheck) == BST_CHECKED;
    dialogOptions.Set(edoAttachScreenshotChecked, report.ScreenshotChosen);
    // The final check-box states are stored in the active options.
    options.SetExceptionDialogOptions(dialogOptions);
    if (state.CopyToClipboard) state.CopyToClipboard = ::IsDlgButtonChecked(window, CopyCheck) == BST_CHECKED;
    // The page first: its lists draw with the dialog's fonts.
    ClosePage();
    // Geometry is saved only when leaving from detailed mode; the compact size is never stored.
    if (detailedMode_) SaveDialogGeometry();
    ReleaseDialogFonts(fonts_);
    bitmap_.Reset();
    background_.Reset();
    white_.Reset();
    return FALSE;
}

// ---- The source position

TSourcePositionRecord MakeSourcePositionRecord(std::int32_t line, const std::string& unitName,
                                               const std::string& className, std::int32_t lineOffset,
                                               const std::string& procedureName, TDateTime compilationDate)
{
    // Starts all zero, so each text field keeps a terminating zero after at most 89 copied bytes,
    // and the first 90 bytes stay zero.
    TSourcePositionRecord record{};
    auto putText = [&](std::size_t offset, const std::string& text) {
        // Longer texts are cut: a 120-character unit name keeps its first 89 characters.
        std::memcpy(record.data() + offset, text.data(), std::min<std::size_t>(text.size(), 89));
    };
    putText(90, unitName);
    putText(180, className);
    putText(270, procedureName);
    // After the three 90-byte text fields come the line number at 360, the line offset at 364 and
    // the date as an 8-byte double at 368.
    std::memcpy(record.data() + 360, &line, 4);
    std::memcpy(record.data() + 364, &lineOffset, 4);
    const double date = compilationDate;
    std::memcpy(record.data() + 368, &date, 8);
    return record;
}

void SendSourcePositionToIDE(std::int32_t line, const std::string& unitName, const std::string& className,
                             std::int32_t lineOffset, const std::string& procedureName, TDateTime compilationDate)
{
    // The parent process is named in the mailslot only when it has an IDE window; otherwise the
    // name ends in 0.
    DWORD parent = GetParentProcessId();
    if (ProcessHasIDEWindow(parent)) {
        const HMODULE user = ::GetModuleHandleA("user32.dll");
        // Looked up at run time; when found, the parent is allowed to come in front, since the
        // dialog holds the foreground.
        const auto allow = user ? reinterpret_cast<AllowSetForegroundWindowProc>(
                                      ::GetProcAddress(user, "AllowSetForegroundWindow"))
                                : nullptr;
        if (allow) allow(parent);
    } else {
        parent = 0;
    }
    const std::wstring name = L"\\\\.\\mailslot\\OspreyLog" + std::to_wstring(parent);
    // Opens only a mailslot that already exists; with no listener the open fails and nothing is
    // sent.
    const FileHandle mailslot(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!mailslot) return;
    // The whole record goes in one write; the handle closes when mailslot leaves scope.
    const TSourcePositionRecord record =
        MakeSourcePositionRecord(line, unitName, className, lineOffset, procedureName, compilationDate);
    DWORD written = 0;
    ::WriteFile(mailslot.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

} // namespace kv::crashreport
