#include "platform/forms/Controls.h"

#include <windowsx.h>
#include <algorithm>
#include <climits>
#include <exception>
#include <map>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/forms/Form.h"

namespace kv::forms {

// ---------------------------------------------------------------- ListView

ListView::ListView(WinControl& parent, int id, bool checkBoxes, bool multiSelect, bool drawing, RowStore store)
    : WinControl(&parent, id), store_(store), checkBoxes_(checkBoxes)
{
    // Made hidden and set up with its redraw off, then shown where it was
    // placed: a list that shows lays its header out again at every step of
    // its set-up, a dozen moves of the header, each a round trip to the
    // window server under Wine. The list must not destroy the image list it
    // is given: the form owns it.
    CreateSystemWindowHidden(WC_LISTVIEWW,
                             LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | WS_TABSTOP |
                                 (multiSelect ? 0 : LVS_SINGLESEL) | (OwnsRows() ? LVS_OWNERDATA : 0),
                             WS_EX_CLIENTEDGE, RECT{0, 0, 0, 0});
    SetRedraw(false);
    // No sub-item pictures: with them on, a list leaves every cell a
    // picture's room, whether the row gives the cell a picture or not.
    const DWORD extended = LVS_EX_FULLROWSELECT | (checkBoxes ? LVS_EX_CHECKBOXES : 0);
    ::SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    // A virtual list keeps only selection and focus: it asks for the marks.
    if (OwnsRows() && checkBoxes) ::SendMessageW(Handle(), LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK, 0);
    if (drawing) SetRedraw(true);
    ShowAsPlaced();
}

void ListView::SetImageList(const ImageList& images)
{
    ::SendMessageW(Handle(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images.Handle()));
}

void ListView::AddColumn(const std::wstring& caption, int width, int format)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = format;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(caption.c_str());
    column.iSubItem = ColumnCount();
    ::SendMessageW(Handle(), LVM_INSERTCOLUMNW, column.iSubItem, reinterpret_cast<LPARAM>(&column));
}

static HWND HeaderOf(HWND list) { return reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0)); }

int ListView::ColumnCount() const { return static_cast<int>(::SendMessageW(HeaderOf(Handle()), HDM_GETITEMCOUNT, 0, 0)); }

std::wstring ListView::ColumnCaption(int column) const
{
    wchar_t buffer[260] = {};
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = buffer;
    info.cchTextMax = 260;
    ::SendMessageW(Handle(), LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
    return buffer;
}

void ListView::SetColumnCaption(int column, const std::wstring& caption)
{
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = const_cast<wchar_t*>(caption.c_str());
    ::SendMessageW(Handle(), LVM_SETCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
}

int ListView::ColumnWidth(int column) const { return static_cast<int>(::SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, column, 0)); }

void ListView::SetColumnWidth(int column, int width) { ::SendMessageW(Handle(), LVM_SETCOLUMNWIDTH, column, MAKELPARAM(width, 0)); }

void ListView::DeleteColumn(int column) { ::SendMessageW(Handle(), LVM_DELETECOLUMN, column, 0); }

int ListView::ColumnImage(int column) const
{
    // Read from the header itself: what the user sees.
    HDITEMW item{};
    item.mask = HDI_FORMAT | HDI_IMAGE;
    if (!::SendMessageW(HeaderOf(Handle()), HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item))) return -1;
    return (item.fmt & HDF_IMAGE) ? item.iImage : -1;
}

