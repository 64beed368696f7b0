#pragma once
// Where a list view with check boxes answers a point as a row's check box,
// read from the list's own hit test: the same search for a list of this
// process and for one of another process.
#include <windows.h>
#include <commctrl.h>

#include <functional>

namespace kvtest {

// How the list answers LVM_SUBITEMHITTEST at a point of its client area.
using ListHitTest = std::function<LVHITTESTINFO(POINT point)>;

// Every point of the row's first pictures' room (`rowBounds`, the row's
// LVIR_BOUNDS) that the list answers as the row's state picture alone: with
// full-row select "on the item and above" shares its bit and lands beside
// the box. Empty when there is none.
RECT CheckBoxHits(const RECT& rowBounds, int row, const ListHitTest& hitAt);

} // namespace kvtest
