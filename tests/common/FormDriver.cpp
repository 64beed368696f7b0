/*
 * Drives this process's forms as a user would. Mouse and key input is posted to the control's
 * window, or to its parent for a control without one, and Pump then runs the message loop so the
 * input is handled before the call returns. The answerer classes put a static callback in place of
 * a message box, menu, file dialog, folder picker or exception handler. Each reaches its instance
 * through a file-level pointer that its constructor sets and its destructor clears. The other
 * helpers measure text, read list views and their headers, and capture a window's client area to
 * check what it draws.
 */
#include "FormDriver.h"

#include <commctrl.h>

#include <algorithm>

#include "common/ListViewHits.h"
#include "platform/MessageLoop.h"
#include "platform/ShellWindows.h"
#include "platform/forms/Menus.h"

namespace kvtest {
namespace {

using kv::forms::Control;
using kv::forms::MouseButton;
using kv::forms::WinControl;

// Each points at the most recently constructed instance of its class, and the static callbacks
// read their state through it; once a destructor clears it, a callback does nothing.
MessageBoxAnswerer* g_answerer = nullptr;
MenuChooser* g_chooser = nullptr;
FileDialogAnswer* g_fileAnswer = nullptr;
ExceptionRecorder* g_recorder = nullptr;

// The window that receives a control's mouse input, and the point in it.
HWND InputWindow(const Control& control, POINT& point)
{
    // A windowed control takes its own input. One without a window is drawn on its parent, so the
    // point is moved by the control's offset there: (5,5) in a control at (100,40) becomes
    // (105,45).
    if (control.IsWindowed()) return static_cast<const WinControl&>(control).Handle();
    point.x += control.Left();
    point.y += control.Top();
    return control.Parent()->Handle();
}

POINT Resolve(const Control& control, std::optional<POINT> point)
{
    // Without a point the control's centre is used: a control 80 by 24 gives (40,12).
    return point ? *point : POINT{control.Width() / 2, control.Height() / 2};
}

void PostMouse(const Control& control, UINT message, WPARAM keys, std::optional<POINT> where)
{
    POINT point = Resolve(control, where);
    HWND window = InputWindow(control, point);
    if (message == WM_MOUSEMOVE) {
        // Only a move moves the cursor; a press or release happens where it is.
        POINT screen = point;
        ::ClientToScreen(window, &screen);
        ::SetCursorPos(screen.x, screen.y);
    }
    ::PostMessageW(window, message, keys, MAKELPARAM(point.x, point.y));
}

// Left is the fallback for every button other than Right and Middle.
UINT DownMessage(MouseButton b) { return b == MouseButton::Right ? WM_RBUTTONDOWN : b == MouseButton::Middle ? WM_MBUTTONDOWN : WM_LBUTTONDOWN; }
UINT UpMessage(MouseButton b) { return b == MouseButton::Right ? WM_RBUTTONUP : b == MouseButton::Middle ? WM_MBUTTONUP : WM_LBUTTONUP; }
WPARAM KeyOf(MouseButton b) { return b == MouseButton::Right ? MK_RBUTTON : b == MouseButton::Middle ? MK_MBUTTON : MK_LBUTTON; }

struct FindByClass {
    std::wstring_view className;
    HWND found = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<FindByClass*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    // Only windows of this process count. Enumeration stops at the first window whose class
    // matches, so when several match, the first in the system's top-level order is found.
    if (process != ::GetCurrentProcessId()) return TRUE;
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    if (search->className == name) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring WindowText(HWND window)
{
    // Makes room for the text plus its terminator, then cuts the string to the count actually
    // copied.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring WithoutAccelerators(std::wstring text)
{
    // Captions are compared without '&', so "&Save" and "Save" match.
    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
    return text;
}

BOOL CALLBACK CollectDialogBox(HWND window, LPARAM data)
{
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    // "#32770" is the system dialog class, which message boxes also use; hidden dialogs are left
    // out.
    if (std::wstring_view(name) == L"#32770" && ::IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

} // namespace

void StartApplication() { kv::forms::Application::Instance().Initialize(L"Kestrelvane"); }

kv::forms::FormStyle HostStyle(const wchar_t* className, int clientWidth, int clientHeight, int left, int top)
{
    kv::forms::FormStyle style;
    style.className = className;
    style.caption = className;
    style.clientWidth = clientWidth;
    style.clientHeight = clientHeight;
    style.position = kv::forms::FormPosition::Designed;
    style.left = left;
    style.top = top;
    return style;
}

void Pump(DWORD milliseconds)
{
    // Handles waiting messages, then waits up to 5 ms for more input, until the time has passed;
    // the unsigned difference of tick counts stays right across the counter's wrap. With 0 it only
    // handles what is already queued.
    const DWORD start = ::GetTickCount();
    do {
        kv::ProcessMessages();
        if (milliseconds) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (::GetTickCount() - start < milliseconds);
    // A last round handles whatever arrived during the final wait.
    kv::ProcessMessages();
}

HWND FindForm(std::wstring_view className)
{
    FindByClass search{className};
    ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

kv::forms::Form* FindFormObject(std::wstring_view className) { return kv::forms::Form::FromHandle(FindForm(className)); }

bool IsFormVisible(std::wstring_view className)
{
    HWND form = FindForm(className);
    return form && ::IsWindowVisible(form);
}

kv::forms::Control& ControlById(HWND form, int id)
{
    // Throws if the window is not one of the program's forms or if the form has no control with
    // that id, so a test never goes on with a null control.
    kv::forms::Form* object = kv::forms::Form::FromHandle(form);
    if (!object) throw kv::Exception(L"No form of ours behind that window");
    kv::forms::Control* control = object->FindControl(id);
    if (!control) throw kv::Exception(L"The form has no control with that id");
    return *control;
}

void MoveMouseTo(const Control& control, std::optional<POINT> point)
{
    PostMouse(control, WM_MOUSEMOVE, 0, point);
    Pump();
}

void MoveMouseAway(const Control& control)
{
    // The point only serves to find the window. The cursor is parked 40 pixels beyond the bottom
    // right of the top-level frame, and the leave notice is posted directly instead of being
    // waited for.
    POINT point{};
    HWND window = InputWindow(control, point);
    RECT frame;
    ::GetWindowRect(::GetAncestor(window, GA_ROOT), &frame);
    ::SetCursorPos(frame.right + 40, frame.bottom + 40);
    ::PostMessageW(window, WM_MOUSELEAVE, 0, 0);
    Pump();
}

void Press(const Control& control, MouseButton button, std::optional<POINT> point)
{
    // The press carries its button's key state; the release carries none, since the button is up
    // by then.
    PostMouse(control, DownMessage(button), KeyOf(button), point);
    Pump();
}

void Release(const Control& control, MouseButton button, std::optional<POINT> point)
{
    PostMouse(control, UpMessage(button), 0, point);
    Pump();
}

void Click(const Control& control, std::optional<POINT> point)
{
    // Both halves are queued before either is handled, as with a real click: some
    // controls wait inside the press for the release.
    PostMouse(control, WM_MOUSEMOVE, 0, point);
    PostMouse(control, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMouse(control, WM_LBUTTONUP, 0, point);
    Pump();
}

void ClickHolding(const Control& control, WPARAM modifierKeys, std::optional<POINT> point)
{
    // The modifier flags (such as MK_CONTROL or MK_SHIFT) go with all three messages, as they
    // would while the key is held.
    PostMouse(control, WM_MOUSEMOVE, modifierKeys, point);
    PostMouse(control, WM_LBUTTONDOWN, MK_LBUTTON | modifierKeys, point);
    PostMouse(control, WM_LBUTTONUP, modifierKeys, point);
    Pump();
}

void RightClick(const Control& control, std::optional<POINT> point)
{
    PostMouse(control, WM_MOUSEMOVE, 0, point);
    PostMouse(control, WM_RBUTTONDOWN, MK_RBUTTON, point);
    PostMouse(control, WM_RBUTTONUP, 0, point);
    Pump();
}

void DoubleClick(const Control& control, std::optional<POINT> point)
{
    // Follows the order the system uses for a double click: the second press arrives as a
    // double-click message between the first release and the second. No move is posted, so the
    // cursor stays where it was.
    PostMouse(control, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMouse(control, WM_LBUTTONUP, 0, point);
    PostMouse(control, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
    PostMouse(control, WM_LBUTTONUP, 0, point);
    Pump();
}

void TurnWheel(const WinControl& window, int notches)
{
    RECT frame;
    ::GetWindowRect(window.Handle(), &frame);
    // WM_MOUSEWHEEL carries screen coordinates, hence the centre of the window rectangle. The turn
    // goes in the high word of wParam: -2 notches gives -240, a turn toward the user.
    const POINT centre{(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2};
    ::PostMessageW(window.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, notches * WHEEL_DELTA), MAKELPARAM(centre.x, centre.y));
    Pump();
}

void TypeText(const WinControl& control, std::wstring_view text)
{
    // Each character is posted as WM_CHAR with a repeat count of 1; no key-down or key-up messages
    // go with it.
    for (wchar_t c : text) ::PostMessageW(control.Handle(), WM_CHAR, c, 1);
    Pump();
}

// The release's 0xC0000001 sets the previous-state and transition bits with a repeat count of 1,
// as the system does for a released key; the press has a count of 1 and no flags.
void PressKey(const WinControl& control, WPARAM virtualKey)
{
    ::PostMessageW(control.Handle(), WM_KEYDOWN, virtualKey, 1);
    ::PostMessageW(control.Handle(), WM_KEYUP, virtualKey, 0xC0000001);
    Pump();
}

namespace {
HWND KeyboardWindow()
{
    // Keys go to the focused window of this thread, or to its active window when nothing has the
    // focus.
    const HWND focus = ::GetFocus();
    return focus ? focus : ::GetActiveWindow();
}

BOOL CALLBACK CollectTooltip(HWND window, LPARAM data)
{
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    if (std::wstring_view(name) == TOOLTIPS_CLASSW && ::IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}
} // namespace

void PressKeyAtFocus(WPARAM virtualKey)
{
    const HWND window = KeyboardWindow();
    ::PostMessageW(window, WM_KEYDOWN, virtualKey, 1);
    ::PostMessageW(window, WM_KEYUP, virtualKey, 0xC0000001);
    Pump();
}

// Besides a repeat count of 1, the lParam sets the context bit that marks Alt as held.
void PressAltLetter(wchar_t letter)
{
    // What the system makes of Alt held with a letter: a system character.
    ::PostMessageW(KeyboardWindow(), WM_SYSCHAR, letter, 0x20000001);
    Pump();
}

void PressMenuKey()
{
    // What the system makes of the menu key (or Shift+F10): a menu asked for at no point.
    const HWND window = KeyboardWindow();
    ::PostMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), static_cast<LPARAM>(-1));
    Pump();
}

WinControl* FocusedControl() { return WinControl::FromHandle(::GetFocus()); }

std::wstring ShownTip()
{
    std::vector<HWND> tips;
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectTooltip, reinterpret_cast<LPARAM>(&tips));
    // Each visible tooltip of this thread is asked for the text of its tool with id 1, into a
    // buffer of 1024 characters. The first non-empty text is returned; when there is none, the
    // result is empty.
    for (HWND tip : tips) {
        wchar_t text[1024] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uId = 1;
        tool.lpszText = text;
        ::SendMessageW(tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
        if (text[0]) return text;
    }
    return std::wstring();
}

std::wstring TextOf(const Control& control) { return control.Text(); }

bool IsShownEnabled(const Control& control)
{
    // A windowed control answers with its window's real state, one without a window with its own
    // Enabled flag.
    if (control.IsWindowed()) return ::IsWindowEnabled(static_cast<const WinControl&>(control).Handle()) != FALSE;
    return control.Enabled();
}

int TextWidth(Control& control, const std::wstring& text, bool prefix)
{
    // Measures on a screen device context with the control's font selected, then puts the old font
    // back. With `prefix`, an '&' marks the next letter and is not measured; without it, every '&'
    // counts as text.
    const kv::WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), control.FontHandle());
    RECT area{0, 0, 0, 0};
    ::DrawTextW(screen.Get(), text.c_str(), static_cast<int>(text.size()), &area,
                DT_CALCRECT | DT_SINGLELINE | (prefix ? 0 : DT_NOPREFIX));
    ::SelectObject(screen.Get(), previous);
    return area.right - area.left;
}

int LineHeight(Control& control)
{
    const kv::WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), control.FontHandle());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen.Get(), &metrics);
    ::SelectObject(screen.Get(), previous);
    // tmHeight is the ascent plus the descent, without the external leading.
    return metrics.tmHeight;
}

namespace {
// The room the system's button control leaves its caption: the frame and the
// focus rectangle of a push button, the box and its gap of a check box or a
// radio button.
constexpr int kPushButtonMargins = 8;
constexpr int kCheckBoxAndGap = 19;

// Walks visible controls depth first and reports each button whose caption is wider than the room
// its kind leaves. A check box 100 wide leaves 81, so a 90-pixel caption is reported as "Name:
// caption". A hidden control is skipped together with its children.
void CollectCutCaptions(WinControl& window, std::vector<std::wstring>& cut)
{
    for (Control* child : window.Children()) {
        if (!child->Visible()) continue;
        if (auto* button = dynamic_cast<kv::forms::Button*>(child)) {
            const LONG kind = ::GetWindowLongW(button->Handle(), GWL_STYLE) & BS_TYPEMASK;
            const bool push = kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
            const int room = button->Width() - (push ? kPushButtonMargins : kCheckBoxAndGap);
            const std::wstring caption = button->Text();
            if (!caption.empty() && TextWidth(*button, caption) > room)
                cut.push_back(button->Name() + L": " + caption);
        }
        if (auto* windowed = dynamic_cast<WinControl*>(child)) CollectCutCaptions(*windowed, cut);
    }
}
} // namespace

std::vector<std::wstring> CutButtonCaptions(WinControl& window)
{
    std::vector<std::wstring> cut;
    CollectCutCaptions(window, cut);
    return cut;
}

void ChooseComboItem(const kv::forms::ComboBox& combo, const std::wstring& text)
{
    // Throws when the entry is missing. CB_SETCURSEL sends no notification, so the CBN_SELCHANGE
    // that a user's choice would bring is posted to the parent.
    const int index = combo.IndexOf(text);
    if (index < 0) throw kv::Exception(L"The combo box has no such entry");
    ::SendMessageW(combo.Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::PostMessageW(::GetParent(combo.Handle()), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo.Handle()), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo.Handle()));
    Pump();
}

std::vector<kv::forms::ListView::Row> ReadRows(const kv::forms::ListView& list)
{
    std::vector<kv::forms::ListView::Row> rows;
    for (int i = 0; i < list.Count(); ++i) rows.push_back(list.GetRow(i));
    return rows;
}

std::vector<std::wstring> ReadColumn(const kv::forms::ListView& list, int column)
{
    std::vector<std::wstring> cells;
    for (int i = 0; i < list.Count(); ++i) cells.push_back(list.SubItem(i, column));
    return cells;
}

void ClickRow(const kv::forms::ListView& list, int row)
{
    // Aims at the middle of the row's text label.
    const RECT label = list.ItemRect(row, LVIR_LABEL);
    Click(list, POINT{(label.left + label.right) / 2, (label.top + label.bottom) / 2});
}

RECT CheckBoxRect(const kv::forms::ListView& list, int row)
{
    // CheckBoxHits gets the row's whole rectangle and a probe that asks the list, via
    // LVM_SUBITEMHITTEST, what a point hits.
    return CheckBoxHits(list.ItemRect(row, LVIR_BOUNDS), row, [&](POINT point) {
        LVHITTESTINFO hit{};
        hit.pt = point;
        ::SendMessageW(list.Handle(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        return hit;
    });
}

void ClickCheckBox(const kv::forms::ListView& list, int row)
{
    const RECT box = CheckBoxRect(list, row);
    // Throws when the row shows no check box; otherwise clicks the centre of the box.
    if (::IsRectEmpty(&box)) throw kv::Exception(L"The row shows no check box");
    Click(list, POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2});
}

void ClickColumnHeader(const kv::forms::ListView& list, int column)
{
    // The header is a child window of its own, so the move, press and release go straight to it,
    // at the middle of the column's item.
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list.Handle(), LVM_GETHEADER, 0, 0));
    const RECT item = list.HeaderItemRect(column);
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    ::PostMessageW(header, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(header, WM_LBUTTONUP, 0, at);
    Pump();
}

namespace {
int ListTextWidth(const kv::forms::ListView& list, const std::wstring& text)
{
    return static_cast<int>(::SendMessageW(list.Handle(), LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
}
} // namespace

int WidestCell(const kv::forms::ListView& list, int column)
{
    int widest = 0;
    // Takes the widest text in the column and adds the list's margins: a widest text of 80 gives
    // 124 in column 0 and 92 in any other column.
    for (const std::wstring& cell : ReadColumn(list, column)) widest = std::max(widest, ListTextWidth(list, cell));
    // The list's own margins around a cell's text: 12 pixels, and the check
    // box and the row picture (16 pixels each) in the first column.
    return widest + 12 + (column == 0 ? 2 * 16 : 0);
}

// A title that measures 50 pixels needs 66.
int TitleWidth(const kv::forms::ListView& list, int column)
{
    // The header's margins around a title: its button edge (2 pixels) and
    // its text margin (6) on both sides; with less it ends the title in "...".
    return ListTextWidth(list, list.ColumnCaption(column)) + 2 * (2 + 6);
}

namespace {
HWND HeaderOf(const kv::forms::ListView& list)
{
    return reinterpret_cast<HWND>(::SendMessageW(list.Handle(), LVM_GETHEADER, 0, 0));
}
} // namespace

TitleArrow ShownTitleArrow(const kv::forms::ListView& list, int column)
{
    const HWND header = HeaderOf(list);
    HDITEMW item{};
    item.mask = HDI_FORMAT | HDI_IMAGE;
    // Gives None when the header has no such item. The sort flags are read first, and the item's
    // picture is examined only when neither flag is set.
    if (!::SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item))) return TitleArrow::None;
    if (item.fmt & HDF_SORTUP) return TitleArrow::Up;
    if (item.fmt & HDF_SORTDOWN) return TitleArrow::Down;
    if (!(item.fmt & HDF_IMAGE) || item.iImage < 0) return TitleArrow::None;
    const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(header, HDM_GETIMAGELIST, 0, 0));
    int width = 0, height = 0;
    // Gives Other when the item names a picture but no image list with a readable size exists.
    if (!images || !::ImageList_GetIconSize(images, &width, &height)) return TitleArrow::Other;
    // Drawn on white: the rows of the picture that draw something, and how much.
    kv::forms::Bitmap canvas(width, height);
    std::vector<int> inked;
    {
        const kv::WindowDC screen(nullptr);
        kv::forms::MemoryDC dc(screen.Get(), canvas.Handle());
        const RECT all{0, 0, width, height};
        ::FillRect(dc.Get(), &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        ::ImageList_Draw(images, item.iImage, dc.Get(), 0, 0, ILD_NORMAL);
        ::GdiFlush();
    }
    for (int y = 0; y < height; ++y) {
        int ink = 0;
        // Any colour but white counts as ink; the top byte is masked off first.
        for (int x = 0; x < width; ++x) ink += (canvas.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF ? 1 : 0;
        if (ink > 0) inked.push_back(ink);
    }
    // Each entry counts the inked pixels of one drawn row, from top to bottom, and an arrow whose
    // first row is narrower than its last points up: 1, 3, 5 gives Up, and 5, 3, 1 gives Down.
    // Fewer than two inked rows, or equal first and last counts, give Other.
    if (inked.size() < 2 || inked.front() == inked.back()) return TitleArrow::Other;
    return inked.front() < inked.back() ? TitleArrow::Up : TitleArrow::Down;
}

int HeaderItemWidth(const kv::forms::ListView& list, int column)
{
    RECT rect{};
    ::SendMessageW(HeaderOf(list), HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&rect));
    return rect.right - rect.left;
}

int HeaderPictureWidth(const kv::forms::ListView& list)
{
    const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(HeaderOf(list), HDM_GETIMAGELIST, 0, 0));
    int width = 0, height = 0;
    // Gives 0 when the header has no image list.
    return images && ::ImageList_GetIconSize(images, &width, &height) ? width : 0;
}

int ColumnsWidth(const kv::forms::ListView& list)
{
    int total = 0;
    for (int column = 0; column < list.ColumnCount(); ++column) total += list.ColumnWidth(column);
    return total;
}

int ListRoom(const kv::forms::ListView& list)
{
    RECT client{};
    ::GetClientRect(list.Handle(), &client);
    // A client rectangle's left is always 0, so its right edge is the width.
    return client.right;
}

bool TextFits(kv::forms::Label& label)
{
    const kv::WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), label.FontHandle());
    const std::wstring text = label.Text();
    // A word-wrapping label is measured at its own width, so DT_CALCRECT grows the height; any
    // other label is measured as one line. The text fits when the measured box lies within both
    // the label's width and its height.
    RECT area{0, 0, label.WordWrap ? label.Width() : 0, 0};
    ::DrawTextW(screen.Get(), text.c_str(), static_cast<int>(text.size()), &area,
                DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (label.WordWrap ? DT_WORDBREAK : DT_SINGLELINE));
    ::SelectObject(screen.Get(), previous);
    return area.right <= label.Width() && area.bottom <= label.Height();
}

