// A mailto handler for the sending tests, registered as the command of
// HKCR\mailto\shell\open\command: it writes its whole command line to the
// file KV_TEST_MAILTO_RECORD names, and its length, and ends.
#include <windows.h>

#include <string>

int main()
{
    char file[1024] = {};
    const DWORD length = ::GetEnvironmentVariableA("KV_TEST_MAILTO_RECORD", file, sizeof file);
    if (length == 0 || length >= sizeof file) return 2;
    const std::string commandLine = ::GetCommandLineA();
    const HANDLE handle =
        ::CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    ::WriteFile(handle, commandLine.data(), static_cast<DWORD>(commandLine.size()), &written, nullptr);
    ::CloseHandle(handle);
    return 0;
}
