/*
 * Finds a row's check box by sweeping the list's hit test over the row's leftmost 48 pixels and
 * growing a rectangle over every point answered as that row's state picture.
 */
#include "common/ListViewHits.h"

#include <algorithm>

namespace kvtest {

RECT CheckBoxHits(const RECT& rowBounds, int row, const ListHitTest& hitAt)
{
    RECT box{};
    for (int y = rowBounds.top; y < rowBounds.bottom; ++y)
        for (int x = rowBounds.left; x < rowBounds.left + 48; ++x) {
            const LVHITTESTINFO hit = hitAt(POINT{x, y});
            // Of the three LVHT_ONITEM bits, only the state-picture bit may be set, so points also
            // reported as icon or label are skipped.
            if (hit.iItem != row || hit.iSubItem != 0 || (hit.flags & LVHT_ONITEM) != LVHT_ONITEMSTATEICON) continue;
            // An empty box means no hit yet, so the first hit becomes a one-pixel rectangle.
            if (::IsRectEmpty(&box)) {
                box = RECT{x, y, x + 1, y + 1};
            } else {
                box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                           std::max<LONG>(box.bottom, y + 1)};
            }
        }
    return box;
}

} // namespace kvtest
