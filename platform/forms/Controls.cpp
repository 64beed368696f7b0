/*
 * The core of the forms layer. Control holds geometry, text, font and event callbacks;
 * GraphicControl is windowless and painted by its parent; WinControl owns a window, either of a
 * class registered here or of a system class subclassed in place. A process-wide table maps each
 * window to its WinControl and, for subclassed ones, the system procedure. OwnClassProc and
 * SystemClassProc look the window up and call Dispatch, which runs WindowProc under a guard.
 * WindowProc returns notifications that arrive at a parent to the child they name. Own-class
 * windows then paint through an off-screen bitmap and route mouse input to windowless children by
 * position, keeping hover, press and capture.
 */
#include "platform/forms/Controls.h"

#include <windowsx.h>

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/LockedMap.h"
#include "platform/forms/Form.h"

namespace kv::forms {
namespace {

// Which control object each of our windows belongs to, and the procedure of
// a subclassed system control. Looked up with nearly every message, so kept
// here rather than in window properties or comctl32's subclass chain, which
// under Wine cost a round trip to the server per read.
struct ControlEntry {
    WinControl* control = nullptr; // none once detached
    WNDPROC baseProc = nullptr;    // the system class's procedure, for a subclassed control
};

using ControlWindows = LockedMap<HWND, ControlEntry>;

// A function-local static, built on first use whatever the order of static initialisation.
ControlWindows& OurWindows()
{
    static ControlWindows windows;
    return windows;
}

// Any message that is not a right or middle button message counts as Left, including WM_MOUSEMOVE.
MouseButton ButtonOf(UINT message)
{
    switch (message) {
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK: return MouseButton::Right;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK: return MouseButton::Middle;
    default: return MouseButton::Left;
    }
}

bool IsButtonDown(UINT m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN; }
bool IsDoubleClick(UINT m) { return m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK; }
bool IsButtonUp(UINT m) { return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP; }

// Pairs BeginPaint with EndPaint even when painting throws.
struct PaintScope {
    HWND window;
    PAINTSTRUCT paint{};
    HDC dc;
    explicit PaintScope(HWND w) : window(w), dc(::BeginPaint(w, &paint)) {}
    ~PaintScope() { ::EndPaint(window, &paint); }
};

} // namespace

// ---------------------------------------------------------------- Control

Control::Control(WinControl* parent, int id) : parent_(parent), id_(id)
{
    // The order of registration is the z-order of windowless children: ChildAt searches from the
    // back and PaintClient paints from the front, so a later child lies on top.
    if (parent_) parent_->children_.push_back(this);
}

// Leaves no dangling pointer in the parent: the control is removed from the child list and cleared
// from the hover, disabled-hover and press slots if they name it.
Control::~Control()
{
    if (!parent_) return;
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    if (parent_->hovered_ == this) parent_->hovered_ = nullptr;
    if (parent_->disabledHovered_ == this) parent_->disabledHovered_ = nullptr;
    if (parent_->pressed_ == this) parent_->pressed_ = nullptr;
}

// Climbs to the topmost parent; the result is nullptr when that root is not a Form.
Form* Control::OwnerForm() const noexcept
{
    const Control* control = this;
    while (control->parent_) control = control->parent_;
    return dynamic_cast<Form*>(const_cast<Control*>(control));
}

RECT Control::ScreenBounds() const
{
    // bounds_ is in the parent's client coordinates, and MapWindowPoints with a null target turns
    // both corners into screen coordinates. Without a parent window the rectangle comes back
    // unconverted.
    RECT result = bounds_;
    if (parent_ && parent_->Handle()) ::MapWindowPoints(parent_->Handle(), nullptr, reinterpret_cast<POINT*>(&result), 2);
    return result;
}

void Control::SetBounds(int left, int top, int width, int height)
{
    // Negative sizes clamp to zero: SetBounds(10, 10, -5, 20) gives left and right both 10, an
    // empty width.
    bounds_ = RECT{left, top, left + std::max(width, 0), top + std::max(height, 0)};
}

bool Control::SameBounds(int left, int top, int width, int height) const noexcept
{
    // Compares clamped sizes, so repeating a call with a negative width matches the stored zero.
    return bounds_.left == left && bounds_.top == top && Width() == std::max(width, 0) &&
           Height() == std::max(height, 0);
}

void Control::SetVisible(bool visible) { visible_ = visible; }

void Control::SetEnabled(bool enabled)
{
    // An unchanged state raises no EnabledChanged.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    EnabledChanged();
}

void Control::SetText(const std::wstring& text)
{
    text_ = text;
    TextChanged();
}

void Control::SetFont(const FontSpec& font)
{
    font_ = font;
    // An empty face name means the parent's face is used; FontHandle resolves it, and later
    // FontChanged passes follow the parent.
    parentFontName_ = font.name.empty();
    FontChanged();
}

void Control::SetFontName(const std::wstring& name)
{
    font_.name = name;
    // A name given here, even an empty one, stops the control from following the parent's face.
    parentFontName_ = false;
    FontChanged();
}

void Control::SetFontColor(COLORREF color)
{
    font_.color = color;
    Invalidate();
}

void Control::SetColor(COLORREF color)
{
    color_ = color;
    Invalidate();
}

// The handle is created on first use and cached together with the spec it was made from; it is
// remade only when the effective face differs (SameFace), so repeated calls return the same
// handle.
HFONT Control::FontHandle()
{
    FontSpec effective = font_;
    // The parent's name is taken from the spec its own handle was made from; calling the parent's
    // FontHandle first makes sure that spec is current, even when the parent itself inherits.
    if (parentFontName_ && parent_) effective.name = parent_->FontHandle() ? parent_->fontHandleSpec_.name : L"";
    if (!fontHandle_ || !effective.SameFace(fontHandleSpec_)) {
        fontHandle_ = CreateFontFrom(effective);
        fontHandleSpec_ = effective;
        // A blank name is recorded as ScreenHintFontName(), so children that inherit from this
        // control receive a named face.
        if (fontHandleSpec_.name.empty()) fontHandleSpec_.name = ScreenHintFontName();
    }
    return static_cast<HFONT>(fontHandle_.Get());
}

void Control::MouseEnter()
{
    if (OnMouseEnter) OnMouseEnter();
}

void Control::MouseLeave()
{
    if (OnMouseLeave) OnMouseLeave();
}

void Control::MouseDown(MouseButton button, UINT keys, int x, int y)
{
    if (OnMouseDown) OnMouseDown(button, keys, x, y);
}

void Control::MouseUp(MouseButton button, UINT keys, int x, int y)
{
    if (OnMouseUp) OnMouseUp(button, keys, x, y);
}

void Control::MouseMove(UINT keys, int x, int y)
{
    if (OnMouseMove) OnMouseMove(keys, x, y);
}

// With no OnClick set, a click does nothing here.
void Control::Click()
{
    if (OnClick) OnClick();
}

void Control::DblClick()
{
    if (OnDblClick) OnDblClick();
}

// ---------------------------------------------------------------- GraphicControl

GraphicControl::GraphicControl(WinControl& parent, int id) : Control(&parent, id) {}

// A window not on screen (its own or an ancestor's WS_VISIBLE off) is painted
// whole when it is shown; invalidating it before is a wasted round trip to
// the window server under Wine, hundreds of them while a form is built.
void GraphicControl::Invalidate()
{
    // Only the control's rectangle in the parent is invalidated, without erasing; the parent's
    // WM_PAINT then repaints that area, this control included.
    if (Parent() && Parent()->Handle() && ::IsWindowVisible(Parent()->Handle()))
        ::InvalidateRect(Parent()->Handle(), &bounds_, FALSE);
}

void GraphicControl::SetBounds(int left, int top, int width, int height)
{
    // Both the old and the new rectangle are invalidated, so the parent repaints where the control
    // was as well as where it goes.
    if (SameBounds(left, top, width, height)) return;
    Invalidate();
    Control::SetBounds(left, top, width, height);
    Invalidate();
}

void GraphicControl::SetVisible(bool visible)
{
    if (visible_ == visible) return;
    visible_ = visible;
    // Hiding the hovered control clears the hover, so it gets its MouseLeave and the hint is
    // updated.
    if (!visible && Parent()->hovered_ == this) Parent()->SetHovered(nullptr);
    Invalidate();
}

void GraphicControl::SetEnabled(bool enabled)
{
    Control::SetEnabled(enabled);
    Invalidate();
}

void GraphicControl::SetText(const std::wstring& text)
{
    Control::SetText(text);
    Invalidate();
}

// ---------------------------------------------------------------- WinControl

WinControl::WinControl(WinControl* parent, int id) : Control(parent, id) {}

WinControl::~WinControl()
{
    // The table entry goes before DestroyWindow, so messages sent during destruction find no
    // object and go to the base procedure or DefWindowProc instead of WindowProc.
    if (handle_) {
        HWND window = handle_;
        Detach();
        ::DestroyWindow(window);
    }
}

// Three cases. If our procedure is still on top, the system one is put back and the entry dropped.
// If the window was subclassed over us, the entry stays with a null control so our procedure keeps
// forwarding. When destroying, or for an own-class window, the entry is simply dropped.
void WinControl::Detach(bool destroying)
{
    if (!handle_) return;
    const bool ownProcOnTop = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(handle_, GWLP_WNDPROC)) == SystemClassProc;
    if (baseProc_ && !destroying && ownProcOnTop) {
        ::SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(baseProc_));
        OurWindows().Forget(handle_);
    } else if (baseProc_ && !destroying) {
        // Subclassed again on top of us: our procedure stays in the chain and
        // passes the window's last messages on.
        OurWindows().Set(handle_, {nullptr, baseProc_});
    } else {
        OurWindows().Forget(handle_);
    }
    handle_ = nullptr;
}

