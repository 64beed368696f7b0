#pragma once
// Runs a program of the build as its own process and works the windows it
// shows, as a person at the screen would: each visible top-level window of the
// child is handed over once, with its window class, and can be answered with
// posted input (the windows live in the other process; only messages without
// pointers cross over).
#include <windows.h>

#include <functional>
#include <cstddef>
#include <string>

#include "platform/Handles.h"

namespace kvtest {

using ChildWindowServer = std::function<void(HWND window, const std::wstring& className)>;

// The child's exit code; -1 when it cannot start, -2 when it had to be ended
// after `timeoutMs`.
int RunProcessServingWindows(const std::wstring& commandLine, const ChildWindowServer& serve,
                             DWORD timeoutMs = 60000);

// Copies a program of the build (beside the test executable) into `folder`, so
// that what it writes beside itself stays in the scratch area; its new path.
std::wstring CopyProgramTo(const std::wstring& fileName, const std::wstring& folder);

// A list view with check boxes in another process of the test, read and
// clicked as a person at the screen would. Its messages that carry pointers
// go through a block of the other process's memory; clicks are posted, and
// each waits until the list has handled it.
class ChildListView {
public:
    explicit ChildListView(HWND list);
    ~ChildListView();
    ChildListView(const ChildListView&) = delete;
    ChildListView& operator=(const ChildListView&) = delete;

    int Count() const;
    std::wstring Text(int row, int column) const;
    bool Checked(int row) const;
    int RowOf(const std::wstring& caption) const; // -1 when no row has it
    int FocusedRow() const;                        // -1 when no row has the focus
    // Column 0: the caption's label; other columns: the whole cell.
    RECT CellRect(int row, int column) const;
    // The points the list answers as the row's check box alone (empty when none).
    RECT CheckBoxRect(int row) const;
    int ColumnWidth(int column) const;
    // What the list itself takes to show every cell of `column` whole (its own
    // automatic width, asked and then given back).
    int OwnFitOf(int column) const;
    // A text's width in the list's font, as the list measures it.
    int StringWidth(const std::wstring& text) const;
    void Click(POINT point, WPARAM modifierKeys = 0) const;
    void DoubleClick(POINT point) const;
    // Returns once the list's thread has handled every message posted to its
    // windows before the call: the sign posted behind them is a change of the
    // last column's width, so the program must not fit that column meanwhile.
    void WaitUntilHandled() const;

private:
    LRESULT SendWithBlock(UINT message, WPARAM wParam, void* data, std::size_t size) const;

    HWND list_;
    kv::KernelHandle process_;
    void* block_ = nullptr;
    static constexpr std::size_t kBlockSize = 4096;
};

} // namespace kvtest
