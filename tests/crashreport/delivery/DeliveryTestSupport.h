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

#include "ProgressWindow.h"
#include "common/HostScript.h"
#include "common/TestSupport.h"
#include "crashreport/core/EBase64.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/output/EDialogState.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace deliverytest {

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

// ---- The registry and the environment of a test

// A registry value for the length of a test; what stood there comes back.
class ScopedRegistryValue {
public:
    ScopedRegistryValue(HKEY root, std::wstring key, const wchar_t* name, const std::wstring& value)
        : root_(root), key_(std::move(key)), name_(name != nullptr ? name : L"")
    {
        kv::RegKey handle;
        DWORD disposition = 0;
        ::RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, handle.Receive(),
                          &disposition);
        created_ = disposition == REG_CREATED_NEW_KEY;
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(handle.Get(), name_.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            saved_.resize(size);
            ::RegQueryValueExW(handle.Get(), name_.c_str(), nullptr, &type, saved_.data(), &size);
            savedType_ = type;
            hadValue_ = true;
        }
        ::RegSetValueExW(handle.Get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~ScopedRegistryValue()
    {
        if (created_) {
            ::RegDeleteTreeW(root_, key_.c_str());
            ::RegDeleteKeyW(root_, key_.c_str());
            return;
        }
        kv::RegKey handle;
        if (::RegOpenKeyExW(root_, key_.c_str(), 0, KEY_WRITE, handle.Receive()) != ERROR_SUCCESS) return;
        if (hadValue_)
            ::RegSetValueExW(handle.Get(), name_.c_str(), 0, savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
        else
            ::RegDeleteValueW(handle.Get(), name_.c_str());
    }
    ScopedRegistryValue(const ScopedRegistryValue&) = delete;
    ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

private:
    HKEY root_;
    std::wstring key_;
    std::wstring name_;
    bool created_ = false;
    bool hadValue_ = false;
    DWORD savedType_ = REG_SZ;
    std::vector<BYTE> saved_;
};

// Sets an environment variable for a test; its earlier value (or its
// absence) comes back at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name)
    {
        wchar_t saved[MAX_PATH] = {};
        const DWORD length = ::GetEnvironmentVariableW(name, saved, MAX_PATH);
        had_ = length > 0 && length < MAX_PATH;
        if (had_) saved_ = saved;
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { ::SetEnvironmentVariableW(name_, had_ ? saved_.c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
    bool had_ = false;
    std::wstring saved_;
};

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
