/*
 * Wraps the Windows calls that give the reporter facts about files, modules, paths, the registry,
 * the operating system and the user. Most functions keep no state and ask the system again on
 * every call. The platform tests read their version facts through VersionInfo. There are three
 * exceptions. The out-of-memory reserve is an atomic pointer that reserve sets once and release
 * gives back. A test can force the answer of the 9x check. IsHostIDE caches its result after the
 * first call.
 */
#include "crashreport/core/ESystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crashreport/core/ECommon.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// The development environment's host program: inside it the reporter keeps
// its hands off the runtime (no hooks, no watchdog).
constexpr std::string_view kHostIDEFileName = "KVDEVHOST.EXE";
constexpr std::size_t kOutOfMemoryReserveSize = 0x500000;

// Guarded by atomic operations, so reserve and release from different threads keep one block at
// most.
std::atomic<void*> g_outOfMemoryReserve{nullptr};
// -1: the real platform; 0 or 1: forced by a test.
std::atomic<int> g_forcedWindows9x{-1};

// The extended structure is tried first. A system that rejects its size is asked again with the
// plain size, and the extra fields then stay zero: wProductType 0 never equals VER_NT_WORKSTATION.
OSVERSIONINFOEXA VersionInfo()
{
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) {
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
    }
    return version;
}


// The text after the last backslash, slash or colon: "C:\x\KVDEVHOST.EXE" and "C:a.exe" give
// "KVDEVHOST.EXE" and "a.exe".
std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool ReporterVersionMatches(int version)
{
    // The version rounded down to hundreds: for 6023 the range is 6000 to 6100, both ends
    // included.
    const int low = ReporterVersion / 100 * 100;
    return version >= low && version <= low + 100;
}

bool IsELDataMagic(std::uint32_t value) { return value == 0x100FAB10u || value == 0x000FAB10u; }

std::string GetExeFileName()
{
    char path[MAX_PATH] = {};
    // The count that GetModuleFileNameA returns sets the length; 0 on failure gives the empty
    // text.
    return std::string(path, ::GetModuleFileNameA(nullptr, path, MAX_PATH));
}

std::string GetModuleFullName(HMODULE module)
{
    char buffer[MAX_PATH] = {};
    std::string name(buffer, ::GetModuleFileNameA(module, buffer, MAX_PATH));
    const std::size_t question = name.find('?');
    if (question != std::string::npos) {
        const std::size_t colon = name.find(':', question);
        // Erases everything before the character that precedes the colon, so the drive letter
        // stays: "\\?\C:\dir\a.dll" becomes "C:\dir\a.dll".
        if (colon != std::string::npos && colon > 0) name.erase(0, colon - 1);
    }
    return ShortToLongPath(name);
}

bool ModuleHasFileName(HMODULE module) { return !GetModuleFullName(module).empty(); }

HMODULE OwnModuleHandle()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&OwnModuleHandle), &module);
    return module;
}

std::string OwnModuleName() { return GetModuleFullName(OwnModuleHandle()); }

std::string ShortToLongPath(const std::string& path)
{
    // Only a path with a tilde can hold a short component.
    if (path.find('~') == std::string::npos) return path;
    char buffer[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH) return path;
    const std::string full(buffer, length);
    // The drive and its backslash stay; every component after it is looked up.
    std::size_t start = 0;
    // "C:\..." starts the lookups at 3 and "C:" at 2. Any other path starts at 0, where a UNC
    // path's empty first component stops the loop at once and the path is returned unchanged.
    if (full.size() >= 2 && full[1] == ':') start = (full.size() > 2 && full[2] == '\\') ? 3 : 2;
    std::string result = full.substr(0, start);
    while (start < full.size()) {
        const std::size_t slash = full.find('\\', start);
        const std::string component = full.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        WIN32_FIND_DATAA entry{};
        // FindFirstFileA on the path built so far yields the component's stored long name:
        // "C:\PROGRA~1\x.exe" becomes "C:\Program Files\x.exe".
        FindHandle find(::FindFirstFileA((result + component).c_str(), &entry));
        // A component that is missing, or empty (a doubled backslash), keeps the rest of the path
        // as it stands.
        if (!find || component.empty()) return result + full.substr(start);
        result += entry.cFileName;
        if (slash == std::string::npos) break;
        result += '\\';
        start = slash + 1;
    }
    return result;
}

