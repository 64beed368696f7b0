/*
 * Implements top-level windows and the process-wide application object on Win32. A Form turns a
 * FormStyle into window styles, places its frame inside a monitor's work area, builds and owns its
 * child controls from a table of ControlSpec entries, and turns close, activation, focus and
 * keyboard-cue messages into its events. ShowModal disables the thread's other visible windows and
 * runs its own message loop until a handler sets a modal result that the close events accept.
 * Application keeps the main and active forms, routes every queued key message through
 * PreTranslate before dispatch, and shows control hints in one tracking tooltip. Initialize sets
 * up the common controls, the main thread and that pre-translator.
 */
#include "platform/forms/Form.h"

#include <windowsx.h>

#include <algorithm>

#include "platform/MessageLoop.h"
#include "platform/forms/FormPlacement.h"

namespace kv::forms {
namespace {

// Base window style for a border kind. An unknown value falls to the sizeable style, which
// includes WS_THICKFRAME; the constructor tests that bit to tell placement the window can be
// resized.
DWORD StyleOf(BorderStyle border)
{
    switch (border) {
    case BorderStyle::None: return WS_POPUP;
    case BorderStyle::Single: return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    case BorderStyle::Dialog: return WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    case BorderStyle::ToolWindow: return WS_POPUP | WS_CAPTION | WS_SYSMENU;
    case BorderStyle::Sizeable:
    default: return WS_OVERLAPPEDWINDOW;
    }
}

// WS_EX_CONTROLPARENT lets the dialog manager's Tab and arrow search descend into child
// containers. WS_EX_LAYERED is set only when translucency or a colour key is asked for, and
// ApplyLayered acts only when the bit is present.
DWORD ExStyleOf(const FormStyle& style)
{
    DWORD exStyle = WS_EX_CONTROLPARENT;
    if (style.border == BorderStyle::Dialog) exStyle |= WS_EX_DLGMODALFRAME;
    if (style.border == BorderStyle::ToolWindow) exStyle |= WS_EX_TOOLWINDOW;
    if (style.stayOnTop) exStyle |= WS_EX_TOPMOST;
    if (style.showInTaskbar) exStyle |= WS_EX_APPWINDOW;
    if (style.alphaBlend < 255 || style.transparentColor != CLR_INVALID) exStyle |= WS_EX_LAYERED;
    return exStyle;
}

// Outer window rectangle whose client area has the given size, with no menu bar counted. Its left
// and top usually come out negative, so callers use only right minus left and bottom minus top.
RECT WindowRectFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle)
{
    RECT rect{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    return rect;
}

// Every top-level window of this thread that is enabled and visible, for a modal run.
BOOL CALLBACK CollectEnabledWindow(HWND window, LPARAM data)
{
    // Data is the vector handed over by ShowModal. Returning TRUE keeps the enumeration going over
    // every top-level window of the thread.
    return GuardedCallback<BOOL>(FALSE, [&] {
        auto* list = reinterpret_cast<std::vector<HWND>*>(data);
        if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) list->push_back(window);
        return TRUE;
    });
}

// True when the window is the form itself or is owned by it directly or through a chain of owners,
// such as a message box opened by the form.
bool BelongsTo(HWND window, HWND form)
{
    for (HWND owner = window; owner; owner = ::GetWindow(owner, GW_OWNER))
        if (owner == form) return true;
    return false;
}

// The key messages offered to OnKeyMessage; key-up messages are not among them.
bool IsKeyMessage(UINT message)
{
    return message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_CHAR || message == WM_SYSCHAR;
}

// Falls back to the whole primary screen when the work area cannot be read.
RECT PrimaryWorkArea()
{
    RECT area{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    return area;
}

// The work area of the monitor a rectangle falls on most (the nearest one
// when it falls on none).
RECT WorkAreaOf(const RECT& rect)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // A failed monitor query falls back to the primary monitor's work area.
    if (!::GetMonitorInfoW(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor)) return PrimaryWorkArea();
    return monitor.rcWork;
}

} // namespace