WinControl* WinControl::FromHandle(HWND window) noexcept
{
    // Windows not in the table, and detached ones, give nullptr.
    return window ? OurWindows().Find(window).control : nullptr;
}

void WinControl::CreateOwnWindow(const wchar_t* className, DWORD style, DWORD exStyle, const RECT& bounds,
                                 HWND parentWindow, UINT classStyle)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{sizeof(existing)};
    // The class is registered on first use with OwnClassProc; later windows of that class name
    // reuse it, so only the first call's classStyle takes effect.
    if (!::GetClassInfoExW(instance, className, &existing)) {
        WNDCLASSEXW windowClass{sizeof(windowClass)};
        windowClass.style = classStyle;
        windowClass.lpfnWndProc = OwnClassProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
        windowClass.lpszClassName = className;
        if (!::RegisterClassExW(&windowClass)) throw Exception(L"Cannot register the window class " + std::wstring(className));
    }
    RECT place = bounds;
    // Only a child takes a placement its parent has queued; a top-level window keeps the bounds it
    // was given.
    if (style & WS_CHILD) TakePlace(place, style);
    bounds_ = place;
    // Set before creation, so messages sent during CreateWindowExW already take the own-class path
    // in WindowProc.
    ownClass_ = true;
    // A child's identifier comes with its window, not with a second call.
    const HMENU childId = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id())) : nullptr;
    ::CreateWindowExW(exStyle, className, text_.c_str(), style, place.left, place.top, place.right - place.left,
                      place.bottom - place.top, parentWindow, childId, instance, this);
    // handle_ is set by OwnClassProc at WM_NCCREATE from lpCreateParams, not from
    // CreateWindowExW's result; it stays null when creation fails before that.
    if (!handle_) throw Exception(L"Cannot create a window of class " + std::wstring(className));
    // Reflects the style after TakePlace may have removed WS_VISIBLE.
    visible_ = (style & WS_VISIBLE) != 0;
}

