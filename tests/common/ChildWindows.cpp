/*
 * Helpers for tests that drive another process's windows. RunProcessServingWindows starts a
 * program and, while it runs, hands each visible top-level window of that process to a callback
 * exactly once. CopyProgramTo places a built program beside the test's data. ChildListView reads
 * and clicks a list view living in another process. Any message whose LPARAM points to data goes
 * through one block allocated in that process, written before the send and read back after. Clicks
 * are posted, then waited on through a posted column-width marker.
 */
#include "common/ChildWindows.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

#include "common/ListViewHits.h"
#include "common/TestSupport.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace kvtest {
namespace {

// Carries the child's process id into EnumWindows and gathers the windows that match it.
struct ChildSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

// EnumWindows lists top-level windows only; returning TRUE keeps it going through all of them.
BOOL CALLBACK CollectChildWindow(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<ChildSearch*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == search->processId && ::IsWindowVisible(window)) search->windows.push_back(window);
    return TRUE;
}

std::wstring ClassNameOf(HWND window)
{
    // Zeroed so that a failed call still yields an empty name.
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

} // namespace

// Returns the child's exit code, -1 if it cannot be started, or -2 after a timeout, in which case
// it terminates the child with code 999.
int RunProcessServingWindows(const std::wstring& commandLine, const ChildWindowServer& serve, DWORD timeoutMs)
{
    // CreateProcessW may write into its command-line buffer, so it gets a writable copy.
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    kv::KernelHandle processHandle(process.hProcess);
    kv::KernelHandle threadHandle(process.hThread);
    // Windows found on every poll are remembered here, so each one is served only once.
    std::set<HWND> served;
    const DWORD start = ::GetTickCount();
    // Without windows to serve there is nothing to look at while it runs.
    const DWORD slice = serve ? 20 : timeoutMs;
    while (::WaitForSingleObject(processHandle.Get(), slice) == WAIT_TIMEOUT) {
        // Unsigned subtraction keeps this right across a GetTickCount wraparound; with 20 ms
        // slices and a 5000 ms timeout, the loop polls about 250 times.
        if (::GetTickCount() - start >= timeoutMs) {
            ::TerminateProcess(processHandle.Get(), 999);
            ::WaitForSingleObject(processHandle.Get(), 5000);
            return -2;
        }
        if (!serve) continue;
        ChildSearch search{process.dwProcessId, {}};
        ::EnumWindows(CollectChildWindow, reinterpret_cast<LPARAM>(&search));
        for (HWND window : search.windows)
            if (served.insert(window).second) serve(window, ClassNameOf(window));
    }
    DWORD code = 0;
    ::GetExitCodeProcess(processHandle.Get(), &code);
    return static_cast<int>(code);
}

// Returns the target path even when copying fails; a failure is only recorded, and never for an
// identical copy already there.
std::wstring CopyProgramTo(const std::wstring& fileName, const std::wstring& folder)
{
    const std::wstring source = ExecutableFolder() + fileName;
    const std::wstring target = folder + fileName;
    if (::CopyFileW(source.c_str(), target.c_str(), FALSE)) return target;
    // Refused (a copy there still in use, say): good enough when the copy
    // there is this very build, by its size and time; otherwise the test would
    // run an older program, or none, and fail for a reason of its own.
    const DWORD error = ::GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA from{}, there{};
    const bool same = ::GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &from) &&
                      ::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &there) &&
                      from.nFileSizeLow == there.nFileSizeLow && from.nFileSizeHigh == there.nFileSizeHigh &&
                      ::CompareFileTime(&from.ftLastWriteTime, &there.ftLastWriteTime) == 0;
    if (!same)
        ADD_FAILURE() << "cannot copy " << kv::WideToUtf8(fileName) << " to " << kv::WideToUtf8(folder) << " (error "
                      << error << ")";
    return target;
}

ChildListView::ChildListView(HWND list) : list_(list)
{
    DWORD processId = 0;
    ::GetWindowThreadProcessId(list, &processId);
    process_ = kv::KernelHandle(
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
    if (process_)
        block_ = ::VirtualAllocEx(process_.Get(), nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block_) ADD_FAILURE() << "cannot reach the list's process (error " << ::GetLastError() << ")";
}

ChildListView::~ChildListView()
{
    if (block_) ::VirtualFreeEx(process_.Get(), block_, 0, MEM_RELEASE);
}

// Returns -1 when there is no block, the data is too large, the write fails, or the send times out
// after 10 s or finds the list hung; otherwise it returns the message's result.
LRESULT ChildListView::SendWithBlock(UINT message, WPARAM wParam, void* data, std::size_t size) const
{
    if (!block_ || size > kBlockSize) return -1;
    if (!::WriteProcessMemory(process_.Get(), block_, data, size, nullptr)) return -1;
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(list_, message, wParam, reinterpret_cast<LPARAM>(block_), SMTO_ABORTIFHUNG, 10000,
                               &result))
        return -1;
    ::ReadProcessMemory(process_.Get(), block_, data, size, nullptr);
    return static_cast<LRESULT>(result);
}