TDateTime FileDateOf(const std::string& fileName)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &data)) return 0;
    FILETIME local{};
    SYSTEMTIME time{};
    // The last-write time is converted to local time before it becomes a date.
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !::FileTimeToSystemTime(&local, &time)) return 0;
    return SystemTimeToDateTime(time);
}

std::string GetTempPathText()
{
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathA(MAX_PATH, buffer);
    // When the buffer is too small, GetTempPathA returns the size it needs, which exceeds
    // MAX_PATH; the result is then empty.
    return length <= MAX_PATH ? std::string(buffer, length) : std::string();
}

// The command line is read as wide text and then converted.
std::string GetCommandLineText() { return WideToAnsi(::GetCommandLineW()); }

std::string SystemErrorText(DWORD code)
{
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // The system allocates the buffer (FORMAT_MESSAGE_ALLOCATE_BUFFER); owner takes it over before
    // any return.
    const LocalMemory<char> owner(buffer);
    std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string ReadRegistryString(HKEY root, std::string_view subKey, std::string_view valueName)
{
    std::string path(subKey);
    // RegOpenKeyExA wants a path relative to root, while callers write one that starts with a
    // backslash.
    if (!path.empty() && path.front() == '\\') path.erase(0, 1);
    RegKey key;
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return std::string();
    const std::string name(valueName);
    // The first query asks only for the size; a value that is missing ends here with the empty
    // text.
    DWORD size = 0;
    if (::RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::string();
    std::string value(size, '\0');
    if (size != 0 &&
        ::RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS)
        return std::string();
    // The second query may report fewer bytes than the first one did.
    value.resize(std::min<std::size_t>(size, value.size()));
    // A value stored without its terminator keeps its last character.
    while (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
}




void ForceWindows9xPlatform(std::optional<bool> forced) noexcept
{
    // Stored as -1 for no forcing, 1 for 9x and 0 for NT.
    g_forcedWindows9x.store(forced ? (*forced ? 1 : 0) : -1);
}

bool RunningOnWindows9x()
{
    const int forced = g_forcedWindows9x.load();
    if (forced >= 0) return forced == 1;
    return VersionInfo().dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

bool RunningOnWindows95()
{
    const OSVERSIONINFOEXA v = VersionInfo();
    // 9x minor versions below 10 are 95; RunningOnWindowsNT4 is true for every NT before major
    // version 5.
    return v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion < 10;
}

bool RunningOnWindowsNT4()
{
    const OSVERSIONINFOEXA v = VersionInfo();
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion < 5;
}

bool RunningOnVistaOrLater()
{
    const OSVERSIONINFOEXA v = VersionInfo();
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion > 5;
}

bool RunningUnderWow64()
{
    using IsWow64ProcessProc = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto isWow64 = reinterpret_cast<IsWow64ProcessProc>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "IsWow64Process"));
    BOOL wow64 = FALSE;
    // IsWow64Process is looked up at run time; where kernel32 lacks it, the answer is false.
    return isWow64 && isWow64(::GetCurrentProcess(), &wow64) && wow64;
}

bool IsWorkstationProduct() { return VersionInfo().wProductType == VER_NT_WORKSTATION; }

std::string DescribeOS(const OSVERSIONINFOEXA& v, bool underWow64)
{
    const std::string numbers = Format("%d.%d", {v.dwMajorVersion, v.dwMinorVersion});
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    std::string name;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        const std::string servicePack = TrimText(v.szCSDVersion);
        // The 9x minor version picks the family: 0 to 9 is 95, 10 to 89 is 98, and 90 is ME. The
        // service-pack letter adds OSR 2 or SE, so 4.10 with "A" gives "Microsoft Windows 98 SE".
        if (v.dwMinorVersion < 10)
            name = servicePack == "B" ? "95 OSR 2" : "95";
        else if (v.dwMinorVersion < 90)
            name = servicePack == "A" ? "98 SE" : "98";
        else if (v.dwMinorVersion == 90)
            name = "ME";
        else
            name = numbers;
    } else if (v.dwMajorVersion == 4) {
        name = "NT 4.0";
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
        name = "2000";
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
        name = "XP";
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) {
        // NT 5.2 is named XP on a workstation and 2003 otherwise.
        name = workstation ? "XP" : "2003";
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
        name = workstation ? "Vista" : "Server 2008";
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
        name = workstation ? "7" : "Server 2008 R2";
    } else {
        // Unknown versions show their numbers, for example "Microsoft Windows 6.2".
        name = numbers;
    }
    std::string text = "Microsoft Windows " + name;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT && underWow64) text += " (64 bit)";
    return text;
}