Form::Form(const FormStyle& style, HWND owner) : WinControl(nullptr, 0), className_(style.className)
{
    color_ = style.color;
    text_ = style.caption;
    KeyPreview = style.keyPreview;
    autoSize_ = style.autoSize;
    alpha_ = style.alphaBlend;
    transparentColor_ = style.transparentColor;
    // Marks hidden until the keyboard is used, unless the user asked to see
    // them always.
    BOOL alwaysMarked = FALSE;
    ::SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &alwaysMarked, 0);
    // uiState_ holds the hiding flags now in force; 0 means focus rectangles and Alt-letter
    // underlines are shown from the start.
    uiState_ = alwaysMarked ? 0 : static_cast<WORD>(UISF_HIDEFOCUS | UISF_HIDEACCEL);
    // Bits in styleRemoved are cleared from the border style and WS_CLIPCHILDREN before styleAdded
    // is applied, so a bit named in both ends up set.
    const DWORD windowStyle = ((StyleOf(style.border) | WS_CLIPCHILDREN) & ~style.styleRemoved) | style.styleAdded;
    const DWORD exStyle = ExStyleOf(style);
    // The frame is measured with the final styles, so the client area comes out at clientWidth by
    // clientHeight.
    const RECT frame = WindowRectFor(style.clientWidth, style.clientHeight, windowStyle, exStyle);
    // Without an owner the form is owned by the application window, which SetMainForm sets to the
    // main form's handle.
    if (!owner) owner = ApplicationWindow();
    // Made in its place, in its final style: moving a top-level window or
    // changing its frame afterwards costs a quarter of a millisecond under Wine.
    CreateOwnWindow(className_.c_str(), windowStyle, exStyle,
                    PlaceFor(style, SIZE{frame.right - frame.left, frame.bottom - frame.top},
                             (windowStyle & WS_THICKFRAME) != 0),
                    owner, CS_DBLCLKS);
    // Layered attributes need the handle, so they follow creation; nothing happens when the window
    // is not layered.
    ApplyLayered();
}

// destroying_ is set on every call and keeps WindowProc from raising OnDeactivate during teardown;
// OnDestroy itself runs once however often this is called.
void Form::RunOnDestroy()
{
    destroying_ = true;
    if (destroyRan_) return;
    destroyRan_ = true;
    if (OnDestroy) GuardedCallback([&] { OnDestroy(); });
}

Form::~Form()
{
    // Popping from the back removes controls in the reverse of the order Build added them, so a
    // child goes before a parent listed earlier. The application's main and active form pointers
    // are then cleared so they do not keep pointing at this form.
    RunOnDestroy();
    // Controls go before the window: each removes itself from its parent.
    while (!components_.empty()) components_.pop_back();
    if (Application::Instance().MainForm() == this) Application::Instance().SetMainForm(nullptr);
    if (Application::Instance().ActiveForm() == this) Application::Instance().SetActiveForm(nullptr);
}

// Gives nullptr when the handle has no WinControl or its WinControl is not a Form.
Form* Form::FromHandle(HWND window) noexcept { return dynamic_cast<Form*>(WinControl::FromHandle(window)); }

void Form::ControlFocused(HWND child)
{
    // Remembered so RestoreFocus can hand the focus back to this child when the form is activated
    // again.
    lastFocus_ = child;
    if (OnControlFocused) OnControlFocused();
}