// Asks for both foreground and active status, then pumps so the activation messages are handled.
void ActivateWindow(HWND window)
{
    ::SetForegroundWindow(window);
    ::SetActiveWindow(window);
    Pump();
}

// ---------------------------------------------------------------- MessageBoxAnswerer

MessageBoxAnswerer::MessageBoxAnswerer(int answer) : answer_(answer), timer_(::SetTimer(nullptr, 0, 20, Poll))
{
    // The 20 ms timer has no window, so Poll runs from any message loop on this thread, including
    // a message box's modal loop; the destructor kills it.
    g_answerer = this;
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    ::KillTimer(nullptr, timer_);
    g_answerer = nullptr;
}

void CALLBACK MessageBoxAnswerer::Poll(HWND, UINT, UINT_PTR, DWORD)
{
    // Each visible dialog of this thread is answered once and remembered in handled_. The button
    // pressed is the wanted one if the box has it, else the first of OK, Cancel and No that it
    // has; with none of them, the wanted id is posted anyway.
    MessageBoxAnswerer* self = g_answerer;
    if (!self) return;
    std::vector<HWND> boxes;
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectDialogBox, reinterpret_cast<LPARAM>(&boxes));
    for (HWND box : boxes) {
        if (std::find(self->handled_.begin(), self->handled_.end(), box) != self->handled_.end()) continue;
        self->handled_.push_back(box);
        int answer = self->answer_;
        for (int fallback : {self->answer_, IDOK, IDCANCEL, IDNO})
            if (::GetDlgItem(box, fallback)) {
                answer = fallback;
                break;
            }
        // Records the box's title, its text and the answer, and whether its owner was visible and
        // enabled while the box showed.
        HWND owner = ::GetWindow(box, GW_OWNER);
        self->seen_.push_back(Seen{WindowText(box), WindowText(::GetDlgItem(box, 0xFFFF)), answer, owner,
                                   owner && ::IsWindowVisible(owner), owner && ::IsWindowEnabled(owner)});
        // WhileShown runs before the answer is posted, so it still sees the box up.
        if (self->WhileShown) self->WhileShown();
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, answer)));
    }
}

