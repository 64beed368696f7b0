#pragma once
// A send-progress window of the tests' own: a status line (item 100) and a
// real progress bar (item 101), ended by the sender's private close message.
// Every text the line was given, with the bar's position at that moment, is
// kept in order.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/output/EDialogState.h"
#include "platform/TextCodec.h"

namespace deliverytest {

// A top-level window with the items the sender writes to. Every text item
// 100 was given and every bar position are kept, in order.
class ProgressWindow {
public:
    ProgressWindow()
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
        ::InitCommonControlsEx(&controls);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ProgressWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KvTestSendProgress";
        ::RegisterClassW(&windowClass);
        window_ = ::CreateWindowExW(0, windowClass.lpszClassName, L"Sending", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100,
                                    nullptr, nullptr, windowClass.hInstance, this);
        text_ = ::CreateWindowExW(0, L"STATIC", L"...", WS_CHILD | WS_VISIBLE, 5, 5, 280, 20, window_,
                                  reinterpret_cast<HMENU>(100), nullptr, nullptr);
        ::SetWindowLongPtrW(text_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        previousTextProcedure_ = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(text_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProgressWindow::TextProcedure)));
        bar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 5, 30, 280, 20, window_,
                                 reinterpret_cast<HMENU>(101), nullptr, nullptr);
        ::SendMessageW(bar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    }
    ~ProgressWindow()
    {
        if (::IsWindow(window_)) ::DestroyWindow(window_);
    }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    HWND Handle() const { return window_; }
    bool Closed() const { return closed_.load(); }
    int BarPosition() const { return static_cast<int>(::SendMessageW(bar_, PBM_GETPOS, 0, 0)); }
    // Where the bar stood when the window went.
    int LastBarPosition() const { return lastBar_.load(); }
    std::string Text() const
    {
        char text[512] = {};
        ::GetDlgItemTextA(window_, 100, text, sizeof text);
        return text;
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<int> Positions() const
    {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    // Makes it the window the sender writes to.
    void Install()
    {
        kv::crashreport::SendProgress().SendProgressWindow.store(window_);
        kv::crashreport::SendProgress().SendDialogUp.store(true);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<ProgressWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == kv::crashreport::WM_CLOSE_SEND_PROGRESS && self != nullptr) {
            self->closed_.store(true);
            ::DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY && self != nullptr) {
            self->lastBar_.store(self->BarPosition());
            kv::crashreport::SendProgress().SendProgressWindow.store(nullptr);
            if (self->quitOnClose_) ::PostQuitMessage(0);
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    static LRESULT CALLBACK TextProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_SETTEXT && lParam != 0) {
            std::lock_guard lock(self->mutex_);
            self->texts_.push_back(kv::WideToAnsi(reinterpret_cast<const wchar_t*>(lParam)));
            self->positions_.push_back(self->BarPosition());
        }
        return ::CallWindowProcW(self->previousTextProcedure_, window, message, wParam, lParam);
    }

public:
    // The window of a thread of its own ends that thread's loop when it goes.
    bool quitOnClose_ = false;

private:
    HWND window_ = nullptr;
    HWND text_ = nullptr;
    HWND bar_ = nullptr;
    WNDPROC previousTextProcedure_ = nullptr;
    std::atomic<bool> closed_{false};
    std::atomic<int> lastBar_{-1};
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<int> positions_;
};

} // namespace deliverytest