int ListView::StringWidth(const std::wstring& text) const
{
    return static_cast<int>(::SendMessageW(Handle(), LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

namespace {
// The list's room around a cell's text (what its own fitting adds), and the
// header's around a title's: the button edge and the text margin, each on
// both sides (a picture adds its own margins).
constexpr int kCellTextMargins = 12;
constexpr int kTitleTextMargins = 2 * 2 + 2 * 6;
} // namespace

int ListView::CellWidthFor(int column, int textWidth) const
{
    int width = textWidth + kCellTextMargins;
    if (column == 0) {
        if (checkBoxes_) width += ::GetSystemMetrics(SM_CXSMICON);
        const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(Handle(), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
        int iconWidth = 0, iconHeight = 0;
        if (images && ::ImageList_GetIconSize(images, &iconWidth, &iconHeight)) width += iconWidth;
    }
    return width;
}

int ListView::TitleWidth(int column) const
{
    int width = StringWidth(ColumnCaption(column)) + kTitleTextMargins;
    if (ColumnImage(column) >= 0) {
        const HWND header = HeaderOf(Handle());
        const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(header, HDM_GETIMAGELIST, 0, 0));
        int iconWidth = 0, iconHeight = 0;
        if (images && ::ImageList_GetIconSize(images, &iconWidth, &iconHeight))
            width += iconWidth + 2 * static_cast<int>(::SendMessageW(header, HDM_GETBITMAPMARGIN, 0, 0));
    }
    return width;
}

LRESULT ListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETFOCUS || (message == WM_UPDATEUISTATE && LOWORD(wParam) == UIS_CLEAR)) {
        const LRESULT result = WinControl::WindowProc(message, wParam, lParam);
        // Reached by the keyboard, or the keyboard used since: the row the
        // keyboard works on shows. (With the marks hidden no row is given the
        // focus: Wine's list would frame it whatever the marks' state.)
        const bool marksShown = !(::SendMessageW(Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
        if (marksShown && Focused()) MarkFocusRow();
        return result;
    }
    if (message == WM_GETDLGCODE && OnDblClick) {
        // Enter opens the row the keyboard is on, as a double click does: the
        // list keeps it from the dialog manager.
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        const LRESULT code = WinControl::WindowProc(message, wParam, lParam);
        return key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN ? code | DLGC_WANTMESSAGE : code;
    }
    if (message == WM_KEYDOWN && wParam == VK_RETURN && OnDblClick) {
        // Not every list tells its parent of Enter (NM_RETURN): it is taken here.
        if (SelectedIndex() >= 0) DblClick();
        return 0;
    }
    if (CellTips) {
        switch (message) {
        case WM_MOUSEMOVE: {
            const LRESULT result = WinControl::WindowProc(message, wParam, lParam);
            ShowCellTip(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return result;
        }
        case WM_MOUSELEAVE:
            trackingLeave_ = false;
            HideCellTip();
            break;
        case WM_MOUSEWHEEL:
        case WM_VSCROLL:
        case WM_HSCROLL:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_KEYDOWN:
            HideCellTip();
            break;
        default:
            break;
        }
    }
    if (checkBoxes_ && !OwnsRows() &&
        (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_LBUTTONUP)) {
        // The system's list takes a press on the first column's margin for
        // one on the check box (its hit test answers "above" there, the bit
        // of the state picture): a press anywhere but on the box only
        // selects, and the mark change it would make is refused.
        const bool besideBox = CheckBoxRowAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) < 0;
        const bool outer = pressBesideBox_;
        pressBesideBox_ = besideBox;
        const LRESULT result = WinControl::WindowProc(message, wParam, lParam);
        pressBesideBox_ = outer;
        return result;
    }
    return WinControl::WindowProc(message, wParam, lParam);
}

void ListView::MarkFocusRow()
{
    // The list draws its focus frame around the row that has the focus, and
    // a list the keyboard has just reached has none: the frame goes to the
    // first selected row, else to the first row in view, selecting nothing.
    if (Count() == 0) return;
    if (::SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) >= 0) return;
    int row = SelectedIndex();
    if (row < 0) row = static_cast<int>(::SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0));
    if (row < 0 || row >= Count()) row = 0;
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED;
    item.state = LVIS_FOCUSED;
    // Not a person's change of a row.
    const bool moving = std::exchange(rowsMoving_, true);
    ::SendMessageW(Handle(), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    rowsMoving_ = moving;
}

void ListView::ShowCellTip(int x, int y)
{
    if (!trackingLeave_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
        trackingLeave_ = ::TrackMouseEvent(&track) != FALSE;
    }
    LVHITTESTINFO hit{};
    hit.pt = POINT{x, y};
    const int row = static_cast<int>(::SendMessageW(Handle(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row < 0 || !(hit.flags & LVHT_ONITEM)) return HideCellTip();
    const POINT cell{row, hit.iSubItem};
    if (cell.x == tipCell_.x && cell.y == tipCell_.y) return;
    tipCell_ = cell;
    const std::wstring text = SubItem(row, hit.iSubItem);
    if (text.empty() || CellWidthFor(hit.iSubItem, StringWidth(text)) <= ColumnWidth(hit.iSubItem)) {
        Application::Instance().HideTip();
        return;
    }
    Application::Instance().ShowTip(text);
}

void ListView::HideCellTip()
{
    if (tipCell_.x < 0) return;
    tipCell_ = POINT{-1, -1};
    Application::Instance().HideTip();
}

POINT ListView::ContextMenuPoint() const
{
    // Under the row the keyboard is on, as a right click on it opens the menu there.
    int row = static_cast<int>(::SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (row < 0 || !Selected(row)) row = SelectedIndex();
    RECT client{};
    ::GetClientRect(Handle(), &client);
    POINT point{client.left + 8, client.top + 8};
    if (row >= 0) {
        const RECT label = ItemRect(row, LVIR_LABEL);
        if (label.bottom > client.top && label.top < client.bottom) point = POINT{label.left + 8, label.bottom};
    }
    ::ClientToScreen(Handle(), &point);
    return point;
}

void ListView::SetColumnImage(int column, int image)
{
    HWND header = HeaderOf(Handle());
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
    item.mask = HDI_FORMAT | HDI_IMAGE;
    if (image >= 0) {
        item.fmt |= HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
        item.iImage = image;
    } else {
        item.fmt &= ~(HDF_IMAGE | HDF_BITMAP_ON_RIGHT);
        item.iImage = I_IMAGENONE;
    }
    ::SendMessageW(header, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
}

RECT ListView::HeaderItemRect(int column) const
{
    RECT rect{};
    ::SendMessageW(HeaderOf(Handle()), HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

int ListView::AddItem(const std::wstring& caption, const std::vector<std::wstring>& subItems, int image, bool checked,
                      std::initializer_list<int> ownerKeptColumns)
{
    if (OwnsRows()) return AddOwnedRow(caption, subItems, image, checked, ownerKeptColumns);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0);
    item.iItem = INT_MAX; // past the last row: added at the end, without asking the count
    item.pszText = const_cast<wchar_t*>(caption.c_str());
    item.iImage = image;
    item.lParam = nextKey_++;
    const int index = static_cast<int>(::SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) throw Exception(L"Cannot add a row to the list");
    const int lastOwnerKept = ownerKeptColumns.size() == 0 ? 0 : std::max(ownerKeptColumns);
    const int columns = std::max(static_cast<int>(subItems.size()), lastOwnerKept);
    for (int column = 1; column <= columns; ++column) {
        const bool ownerKept = std::find(ownerKeptColumns.begin(), ownerKeptColumns.end(), column) != ownerKeptColumns.end();
        const auto given = static_cast<std::size_t>(column - 1);
        SetColumnText(index, column,
                      ownerKept ? LPSTR_TEXTCALLBACKW : given < subItems.size() ? subItems[given].c_str() : L"");
    }
    if (checked) SetChecked(index, true);
    return index;
}

int ListView::Count() const
{
    if (OwnsRows()) return static_cast<int>(ownedRows_.size());
    return static_cast<int>(::SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

void ListView::DeleteItem(int index)
{
    if (OwnsRows()) return DeleteOwnedRow(index);
    ::SendMessageW(Handle(), LVM_DELETEITEM, index, 0);
}

void ListView::DeleteItemsWhere(const std::function<bool(int index)>& remove)
{
    // Redraw comes back on however the loop ends.
    struct RedrawOffMeanwhile {
        ListView& list;
        const bool wasOn = list.redraw_;
        explicit RedrawOffMeanwhile(ListView& l) : list(l) { if (wasOn) list.SetRedraw(false); }
        ~RedrawOffMeanwhile() { if (wasOn) list.SetRedraw(true); }
    } redrawOff(*this);
    if (OwnsRows()) return DeleteOwnedRowsWhere(remove);
    for (int row = Count() - 1; row >= 0; --row)
        if (remove(row)) DeleteItem(row);
}

void ListView::Clear()
{
    if (OwnsRows()) return ClearOwnedRows();
    ::SendMessageW(Handle(), LVM_DELETEALLITEMS, 0, 0);
}

std::wstring ListView::SubItem(int index, int subItem) const
{
    if (OwnsRows()) return OwnedCellText(OwnedRow(index), subItem);
    std::wstring text(512, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = subItem;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        const int length = static_cast<int>(::SendMessageW(Handle(), LVM_GETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item)));
        if (length < static_cast<int>(text.size()) - 1) {
            text.resize(static_cast<std::size_t>(std::max(length, 0)));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

std::wstring ListView::Caption(int index) const { return SubItem(index, 0); }

void ListView::SetCaption(int index, const std::wstring& caption)
{
    if (OwnsRows()) return SetOwnedCellText(index, 0, caption.c_str());
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = const_cast<wchar_t*>(caption.c_str());
    ::SendMessageW(Handle(), LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
}

void ListView::SetSubItem(int index, int subItem, const std::wstring& text) { SetColumnText(index, subItem + 1, text.c_str()); }

void ListView::SetColumnText(int index, int column, const wchar_t* text)
{
    if (OwnsRows()) return SetOwnedCellText(index, column, text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text);
    ::SendMessageW(Handle(), LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
}

int ListView::ImageIndex(int index) const
{
    if (OwnsRows()) return OwnedRow(index).image;
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    ::SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

void ListView::SetImageIndex(int index, int image)
{
    if (OwnsRows()) return SetOwnedImage(index, image);
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iImage = image;
    ::SendMessageW(Handle(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

bool ListView::Checked(int index) const
{
    if (OwnsRows()) return OwnedRow(index).checked;
    const UINT state = static_cast<UINT>(::SendMessageW(Handle(), LVM_GETITEMSTATE, index, LVIS_STATEIMAGEMASK));
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void ListView::SetChecked(int index, bool checked)
{
    if (OwnsRows()) return SetOwnedChecked(index, checked);
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    // The program's own mark, even from a handler of a press beside the box.
    const bool pressBesideBox = std::exchange(pressBesideBox_, false);
    ::SendMessageW(Handle(), LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
    pressBesideBox_ = pressBesideBox;
}

bool ListView::Selected(int index) const
{
    return (::SendMessageW(Handle(), LVM_GETITEMSTATE, index, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

void ListView::SetSelected(int index, bool selected)
{
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = selected ? (LVIS_SELECTED | LVIS_FOCUSED) : 0;
    ::SendMessageW(Handle(), LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
}

int ListView::SelectedIndex() const
{
    return static_cast<int>(::SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

int ListView::SelCount() const { return static_cast<int>(::SendMessageW(Handle(), LVM_GETSELECTEDCOUNT, 0, 0)); }

RECT ListView::ItemRect(int index, int part) const
{
    RECT rect{};
    rect.left = part;
    ::SendMessageW(Handle(), LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

int ListView::CheckBoxRowAt(POINT point) const
{
    if (!checkBoxes_) return -1;
    LVHITTESTINFO hit{};
    hit.pt = point;
    const int row = static_cast<int>(::SendMessageW(Handle(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // With full-row select, a point beside the first column's pictures and
    // label is answered "on the item" and "above", and "above" is the very bit
    // of "on the state picture": only that picture alone, in the first column,
    // is the check box.
    const bool onBox = (hit.flags & LVHT_ONITEM) == LVHT_ONITEMSTATEICON && hit.iSubItem == 0;
    return onBox && row >= 0 && hit.iItem == row ? row : -1;
}

void ListView::MakeVisible(int index) { ::SendMessageW(Handle(), LVM_ENSUREVISIBLE, index, FALSE); }

void ListView::SetRedraw(bool redraw)
{
    redraw_ = redraw;
    ::SendMessageW(Handle(), WM_SETREDRAW, redraw ? TRUE : FALSE, 0);
    if (redraw) ::InvalidateRect(Handle(), nullptr, TRUE);
}

void ListView::RepaintWhileRedrawOff()
{
    SetRedraw(true);
    ::UpdateWindow(Handle());
    SetRedraw(false);
}

ListView::Row ListView::GetRow(int index) const
{
    Row row;
    row.caption = Caption(index);
    const int columns = ColumnCount();
    for (int i = 1; i < columns; ++i) row.subItems.push_back(SubItem(index, i));
    row.image = ImageIndex(index);
    row.checked = Checked(index);
    row.selected = Selected(index);
    return row;
}

LPARAM ListView::Key(int index) const
{
    if (OwnsRows()) return OwnedRow(index).key;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    ::SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.lParam;
}

namespace {
struct SortContext {
    std::map<LPARAM, ListView::Row> rows;
    const std::function<int(const ListView::Row&, const ListView::Row&)>* compare;
    std::exception_ptr error;
};

int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM data)
{
    auto* context = reinterpret_cast<SortContext*>(data);
    if (context->error) return 0;
    try {
        return (*context->compare)(context->rows.at(a), context->rows.at(b));
    } catch (...) {
        context->error = std::current_exception();
        return 0;
    }
}
} // namespace

void ListView::Sort(const std::function<int(const Row&, const Row&)>& compare)
{
    if (OwnsRows()) return SortOwnedRows(compare);
    SortContext context;
    context.compare = &compare;
    const int count = Count();
    for (int i = 0; i < count; ++i) context.rows.emplace(Key(i), GetRow(i));
    rowsMoving_ = true;
    ::SendMessageW(Handle(), LVM_SORTITEMS, reinterpret_cast<WPARAM>(&context), reinterpret_cast<LPARAM>(CompareRows));
    rowsMoving_ = false;
    // The comparison ran inside comctl32: its failure is raised here, on our side.
    if (context.error) RethrowException(context.error);
}

bool ListView::Notify(NMHDR& header, LRESULT& result)
{
    switch (header.code) {
    case LVN_COLUMNCLICK:
        if (OnColumnClick) OnColumnClick(reinterpret_cast<NMLISTVIEW&>(header).iSubItem);
        return true;
    case LVN_ITEMCHANGING: {
        const auto& change = reinterpret_cast<NMLISTVIEW&>(header);
        const bool markChanges = (change.uChanged & LVIF_STATE) &&
                                 ((change.uOldState ^ change.uNewState) & LVIS_STATEIMAGEMASK) &&
                                 (change.uOldState & LVIS_STATEIMAGEMASK);
        result = pressBesideBox_ && markChanges ? TRUE : FALSE;
        return true;
    }
    case LVN_ITEMCHANGED: {
        auto& change = reinterpret_cast<NMLISTVIEW&>(header);
        if (rowsMoving_ || !(change.uChanged & LVIF_STATE)) return false;
        const UINT oldMark = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
        const UINT newMark = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
        // The first mark a new row gets is not a change of its check box. A
        // row this object keeps has its marks here, not in the list: their
        // changes are told where they are made.
        if (!OwnsRows() && oldMark != 0 && newMark != 0 && oldMark != newMark && OnItemChecked)
            OnItemChecked(change.iItem);
        if (OnChange) OnChange(change.iItem);
        return false;
    }
    case LVN_ODSTATECHANGED: {
        // A virtual list tells of a range selected at once (a shift-click):
        // each of its rows is told, as a system-kept list tells of each row.
        const auto& range = reinterpret_cast<NMLVODSTATECHANGE&>(header);
        if (rowsMoving_ || !OnChange) return false;
        for (int row = std::max(range.iFrom, 0); row <= range.iTo && row < Count(); ++row) OnChange(row);
        return false;
    }
    case LVN_INSERTITEM:
        if (OnInsert) OnInsert(reinterpret_cast<NMLISTVIEW&>(header).iItem);
        return false;
    case LVN_GETDISPINFOW: {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
        if (OwnsRows()) {
            FillOwnedDisplay(item);
            return true;
        }
        if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return false;
        const std::wstring_view text =
            OnOwnerKeptText ? OnOwnerKeptText(Key(item.iItem), item.iSubItem) : std::wstring_view();
        const std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item.cchTextMax) - 1);
        std::copy_n(text.data(), length, item.pszText);
        item.pszText[length] = L'\0';
        return true;
    }
    case LVN_DELETEALLITEMS:
        // Emptying the list tells of each row only to a deletion handler:
        // without one, TRUE spares the list a notice a row.
        result = OnDeletion ? FALSE : TRUE;
        return true;
    case LVN_DELETEITEM:
        if (OnDeletion) OnDeletion(reinterpret_cast<NMLISTVIEW&>(header).iItem);
        return false;
    case NM_CLICK:
        // A virtual list leaves the marks to its owner: a click on a check box
        // changes nothing in the list itself.
        if (OwnsRows() && checkBoxes_) ToggleCheckedAt(reinterpret_cast<NMITEMACTIVATE&>(header).ptAction);
        Click();
        return false;
    case LVN_KEYDOWN:
        if (OwnsRows() && checkBoxes_ && reinterpret_cast<NMLVKEYDOWN&>(header).wVKey == VK_SPACE) ToggleFocusedChecked();
        return false;
    case LVN_ODFINDITEMW:
        result = OwnsRows() ? FindOwnedRow(reinterpret_cast<NMLVFINDITEMW&>(header)) : -1;
        return true;
    case NM_DBLCLK:
        DblClick();
        return false;
    case NM_CUSTOMDRAW:
        result = CustomDrawStage(reinterpret_cast<NMLVCUSTOMDRAW&>(header));
        return true;
    default:
        return false;
    }
}

} // namespace kv::forms