void Form::RestoreFocus()
{
    const HWND focus = ::GetFocus();
    // Order of preference: a child that already has the focus, then the last focused child if it
    // still exists, is a child, visible and enabled, then the first tab stop, then the form
    // itself.
    if (focus && focus != Handle() && ::IsChild(Handle(), focus)) return; // a handler chose already
    const bool lastUsable = lastFocus_ && ::IsWindow(lastFocus_) && ::IsChild(Handle(), lastFocus_) &&
                            ::IsWindowVisible(lastFocus_) && ::IsWindowEnabled(lastFocus_);
    if (lastUsable) {
        ::SetFocus(lastFocus_);
        return;
    }
    const HWND first = ::GetNextDlgTabItem(Handle(), nullptr, FALSE);
    if (!first || !::IsChild(Handle(), first)) {
        // Skipping SetFocus when the form already has the focus ends the recursion: SetFocus on
        // the form sends WM_SETFOCUS, whose handler calls back here, finds the form focused and
        // returns.
        if (focus != Handle()) ::SetFocus(Handle());
        return;
    }
    ::SetFocus(first);
    // Controls that report DLGC_HASSETSEL, such as edit boxes, get their whole text selected, as
    // dialogs do when tabbing in.
    if (::SendMessageW(first, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessageW(first, EM_SETSEL, 0, -1);
}

void Form::ApplyLayered()
{
    // Flags choose which of alpha and colour key take effect. With alpha 255 and no key, LWA_ALPHA
    // at 255 keeps a layered window fully opaque. Alpha is clamped before the byte cast, so 300
    // becomes 255 and -5 becomes 0.
    if (!(::GetWindowLongW(Handle(), GWL_EXSTYLE) & WS_EX_LAYERED)) return;
    DWORD flags = 0;
    if (alpha_ < 255) flags |= LWA_ALPHA;
    if (transparentColor_ != CLR_INVALID) flags |= LWA_COLORKEY;
    if (!flags) flags = LWA_ALPHA;
    ::SetLayeredWindowAttributes(Handle(), transparentColor_ == CLR_INVALID ? 0 : transparentColor_,
                                 static_cast<BYTE>(std::clamp(alpha_, 0, 255)), flags);
}

void Form::SetAlphaBlend(int alpha)
{
    alpha_ = alpha;
    // The layered bit is only ever added here, never removed; going back to 255 leaves the window
    // layered but opaque through ApplyLayered's fallback.
    if (alpha < 255) ::SetWindowLongW(Handle(), GWL_EXSTYLE, ::GetWindowLongW(Handle(), GWL_EXSTYLE) | WS_EX_LAYERED);
    ApplyLayered();
}

// Builds the placement request before the window exists: the wanted rectangle at the given size,
// the minimum size and whether it can be resized. FitIntoWorkArea then produces the final
// rectangle from it and the chosen work area.
RECT Form::PlaceFor(const FormStyle& style, SIZE size, bool resizable)
{
    PlacementRequest request;
    request.minimum = style.minimumSize;
    request.resizable = resizable;
    RECT area{};
    if (style.position == FormPosition::Designed) {
        request.wanted = RECT{style.left, style.top, style.left + size.cx, style.top + size.cy};
        // Designed forms keep their left and top and are fitted to the monitor the wanted
        // rectangle falls on most.
        area = WorkAreaOf(request.wanted);
    } else {
        // Centred on the main window, or on the work area of the primary
        // monitor (asked once: under Wine each question about the screen
        // costs round trips to the window server).
        RECT around{};
        // MainFormCenter with no main form, and every other non-designed position, centres on the
        // primary work area instead.
        const bool onMainForm = style.position == FormPosition::MainFormCenter && Application::Instance().MainForm();
        if (onMainForm) ::GetWindowRect(Application::Instance().MainForm()->Handle(), &around);
        area = onMainForm ? WorkAreaOf(around) : PrimaryWorkArea();
        if (!onMainForm) around = area;
        // Integer halves of the spare room: an area 1920 wide from 0 and a frame 400 wide give
        // left 760. A frame wider than the area gets a left before the area's left edge, e.g. an
        // area 800 wide and a frame 1000 wide give area.left - 100.
        const long left = around.left + (around.right - around.left - size.cx) / 2;
        const long top = around.top + (around.bottom - around.top - size.cy) / 2;
        request.wanted = RECT{left, top, left + size.cx, top + size.cy};
    }
    return FitIntoWorkArea(request, area);
}

void Form::Build(std::initializer_list<ControlSpec> layout) { Build(layout.begin(), layout.size()); }

// A parent is looked up by id among controls already built, so it must come earlier in the list
// and be a windowed control, else an Exception is thrown. PlaceNextChild, set before create and
// dropped after, hands the new window its place and visibility at creation.
void Form::Build(const ControlSpec* layout, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const ControlSpec& spec = layout[i];
        WinControl* parent = this;
        if (spec.parentId != 0) {
            parent = dynamic_cast<WinControl*>(FindControl(spec.parentId));
            if (!parent) throw Exception(L"Layout of " + className_ + L": a parent must be a windowed control listed earlier");
        }
        // Negative sizes count as 0 only in this creation rectangle; SetBounds below gets the
        // spec's raw width and height.
        parent->PlaceNextChild(RECT{spec.x, spec.y, spec.x + std::max(spec.width, 0), spec.y + std::max(spec.height, 0)},
                               (spec.flags & lfHidden) == 0);
        // create returns ownership of the new control; it goes into components_ at the end of the
        // step, where FindControl finds it for later specs.
        std::unique_ptr<Control> control = spec.create(*parent, spec.id);
        parent->DropNextChildPlace();
        control->SetName(spec.name ? spec.name : L"");
        control->SetBounds(spec.x, spec.y, spec.width, spec.height);
        if (spec.flags & lfBold) {
            FontSpec font = control->Font();
            font.bold = true;
            control->SetFont(font);
        }
        if (spec.flags & lfWhiteText) control->SetFontColor(RGB(255, 255, 255));
        if (spec.flags & lfHandCursor) control->SetCursor(IDC_HAND);
        if (auto* label = dynamic_cast<Label*>(control.get())) {
            label->Transparent = (spec.flags & lfTransparent) != 0;
            label->WordWrap = (spec.flags & lfWordWrap) != 0;
            label->AutoSize = (spec.flags & lfAutoSize) != 0;
            // Right alignment wins when both alignment bits are set; neither gives left.
            label->Alignment = (spec.flags & lfAlignRight) ? DT_RIGHT : (spec.flags & lfAlignCenter) ? DT_CENTER : DT_LEFT;
        }
        if (auto* image = dynamic_cast<Image*>(control.get())) {
            image->Stretch = (spec.flags & lfStretch) != 0;
            image->Center = (spec.flags & lfCenter) != 0;
            image->AutoSize = (spec.flags & lfAutoSize) != 0;
        }
        // A LayoutAware control reads the whole spec itself; only other Images load the picture
        // from a PNG resource.
        if (auto* aware = dynamic_cast<LayoutAware*>(control.get()))
            aware->ApplyLayout(spec);
        else if (auto* image = dynamic_cast<Image*>(control.get()); image && spec.picture)
            image->SetPicture(Bitmap::FromPngResource(spec.picture));
        if (spec.text) control->SetText(spec.text);
        if (auto* check = dynamic_cast<CheckBox*>(control.get()); check && (spec.flags & lfChecked))
            ::SendMessageW(check->Handle(), BM_SETCHECK, BST_CHECKED, 0);
        if (auto* button = dynamic_cast<Button*>(control.get()); button && (spec.flags & lfDefault)) button->SetDefault(true);
        if (auto* windowed = dynamic_cast<WinControl*>(control.get()); windowed && (spec.flags & lfGroup))
            ::SetWindowLongW(windowed->Handle(), GWL_STYLE, ::GetWindowLongW(windowed->Handle(), GWL_STYLE) | WS_GROUP);
        if (spec.flags & lfDisabled) control->SetEnabled(false);
        if (spec.flags & lfHidden) control->SetVisible(false);
        components_.push_back(std::move(control));
    }
    // Autosizing runs once, after the whole layout is in place.
    if (autoSize_) AutoSizeToControls();
}

// Linear search over the controls Build created; with duplicate ids the earliest wins, and nullptr
// means none matched.
Control* Form::FindControl(int id) const
{
    for (const auto& control : components_)
        if (control->Id() == id) return control.get();
    return nullptr;
}

// Same search by name; the first match in build order wins.
Control* Form::FindControl(const std::wstring& name) const
{
    for (const auto& control : components_)
        if (control->Name() == name) return control.get();
    return nullptr;
}

// The client area is grown or shrunk to the furthest right and bottom edges of the visible
// children, with no margin added, and the form keeps its position. Children ending at 320 and 240
// give a 320 by 240 client area; with no visible child it becomes 0 by 0.
void Form::AutoSizeToControls()
{
    int right = 0, bottom = 0;
    for (Control* child : Children()) {
        if (!child->Visible()) continue;
        right = std::max<int>(right, child->Bounds().right);
        bottom = std::max<int>(bottom, child->Bounds().bottom);
    }
    const DWORD style = ::GetWindowLongW(Handle(), GWL_STYLE), exStyle = ::GetWindowLongW(Handle(), GWL_EXSTYLE);
    const RECT frame = WindowRectFor(right, bottom, style, exStyle);
    SetBounds(Left(), Top(), frame.right - frame.left, frame.bottom - frame.top);
}

int Form::CaptionClientWidth() const
{
    const auto style = static_cast<DWORD>(::GetWindowLongW(Handle(), GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(::GetWindowLongW(Handle(), GWL_EXSTYLE));
    // WS_CAPTION is two bits, so both must be present; without a full caption, or without the
    // system metrics, the width is 0.
    if ((style & WS_CAPTION) != WS_CAPTION) return 0;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return 0;
    const bool tool = (exStyle & WS_EX_TOOLWINDOW) != 0;
    // The text is measured in the caption font, the small one for tool windows, selected into a
    // screen DC and deselected again before the DC goes.
    const GdiObject font(::CreateFontIndirectW(tool ? &metrics.lfSmCaptionFont : &metrics.lfCaptionFont));
    const WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), font.Get());
    const std::wstring caption = Text();
    SIZE text{};
    ::GetTextExtentPoint32W(screen.Get(), caption.c_str(), static_cast<int>(caption.size()), &text);
    ::SelectObject(screen.Get(), previous);
    // The close button, the other two beside it, and the icon before the text.
    int buttons = 0, icon = 0;
    if (style & WS_SYSMENU) {
        // Minimize or maximize boxes make three buttons; a tool window has only its close button.
        buttons = (!tool && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) ? 3 : 1;
        if (!tool && !(exStyle & WS_EX_DLGMODALFRAME)) icon = ::GetSystemMetrics(SM_CXSMICON) + 2;
    }
    constexpr int kTextMargins = 12;
    // Text plus buttons plus icon plus margins: text 150 wide, three buttons 36 wide and a
    // 16-pixel icon give 150 + 108 + 18 + 12 = 288.
    return text.cx + buttons * (tool ? metrics.iSmCaptionWidth : metrics.iCaptionWidth) + icon + kTextMargins;
}

void Form::Show()
{
    SetVisible(true);
    BringToFront();
}

// Raises and shows the window without moving or sizing it, then makes it foreground and active.
void Form::BringToFront()
{
    ::SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(Handle());
    ::SetActiveWindow(Handle());
}

int Form::ShowModal()
{
    // The form must be hidden and not already modal before the loop starts.
    if (modal_ || Visible()) throw Exception(L"Cannot make a visible window modal");
    std::vector<HWND> disabled;
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&disabled));
    // The form itself may be among the collected windows, and it must stay enabled.
    disabled.erase(std::remove(disabled.begin(), disabled.end(), Handle()), disabled.end());
    for (HWND window : disabled) ::EnableWindow(window, FALSE);
    HWND previousActive = ::GetActiveWindow();
    modal_ = true;
    modalResult_ = mrNone;
    Show();
    struct Restore {
        Form& form;
        std::vector<HWND>& windows;
        HWND active;
        ~Restore()
        {
            // The other windows come back before this one hides, so activation returns to them.
            for (HWND window : windows)
                if (::IsWindow(window)) ::EnableWindow(window, TRUE);
            form.modal_ = false;
            if (form.Handle()) form.SetVisible(false);
            if (active && ::IsWindow(active)) ::SetActiveWindow(active);
        }
    } restore{*this, disabled, previousActive};
    MSG message;
    // The loop ends on an accepted result, when Handle() reports no window, on WM_QUIT or on a
    // GetMessage error; in the last two cases the result may still be mrNone.
    while (modalResult_ == mrNone && Handle()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            if (modalResult_ == mrNone) modalResult_ = mrCancel;
            break;
        }
        if (got < 0) break;
        DispatchQueuedMessage(message);
        // After each dispatched message a set result is checked against the close events: a
        // refusal in OnCloseQuery or CloseAction::None resets it and the loop goes on. Any other
        // action lets the loop end.
        if (modalResult_ != mrNone) {
            // A result set by a handler is a request to close: the close events may still refuse it.
            bool canClose = true;
            if (OnCloseQuery) OnCloseQuery(canClose);
            if (!canClose) {
                modalResult_ = mrNone;
                continue;
            }
            CloseAction action = CloseAction::Hide;
            if (OnClose) OnClose(action);
            if (action == CloseAction::None) modalResult_ = mrNone;
        }
    }
    return modalResult_;
}