void WinControl::CreateSystemWindow(const wchar_t* className, DWORD style, DWORD exStyle, const RECT& bounds)
{
    MakeSystemWindow(className, style, exStyle, bounds, false);
}

void WinControl::CreateSystemWindowHidden(const wchar_t* className, DWORD style, DWORD exStyle, const RECT& bounds)
{
    MakeSystemWindow(className, style, exStyle, bounds, true);
}

// For a window created hidden: shows it, without activating it, only if it was meant to be
// visible.
void WinControl::ShowAsPlaced()
{
    if (handle_ && visible_) ::ShowWindow(handle_, SW_SHOWNA);
}

void WinControl::MakeSystemWindow(const wchar_t* className, DWORD style, DWORD exStyle, const RECT& bounds,
                                  bool hiddenWhileSetUp)
{
    RECT place = bounds;
    // System controls are always children that clip their siblings, and they are visible unless
    // TakePlace or hiddenWhileSetUp says otherwise.
    style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    TakePlace(place, style);
    bounds_ = place;
    // The intended visibility is recorded before the temporary hiding, so ShowAsPlaced knows to
    // show the window later.
    visible_ = (style & WS_VISIBLE) != 0;
    if (hiddenWhileSetUp) style &= ~WS_VISIBLE;
    HWND window = ::CreateWindowExW(exStyle, className, text_.c_str(), style, place.left, place.top,
                                    place.right - place.left, place.bottom - place.top, Parent()->Handle(),
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id())), ::GetModuleHandleW(nullptr),
                                    nullptr);
    if (!window) throw Exception(L"Cannot create a control of class " + std::wstring(className));
    handle_ = window;
    // The entry is written before the procedure is swapped, so the first message reaching
    // SystemClassProc already finds its object and base procedure. Messages sent during
    // CreateWindowExW go to the system procedure alone.
    baseProc_ = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
    OurWindows().Set(window, {this, baseProc_});
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SystemClassProc));
    // The handle sent is remembered, so FontChanged sends WM_SETFONT only when it differs.
    sentFont_ = FontHandle();
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(sentFont_), FALSE);
}

