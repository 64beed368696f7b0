// A mail client's Simple MAPI for the sending tests, named by the registry
// key the reporter reads (HKCU\SOFTWARE\Clients\Mail): it writes what it was
// handed to the file KV_TEST_MAPI_RECORD names and answers MAPISendMail with
// KV_TEST_MAPI_RESULT (0 when unset). Wine's own mail client is never reached.
#include <windows.h>
#include <mapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string Environment(const char* name)
{
    char value[1024] = {};
    const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

void Record(const std::string& text)
{
    const std::string file = Environment("KV_TEST_MAPI_RECORD");
    if (file.empty()) return;
    const HANDLE handle = ::CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(handle);
}

std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

} // namespace

extern "C" {

ULONG WINAPI MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS flags, ULONG, LPLHANDLE session)
{
    Record("logon flags=" + std::to_string(flags) + "\n");
    *session = 0x4B56;
    return SUCCESS_SUCCESS;
}

ULONG WINAPI MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS, ULONG)
{
    Record("logoff session=" + std::to_string(session) + "\n");
    return SUCCESS_SUCCESS;
}

ULONG WINAPI MAPISendMail(LHANDLE session, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG)
{
    std::string text = "send session=" + std::to_string(session) + " flags=" + std::to_string(flags) + "\n";
    text += "subject=" + Text(message->lpszSubject) + "\n";
    text += "note=" + Text(message->lpszNoteText) + "\n";
    for (ULONG i = 0; i < message->nRecipCount; ++i) {
        const MapiRecipDesc& recipient = message->lpRecips[i];
        text += "recipient=" + std::to_string(recipient.ulRecipClass) + "|" + Text(recipient.lpszName) + "|" +
                Text(recipient.lpszAddress) + "\n";
    }
    for (ULONG i = 0; i < message->nFileCount; ++i) {
        const MapiFileDesc& file = message->lpFiles[i];
        text += "file=" + std::to_string(file.nPosition) + "|" + Text(file.lpszPathName) + "|" +
                Text(file.lpszFileName) + "\n";
    }
    Record(text);
    // Mail clients are known to leave the current folder elsewhere.
    ::SetCurrentDirectoryA("C:\\");
    const std::string result = Environment("KV_TEST_MAPI_RESULT");
    return result.empty() ? SUCCESS_SUCCESS : static_cast<ULONG>(std::strtoul(result.c_str(), nullptr, 10));
}

} // extern "C"
