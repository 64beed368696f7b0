/*
 * Builds a fresh Win32 pop-up menu from a MenuItem tree each time Popup runs. Leaf items get
 * command ids as they are appended, the tracker held in g_tracker chooses one, and the item with
 * that id is clicked. SetMenuTracker swaps the tracker atomically, and the menu is destroyed when
 * Popup returns.
 */
#include "platform/forms/Menus.h"

#include <atomic>
#include <map>

#include "platform/Handles.h"
#include "platform/MessageLoop.h"
#include "platform/forms/Form.h"

namespace kv::forms {
namespace {

UINT TrackWithWindows(HMENU menu, int x, int y, HWND owner)
{
    // The owner must be in the foreground, or the menu does not close when the user clicks elsewhere.
    ::SetForegroundWindow(owner);
    // With TPM_RETURNCMD the chosen id comes back as the result, 0 when nothing is chosen, and
    // TPM_NONOTIFY sends the owner no menu notifications.
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_LEFTALIGN, x, y, owner, nullptr));
    ::PostMessageW(owner, WM_NULL, 0, 0);
    return chosen;
}

std::atomic<MenuTracker> g_tracker{TrackWithWindows};

struct MenuOwner {
    HMENU menu;
    ~MenuOwner() { ::DestroyMenu(menu); }
};

// AppendMenu has no flag of its own for a radio mark.
void MarkAsRadioItem(HMENU menu, UINT id)
{
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    info.fType = MFT_STRING | MFT_RADIOCHECK;
    ::SetMenuItemInfoW(menu, id, FALSE, &info);
}

void Fill(HMENU menu, const MenuItem& parent, std::map<UINT, MenuItem*>& commands)
{
    for (std::size_t i = 0; i < parent.Count(); ++i) {
        MenuItem& item = parent[i];
        // A hidden item gets no entry and no id.
        if (!item.Visible) continue;
        if (item.IsSeparator()) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (item.Checked ? MF_CHECKED : 0) | (item.Enabled ? 0 : MF_GRAYED);
        if (item.Count() > 0) {
            HMENU sub = ::CreatePopupMenu();
            Fill(sub, item, commands);
            ::AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), item.Caption.c_str());
        } else {
            // The map is shared across submenus, so ids run 1, 2, 3 through the whole tree, and
            // none is 0, which means nothing chosen. For example, the third leaf appended anywhere
            // gets id 3.
            const UINT id = static_cast<UINT>(commands.size() + 1);
            commands[id] = &item;
            ::AppendMenuW(menu, flags, id, item.Caption.c_str());
            if (item.RadioItem) MarkAsRadioItem(menu, id);
        }
    }
}

} // namespace

MenuItem& MenuItem::Add(std::wstring name, std::wstring caption)
{
    items_.push_back(std::make_unique<MenuItem>(std::move(name), std::move(caption)));
    return *items_.back();
}

MenuItem& MenuItem::AddSeparator() { return Add(L"", L"-"); }

MenuItem* MenuItem::Find(const std::wstring& name)
{
    for (auto& item : items_) {
        if (item->Name == name) return item.get();
        // Depth first: an item's children are searched before its later siblings, and the first
        // match wins.
        if (MenuItem* found = item->Find(name)) return found;
    }
    return nullptr;
}

void MenuItem::Click()
{
    // A disabled item does nothing, not even its AutoCheck toggle.
    if (!Enabled) return;
    if (AutoCheck) Checked = !Checked;
    if (OnClick) OnClick();
}

// A null tracker puts the default back; the previous tracker is returned.
MenuTracker SetMenuTracker(MenuTracker tracker) noexcept { return g_tracker.exchange(tracker ? tracker : TrackWithWindows); }

void PopupMenu::Popup(int x, int y, HWND owner)
{
    if (OnPopup) OnPopup();
    if (!owner) owner = ApplicationWindow() ? ApplicationWindow() : ::GetActiveWindow();
    // The tip of the control that opened the menu would stand over it. What
    // it uncovers is drawn before the menu opens, not over the menu.
    Application::Instance().HideTip();
    ::RedrawWindow(owner, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    // DestroyMenu in MenuOwner also frees the submenus appended to this menu, even if Fill throws.
    MenuOwner menu{::CreatePopupMenu()};
    std::map<UINT, MenuItem*> commands;
    Fill(menu.menu, *this, commands);
    const UINT chosen = g_tracker.load()(menu.menu, x, y, owner);
    // An id of 0, or one not in the map, finds nothing and clicks nothing.
    if (auto found = commands.find(chosen); found != commands.end()) found->second->Click();
}

} // namespace kv::forms