// A parent may queue one placement (bounds and visibility) for its next child; the first windowed
// child created takes it and clears it.
void WinControl::TakePlace(RECT& bounds, DWORD& style)
{
    WinControl* parent = Parent();
    if (!parent || !parent->nextChild_) return;
    bounds = parent->nextChild_->bounds;
    if (!parent->nextChild_->visible) style &= ~WS_VISIBLE;
    parent->nextChild_.reset();
}

LRESULT CALLBACK WinControl::OwnClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Found in our own table: the window's user data would cost a round trip
    // to the window server to set.
    WinControl* self = OurWindows().Find(window).control;
    // The object pointer passed as lpCreateParams links the window to its control at WM_NCCREATE.
    // Messages that come before it, such as WM_GETMINMAXINFO for a top-level window, go to
    // DefWindowProc.
    if (!self && message == WM_NCCREATE) {
        self = static_cast<WinControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->handle_ = window;
        OurWindows().Set(window, {self, nullptr});
    }
    if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
    return self->Dispatch(message, wParam, lParam);
}

LRESULT CALLBACK WinControl::SystemClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Copied out of the table, so the entry can be forgotten below while its base procedure is
    // still used.
    const ControlEntry entry = OurWindows().Find(window);
    // An attached control takes every message through Dispatch, WM_NCDESTROY included.
    if (entry.control) return entry.control->Dispatch(message, wParam, lParam);
    // Detached, but still in the window's chain of procedures.
    if (message == WM_NCDESTROY) OurWindows().Forget(window);
    return entry.baseProc ? ::CallWindowProcW(entry.baseProc, window, message, wParam, lParam)
                          : ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT WinControl::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCDESTROY is the window's last message. The object is detached before the base procedure
    // sees it, and the message never reaches WindowProc.
    if (message == WM_NCDESTROY) {
        // Copied first, because Detach clears handle_ and the call below still needs both.
        const HWND window = handle_;
        const WNDPROC baseProc = baseProc_;
        Detach(true);
        return baseProc ? ::CallWindowProcW(baseProc, window, message, wParam, lParam)
                        : ::DefWindowProcW(window, message, wParam, lParam);
    }
    // Whatever a handler throws stops here: it must not unwind through user32.
    return GuardedCallback<LRESULT>(0, [&] { return WindowProc(message, wParam, lParam); });
}

LRESULT WinControl::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // After detaching there is no window to forward to, so the message is answered with 0.
    if (!handle_) return 0;
    return baseProc_ ? ::CallWindowProcW(baseProc_, handle_, message, wParam, lParam)
                     : ::DefWindowProcW(handle_, message, wParam, lParam);
}

