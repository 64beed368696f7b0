/*
 * Button kinds built on WinControl: system BUTTON windows (push, owner-drawn glyph, check and
 * radio boxes) and a button with a window class of its own, painted by the program. The system
 * kinds rely on the parent's routing: WM_COMMAND, WM_DRAWITEM and WM_CTLCOLOR* arrive at the
 * parent and come back through CommandNotify, DrawItem and ControlColor. Radio buttons keep
 * WS_TABSTOP on just one member of their sibling group, recomputed whenever BM_SETCHECK passes
 * their procedure.
 */
#include "platform/forms/Controls.h"

#include <vector>

namespace kv::forms {

// ---------------------------------------------------------------- Buttons

Button::Button(WinControl& parent, int id) : Button(parent, id, BS_PUSHBUTTON | WS_TABSTOP) {}

// The rectangle is zero unless the parent has a placement queued (see TakePlace); otherwise
// SetBounds places the button later.
Button::Button(WinControl& parent, int id, DWORD style) : WinControl(&parent, id)
{
    CreateSystemWindow(L"BUTTON", style, 0, RECT{0, 0, 0, 0});
}

// With TRUE as the last argument, BM_SETSTYLE redraws the button at once, so the default-button
// border appears or goes immediately.
void Button::SetDefault(bool isDefault)
{
    ::SendMessageW(Handle(), BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

bool Button::CommandNotify(WORD code)
{
    // Returning false lets the parent's WindowProc carry on with any other notification code.
    if (code != BN_CLICKED) return false;
    // The dialog manager sends Enter's IDOK to the button of that id whether
    // or not it is enabled; a disabled button is never pressed.
    if (!::IsWindowEnabled(Handle())) return true;
    Click();
    return true;
}

// BS_OWNERDRAW makes the system send WM_DRAWITEM to the parent, and WinControl routes it back to
// DrawItem.
GlyphButton::GlyphButton(WinControl& parent, int id) : Button(parent, id, BS_OWNERDRAW | WS_TABSTOP) {}

void GlyphButton::SetGlyph(const Bitmap& glyph)
{
    glyph_ = glyph;
    Invalidate();
}

bool GlyphButton::DrawItem(DRAWITEMSTRUCT& item)
{
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    RECT frame = item.rcItem;
    ::DrawFrameControl(item.hDC, &frame, DFC_BUTTON,
                       DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0) | ((item.itemState & ODS_DISABLED) ? DFCS_INACTIVE : 0));
    // While pushed, the glyph moves one pixel right and down. Centring example: a 24-pixel glyph
    // in a 32-pixel button starts at x 4, or at 5 while pushed.
    const int shift = pushed ? 1 : 0;
    glyph_.Draw(item.hDC, (item.rcItem.right - item.rcItem.left - glyph_.Width()) / 2 + shift,
                (item.rcItem.bottom - item.rcItem.top - glyph_.Height()) / 2 + shift);
    // The focus rectangle sits 4 pixels inside the frame, clear of the 3D border.
    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        ::InflateRect(&focus, -4, -4);
        ::DrawFocusRect(item.hDC, &focus);
    }
    // True makes the parent answer WM_DRAWITEM with TRUE.
    return true;
}

// ---------------------------------------------------------------- ImageButton

ImageButton::ImageButton(WinControl& parent, int id, const wchar_t* className) : WinControl(&parent, id)
{
    // A class of its own rather than the system BUTTON, so painting and mouse routing take
    // WinControl's ownClass_ path, and keys are handled in WindowProc below.
    CreateOwnWindow(className, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, RECT{0, 0, 0, 0},
                    parent.Handle());
}

void ImageButton::SetPicture(const Bitmap& picture)
{
    // Assigning from itself is skipped, so SetPicture(picture_) only repaints.
    if (&picture != &picture_) picture_ = picture;
    Invalidate();
}

void ImageButton::Paint(HDC dc)
{
    if (!picture_.Empty()) picture_.Draw(dc, 0, 0);
}

void ImageButton::PressByKeyboard()
{
    // A hidden or disabled button ignores key presses, just as RouteMouse refuses mouse presses on
    // a disabled window.
    if (!Enabled() || !Visible()) return;
    // When OnKeyboardPress is set, it replaces Click for key presses only; a mouse click still
    // goes through Click in RouteMouse.
    if (OnKeyboardPress)
        OnKeyboardPress();
    else
        Click();
}

bool ImageButton::ShowsFocus() const
{
    // Windows hides focus marks until the keyboard is used, where the user says so.
    return Focused() && !(::SendMessageW(Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

// Paints the parent's content behind this window first, so the button looks transparent over
// pictures; then come OnPaint, the picture, and the focus mark last, on top.
void ImageButton::PaintBackground(HDC dc, const RECT& client)
{
    if (Parent())
        Parent()->PaintBehind(dc, *this);
    else
        WinControl::PaintBackground(dc, client);
    if (OnPaint) OnPaint(dc, client);
    Paint(dc);
    // The DC's colours are fixed before DrawFocusRect, so the mark does not take whatever colours
    // OnPaint or Paint left set.
    if (ShowsFocus()) {
        RECT focus = client;
        ::InflateRect(&focus, -2, -2);
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkColor(dc, RGB(255, 255, 255));
        ::DrawFocusRect(dc, &focus);
    }
}

bool ImageButton::CommandNotify(WORD code)
{
    // The dialog manager's Enter for the button it found by id.
    if (code != BN_CLICKED) return false;
    PressByKeyboard();
    return true;
}

LRESULT ImageButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_GETDLGCODE: {
        // Enter is this button's own while it has the focus, as Space is: the
        // dialog manager would look for the default button by its id, which
        // the system finds only among the form's own children.
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        // lParam may be null when the dialog manager asks for the code without a message.
        const bool enter = key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN;
        // DLGC_UNDEFPUSHBUTTON keeps the button from being made the default one. DLGC_WANTMESSAGE
        // is added only for Enter, so Tab and the arrow keys still move the focus.
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON | (enter ? DLGC_WANTMESSAGE : 0);
    }
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            PressByKeyboard();
            return 0;
        }
        // Space presses on release, as with system buttons: the key going down only arms the
        // button.
        if (wParam == VK_SPACE) {
            spaceDown_ = true;
            return 0;
        }
        break;
    case WM_KEYUP:
        // A Space release without its press here (the key went down on another control) is left
        // alone.
        if (wParam == VK_SPACE && spaceDown_) {
            spaceDown_ = false;
            PressByKeyboard();
            return 0;
        }
        break;
    case BM_CLICK: // its Alt+letter
        PressByKeyboard();
        return 0;
    // Any change of focus or UI state disarms a held Space and repaints, since the focus mark may
    // appear or go.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_UPDATEUISTATE:
        spaceDown_ = false;
        Invalidate();
        break;
    default:
        break;
    }
    return WinControl::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- CheckBox

CheckBox::CheckBox(WinControl& parent, int id) : CheckBox(parent, id, BS_AUTOCHECKBOX | WS_TABSTOP) {}

CheckBox::CheckBox(WinControl& parent, int id, DWORD style) : Button(parent, id, style) {}

// BST_INDETERMINATE reads as unchecked.
bool CheckBox::Checked() const { return ::SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void CheckBox::SetChecked(bool checked)
{
    // Setting the state it already has sends no message and raises no Click.
    if (Checked() == checked) return;
    ::SendMessageW(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    // The low four bits of the style give the button kind. For a radio button, the other radio
    // buttons under the same parent are cleared, because BM_SETCHECK alone does not uncheck them.
    if (checked && (::GetWindowLongW(Handle(), GWL_STYLE) & 0x0F) == BS_AUTORADIOBUTTON) {
        for (Control* sibling : Parent()->Children())
            if (auto* radio = dynamic_cast<RadioButton*>(sibling); radio && radio != this)
                ::SendMessageW(radio->Handle(), BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // Click is raised for a change made by the program, just as for one made by the user.
    Click();
}

// Answers the parent's WM_CTLCOLOR* message: transparent text in the font's colour, over the
// control's own colour or, when none is set, the colour found up through its parents.
HBRUSH CheckBox::ControlColor(HDC dc)
{
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, Font().color);
    return CachedBrush(color_ != CLR_INVALID ? color_ : Parent()->EffectiveColor());
}

// The style has no WS_TABSTOP; UpdateGroupTabStop decides which member of the group takes it.
RadioButton::RadioButton(WinControl& parent, int id) : CheckBox(parent, id, BS_AUTORADIOBUTTON)
{
    // Also run at construction, so the group's tab stop stays right as members are added.
    UpdateGroupTabStop();
}

LRESULT RadioButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CheckBox::WindowProc(message, wParam, lParam);
    // Every change of a mark passes here: a click, an arrow key, a program's.
    if (message == BM_SETCHECK) UpdateGroupTabStop();
    return result;
}

// Every radio button with a window under the same parent counts as one group. The tab stop goes to
// the last checked member, or to the first when none is checked, and all others lose WS_TABSTOP;
// styles that are already right are not written again.
void RadioButton::UpdateGroupTabStop()
{
    std::vector<RadioButton*> group;
    for (Control* sibling : Parent()->Children())
        if (auto* radio = dynamic_cast<RadioButton*>(sibling); radio && radio->Handle()) group.push_back(radio);
    if (group.empty()) return;
    RadioButton* stop = group.front();
    for (RadioButton* radio : group)
        if (::SendMessageW(radio->Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED) stop = radio;
    for (RadioButton* radio : group) {
        const LONG style = ::GetWindowLongW(radio->Handle(), GWL_STYLE);
        const LONG wanted = radio == stop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
        if (wanted != style) ::SetWindowLongW(radio->Handle(), GWL_STYLE, wanted);
    }
}

} // namespace kv::forms