// A modal form only records mrCancel, unless a result is already set; ShowModal's loop then runs
// the close events.
void Form::Close()
{
    if (modal_) {
        if (modalResult_ == mrNone) modalResult_ = mrCancel; // the modal loop runs the close events
        return;
    }
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(canClose);
    if (!canClose) return;
    // The main form's default action is Free, which hides it and posts the quit message; other
    // forms default to Hide.
    CloseAction action = Application::Instance().MainForm() == this ? CloseAction::Free : CloseAction::Hide;
    if (OnClose) OnClose(action);
    switch (action) {
    case CloseAction::None:
        return;
    case CloseAction::Hide:
        Hide();
        break;
    case CloseAction::Minimize:
        ::ShowWindow(Handle(), SW_MINIMIZE);
        break;
    case CloseAction::Free:
        if (Application::Instance().MainForm() == this) {
            Hide();
            Application::Instance().Terminate();
        } else if (Handle()) {
            // A modeless window is a plain window, never a dialog: it ends with DestroyWindow.
            ::DestroyWindow(Handle());
        }
        break;
    }
}

namespace {
// Sends the same update to each descendant; returning TRUE keeps the enumeration going.
BOOL CALLBACK TellUiState(HWND window, LPARAM update)
{
    ::SendMessageW(window, WM_UPDATEUISTATE, static_cast<WPARAM>(update), 0);
    return TRUE;
}
} // namespace

