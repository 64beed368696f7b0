#include "platform/forms/FormPlacement.h"

#include <algorithm>

namespace kv::forms {
namespace {

struct Span {
    long start;
    long length;
};

// One axis. `keepEnd` says which edge stays in the room when the window is
// larger than it: the far one (the right, with the close box) or the near
// one (the top, with the caption).
Span FitSpan(Span wanted, long minimum, bool resizable, long roomStart, long roomLength, bool keepEnd)
{
    long length = wanted.length;
    if (resizable && length > roomLength) length = std::max(roomLength, minimum);
    if (length > roomLength) return Span{keepEnd ? roomStart + roomLength - length : roomStart, length};
    return Span{std::clamp(wanted.start, roomStart, roomStart + roomLength - length), length};
}

} // namespace

RECT FitIntoWorkArea(const PlacementRequest& request, const RECT& workArea) noexcept
{
    const RECT& wanted = request.wanted;
    const Span across = FitSpan(Span{wanted.left, wanted.right - wanted.left}, request.minimum.cx, request.resizable,
                                workArea.left, workArea.right - workArea.left, true);
    const Span down = FitSpan(Span{wanted.top, wanted.bottom - wanted.top}, request.minimum.cy, request.resizable,
                              workArea.top, workArea.bottom - workArea.top, false);
    return RECT{across.start, down.start, across.start + across.length, down.start + down.length};
}

} // namespace kv::forms
