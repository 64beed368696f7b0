// A mailto handler for the sending tests, registered as the command of
// HKCR\mailto\shell\open\command: it writes its whole command line to the
// file KV_TEST_MAILTO_RECORD names and ends, or, with KV_TEST_MAILTO_STAY_MS,
// stays that long as a mail client the user keeps open would (its process
// id is then in the file KV_TEST_MAILTO_RECORD names with ".pid" added).
#include <windows.h>

#include <cstdlib>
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
    char stay[32] = {};
    if (::GetEnvironmentVariableA("KV_TEST_MAILTO_STAY_MS", stay, sizeof stay) > 0) {
        const std::string pid = std::to_string(::GetCurrentProcessId());
        const HANDLE pidFile = ::CreateFileA((std::string(file) + ".pid").c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (pidFile != INVALID_HANDLE_VALUE) {
            ::WriteFile(pidFile, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
            ::CloseHandle(pidFile);
        }
        ::Sleep(static_cast<DWORD>(std::atoi(stay)));
    }
    return 0;
}