LRESULT WinControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // lParam is zero for menu and accelerator commands; only a control's notification names a
        // window. A child that does not take the code leaves the message to default handling.
        if (lParam)
            if (WinControl* target = FromHandle(reinterpret_cast<HWND>(lParam)); target && target->CommandNotify(HIWORD(wParam)))
                return 0;
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Notifications from windows not in the table fall through to default handling.
        if (WinControl* target = FromHandle(header->hwndFrom)) {
            LRESULT result = 0;
            if (target->Notify(*header, result)) return result;
        }
        break;
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (WinControl* target = FromHandle(item->hwndItem); target && target->DrawItem(*item)) return TRUE;
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        // A null brush from ControlColor leaves the message to default handling and the system's
        // colours.
        if (WinControl* target = FromHandle(reinterpret_cast<HWND>(lParam)))
            if (HBRUSH brush = target->ControlColor(reinterpret_cast<HDC>(wParam))) return reinterpret_cast<LRESULT>(brush);
        break;
    case WM_ENABLE:
        // WM_ENABLE comes for every EnableWindow, whoever calls it, so enabled_ follows the
        // window; a repeat of the same state changes nothing.
        if (enabled_ != (wParam != FALSE)) {
            enabled_ = wParam != FALSE;
            EnabledChanged();
        }
        break;
    case WM_SETFOCUS:
        // The form gives the focus back here when it is activated again.
        if (Form* form = OwnerForm(); form && form != this) form->ControlFocused(handle_);
        break;
    // Forwarded only when the root is one of ours and not this window itself, so the root never
    // sends the message to itself.
    case WM_QUERYUISTATE:
    case WM_CHANGEUISTATE:
        // The form keeps the marks' state for all its windows.
        if (const HWND root = ::GetAncestor(handle_, GA_ROOT); root && root != handle_ && FromHandle(root))
            return ::SendMessageW(root, message, wParam, lParam);
        break;
    case WM_CONTEXTMENU:
        // (-1, -1): the menu key or Shift+F10, not a click (a click's menu
        // opens where its handlers open it, at the mouse).
        if (lParam == static_cast<LPARAM>(-1) && OnContextMenuKey &&
            reinterpret_cast<HWND>(wParam) == handle_) {
            OnContextMenuKey(ContextMenuPoint());
            return 0;
        }
        break;
    default:
        break;
    }
    // Own-class windows paint and route mouse input here; subclassed system controls paint
    // themselves and are handled after this block.
    if (ownClass_) {
        switch (message) {
        case WM_ERASEBKGND:
            // The background is painted in WM_PAINT into the off-screen bitmap, so erasing here
            // would only cause flicker.
            return 1;
        case WM_PAINT: {
            PaintScope paint(handle_);
            // Only what needs painting: a label's new text or a bar's new end
            // repaints that much, not a whole window of pictures.
            const RECT area = paint.paint.rcPaint;
            const int width = area.right - area.left, height = area.bottom - area.top;
            // An empty update rectangle has nothing to paint, and a bitmap with a zero side could
            // not be made.
            if (width <= 0 || height <= 0) return 0;
            // Drawn off-screen first, so graphic controls over pictures do not flicker.
            const GdiObject bitmap(::CreateCompatibleBitmap(paint.dc, width, height));
            const MemoryDC buffer(paint.dc, static_cast<HBITMAP>(bitmap.Get()));
            ::SetViewportOrgEx(buffer.Get(), -area.left, -area.top, nullptr);
            ::IntersectClipRect(buffer.Get(), area.left, area.top, area.right, area.bottom);
            // With the viewport shifted, PaintClient draws in client coordinates while the bitmap
            // covers only the update area. Example: an update rectangle of (100, 50)-(160, 80)
            // gives a 60 by 30 bitmap, with client point (100, 50) at its origin.
            PaintClient(buffer.Get());
            ::SetViewportOrgEx(buffer.Get(), 0, 0, nullptr);
            ::BitBlt(paint.dc, area.left, area.top, width, height, buffer.Get(), 0, 0, SRCCOPY);
            return 0;
        }
        case WM_PRINTCLIENT:
            // Printing into a caller's DC paints there directly, without the off-screen copy.
            PaintClient(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == handle_) {
                // The cursor of a hovered windowless child comes first, then this window's; when
                // neither has one, default handling sets the class cursor.
                HCURSOR cursor = hovered_ && hovered_->Cursor() ? hovered_->Cursor() : Cursor();
                if (cursor) {
                    ::SetCursor(cursor);
                    return TRUE;
                }
            }
            break;
        default:
            // RouteMouse returns true for the messages it has used up; all others reach the
            // default procedure.
            if (RouteMouse(message, wParam, lParam)) return 0;
            break;
        }
        return DefaultProc(message, wParam, lParam);
    }
    // A system control: its own handling first, then the events, as a person sees them.
    if (message == WM_MOUSEMOVE || IsButtonDown(message) || IsButtonUp(message) || IsDoubleClick(message)) {
        // The system control handles the input first (a button presses, an edit moves its caret),
        // and the event hooks follow.
        const LRESULT result = DefaultProc(message, wParam, lParam);
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        const UINT keys = static_cast<UINT>(wParam);
        if (message == WM_MOUSEMOVE) {
            MouseMove(keys, x, y);
        } else if (IsButtonUp(message)) {
            MouseUp(ButtonOf(message), keys, x, y);
        } else {
            MouseDown(ButtonOf(message), keys, x, y);
        }
        return result;
    }
    return DefaultProc(message, wParam, lParam);
}

void WinControl::TrackLeave()
{
    // One TrackMouseEvent per stay in the window: WM_MOUSELEAVE ends the tracking, and RouteMouse
    // then clears tracking_ so the next move asks again.
    if (tracking_) return;
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, handle_, 0};
    // If the request fails, tracking_ stays false and the next mouse move tries again.
    tracking_ = ::TrackMouseEvent(&track) != FALSE;
}

void WinControl::SetHovered(Control* control)
{
    // Leave comes before enter, so the old control's handlers run first.
    if (control == hovered_) return;
    Control* previous = hovered_;
    hovered_ = control;
    if (previous) previous->MouseLeave();
    if (control) control->MouseEnter();
    Application& application = Application::Instance();
    // While the mouse is over a child or still inside this window, the hint shown is the child's
    // or this window's own.
    if (control || mouseInside_)
        application.ShowHintOf(control ? control : this);
    else if (previous)
        // Left the window: its hint goes, unless a window the mouse went on to has shown its own.
        application.ReleaseHint(previous);
}