// Only the focus and accelerator flags are kept, and only UIS_SET and UIS_CLEAR are acted on. With
// both flags set, UIS_CLEAR of UISF_HIDEFOCUS leaves UISF_HIDEACCEL, and the change goes to the
// form and every descendant; an unchanged state sends nothing.
void Form::ChangeUiState(WORD action, WORD flags)
{
    flags &= UISF_HIDEFOCUS | UISF_HIDEACCEL;
    WORD state = uiState_;
    if (action == UIS_SET) state |= flags;
    else if (action == UIS_CLEAR) state &= static_cast<WORD>(~flags);
    else return;
    if (state == uiState_) return;
    uiState_ = state;
    const WPARAM update = MAKEWPARAM(action, flags);
    ::SendMessageW(Handle(), WM_UPDATEUISTATE, update, 0);
    ::EnumChildWindows(Handle(), TellUiState, static_cast<LPARAM>(update));
}

LRESULT Form::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CHANGEUISTATE:
        // The dialog manager's Tab or arrow key, or Alt: the keyboard is in use.
        ChangeUiState(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_QUERYUISTATE:
        // Answers from uiState_, which ShowMarksForKeyboard asks before requesting a change.
        return uiState_;
    case WM_CLOSE:
        // WM_CLOSE goes through Close so the close events and actions apply; returning 0 keeps the
        // default handling from destroying the window.
        Close();
        return 0;
    case WM_ACTIVATE: {
        // As users know it from other programs: a form is activated when it becomes the
        // application's active form, and deactivated when another form of the application
        // takes over. Message boxes and system dialogs the form opens, and other programs
        // taking the foreground, do neither.
        Application& application = Application::Instance();
        if (LOWORD(wParam) == WA_INACTIVE) {
            // lParam is the window being activated; OnDeactivate fires only when it belongs to
            // another form of the application that this form does not own.
            const HWND other = reinterpret_cast<HWND>(lParam);
            Form* next = other ? Form::FromHandle(::GetAncestor(other, GA_ROOT)) : nullptr;
            if (next && next != this && !BelongsTo(other, Handle()) && OnDeactivate && !destroying_) OnDeactivate();
            break;
        }
        // Repeated activation of the form that is already active does not raise OnActivate again.
        if (application.ActiveForm() != this) {
            application.SetActiveForm(this);
            if (OnActivate) OnActivate();
        }
        // Not the default handling, which would take the focus from the
        // controls to the window itself: what is typed first would be lost.
        if (HIWORD(wParam) == 0) {
            RestoreFocus();
            return 0;
        }
        // A nonzero high word means the form is minimized; the default handling then runs.
        break;
    }
    case WM_SETFOCUS:
        // The window itself has nothing to type into: its control takes the focus.
        RestoreFocus();
        return 0;
    case WM_ENABLE:
        // A modal dialog or message box disables the forms below it: a tip
        // shown over them would stand over the dialog.
        if (!wParam) Application::Instance().HideTip();
        break;
    case WM_SHOWWINDOW:
        // visible_ follows the shown state; OnShow or OnHide, whichever matches, runs when set.
        visible_ = wParam != FALSE;
        if (wParam ? static_cast<bool>(OnShow) : static_cast<bool>(OnHide)) (wParam ? OnShow : OnHide)();
        break;
    case WM_SIZE:
    case WM_MOVE: {
        RECT window;
        ::GetWindowRect(Handle(), &window);
        // bounds_ takes the whole window rectangle in screen coordinates on both size and move;
        // only a size change raises OnResize.
        bounds_ = window;
        if (message == WM_SIZE && OnResize) OnResize();
        break;
    }
    case WM_MOUSEWHEEL: {
        bool handled = false;
        // A handler that sets handled consumes the wheel message; otherwise the base handling
        // runs.
        if (OnMouseWheel) OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam), handled);
        if (handled) return 0;
        break;
    }
    case DM_GETDEFID: {
        // As in any dialog, Enter presses the push button that has the focus;
        // anywhere else the dialog manager falls back to the button IDOK.
        const HWND focus = ::GetFocus();
        // The focused button's id is answered with DC_HASDEFID; otherwise the base handling
        // answers.
        if (focus && ::IsChild(Handle(), focus) &&
            (::SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
            return MAKELRESULT(::GetDlgCtrlID(focus), DC_HASDEFID);
        break;
    }
    case WM_NCDESTROY:
        break;
    default:
        break;
    }
    return WinControl::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- Application

Application& Application::Instance()
{
    // A function-local static, made on the first call; C++ makes that first construction
    // thread-safe.
    static Application application;
    return application;
}

void Application::Initialize(const std::wstring& title)
{
    // The title is replaced on every call; the rest is done only once.
    title_ = title;
    if (initialized_) return;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    InitializeMainThread();
    SetMessagePreTranslator(PreTranslate);
    initialized_ = true;
}

void Application::SetMainForm(Form* form)
{
    mainForm_ = form;
    // The main form's handle becomes the application window, the default owner of forms made
    // later.
    SetApplicationWindow(form ? form->Handle() : nullptr);
}

namespace {
// A key that moves between controls shows where the focus is, and Alt shows
// the Alt+letters, as Windows' dialog manager does (Wine's does not).
void ShowMarksForKeyboard(HWND form, const MSG& message)
{
    // The change is asked for only while one of the flags is in force: after Tab with focus
    // rectangles hidden, UIS_CLEAR of UISF_HIDEFOCUS reaches the form's ChangeUiState.
    WORD flags = 0;
    if (message.message == WM_KEYDOWN) {
        switch (message.wParam) {
        case VK_TAB: case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
        case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
            flags = UISF_HIDEFOCUS;
            break;
        default:
            break;
        }
    } else if (message.message == WM_SYSKEYDOWN || message.message == WM_SYSCHAR) {
        flags = UISF_HIDEACCEL | UISF_HIDEFOCUS;
    }
    if (flags && (::SendMessageW(form, WM_QUERYUISTATE, 0, 0) & flags))
        ::SendMessageW(form, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, flags), 0);
}
} // namespace