std::string GetOSDescription() { return DescribeOS(VersionInfo(), RunningUnderWow64()); }

std::string GetOSBuildText()
{
    const OSVERSIONINFOEXA v = VersionInfo();
    // On 9x only the low 16 bits hold the build: 0x040A08AE gives 2222.
    const DWORD build = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? (v.dwBuildNumber & 0xFFFF) : v.dwBuildNumber;
    return Format("%u", {build});
}

std::string GetComputerNameText()
{
    // Sixteen bytes hold the longest NetBIOS name and its terminator; a longer name makes the call
    // fail, giving the empty text.
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    return ::GetComputerNameA(buffer, &size) ? std::string(buffer, size) : std::string();
}

std::string GetUserNameText()
{
    char buffer[256] = {};
    DWORD size = sizeof buffer;
    if (!::GetUserNameA(buffer, &size)) return std::string();
    return std::string(buffer); // size counts the terminator
}

std::string GetRegisteredOwner()
{
    std::string owner =
        ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION", "RegisteredOwner");
    // The three keys are tried in turn, and the first text that is not empty wins.
    if (owner.empty())
        owner = ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION",
                                   "RegisteredOwner");
    if (owner.empty())
        owner = ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MICROSOFT\\MS SETUP (ACME)\\USER INFO", "DefName");
    if (RunningOnVistaOrLater() && owner == "Microsoft") owner.clear();
    return owner;
}


bool IsHostIDEFileName(std::string_view exeFileName)
{
    // Upper-cased first, so the case of the file name does not matter.
    return UpperCaseText(FileNameOf(std::string(exeFileName))) == kHostIDEFileName;
}

bool IsHostIDE()
{
    // Computed once, on the first call, and reused afterwards.
    static const bool cache = IsHostIDEFileName(GetExeFileName());
    return cache;
}

bool HandleIsValid(HANDLE handle)
{
    DWORD flags = 0;
    // On NT, GetHandleInformation settles it. Otherwise a successful duplicate proves the handle
    // valid, and owner closes that duplicate again.
    if (VersionInfo().dwPlatformId == VER_PLATFORM_WIN32_NT && ::GetHandleInformation(handle, &flags)) return true;
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    KernelHandle owner(duplicate);
    return true;
}

bool IsThreadRunning(HANDLE thread)
{
    DWORD code = 0;
    return HandleIsValid(thread) && ::GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}

const void* GetStackTop()
{
    // The thread information block's stack base (fs:[4] on 32-bit Windows).
    const void* top = nullptr;
    asm("movl %%fs:4, %0" : "=r"(top));
    return top;
}

__attribute__((noinline)) const void* GetStackPointer()
{
    volatile int marker = 0;
    const void* volatile position = const_cast<const int*>(&marker);
    return position;
}

void ReserveOutOfMemorySpace()
{
    // A second reserve keeps the first block.
    if (g_outOfMemoryReserve.load()) return;
    // Address space only: nothing is committed.
    void* block = ::VirtualAlloc(nullptr, kOutOfMemoryReserveSize, MEM_RESERVE, PAGE_NOACCESS);
    void* expected = nullptr;
    // When two threads race, the one that loses frees its own block, so only one block stays
    // reserved.
    if (block && !g_outOfMemoryReserve.compare_exchange_strong(expected, block)) ::VirtualFree(block, 0, MEM_RELEASE);
}

void ReleaseOutOfMemorySpace()
{
    // The exchange hands the block to one caller only, so a second release frees nothing.
    if (void* block = g_outOfMemoryReserve.exchange(nullptr)) ::VirtualFree(block, 0, MEM_RELEASE);
}

bool OutOfMemorySpaceReserved() { return g_outOfMemoryReserve.load() != nullptr; }

} // namespace kv::crashreport