// Searched from the last child, the topmost, down. Only windowed children that are visible and
// disabled count, since an enabled one gets its own mouse input.
WinControl* WinControl::DisabledChildAt(int x, int y) const
{
    const POINT point{x, y};
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        auto* child = dynamic_cast<WinControl*>(*it);
        if (child && child->Visible() && !child->Enabled() && ::PtInRect(&child->Bounds(), point)) return child;
    }
    return nullptr;
}

// Finds windowless children only, since windowed children get mouse input themselves. With
// enabledOnly, a disabled control under the point is passed over, and one lying beneath it may be
// found.
Control* WinControl::ChildAt(int x, int y, bool enabledOnly) const
{
    const POINT point{x, y};
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        Control* child = *it;
        if (child->IsWindowed() || !child->Visible() || (enabledOnly && !child->Enabled())) continue;
        if (::PtInRect(&child->Bounds(), point)) return child;
    }
    return nullptr;
}

bool WinControl::RouteMouse(UINT message, WPARAM wParam, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    const UINT keys = static_cast<UINT>(wParam);
    // Converts this window's client coordinates into the receiver's: a child at (20, 30) hears a
    // press at (25, 40) as (5, 10).
    auto local = [&](Control* c, auto&& call) {
        if (c == this)
            call(c, x, y);
        else
            call(c, x - c->Left(), y - c->Top());
    };
    // Each move renews leave tracking and recomputes the hover. The receiver is the pressed
    // control while a button is held, since capture brings moves from outside as well; otherwise
    // it is the enabled child under the mouse, or else this window.
    if (message == WM_MOUSEMOVE) {
        TrackLeave();
        const bool entering = !mouseInside_;
        if (entering) {
            mouseInside_ = true;
            MouseEnter();
        }
        Control* target = ChildAt(x, y, false);
        // A disabled child window gets no mouse input: its parent shows its hint.
        WinControl* disabled = target ? nullptr : DisabledChildAt(x, y);
        SetHovered(target);
        // With no windowless child under the mouse, the hint changes only on entering or on moving
        // between disabled windows, not on every move.
        if (!target && (entering || disabled != disabledHovered_))
            Application::Instance().ShowHintOf(disabled ? static_cast<Control*>(disabled) : this);
        disabledHovered_ = disabled;
        Control* receiver = pressed_ ? pressed_ : (target && target->Enabled() ? target : this);
        local(receiver, [&](Control* c, int cx, int cy) { c->MouseMove(keys, cx, cy); });
        return true;
    }
    if (message == WM_MOUSELEAVE) {
        tracking_ = false;
        // A leave that comes while the mouse is not counted inside, such as a second one, is
        // swallowed.
        if (!mouseInside_) return true;
        mouseInside_ = false;
        SetHovered(nullptr);
        if (disabledHovered_) Application::Instance().ReleaseHint(disabledHovered_);
        disabledHovered_ = nullptr;
        Application::Instance().ReleaseHint(this);
        MouseLeave();
        return true;
    }
    if (message == WM_CAPTURECHANGED) {
        // Capture taken by another window cancels the press, so the coming release will not click.
        // Returning false leaves the message to default handling.
        if (reinterpret_cast<HWND>(lParam) != handle_) pressed_ = nullptr;
        return false;
    }
    // A disabled window takes no presses (only a program posts it any).
    if (!enabled_ && (IsButtonDown(message) || IsDoubleClick(message) || IsButtonUp(message))) return true;
    // A press goes to the topmost enabled windowless child under the point, or else to this
    // window; capture keeps moves and the release coming here even from outside the window.
    if (IsButtonDown(message) || IsDoubleClick(message)) {
        Control* target = ChildAt(x, y, true);
        Control* receiver = target ? target : this;
        pressed_ = receiver;
        pressedButton_ = ButtonOf(message);
        ::SetCapture(handle_);
        // A left double click raises DblClick before the MouseDown of its second press; double
        // clicks of the other buttons act only as presses.
        if (IsDoubleClick(message) && pressedButton_ == MouseButton::Left) receiver->DblClick();
        local(receiver, [&](Control* c, int cx, int cy) { c->MouseDown(ButtonOf(message), keys, cx, cy); });
        return true;
    }
    if (IsButtonUp(message)) {
        Control* receiver = pressed_;
        const MouseButton button = ButtonOf(message);
        // Only the release of the button that made the press ends it; the release of another
        // button while one is held is swallowed.
        if (receiver && button == pressedButton_) {
            pressed_ = nullptr;
            if (::GetCapture() == handle_) ::ReleaseCapture();
            RECT area = receiver->Bounds();
            // This window itself is tested against its client rectangle, because its bounds_ are
            // in its parent's coordinates.
            if (receiver == this) ::GetClientRect(handle_, &area);
            // A click needs the release inside the pressed control: pressing a child and releasing
            // elsewhere gives MouseUp but no Click.
            const bool inside = ::PtInRect(&area, POINT{x, y}) != FALSE;
            // The click comes before the release is reported, so a handler that
            // disables its control on click decides what the release shows.
            if (button == MouseButton::Left && inside) receiver->Click();
            local(receiver, [&](Control* c, int cx, int cy) { c->MouseUp(button, keys, cx, cy); });
            return true;
        }
        // A release with no press recorded here (its press went elsewhere, or the capture was
        // lost) goes to whatever lies under it, without Click.
        if (!receiver) {
            Control* target = ChildAt(x, y, true);
            Control* under = target ? target : this;
            local(under, [&](Control* c, int cx, int cy) { c->MouseUp(button, keys, cx, cy); });
            return true;
        }
        return true;
    }
    return false;
}