// ---------------------------------------------------------------- MenuChooser

MenuChooser::MenuChooser(std::wstring caption) : caption_(std::move(caption))
{
    g_chooser = this;
    // Menus tracked through the forms library come to Track instead of being shown, until the
    // destructor removes the tracker.
    kv::forms::SetMenuTracker(Track);
}

MenuChooser::~MenuChooser()
{
    kv::forms::SetMenuTracker(nullptr);
    g_chooser = nullptr;
}

std::optional<MenuChooser::Entry> MenuChooser::EntryOf(const std::wstring& caption) const
{
    // Returns the first recorded entry whose caption matches, ignoring '&'.
    for (const Entry& entry : entries_)
        if (WithoutAccelerators(entry.caption) == WithoutAccelerators(caption)) return entry;
    return std::nullopt;
}

UINT MenuChooser::Track(HMENU menu, int, int, HWND)
{
    MenuChooser* self = g_chooser;
    if (!self) return 0;
    // Walks the menu depth first and records every entry except separators. Submenus are entered
    // only when enabled. The first enabled item without a submenu whose caption matches is chosen,
    // and its id is returned; 0 means nothing matched.
    self->opened_ = true;
    UINT chosen = 0;
    auto walk = [&](auto&& walkRef, HMENU current) -> void {
        const int count = ::GetMenuItemCount(current);
        for (int i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE;
            info.dwTypeData = text;
            // The count is one less than the 256-character buffer, leaving room for the
            // terminator.
            info.cch = 255;
            ::GetMenuItemInfoW(current, static_cast<UINT>(i), TRUE, &info);
            if (info.fType & MFT_SEPARATOR) continue;
            const Entry entry{text, !(info.fState & MFS_DISABLED), (info.fState & MFS_CHECKED) != 0,
                              (info.fType & MFT_RADIOCHECK) != 0};
            self->entries_.push_back(entry);
            if (info.hSubMenu) {
                if (entry.enabled) walkRef(walkRef, info.hSubMenu);
            } else if (!chosen && entry.enabled && WithoutAccelerators(entry.caption) == WithoutAccelerators(self->caption_)) {
                chosen = info.wID;
            }
        }
    };
    walk(walk, menu);
    self->chosen_ = chosen != 0;
    return chosen;
}

