#pragma once
// What the sending tests share: a send-progress window of their own (a
// status line 100 and a real progress bar 101, ended by the private close
// message), the loopback mail peers of tools/test-mail-peers.py, the
// messages they received as Python's email package read them, and the
// host's tools run on a file.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/HostScript.h"
#include "common/TestSupport.h"
#include "crashreport/core/EBase64.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/output/EDialogState.h"
#include "platform/TextCodec.h"

namespace deliverytest {

// ---- The progress window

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
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<int> positions_;
};

// ---- The mail peers

inline std::uint16_t PeerPort(const char* variable)
{
    char value[32] = {};
    const DWORD length = ::GetEnvironmentVariableA(variable, value, sizeof value);
    return length > 0 && length < sizeof value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

inline std::wstring MailRoot()
{
    wchar_t value[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"KV_TEST_MAIL_ROOT", value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

#define KV_REQUIRE_MAIL_PEERS()                                                                              \
    if (deliverytest::PeerPort("KV_TEST_SMTP_PORT") == 0 || deliverytest::MailRoot().empty())                \
    GTEST_FAIL() << "the mail peers are not running (tools/with-test-servers.sh with KV_TEST_MAIL_PEERS=1)"

// One message as Python's email package read it: "key" -> value, from the
// peer's summary (headers.From, parts.0.content_type, parts.1.payload, ...).
using MailSummary = std::map<std::string, std::string>;

inline std::wstring MessagesFolder(const wchar_t* peer) { return MailRoot() + peer + L"\\messages\\"; }

inline int MessageCount(const wchar_t* peer)
{
    int count = 0;
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileW((MessagesFolder(peer) + L"*.txt").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        ++count;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return count;
}

// The n-th message (1-based) the peer received; empty when there is none.
inline MailSummary ReadMessage(const wchar_t* peer, int number)
{
    wchar_t name[16];
    swprintf(name, 16, L"%04d.txt", number);
    const std::string text = kvtest::ReadBytes(MessagesFolder(peer) + name);
    MailSummary summary;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            summary[line.substr(0, equals)] = kv::crashreport::Base64DecodeText(line.substr(equals + 1));
        start = end + 1;
    }
    return summary;
}

inline std::string RawMessage(const wchar_t* peer, int number)
{
    wchar_t name[16];
    swprintf(name, 16, L"%04d.eml", number);
    return kvtest::ReadBytes(MessagesFolder(peer) + name);
}

// Every line the peer read, commands and message text alike.
inline std::string ReceivedLines(const wchar_t* peer) { return kvtest::ReadBytes(MailRoot() + peer + L"\\lines.txt"); }

// Waits until the peer has `count` messages.
inline bool WaitForMessages(const wchar_t* peer, int count, DWORD timeoutMs = 20000)
{
    for (DWORD waited = 0; waited <= timeoutMs; waited += 20) {
        if (MessageCount(peer) >= count) return true;
        ::Sleep(20);
    }
    return false;
}

// ---- The host's tools

// Runs `script` in `folder` on the host; "" when it ended with 0, else its
// exit code and output.
inline std::string HostCheck(const std::wstring& folder, const std::wstring& name, const std::string& script)
{
    const int code = kvtest::RunHostScript(folder, name, script, 120000);
    if (code == 0) return "";
    return "host check " + kv::WideToAnsi(name) + " ended with " + std::to_string(code) + ":\n" +
           kvtest::ReadBytes(folder + name + L".sh.out");
}

inline std::string Ansi(const std::wstring& text) { return kv::WideToAnsi(text); }

} // namespace deliverytest
