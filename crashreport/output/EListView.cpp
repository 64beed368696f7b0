/*
 * Builds a grouped, collapsible list on a Win32 list-view control and paints its rows itself.
 * TListViewItems owns every row as a heap TListViewItemRec in items_. Each row that enters the
 * control carries its record's address as lParam, and DrawList, ClickOnItem and ControlIndexOf use
 * that address to get from a control item back to its record. AddRow derives the nesting only from
 * the order of calls, and the first row added after construction or Clear measures fonts and
 * columns. ClickOnItem shows or hides the rows after a header by inserting and deleting control
 * items. Two free helpers draw a bitmap with a transparent colour and find the user's default ANSI
 * character set.
 */
#include "crashreport/output/EListView.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "crashreport/core/EReporterState.h"

namespace kv::crashreport {
namespace {

// Pixel sizes. kSignSize is the side of the plus/minus sign on header rows, and ClickOnItem's
// 2..12 hit box matches it. kIconSize is the side of the row icons. kMinimumIndent is the width
// the indent string must at least reach.
constexpr int kSignSize = 13;
constexpr int kIconSize = 16;
constexpr int kMinimumIndent = 14;
// fBmp[i] holds the bitmap named kIconNames[i], and DrawPlainRow uses a row's Bmp as that index.
constexpr const char* kIconNames[4] = {"EL_DLL", "EL_BPL", "EL_VCL", "EL_PAS"};

// Blanks, tabs and line ends count as blank; an empty vector is blank too, because all_of is true
// on no elements.
bool AllBlank(const std::vector<std::string>& texts)
{
    return std::all_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find_first_not_of(" \t\r\n") == std::string::npos;
    });
}

// Only right and center justification are carried over; any other header format draws left
// aligned.
UINT AlignmentOf(int headerFormat)
{
    switch (headerFormat & HDF_JUSTIFYMASK) {
    case HDF_RIGHT:
        return DT_RIGHT;
    case HDF_CENTER:
        return DT_CENTER;
    default:
        return DT_LEFT;
    }
}

// As with FillRect, right and bottom are exclusive.
void FillArea(HDC dc, int left, int top, int right, int bottom, HGDIOBJ brush)
{
    const RECT area{left, top, right, bottom};
    ::FillRect(dc, &area, static_cast<HBRUSH>(brush));
}

