#pragma once
// Where a top-level window opens: wholly inside the work area of its monitor.
#include <windows.h>

namespace kv::forms {

// What a window asks for when it opens.
struct PlacementRequest {
    RECT wanted{};       // where it would open, frame included
    SIZE minimum{};      // the smallest the user may make it (0: no minimum)
    bool resizable = false;
};

// The rectangle `request` opens at in `workArea`: moved inside; a resizable
// window larger than the area shrunk to it, never below its minimum. Where it
// is still larger, its top and right edges stay in the area, so the caption
// and the close box can be reached and the window moved or closed.
RECT FitIntoWorkArea(const PlacementRequest& request, const RECT& workArea) noexcept;

} // namespace kv::forms