// Returns true when the message was consumed and must not be dispatched. Messages for windows
// whose top-level window is not a form, such as message boxes, are left alone.
bool Application::PreTranslate(MSG& message)
{
    HWND top = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    Form* form = top ? Form::FromHandle(top) : nullptr;
    if (!form) return false;
    // OnKeyMessage may consume the key or redirect it by changing message.hwnd, so the receiving
    // form is looked up again afterwards.
    if (IsKeyMessage(message.message) && form->OnKeyMessage) {
        bool handled = false;
        GuardedCallback([&] { form->OnKeyMessage(message, handled); });
        if (handled) return true;
        // Sent on: the rest is the receiving form's, as if typed there.
        top = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        form = top ? Form::FromHandle(top) : nullptr;
        if (!form) return false;
    }
    // OnKeyDown sees key-downs before the focused control only when KeyPreview is on.
    if (message.message == WM_KEYDOWN && form->KeyPreview && form->OnKeyDown) {
        bool handled = false;
        GuardedCallback([&] { form->OnKeyDown(message.wParam, handled); });
        if (handled) return true;
    }
    // A key for a window hidden meanwhile (a Space that pressed a button of a
    // panel its click hid, whose character follows) is that window's alone:
    // the dialog manager's search for an Alt letter would start inside the
    // hidden panel and never come round to its start again.
    if (!::IsWindowVisible(message.hwnd)) return false;
    ShowMarksForKeyboard(top, message);
    // Tab, arrows and Enter move between a form's controls as in any dialog.
    return ::IsDialogMessageW(top, &message) != FALSE;
}