void WinControl::PaintBackground(HDC dc, const RECT& client)
{
    // Fills with the effective colour, whether the control's own or inherited, and then lets
    // OnPaint draw over it.
    const GdiObject background(::CreateSolidBrush(EffectiveColor()));
    ::FillRect(dc, &client, static_cast<HBRUSH>(background.Get()));
    if (OnPaint) OnPaint(dc, client);
}

void WinControl::PaintBehind(HDC dc, const WinControl& child)
{
    // Paints this window's content into the child's DC. The viewport shift puts the child's origin
    // at its place in this window, the clip keeps drawing inside the child, and SaveDC with
    // RestoreDC undoes both for the child's own painting.
    const RECT& place = child.Bounds();
    const int saved = ::SaveDC(dc);
    // The child's DC in this window's coordinates, clipped to the child.
    ::OffsetViewportOrgEx(dc, -place.left, -place.top, nullptr);
    ::IntersectClipRect(dc, place.left, place.top, place.right, place.bottom);
    PaintClient(dc);
    ::RestoreDC(dc, saved);
}

POINT WinControl::ContextMenuPoint() const
{
    // Below the control's left edge, as a button's menu drops down.
    RECT client{};
    ::GetClientRect(handle_, &client);
    // The bottom-left corner of the client area: an 80 by 24 control whose client area starts at
    // screen (300, 200) opens its menu at (300, 224).
    POINT point{client.left, client.bottom};
    ::ClientToScreen(handle_, &point);
    return point;
}

void WinControl::PaintClient(HDC dc)
{
    RECT client;
    ::GetClientRect(handle_, &client);
    PaintBackground(dc, client);
    // The part being painted (the whole client when nothing is clipped).
    RECT painted = client;
    // Windowless children outside the clip box are skipped; when GetClipBox fails, all of them are
    // painted.
    const int clip = ::GetClipBox(dc, &painted);
    if (clip == NULLREGION) return;
    if (clip == ERROR) painted = client;
    if (!::IntersectRect(&painted, &painted, &client)) return;
    for (Control* child : children_) {
        // Windowed children paint themselves in their own windows.
        if (child->IsWindowed() || !child->Visible()) continue;
        const RECT& r = child->Bounds();
        RECT overlap;
        if (!::IntersectRect(&overlap, &r, &painted)) continue;
        // Each child paints at its own origin, clipped to its bounds, and the DC state is restored
        // so the next child starts from the same state.
        const int saved = ::SaveDC(dc);
        ::IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
        ::OffsetViewportOrgEx(dc, r.left, r.top, nullptr);
        child->Paint(dc);
        ::RestoreDC(dc, saved);
    }
}

COLORREF WinControl::EffectiveColor() const
{
    // CLR_INVALID means no colour is set. The colour then comes from the nearest parent that has
    // one, or is the system's button face at the top.
    if (color_ != CLR_INVALID) return color_;
    if (Parent()) return Parent()->EffectiveColor();
    return ::GetSysColor(COLOR_BTNFACE);
}

// No brush by default, so the parent leaves the colours to default handling.
HBRUSH WinControl::ControlColor(HDC dc) { return nullptr; }

HBRUSH WinControl::CachedBrush(COLORREF color)
{
    // One brush per control, remade only when the colour changes, so repeated WM_CTLCOLOR*
    // messages do not create a brush each time.
    if (!brush_ || brushColor_ != color) {
        brush_ = GdiObject(::CreateSolidBrush(color));
        brushColor_ = color;
    }
    return static_cast<HBRUSH>(brush_.Get());
}