// ---------------------------------------------------------------- FileDialogAnswer

FileDialogAnswer::FileDialogAnswer(std::optional<std::wstring> path) : path_(std::move(path))
{
    g_fileAnswer = this;
    kv::forms::SetFileDialogHandler(Answer);
}

FileDialogAnswer::~FileDialogAnswer()
{
    kv::forms::SetFileDialogHandler(nullptr);
    g_fileAnswer = nullptr;
}

std::optional<std::wstring> FileDialogAnswer::Answer(const kv::forms::FileDialog& dialog)
{
    FileDialogAnswer* self = g_fileAnswer;
    if (!self) return std::nullopt;
    // Counts the request, records what the dialog was opened with, and answers with the path given
    // at construction.
    ++self->asked_;
    self->LastDefaultExt = dialog.DefaultExt;
    self->LastFilter = dialog.Filter;
    self->LastFileName = dialog.FileName;
    return self->path_;
}

// ---------------------------------------------------------------- ExceptionRecorder

ExceptionRecorder::ExceptionRecorder() : previous_(kv::SetApplicationExceptionHandler(Handle)) { g_recorder = this; }

ExceptionRecorder::~ExceptionRecorder()
{
    // Puts back the handler that the constructor found in place.
    kv::SetApplicationExceptionHandler(previous_);
    g_recorder = nullptr;
}

