// The cells of a list's right-aligned columns (sizes, counts) are painted
// here, not by the list. The list places such a text at the cell's right by
// the width GDI measures, then draws it with the font's rendered advances and
// clips it to the cell; under Wine a small font's rendered comma is a pixel
// wider than measured, so "3,000,000" lost its last digit however wide the
// column was. Drawn with the measured advances, a text the column's width was
// chosen for is whole.
#include "platform/forms/Controls.h"

#include <vector>

namespace kv::forms {
namespace {

// The list's own room between a cell's edge and its text (half of what its
// automatic width adds to a text).
constexpr int kCellTextPadding = 6;

COLORREF ListColour(COLORREF asked, int systemColour)
{
    return asked == CLR_DEFAULT || asked == CLR_NONE ? ::GetSysColor(systemColour) : asked;
}

} // namespace

bool ListView::RightAligned(int column) const
{
    LVCOLUMNW format{};
    format.mask = LVCF_FMT;
    const auto asked = reinterpret_cast<LPARAM>(&format);
    return column > 0 && ::SendMessageW(Handle(), LVM_GETCOLUMNW, static_cast<WPARAM>(column), asked) &&
           (format.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT;
}

LRESULT ListView::CustomDrawStage(NMLVCUSTOMDRAW& draw)
{
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        // A text wider than its cell is left to the list, which ends it with an ellipsis.
        return RightAligned(draw.iSubItem) && PaintRightAlignedCell(draw) ? CDRF_SKIPDEFAULT : CDRF_DODEFAULT;
    default:
        return CDRF_DODEFAULT;
    }
}

bool ListView::PaintRightAlignedCell(const NMLVCUSTOMDRAW& draw)
{
    const HWND list = Handle();
    const int row = static_cast<int>(draw.nmcd.dwItemSpec);
    RECT cell{};
    if (!ListView_GetSubItemRect(list, row, draw.iSubItem, LVIR_BOUNDS, &cell)) return false;
    RECT room = cell;
    room.left += kCellTextPadding;
    room.right -= kCellTextPadding;
    const HDC dc = draw.nmcd.hdc;
    const int saved = ::SaveDC(dc);
    ::SelectObject(dc, FontHandle());
    // Each character's advance as measured, so the text ends where it is placed.
    const std::wstring text = SubItem(row, draw.iSubItem);
    const int count = static_cast<int>(text.size());
    std::vector<int> ends(text.size() + 1);
    SIZE extent{};
    ::GetTextExtentExPointW(dc, text.c_str(), count, 0, nullptr, ends.data(), &extent);
    if (extent.cx > room.right - room.left) {
        ::RestoreDC(dc, saved);
        return false;
    }

    // The row's colours as the list gives them: a selected row is highlighted
    // while the list has the focus, and greyed without it where it keeps
    // showing its selection.
    const bool selected = Selected(row);
    const bool focused = ::GetFocus() == list;
    const bool showsSelection = (::GetWindowLongW(list, GWL_STYLE) & LVS_SHOWSELALWAYS) != 0;
    COLORREF background = ListColour(ListView_GetTextBkColor(list), COLOR_WINDOW);
    COLORREF ink = ListColour(ListView_GetTextColor(list), COLOR_WINDOWTEXT);
    if (selected && focused) {
        background = ::GetSysColor(COLOR_HIGHLIGHT);
        ink = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else if (selected && showsSelection) {
        background = ::GetSysColor(COLOR_BTNFACE);
        ink = ::GetSysColor(COLOR_BTNTEXT);
    }
    ::SetBkColor(dc, background);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &cell, nullptr, 0, nullptr);

    if (count > 0) {
        std::vector<int> advances(text.size());
        for (int i = 0; i < count; ++i) advances[i] = ends[i] - (i > 0 ? ends[i - 1] : 0);
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        const int x = room.right - extent.cx;
        const int y = cell.top + (cell.bottom - cell.top - metrics.tmHeight) / 2;
        ::SetTextColor(dc, ink);
        ::SetBkMode(dc, TRANSPARENT);
        ::ExtTextOutW(dc, x, y, ETO_CLIPPED, &cell, text.c_str(), static_cast<UINT>(count), advances.data());
    }
    ::RestoreDC(dc, saved);
    return true;
}

} // namespace kv::forms
