/*
 * Wraps the standard Windows edit, combo box and list box windows: every getter and setter is one
 * message sent to the control's window handle. Edit reports text changes and ComboBox reports
 * selection changes through CommandNotify, which calls OnChange. The list box is owner-drawn but
 * keeps its strings, so DrawItem paints each row either through OnDrawItem or with the system
 * highlight and text colours, while Item still reads the stored text. Both list kinds read item
 * text through the shared ItemText helper.
 */
#include "platform/forms/Controls.h"

#include <string>

namespace kv::forms {

namespace {

// The text of a list or combo box item; the two speak the same protocol with different messages.
std::wstring ItemText(HWND window, UINT lengthMessage, UINT textMessage, int index)
{
    // A bad index makes the length query return a negative error code, and the result is then an
    // empty string.
    const LRESULT length = ::SendMessageW(window, lengthMessage, index, 0);
    if (length < 0) return std::wstring();
    // One extra character for the terminator the control writes, cut off again afterwards.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(window, textMessage, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace

// ---------------------------------------------------------------- Edit, ComboBox

Edit::Edit(WinControl& parent, int id) : WinControl(&parent, id)
{
    CreateSystemWindow(L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, RECT{0, 0, 0, 0});
}

// A length of 0 lets the control fall back to its own maximum.
void Edit::SetMaxLength(int length) { ::SendMessageW(Handle(), EM_SETLIMITTEXT, length, 0); }

// Start 0 and end -1 select the whole text.
void Edit::SelectAll() { ::SendMessageW(Handle(), EM_SETSEL, 0, -1); }

void Edit::SetReadOnly(bool readOnly) { ::SendMessageW(Handle(), EM_SETREADONLY, readOnly, 0); }

bool Edit::CommandNotify(WORD code)
{
    // Only EN_CHANGE is taken; every other code returns false.
    if (code != EN_CHANGE) return false;
    if (OnChange) OnChange();
    return true;
}

HBRUSH Edit::ControlColor(HDC dc)
{
    // Returning nullptr leaves the control's default colours; otherwise the background and text
    // colours are set and the brush for color_ comes from CachedBrush.
    if (color_ == CLR_INVALID) return nullptr;
    ::SetBkColor(dc, color_);
    ::SetTextColor(dc, Font().color);
    return CachedBrush(color_);
}

ComboBox::ComboBox(WinControl& parent, int id, bool sorted) : WinControl(&parent, id)
{
    // CBS_DROPDOWNLIST allows no typing, so the combo's text is always the selected item.
    CreateSystemWindow(L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | (sorted ? CBS_SORT : 0), 0,
                       RECT{0, 0, 0, 0});
}

int ComboBox::AddItem(const std::wstring& text)
{
    // Returns the new item's index, which under CBS_SORT is its sorted position rather than the
    // end; negative on failure.
    return static_cast<int>(::SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void ComboBox::Clear() { ::SendMessageW(Handle(), CB_RESETCONTENT, 0, 0); }

int ComboBox::Count() const { return static_cast<int>(::SendMessageW(Handle(), CB_GETCOUNT, 0, 0)); }

std::wstring ComboBox::Item(int index) const { return ItemText(Handle(), CB_GETLBTEXTLEN, CB_GETLBTEXT, index); }

int ComboBox::ItemIndex() const { return static_cast<int>(::SendMessageW(Handle(), CB_GETCURSEL, 0, 0)); }

void ComboBox::SetItemIndex(int index) { ::SendMessageW(Handle(), CB_SETCURSEL, index, 0); }

int ComboBox::IndexOf(const std::wstring& text) const
{
    // A start of -1 searches the whole list from the top; the result is -1 when no item matches.
    return static_cast<int>(::SendMessageW(Handle(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(text.c_str())));
}

std::wstring ComboBox::Text() const
{
    const int index = ItemIndex();
    // Empty when nothing is selected (index -1).
    return index < 0 ? std::wstring() : Item(index);
}

bool ComboBox::CommandNotify(WORD code)
{
    if (code != CBN_SELCHANGE) return false;
    if (OnChange) OnChange();
    return true;
}

// ---------------------------------------------------------------- ListBox

ListBox::ListBox(WinControl& parent, int id, bool sorted, bool multiSelect, bool border) : WinControl(&parent, id)
{
    // Owner-drawn with LBS_HASSTRINGS so rows are painted here while the text stays readable;
    // LBS_NOINTEGRALHEIGHT keeps the set height exactly.
    CreateSystemWindow(L"LISTBOX",
                       LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP |
                           (sorted ? LBS_SORT : 0) | (multiSelect ? LBS_EXTENDEDSEL : 0) | (border ? WS_BORDER : 0),
                       0, RECT{0, 0, 0, 0});
}

int ListBox::AddItem(const std::wstring& text)
{
    return static_cast<int>(::SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void ListBox::DeleteItem(int index) { ::SendMessageW(Handle(), LB_DELETESTRING, index, 0); }

void ListBox::Clear() { ::SendMessageW(Handle(), LB_RESETCONTENT, 0, 0); }

int ListBox::Count() const { return static_cast<int>(::SendMessageW(Handle(), LB_GETCOUNT, 0, 0)); }

std::wstring ListBox::Item(int index) const { return ItemText(Handle(), LB_GETTEXTLEN, LB_GETTEXT, index); }

int ListBox::IndexOf(const std::wstring& text) const
{
    return static_cast<int>(::SendMessageW(Handle(), LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(text.c_str())));
}

bool ListBox::Selected(int index) const { return ::SendMessageW(Handle(), LB_GETSEL, index, 0) > 0; }

void ListBox::SetSelected(int index, bool selected)
{
    // Extended-selection lists set each item's state with LB_SETSEL; single-selection lists move
    // the one selection, and deselecting clears it whatever the index.
    if (::GetWindowLongW(Handle(), GWL_STYLE) & LBS_EXTENDEDSEL)
        ::SendMessageW(Handle(), LB_SETSEL, selected, index);
    else
        ::SendMessageW(Handle(), LB_SETCURSEL, selected ? index : -1, 0);
}

int ListBox::SelCount() const
{
    if (::GetWindowLongW(Handle(), GWL_STYLE) & LBS_EXTENDEDSEL)
        return static_cast<int>(::SendMessageW(Handle(), LB_GETSELCOUNT, 0, 0));
    // A single-selection list has one or no selected item.
    return ::SendMessageW(Handle(), LB_GETCURSEL, 0, 0) >= 0 ? 1 : 0;
}

int ListBox::ItemHeight() const { return static_cast<int>(::SendMessageW(Handle(), LB_GETITEMHEIGHT, 0, 0)); }

void ListBox::SetItemHeight(int height) { ::SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, height); }

int ListBox::ItemAtPos(POINT point, bool existing) const
{
    const LRESULT hit = ::SendMessageW(Handle(), LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
    // A high word of 1 means the point lies outside the client area; with existing set that gives
    // -1.
    if (HIWORD(hit) && existing) return -1;
    const int index = LOWORD(hit);
    // The nearest index is still checked against Count, since an empty list answers with index 0.
    return index < Count() ? index : -1;
}

RECT ListBox::ItemRect(int index) const
{
    RECT rect{};
    ::SendMessageW(Handle(), LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
    // Left all zero if the index is invalid.
    return rect;
}

bool ListBox::DrawItem(DRAWITEMSTRUCT& item)
{
    // An itemID of -1 comes for an empty list; nothing is drawn but the message counts as handled.
    if (item.itemID == static_cast<UINT>(-1)) return true;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    // Saved and restored so the font, colours and background mode set here or by OnDrawItem do not
    // outlive the row.
    const int saved = ::SaveDC(item.hDC);
    ::SelectObject(item.hDC, FontHandle());
    if (OnDrawItem) {
        OnDrawItem(static_cast<int>(item.itemID), item.hDC, item.rcItem, selected);
    } else {
        ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        const std::wstring text = Item(static_cast<int>(item.itemID));
        RECT area = item.rcItem;
        // The default drawing indents the text 2 pixels from the row's left edge.
        area.left += 2;
        ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    ::RestoreDC(item.hDC, saved);
    return true;
}

} // namespace kv::forms