// Redrawing of a control is off for one scope, and on again however it ends.
class RedrawPause {
public:
    // While redrawing is off, rows can be inserted and deleted without repainting each time. The
    // destructor turns it on again and invalidates the whole client area with erasing, so the new
    // layout is painted once. Copying is deleted so that only one object turns redrawing back on.
    explicit RedrawPause(HWND window) noexcept : window_(window) { ::SendMessageA(window_, WM_SETREDRAW, FALSE, 0); }
    ~RedrawPause()
    {
        ::SendMessageA(window_, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(window_, nullptr, TRUE);
    }
    RedrawPause(const RedrawPause&) = delete;
    RedrawPause& operator=(const RedrawPause&) = delete;

private:
    HWND window_;
};

// WM_GETFONT gives null while the control uses the system font; DEFAULT_GUI_FONT is used in that
// case.
HFONT ControlFont(HWND window)
{
    auto font = reinterpret_cast<HFONT>(::SendMessageA(window, WM_GETFONT, 0, 0));
    return font ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

} // namespace

// Gives null when the resource is missing; every caller checks for that before using the bitmap.
HBITMAP LoadReporterBitmap(const char* name)
{
    return static_cast<HBITMAP>(::LoadImageA(ReporterModule(), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// The brushes and bitmaps live as long as the list and are used only by the drawing methods. The
// image list starts with room for 4 icons and grows by 4.
TListViewItems::TListViewItems(HWND list)
    : FhList(list), FListDC(list), BackgroundBrushSelected(::CreateSolidBrush(RGB(204, 218, 241))),
      BackgroundBrushUnselected(::CreateSolidBrush(RGB(255, 255, 255))),
      FrameBrushSelected(::CreateSolidBrush(RGB(49, 106, 197))),
      FrameBrushUnselected(::CreateSolidBrush(RGB(152, 181, 226))), BottomBrush(::CreateSolidBrush(RGB(123, 164, 224))),
      LineBrush(::CreateSolidBrush(RGB(206, 203, 194))), fPlus(LoadReporterBitmap("EL_PLUS")),
      fMinus(LoadReporterBitmap("EL_MINUS")),
      fImageList(::ImageList_Create(kIconSize, kIconSize, ILC_COLOR24 | ILC_MASK, 4, 4))
{
    // The pixel at (0,0) of each icon gives its transparent colour. An icon whose bitmap did not
    // load is skipped, so the image list can hold fewer than four.
    for (int i = 0; i < 4; ++i) {
        fBmp[i].Reset(LoadReporterBitmap(kIconNames[i]));
        if (!fImageList || !fBmp[i]) continue;
        const auto bitmap = static_cast<HBITMAP>(fBmp[i].Get());
        // A memory DC is needed only to read that pixel; the inner scope takes the bitmap out of
        // it again before the bitmap goes to the image list.
        const CreatedDC memory(::CreateCompatibleDC(nullptr));
        COLORREF transparent = RGB(255, 0, 255);
        {
            const SelectedObject selected(memory.Get(), bitmap);
            transparent = ::GetPixel(memory.Get(), 0, 0);
        }
        ::ImageList_AddMasked(fImageList.Get(), bitmap, transparent);
    }
    // As the small image list, it is what LVITEMA::iImage refers to.
    if (fImageList) ::SendMessageA(FhList, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(fImageList.Get()));
}

TListViewItems::~TListViewItems()
{
    // The control must not draw with the list once it is gone.
    if (fImageList && ::IsWindow(FhList)) ::SendMessageA(FhList, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
}

// Runs on the first AddRow after construction or Clear. It caches the column count and alignments,
// the indent string, the indent width and a bold font.
void TListViewItems::PrepareFirstRow()
{
    const auto header = reinterpret_cast<HWND>(::SendMessageA(FhList, LVM_GETHEADER, 0, 0));
    FColCount = header ? static_cast<int>(::SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    // HDM_GETITEMCOUNT can answer -1; clamping to 0 keeps the vector size valid. Every column
    // starts left aligned.
    FColAlign.assign(static_cast<std::size_t>(std::max(FColCount, 0)), DT_LEFT);
    for (int i = 0; i < FColCount; ++i) {
        HDITEMA column{};
        column.mask = HDI_FORMAT;
        if (::SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)))
            FColAlign[static_cast<std::size_t>(i)] = AlignmentOf(column.fmt);
    }

    const HFONT font = ControlFont(FhList);
    {
        const SelectedObject selected(FListDC.Get(), font);
        SIZE size{};
        FSpaces.clear();
        // A font whose blank has no width cannot indent; 64 blanks are plenty.
        while (FSpaces.size() < 64) {
            FSpaces += ' ';
            ::GetTextExtentPoint32A(FListDC.Get(), FSpaces.c_str(), static_cast<int>(FSpaces.size()), &size);
            if (size.cx >= kMinimumIndent) break;
        }
        // FStep is the width of one indent level; the row background, the header text, the sign
        // and the click box all shift by it.
        FStep = size.cx;
    }
    // When GetObjectA fails, FFont keeps its earlier value and DrawHeaderRow falls back to the
    // DC's current font.
    LOGFONTA bold{};
    if (::GetObjectA(font, sizeof bold, &bold) != 0) {
        bold.lfWeight = FW_BOLD;
        FFont.Reset(::CreateFontIndirectA(&bold));
    }
}

void TListViewItems::AddRow(const std::vector<std::string>& cols, const std::string& header, bool isParent, int param,
                            int bmp)
{
    if (items_.empty()) PrepareFirstRow();
    auto row = std::make_unique<TListViewItemRec>();
    row->hList = FhList;
    row->Cols = cols;
    row->Bmp = bmp;
    row->IsParent = isParent;
    row->Empty = !isParent && AllBlank(cols);
    row->Param = param;

    // Each parent row raises the level by one and a blank row sets it back to 0. Example: parent,
    // parent, child gives levels 1, 2, 2, so the second parent and its child get WidthStep 1 and
    // the blank prefix. The first parent gets neither.
    if (isParent) ++FLevel;
    else if (row->Empty) FLevel = 0;
    if (!row->Empty && FLevel >= 2) {
        row->WidthStep = 1;
        // The indent is put into column 0's text itself, so the control's own text layout moves
        // with it.
        if (!row->Cols.empty()) row->Cols[0] = FSpaces + row->Cols[0];
    }
    row->Header = header;
    // Parent is the previous non-blank row, or null at the start or after a blank row; ClickOnItem
    // moves the sign's hit box by FStep when it is set.
    row->Parent = FLastParent;
    FLastParent = row->Empty ? nullptr : row.get();

    items_.push_back(std::move(row));
    TListViewItemRec& added = *items_.back();
    // New rows go to the end of the control. A row with no columns stays in items_ but never
    // enters the control.
    if (!added.Cols.empty())
        InsertIntoControl(added, static_cast<int>(::SendMessageA(FhList, LVM_GETITEMCOUNT, 0, 0)));
    else
        added.Visible = false;
}

// Callers make sure Cols is not empty. Records are held by unique_ptr, so the address stored as
// lParam stays valid when items_ grows.
void TListViewItems::InsertIntoControl(TListViewItemRec& row, int at)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = at;
    item.pszText = const_cast<char*>(row.Cols[0].c_str());
    item.iImage = row.Bmp;
    item.lParam = reinterpret_cast<LPARAM>(&row);
    const int index = static_cast<int>(::SendMessageA(FhList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) return;
    for (std::size_t column = 1; column < row.Cols.size(); ++column) {
        LVITEMA sub{};
        sub.iSubItem = static_cast<int>(column);
        sub.pszText = const_cast<char*>(row.Cols[column].c_str());
        ::SendMessageA(FhList, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sub));
    }
}

// The control is searched by the record address; the answer is -1 when the row is not in it,
// because it is hidden or was never inserted.
int TListViewItems::ControlIndexOf(const TListViewItemRec& row) const
{
    LVFINDINFOA find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(&row);
    return static_cast<int>(
        ::SendMessageA(FhList, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void TListViewItems::ClickOnItem(int index, POINT point, bool onSign)
{
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    // index is a control position. The record it names must still be in items_ and be a parent
    // row, or the click does nothing.
    if (!::SendMessageA(FhList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return;
    auto* header = reinterpret_cast<TListViewItemRec*>(item.lParam);
    const auto position = std::find_if(items_.begin(), items_.end(), [&](const auto& row) { return row.get() == header; });
    if (position == items_.end() || !header->IsParent) return;
    // With onSign, only clicks inside the sign count: x from s+2 to s+12 and y from 2 to 12,
    // relative to the item's bounds. Example: with FStep 16 and a Parent set, x offsets 18 to 28
    // hit.
    if (onSign) {
        RECT bounds{};
        // LVM_GETITEMRECT reads the rectangle kind from the left field.
        bounds.left = LVIR_BOUNDS;
        if (!::SendMessageA(FhList, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&bounds)))
            return;
        const int x = point.x - bounds.left;
        const int y = point.y - bounds.top;
        const int s = header->Parent ? FStep : 0;
        if (x < s + 2 || x > s + 12 || y < 2 || y > 12) return;
    }

    header->Expanded = !header->Expanded;
    {
        const RedrawPause pause(FhList);
        int shownAt = index;
        // The walk covers the rows after the header up to the first blank row. Expanding inserts
        // each hidden row directly after the last shown one and stops after a collapsed nested
        // parent, so its children stay hidden. Collapsing removes every row up to the blank row,
        // nested groups included, and leaves their own Expanded as it was.
        for (auto next = position + 1; next != items_.end() && !(*next)->Empty; ++next) {
            TListViewItemRec& row = **next;
            const bool wasVisible = row.Visible;
            row.Visible = header->Expanded;
            if (row.Visible) {
                if (!wasVisible && !row.Cols.empty()) InsertIntoControl(row, ++shownAt);
                else if (wasVisible) shownAt = std::max(shownAt, ControlIndexOf(row));
                if (row.IsParent && !row.Expanded) break;
            } else if (wasVisible) {
                const int at = ControlIndexOf(row);
                if (at >= 0) ::SendMessageA(FhList, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
            }
        }
    }
    ::SendMessageA(FhList, LVM_REDRAWITEMS, static_cast<WPARAM>(index), static_cast<LPARAM>(index));
}

// index counts records in items_, not control items; out-of-range values are ignored.
void TListViewItems::Delete(int index)
{
    if (index < 0 || index >= Count()) return;
    TListViewItemRec* victim = items_[static_cast<std::size_t>(index)].get();
    const int at = ControlIndexOf(*victim);
    if (at >= 0) ::SendMessageA(FhList, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
    // Rows that pointed at the deleted record get its Parent, and so does FLastParent, so no
    // pointer is left to freed memory.
    for (const auto& row : items_)
        if (row->Parent == victim) row->Parent = victim->Parent;
    if (FLastParent == victim) FLastParent = victim->Parent;
    items_.erase(items_.begin() + index);
}

void TListViewItems::Clear()
{
    ::SendMessageA(FhList, LVM_DELETEALLITEMS, 0, 0);
    // With items_ empty again, the next AddRow runs PrepareFirstRow again.
    items_.clear();
    FLastParent = nullptr;
    FLevel = 0;
}

// lParam is the DRAWITEMSTRUCT of the list's owner-draw message. The method always returns true,
// also for an item with no record, where only the first-call set-up happens.
bool TListViewItems::DrawList(LPARAM lParam)
{
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    const auto* row = reinterpret_cast<const TListViewItemRec*>(draw->itemData);
    const HDC dc = draw->hDC;
    if (!FInitDC) {
        // Measures taken on the control's own context match what is drawn.
        ::SelectObject(FListDC.Get(), ::GetCurrentObject(dc, OBJ_FONT));
        ::SelectObject(FListDC.Get(), ::GetCurrentObject(dc, OBJ_PEN));
        ::SelectObject(FListDC.Get(), ::GetCurrentObject(dc, OBJ_BRUSH));
        ::SetBkMode(FListDC.Get(), TRANSPARENT);
        FInitDC = true;
    }
    if (row == nullptr) return true;
    const bool selected = (draw->itemState & ODS_SELECTED) != 0;
    RECT background = draw->rcItem;
    // The background starts 2 px past the row's indent; the focus frame uses the same rectangle.
    background.left += FStep * row->WidthStep + 2;
    ::FillRect(dc, &background,
               static_cast<HBRUSH>(selected ? BackgroundBrushSelected.Get() : BackgroundBrushUnselected.Get()));
    const int savedMode = ::SetBkMode(dc, TRANSPARENT);
    if (row->IsParent) DrawHeaderRow(dc, *row, draw->rcItem);
    else DrawPlainRow(dc, *row, draw->rcItem);
    ::SetBkMode(dc, savedMode);
    // Only the focus item gets a frame, and the darker one only when the row is selected and the
    // control has keyboard focus.
    if (draw->itemState & ODS_FOCUS) {
        const bool focused = selected && ::GetFocus() == FhList;
        ::FrameRect(dc, &background, static_cast<HBRUSH>(focused ? FrameBrushSelected.Get() : FrameBrushUnselected.Get()));
    }
    return true;
}

void TListViewItems::DrawHeaderRow(HDC dc, const TListViewItemRec& row, RECT rect)
{
    COLORREF colour = RGB(96, 96, 96);
    // Param picks the look: 0 moves the header right by FStep and keeps it grey, 1 draws navy, 3
    // draws dark red, and any other value stays grey.
    if (row.Param == 0) rect.left += FStep;
    else if (row.Param == 1) colour = RGB(0, 0, 128);
    else if (row.Param == 3) colour = RGB(128, 0, 0);
    // A 2-px band along the bottom of the row underlines the header.
    FillArea(dc, rect.left + 2, rect.bottom - 2, rect.right, rect.bottom, BottomBrush.Get());
    // The text starts 15 px in, so it clears the 13-px sign drawn at left+1.
    RECT text{rect.left + 15, rect.top - 1, rect.right, rect.bottom};
    const COLORREF savedColour = ::SetTextColor(dc, colour);
    {
        const SelectedObject font(dc, FFont ? FFont.Get() : ::GetCurrentObject(dc, OBJ_FONT));
        ::DrawTextA(dc, row.Header.c_str(), static_cast<int>(row.Header.size()), &text,
                    DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    ::SetTextColor(dc, savedColour);
    // A minus shows an expanded group and a plus a collapsed one. Nothing is drawn when the bitmap
    // did not load.
    const GdiObject& sign = row.Expanded ? fMinus : fPlus;
    if (sign)
        DrawMaskedBitmap(dc, static_cast<HBITMAP>(sign.Get()), rect.left + 1, rect.top + 1, kSignSize, kSignSize);
}

void TListViewItems::DrawPlainRow(HDC dc, const TListViewItemRec& row, RECT rect)
{
    const int indent = FStep * row.WidthStep;
    // A Bmp outside 0..3, or one whose bitmap did not load, draws no icon.
    if (row.Bmp >= 0 && row.Bmp < 4 && fBmp[row.Bmp])
        DrawMaskedBitmap(dc, static_cast<HBITMAP>(fBmp[row.Bmp].Get()), rect.left + indent + 2, rect.top, kIconSize,
                         kIconSize);
    // Each non-blank row gets a 1-px separator line at its bottom.
    if (!row.Empty) FillArea(dc, rect.left + indent + 2, rect.bottom - 1, rect.right, rect.bottom, LineBrush.Get());
    const COLORREF savedColour = ::SetTextColor(dc, RGB(0, 0, 0));
    int x = rect.left;
    // Cells follow the header's column widths. Column 0 starts 20 px in, leaving room for the
    // icon; other columns keep 6 px on each side. Example: widths 100 and 80 give cells
    // left+20..left+98 and left+106..left+174. Columns past the row's Cols, or cells with no
    // width, stay empty.
    for (int column = 0; column < FColCount; ++column) {
        const int width = static_cast<int>(::SendMessageA(FhList, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
        RECT cell{x + (column == 0 ? 20 : 6), rect.top, x + width - 6 + (column == 0 ? 4 : 0), rect.bottom};
        if (static_cast<std::size_t>(column) < row.Cols.size() && cell.right > cell.left) {
            const std::string& text = row.Cols[static_cast<std::size_t>(column)];
            ::DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                        FColAlign[static_cast<std::size_t>(column)] | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS |
                            DT_NOPREFIX);
        }
        x += width;
    }
    ::SetTextColor(dc, savedColour);
}

// Draws the bitmap with its top-left pixel's colour as transparent, clipped to the smaller of the
// requested and the actual size. Any failed step draws nothing.
void DrawMaskedBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height)
{
    BITMAP facts{};
    if (bitmap == nullptr || ::GetObjectA(bitmap, sizeof facts, &facts) == 0) return;
    const int w = std::min(width, static_cast<int>(facts.bmWidth));
    const int h = std::min(height, static_cast<int>(facts.bmHeight));
    if (w <= 0 || h <= 0) return;

    // The picture itself is never changed: its transparent pixels are blacked
    // out in a copy.
    GdiObject mask(::CreateBitmap(w, h, 1, 1, nullptr));
    GdiObject picture(::CreateCompatibleBitmap(dc, w, h));
    GdiObject area(::CreateCompatibleBitmap(dc, w, h));
    const CreatedDC sourceDC(::CreateCompatibleDC(dc));
    const CreatedDC maskDC(::CreateCompatibleDC(dc));
    const CreatedDC pictureDC(::CreateCompatibleDC(dc));
    const CreatedDC areaDC(::CreateCompatibleDC(dc));
    if (!mask || !picture || !area || !sourceDC || !maskDC || !pictureDC || !areaDC) return;
    const SelectedObject sourceSelected(sourceDC.Get(), bitmap);
    const SelectedObject maskSelected(maskDC.Get(), mask.Get());
    const SelectedObject pictureSelected(pictureDC.Get(), picture.Get());
    const SelectedObject areaSelected(areaDC.Get(), area.Get());

    // Copying colour to monochrome turns pixels equal to the source's background colour white and
    // all others black.
    const COLORREF transparent = ::GetPixel(sourceDC.Get(), 0, 0);
    // The mask: white where the picture has its transparent colour.
    ::SetBkColor(sourceDC.Get(), transparent);
    ::BitBlt(maskDC.Get(), 0, 0, w, h, sourceDC.Get(), 0, 0, SRCCOPY);
    ::BitBlt(pictureDC.Get(), 0, 0, w, h, sourceDC.Get(), 0, 0, SRCCOPY);
    // The picture's transparent pixels black (the inverted mask cuts them).
    ::SetBkColor(pictureDC.Get(), RGB(255, 255, 255));
    ::SetTextColor(pictureDC.Get(), RGB(0, 0, 0));
    ::BitBlt(pictureDC.Get(), 0, 0, w, h, maskDC.Get(), 0, 0, 0x00220326); // DSna: dest AND NOT mask
    // The destination with the picture's shape cut out, the picture put in.
    ::BitBlt(areaDC.Get(), 0, 0, w, h, dc, x, y, SRCCOPY);
    ::SetBkColor(areaDC.Get(), RGB(255, 255, 255));
    ::SetTextColor(areaDC.Get(), RGB(0, 0, 0));
    ::BitBlt(areaDC.Get(), 0, 0, w, h, maskDC.Get(), 0, 0, SRCAND);
    ::BitBlt(areaDC.Get(), 0, 0, w, h, pictureDC.Get(), 0, 0, SRCPAINT);
    ::BitBlt(dc, x, y, w, h, areaDC.Get(), 0, 0, SRCCOPY);
}

// The code page is read as decimal text; 6 chars hold up to 5 digits and the terminator. Text that
// is unreadable, not fully numeric or 0 falls back to GetACP.
int GetDefaultAnsiCharset()
{
    char buffer[6] = {};
    UINT codePage = 0;
    if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, buffer, sizeof buffer) > 0) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(buffer, &end, 10);
        if (end != buffer && *end == '\0') codePage = static_cast<UINT>(value);
    }
    if (codePage == 0) codePage = ::GetACP();
    CHARSETINFO info{};
    // With TCI_SRCCODEPAGE the code page value itself goes in the pointer argument. Example: code
    // page 1252 gives ANSI_CHARSET. A code page it does not know gives DEFAULT_CHARSET.
    if (!::TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<std::uintptr_t>(codePage)), &info,
                                TCI_SRCCODEPAGE)) {
        return DEFAULT_CHARSET;
    }
    return static_cast<int>(info.ciCharset);
}

} // namespace kv::crashreport