int ChildListView::Count() const { return static_cast<int>(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ChildListView::Text(int row, int column) const
{
    // The item and, behind it, the room for its text, in one block.
    struct {
        LVITEMW item;
        wchar_t text[512];
    } data{};
    data.item.iSubItem = column;
    data.item.cchTextMax = 512;
    // pszText must be an address in the list's process, so it points into the block at the text's
    // offset.
    data.item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(block_) + offsetof(decltype(data), text));
    const LRESULT length = SendWithBlock(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), &data, sizeof data);
    // The message returns the count of characters copied, capped here at 511 so one slot stays for
    // the terminator.
    return length > 0 ? std::wstring(data.text, static_cast<std::size_t>(std::min<LRESULT>(length, 511))) : L"";
}

bool ChildListView::Checked(int row) const
{
    const auto state = static_cast<UINT>(::SendMessageW(list_, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
    // The state image index sits in bits 12 to 15; for list-view check boxes, index 2 means
    // checked, e.g. state 0x2000 >> 12 = 2.
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

int ChildListView::RowOf(const std::wstring& caption) const
{
    // Asks for the count on every pass; the first row whose first column matches wins, and -1
    // means none.
    for (int row = 0; row < Count(); ++row)
        if (Text(row, 0) == caption) return row;
    return -1;
}

int ChildListView::FocusedRow() const
{
    // Starting from -1 searches from the first item; the list returns -1 when no row has focus.
    return static_cast<int>(::SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

RECT ChildListView::CellRect(int row, int column) const
{
    RECT rect{};
    // LVM_GETSUBITEMRECT takes the subitem in top and the part in left; for subitem 0, LVIR_BOUNDS
    // would span the whole row, hence the label.
    rect.top = column;
    rect.left = column == 0 ? LVIR_LABEL : LVIR_BOUNDS;
    SendWithBlock(LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), &rect, sizeof rect);
    return rect;
}

int ChildListView::ColumnWidth(int column) const
{
    return static_cast<int>(::SendMessageW(list_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

// Autosizes to read the fitted width, then puts back the width it had, leaving the list as found.
int ChildListView::OwnFitOf(int column) const
{
    const int kept = ColumnWidth(column);
    ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(LVSCW_AUTOSIZE, 0));
    const int fit = ColumnWidth(column);
    ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(kept, 0));
    return fit;
}

int ChildListView::StringWidth(const std::wstring& text) const
{
    struct {
        wchar_t text[256];
    } data{};
    // Truncates to 255 characters plus the terminator.
    lstrcpynW(data.text, text.c_str(), 256);
    return static_cast<int>(SendWithBlock(LVM_GETSTRINGWIDTHW, 0, &data, sizeof data));
}

RECT ChildListView::CheckBoxRect(int row) const
{
    RECT bounds{};
    // LVM_GETITEMRECT reads the wanted part from left.
    bounds.left = LVIR_BOUNDS;
    SendWithBlock(LVM_GETITEMRECT, static_cast<WPARAM>(row), &bounds, sizeof bounds);
    // Gives CheckBoxHits the row's bounds and a probe that hit-tests a point inside the list's own
    // process.
    return CheckBoxHits(bounds, row, [&](POINT point) {
        LVHITTESTINFO hit{};
        hit.pt = point;
        SendWithBlock(LVM_SUBITEMHITTEST, 0, &hit, sizeof hit);
        return hit;
    });
}

// Posted messages are handled in queue order, so the marker that WaitUntilHandled posts after
// these arrives last.
void ChildListView::Click(POINT point, WPARAM modifierKeys) const
{
    const LPARAM at = MAKELPARAM(point.x, point.y);
    ::PostMessageW(list_, WM_MOUSEMOVE, modifierKeys, at);
    ::PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON | modifierKeys, at);
    ::PostMessageW(list_, WM_LBUTTONUP, modifierKeys, at);
    WaitUntilHandled();
}

// Follows the order Windows itself delivers a double click in: down, up, double-click, up.
void ChildListView::DoubleClick(POINT point) const
{
    const LPARAM at = MAKELPARAM(point.x, point.y);
    ::PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(list_, WM_LBUTTONUP, 0, at);
    ::PostMessageW(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    ::PostMessageW(list_, WM_LBUTTONUP, 0, at);
    WaitUntilHandled();
}

void ChildListView::WaitUntilHandled() const
{
    // Posted messages are handled in order, and a message sent meanwhile
    // would be handled first: the sign is posted too, a column one pixel
    // wider or narrower, and the wait polls for it.
    const int column = static_cast<int>(::SendMessageW(
                           reinterpret_cast<HWND>(::SendMessageW(list_, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0)) -
                       1;
    const int width = static_cast<int>(::SendMessageW(list_, LVM_GETCOLUMNWIDTH, column, 0));
    // Always one pixel off the current width, so the change is certain to be seen: 100 becomes
    // 101, and 101 becomes 100.
    const int sign = width % 2 ? width - 1 : width + 1;
    ::PostMessageW(list_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(sign, 0));
    const DWORD start = ::GetTickCount();
    while (::SendMessageW(list_, LVM_GETCOLUMNWIDTH, column, 0) != sign) {
        // A list that never reaches the marker fails the test after 20 s instead of hanging it.
        if (::GetTickCount() - start > 20000) {
            ADD_FAILURE() << "the list did not handle the posted click";
            return;
        }
        ::Sleep(10);
    }
}

} // namespace kvtest