void ExceptionRecorder::Handle(const std::exception_ptr& error)
{
    // Keeps each exception's message, in the order the exceptions came.
    if (g_recorder) g_recorder->messages_.push_back(kv::ExceptionMessage(error));
}

// ---------------------------------------------------------------- pixels

namespace {
kv::forms::Bitmap PrintedClient(HWND window)
{
    // The window paints its own client area into the bitmap through WM_PRINTCLIENT, so windows
    // covering it on screen do not matter.
    RECT client;
    ::GetClientRect(window, &client);
    // Makes the bitmap at least 1 by 1 pixel, so an empty client area still gives one.
    kv::forms::Bitmap canvas(std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
    HDC screen = ::GetDC(nullptr);
    // The screen DC serves only to make the memory DC and is released right after.
    kv::forms::MemoryDC dc(screen, canvas.Handle());
    ::ReleaseDC(nullptr, screen);
    ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
    ::GdiFlush();
    return canvas;
}

// Drops the top byte and keeps only the colour.
std::uint32_t Rgb(const kv::forms::Bitmap& picture, int x, int y) { return picture.Pixel(x, y) & 0xFFFFFF; }

// The longest run of neighbouring pixels that alternate between two colours,
// along the rows (`across`) or down the columns.
int LongestAlternation(const kv::forms::Bitmap& shown, bool across)
{
    const int lines = across ? shown.Height() : shown.Width();
    const int length = across ? shown.Width() : shown.Height();
    const auto at = [&](int line, int i) { return across ? Rgb(shown, i, line) : Rgb(shown, line, i); };
    int longest = 0;
    // A run counts pixels that differ from the next and equal the one after it, so five pixels A B
    // A B A give a run of 3. The run restarts on every line, and a line shorter than three pixels
    // gives 0.
    for (int line = 0; line < lines; ++line) {
        int run = 0;
        for (int i = 0; i + 2 < length; ++i) {
            const bool alternates = at(line, i) != at(line, i + 1) && at(line, i) == at(line, i + 2);
            run = alternates ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}
} // namespace

COLORREF ShownPixel(const Control& control, POINT point)
{
    HWND window = InputWindow(control, point);
    const kv::forms::Bitmap canvas = PrintedClient(window);
    // Pixel holds red in bits 16 to 23 and blue in the low byte; RGB rebuilds the value in
    // COLORREF order, with blue high.
    const std::uint32_t pixel = canvas.Pixel(point.x, point.y);
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

kv::forms::Bitmap ShownClient(const WinControl& window) { return PrintedClient(window.Handle()); }

bool HoldsDottedFrame(const kv::forms::Bitmap& shown)
{
    // A frame's edges are at least this long; text and pictures rarely
    // alternate pixel by pixel for so long.
    return LongestAlternation(shown, true) >= 12 && LongestAlternation(shown, false) >= 8;
}

// ---------------------------------------------------------------- FolderPickerAnswer

namespace {
FolderPickerAnswer* g_folderAnswer = nullptr;
} // namespace

FolderPickerAnswer::FolderPickerAnswer(std::optional<std::wstring> folder) : folder_(std::move(folder))
{
    g_folderAnswer = this;
    kv::SetFolderPickerHandler(Answer);
}

FolderPickerAnswer::~FolderPickerAnswer()
{
    kv::SetFolderPickerHandler(nullptr);
    g_folderAnswer = nullptr;
}

std::optional<std::wstring> FolderPickerAnswer::Answer(const std::wstring& caption, const std::wstring& startFolder)
{
    // With no live instance it gives nothing. Otherwise it counts the request, keeps the caption
    // and start folder, and answers with the folder given at construction.
    if (!g_folderAnswer) return std::nullopt;
    ++g_folderAnswer->asked_;
    g_folderAnswer->LastCaption = caption;
    g_folderAnswer->LastStartFolder = startFolder;
    return g_folderAnswer->folder_;
}

// ---------------------------------------------------------------- WhenShown

WhenShown::WhenShown(std::wstring className, std::function<void(HWND window)> action)
    : className_(std::move(className)), action_(std::move(action))
{
    // Polls on each tick until a visible top-level form of that class exists, then runs the action
    // once with its window and records in ran_ that it did.
    timer_.OnTimer = [this] {
        HWND window = FindForm(className_);
        if (!window || !::IsWindowVisible(window)) return;
        // The action may run loops of its own (message boxes): it must not start again.
        timer_.Stop();
        ran_ = true;
        action_(window);
    };
    // The timer starts at construction, so the form may be shown by code that runs afterwards.
    timer_.Start();
}

} // namespace kvtest