// Waits for and dispatches one message; on WM_QUIT or an error it marks the application terminated
// and returns false. The quit message is consumed here and not posted again.
bool Application::HandleMessage()
{
    MSG message;
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
        terminated_ = true;
        return false;
    }
    DispatchQueuedMessage(message);
    return true;
}

// Runs until WM_QUIT and returns its exit code, or -1 when GetMessage fails.
int Application::Run()
{
    terminated_ = false;
    if (mainForm_ && ShowMainForm) mainForm_->Show();
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) break;
        if (got < 0) return -1;
        DispatchQueuedMessage(message);
    }
    terminated_ = true;
    return static_cast<int>(message.wParam);
}

// Posts the quit message; the running loop ends when it reaches that message.
void Application::Terminate(int exitCode)
{
    terminated_ = true;
    ::PostQuitMessage(exitCode);
}

// The part before the first bar: "Save|Saves the file" gives "Save". Without a bar the whole hint
// serves as both short and long hint.
std::wstring ShortHint(const std::wstring& hint)
{
    const auto bar = hint.find(L'|');
    return bar == std::wstring::npos ? hint : hint.substr(0, bar);
}

// Everything after the first bar, so "a|b|c" gives "b|c".
std::wstring LongHint(const std::wstring& hint)
{
    const auto bar = hint.find(L'|');
    return bar == std::wstring::npos ? hint : hint.substr(bar + 1);
}