void WinControl::FontChanged()
{
    // A system control hears of its font only when it is another one: a list
    // lays itself out again at each WM_SETFONT, the same font or not.
    if (handle_ && !ownClass_) {
        const HFONT font = FontHandle();
        if (font != sentFont_) {
            ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
            sentFont_ = font;
        }
    }
    // Children that follow this control's face are told as well, recursively; those with a name of
    // their own are left alone.
    for (Control* child : children_)
        if (child->parentFontName_) child->FontChanged();
    Invalidate();
}

void WinControl::Invalidate()
{
    // Hidden windows are not invalidated, since they are painted whole when shown.
    if (handle_ && ::IsWindowVisible(handle_)) ::InvalidateRect(handle_, nullptr, FALSE);
}

void WinControl::SetBounds(int left, int top, int width, int height)
{
    // A window already where it is asked to be is not moved again: a move is
    // a round trip to the window server and a repaint of what it uncovers.
    if (handle_ && SameBounds(left, top, width, height)) return;
    Control::SetBounds(left, top, width, height);
    // Negative sizes become zero, as in bounds_; TRUE repaints the window.
    if (handle_) ::MoveWindow(handle_, left, top, std::max(width, 0), std::max(height, 0), TRUE);
}

void WinControl::SetVisible(bool visible)
{
    // Decided before the change, while the focus is still where the user left it.
    const bool passFocus = !visible && Parent() && ContainsFocus();
    visible_ = visible;
    if (handle_) ::ShowWindow(handle_, visible ? SW_SHOW : SW_HIDE);
    if (passFocus) PassFocusOn();
}

void WinControl::SetEnabled(bool enabled)
{
    const bool passFocus = !enabled && Parent() && ContainsFocus();
    // WM_ENABLE updates the state; a window already so is not asked again
    // (each asking is a round trip to the window server under Wine).
    if (handle_ && (::IsWindowEnabled(handle_) != FALSE) != enabled) ::EnableWindow(handle_, enabled);
    // The state is set here as well as by WM_ENABLE, so it also holds while no window exists. When
    // WM_ENABLE has already changed enabled_, this call returns early and EnabledChanged is not
    // raised twice.
    Control::SetEnabled(enabled);
    if (passFocus) PassFocusOn();
}

void WinControl::PassFocusOn()
{
    // The system would leave the focus nowhere (disabled) or on a window
    // still inside the hidden one, where Tab would walk on through hidden
    // controls: it goes on to the next control in the tab order instead.
    const HWND root = ::GetAncestor(handle_, GA_ROOT);
    // The next window in tab order within the root. When there is none, or it lies inside this
    // window, the focus goes to the root itself.
    const HWND next = ::GetNextDlgTabItem(root, handle_, FALSE);
    ::SetFocus(next && next != handle_ && !::IsChild(handle_, next) ? next : root);
}

std::wstring WinControl::Text() const
{
    // Before a window exists, the text is the stored one; after that it is the window's, which the
    // user may have edited.
    if (!handle_) return text_;
    // Room for the text plus its terminator; the string is then cut to the count GetWindowTextW
    // reports, which may be shorter.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(handle_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(handle_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void WinControl::SetText(const std::wstring& text)
{
    text_ = text;
    if (handle_) ::SetWindowTextW(handle_, text.c_str());
    TextChanged();
}

void WinControl::SetFocus()
{
    if (handle_) ::SetFocus(handle_);
}

bool WinControl::Focused() const { return handle_ && ::GetFocus() == handle_; }

void WinControl::SetTabStop(bool stop)
{
    // Needs a window; the style is written only when the bit actually changes.
    const LONG style = ::GetWindowLongW(handle_, GWL_STYLE);
    const LONG wanted = stop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
    if (wanted != style) ::SetWindowLongW(handle_, GWL_STYLE, wanted);
}

void WinControl::PlaceInTabOrder(std::initializer_list<WinControl*> windows)
{
    // Each window is placed just after the previous one in the z-order, which is the order Tab
    // follows, so the listed windows end up first, in the order given.
    HWND previous = HWND_TOP;
    for (WinControl* window : windows) {
        ::SetWindowPos(window->Handle(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
        previous = window->Handle();
    }
}

bool WinControl::ContainsFocus() const
{
    const HWND focus = ::GetFocus();
    // True when the focus is on this window or on any window inside it.
    return handle_ && focus && (focus == handle_ || ::IsChild(handle_, focus));
}

} // namespace kv::forms