namespace {
// Id of the timer that hides the tip; the callback kills it so it fires only once per showing.
constexpr UINT_PTR kHideHintTimer = 0x4B56;
void CALLBACK HideHintTimer(HWND window, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(window, id);
    ::SendMessageW(window, TTM_TRACKACTIVATE, FALSE, 0);
}
} // namespace

// Nothing happens for the control already shown. OnHint fires only when the long text changes, and
// an empty short hint hides the tip; a null control gives an empty hint.
void Application::ShowHintOf(Control* control)
{
    if (control == hintControl_) return;
    hintControl_ = control;
    const std::wstring hint = control ? control->Hint() : std::wstring();
    const std::wstring longHint = LongHint(hint);
    if (longHint != currentHint_) {
        currentHint_ = longHint;
        if (OnHint) OnHint(currentHint_);
    }
    if (ShortHint(hint).empty())
        HideTip();
    else
        ShowTip(ShortHint(hint));
}

void Application::ReleaseHint(const Control* control)
{
    // Clears the hint only when the given control is the one whose hint is current.
    if (!control || control != hintControl_) return;
    ShowHintOf(nullptr);
}

void Application::ShowTip(const std::wstring& text)
{
    // The tooltip window and its single tracking tool, id 1 at absolute positions, are made on
    // first use; if creation fails nothing is shown and the next call tries again.
    if (!tooltip_) {
        tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0,
                                     0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!tooltip_) return;
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
        tool.uId = 1;
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::SendMessageW(tooltip_, TTM_TRACKPOSITION, 0, MAKELPARAM(cursor.x + 12, cursor.y + 20));
    ::SendMessageW(tooltip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    ::SetTimer(tooltip_, kHideHintTimer, static_cast<UINT>(std::max(HintHidePause, 100)), HideHintTimer);
}

void Application::HideTip()
{
    // Does nothing before the first tip; the window and its tool stay for reuse.
    if (!tooltip_) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uId = 1;
    ::SendMessageW(tooltip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

} // namespace kv::forms
