// The facts of this machine and process that a report header shows, each read
// the way the report describes it and degrading to an empty or fixed text when
// its source fails. The IP helper and the print spooler are loaded at run time:
// a system without them still gets its report.
#include <windows.h>
#include <iphlpapi.h>
#include <winspool.h>

#include <memory>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/output/EListView.h"
#include "crashreport/output/ELogHeader.h"
#include "crashreport/output/EWebTools.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Immortal.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {

namespace {

// The product version of a file's first translation ("" when it has none).
std::string ProductVersionText(const std::string& fileName)
{
    // Reads the file's version block, then takes the first entry of its translation table to build
    // the string path. For example, language 0x0409 and code page 0x04B0 give
    // "\StringFileInfo\040904b0\ProductVersion", since %.4x writes four lowercase hex digits. Any
    // failed call returns an empty text.
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(fileName.c_str(), &handle);
    if (size == 0) return {};
    std::vector<char> data(size);
    if (!::GetFileVersionInfoA(fileName.c_str(), 0, size, data.data())) return {};
    struct Translation {
        WORD Language, CodePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        translation == nullptr || length < sizeof(Translation)) {
        return {};
    }
    const std::string path =
        Format("\\StringFileInfo\\%.4x%.4x\\ProductVersion", {translation->Language, translation->CodePage});
    char* text = nullptr;
    if (!::VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) || text == nullptr) {
        return {};
    }
    // The queried length bounds the copy, so a value with no terminator inside the block still
    // ends there.
    return std::string(text, ::strnlen(text, length));
}

// Gives the bare file name and adds the trimmed description when there is one, e.g.
// "C:\App\Tool.exe" with description "Tool" gives "Tool.exe - (Tool)". An empty name gives an
// empty text, and the version it reads is dropped.
std::string NameWithDescription(const std::string& fileName)
{
    if (fileName.empty()) return {};
    std::string description, version;
    GetFileVersionText(fileName, description, version);
    std::string text = ExtractFileName(fileName);
    description = TrimText(description);
    if (!description.empty()) text += " - (" + description + ")";
    return text;
}

std::string VersionOfFile(const std::string& fileName)
{
    std::string description, version;
    GetFileVersionText(fileName, description, version);
    return version;
}

// A null address gives a null module without a lookup, so callers test only the result.
HMODULE ModuleOf(const void* address) { return address != nullptr ? FindModuleOfAddress(address) : nullptr; }

std::string WindowClassText(HWND window)
{
    char name[256] = {};
    // GetClassNameA returns 0 on failure, and a null window skips the call, so both give an empty
    // text.
    const int length = window ? ::GetClassNameA(window, name, sizeof name) : 0;
    return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The caption the window manager keeps: no message goes to the window's
// thread, which may be the very thread the report is about (frozen, or
// waiting for the report) and would never answer.
std::string WindowCaptionText(HWND window)
{
    wchar_t text[256] = {};
    const int length = window ? ::InternalGetWindowText(window, text, 256) : 0;
    return WideToAnsi(std::wstring_view(text, length > 0 ? static_cast<std::size_t>(length) : 0));
}

std::string RegistryValueWithoutVendorDefault(std::string value)
{
    // From Vista on, the literal value "Microsoft" counts as no value at all. Earlier systems keep
    // it.
    if (RunningOnVistaOrLater() && value == "Microsoft") return {};
    return value;
}

// A registry value of any of the usual kinds as a number (binary values little-endian).
std::uint64_t RegistryNumber(HKEY root, const std::string& subKey, const char* valueName)
{
    // A missing key or value gives 0. A value longer than the 8-byte buffer fails the query and
    // also gives 0. A shorter value, such as a 4-byte DWORD, fills only the low bytes.
    RegKey key;
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return 0;
    BYTE data[8] = {};
    DWORD size = sizeof data, type = 0;
    if (::RegQueryValueExA(key.Get(), valueName, nullptr, &type, data, &size) != ERROR_SUCCESS) return 0;
    std::uint64_t value = 0;
    // Bytes are combined least significant first. For example, 00 00 00 10 gives 0x10000000, which
    // is 268435456.
    for (DWORD i = 0; i < size && i < 8; ++i) value |= std::uint64_t(data[i]) << (8 * i);
    return value;
}

// The driver file's product version of a printer driver, blanks removed.
std::string ProductVersionOf(const std::string& fileName)
{
    // Removes every blank, e.g. "6. 1. 7601" gives "6.1.7601". A file without a version gives an
    // empty text.
    std::string version = ProductVersionText(fileName);
    std::string compact;
    for (char c : version)
        if (c != ' ') compact += c;
    return compact;
}

using GetDefaultPrinterFn = BOOL(WINAPI*)(LPSTR, LPDWORD);
using OpenPrinterFn = BOOL(WINAPI*)(LPSTR, LPHANDLE, LPPRINTER_DEFAULTSA);
using GetPrinterDriverFn = BOOL(WINAPI*)(HANDLE, LPSTR, DWORD, LPBYTE, DWORD, LPDWORD);
using ClosePrinterFn = BOOL(WINAPI*)(HANDLE);
using GetAdaptersInfoFn = DWORD(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
using GetPerAdapterInfoFn = DWORD(WINAPI*)(ULONG, PIP_PER_ADAPTER_INFO, PULONG);

template <class Procedure>
Procedure ProcedureOf(HMODULE module, const char* name)
{
    // A library that failed to load leaves each of its procedures null, so every use tests the
    // procedure alone.
    return module ? reinterpret_cast<Procedure>(::GetProcAddress(module, name)) : nullptr;
}

// The print spooler and the IP helper stay loaded from a process's first
// report on: loading and unloading them took much of every report. What they
// tell (the default printer, the addresses) is still read for each report.
struct ReportLibraries {
    // All procedure addresses are looked up once, on the first call to Libraries(), and kept with
    // their modules.
    ReportLibraries()
        : Spooler(::LoadLibraryA("winspool.drv")), Helper(::LoadLibraryA("iphlpapi.dll")),
          GetDefaultPrinter(ProcedureOf<GetDefaultPrinterFn>(Spooler, "GetDefaultPrinterA")),
          OpenPrinter(ProcedureOf<OpenPrinterFn>(Spooler, "OpenPrinterA")),
          GetPrinterDriver(ProcedureOf<GetPrinterDriverFn>(Spooler, "GetPrinterDriverA")),
          ClosePrinter(ProcedureOf<ClosePrinterFn>(Spooler, "ClosePrinter")),
          GetAdaptersInfo(ProcedureOf<GetAdaptersInfoFn>(Helper, "GetAdaptersInfo")),
          GetPerAdapterInfo(ProcedureOf<GetPerAdapterInfoFn>(Helper, "GetPerAdapterInfo"))
    {
    }
    // Never given back: the libraries serve every report to the process's end.
    HMODULE Spooler;
    HMODULE Helper;
    // Each pointer is null when its library or that export is missing. Printer() and
    // NetworkAdapters() return their "unknown" result in that case.
    GetDefaultPrinterFn GetDefaultPrinter;
    OpenPrinterFn OpenPrinter;
    GetPrinterDriverFn GetPrinterDriver;
    ClosePrinterFn ClosePrinter;
    GetAdaptersInfoFn GetAdaptersInfo;
    GetPerAdapterInfoFn GetPerAdapterInfo;
};

const ReportLibraries& Libraries()
{
    // Built on the first call as a function-local static, so every later caller shares the same
    // loaded modules.
    static Immortal<ReportLibraries> libraries;
    return *libraries;
}

// Answers each header question afresh on every call, from the system or registry, with no cached
// values apart from the loaded libraries.
class SystemFacts final : public TReportFacts {
public:
    // Loaded with the facts, which a report asks for before it lists the
    // process's modules: every report, its first too, lists them alike.
    SystemFacts() { Libraries(); }

    // The main module's full path goes through NameWithDescription, giving its file name and, when
    // present, its version description.
    std::string ApplicationName() override { return NameWithDescription(GetModuleFullName(GetMainModuleHandle())); }
    std::string AppVersion() override { return GetAppVersionText(); }
    std::string CommandLine() override { return GetCommandLineText(); }
    TDateTime CompilationDate() override
    {
        // Uses the extra information recorded for this module's own entry in the modules list.
        // When the module is not listed, the date is 0.
        const TOspreyModuleInfo* module = GetModuleInfoByHandle(OwnModuleHandle());
        return module != nullptr ? module->ExtraInformation.CompilationDate : 0;
    }
    int UTCOffsetMinutes() override { return GetUTCOffsetMinutes(); }

    std::string ModuleTextOf(const void* address) override
    {
        // Gives an empty text for a null address or one that lies in no module.
        const HMODULE module = ModuleOf(address);
        return module ? NameWithDescription(GetModuleFullName(module)) : std::string();
    }
    std::string ModuleVersionOf(const void* address) override
    {
        const HMODULE module = ModuleOf(address);
        return module ? VersionOfFile(GetModuleFullName(module)) : std::string();
    }

    std::string UserName() override { return GetUserNameText(); }
    std::string RegisteredOwner() override { return GetRegisteredOwner(); }
    std::string RegisteredCompany() override
    {
        // Three registry places are tried in order, and the first non-empty value wins. The result
        // then passes through the same "Microsoft" filter as the owner value.
        std::string company = ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION",
                                                 "RegisteredOrganization");
        if (company.empty()) {
            company = ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION",
                                         "RegisteredOrganization");
        }
        if (company.empty()) {
            company =
                ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MICROSOFT\\MS SETUP (ACME)\\USER INFO", "DefCompany");
        }
        return RegistryValueWithoutVendorDefault(company);
    }
    std::vector<TPrivilegeFacts> Privileges() override
    {
        // Uses the two-call pattern: the first GetTokenInformation call only reports the needed
        // size, and its failure is expected. Privileges whose names cannot be looked up are left
        // out, and each entry records whether SE_PRIVILEGE_ENABLED is set.
        std::vector<TPrivilegeFacts> result;
        KernelHandle token;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return result;
        DWORD size = 0;
        ::GetTokenInformation(token.Get(), TokenPrivileges, nullptr, 0, &size);
        if (size == 0) return result;
        std::vector<BYTE> buffer(size);
        if (!::GetTokenInformation(token.Get(), TokenPrivileges, buffer.data(), size, &size)) return result;
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            LUID luid = privileges->Privileges[i].Luid;
            char name[256] = {};
            DWORD length = sizeof name;
            if (!::LookupPrivilegeNameA(nullptr, &luid, name, &length)) continue;
            // On success, length holds the name's character count without the terminator.
            result.push_back({std::string(name, length),
                              (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0});
        }
        return result;
    }

    // Active controls are listed only for programs that are neither web nor console applications.
    bool ShowsActiveControls() override { return !IsWebApplication() && !IsConsoleApplication(); }
    std::string ForegroundWindowClass() override { return WindowClassText(::GetForegroundWindow()); }
    std::string ForegroundWindowText() override { return WindowCaptionText(::GetForegroundWindow()); }

    std::string ComputerName() override { return GetComputerNameText(); }
    // Memory() returns a zeroed status when the query fails, so both memory figures then read 0.
    std::uint64_t TotalMemory() override { return Memory().ullTotalPhys; }
    std::uint64_t AvailableMemory() override { return Memory().ullAvailPhys; }
    std::uint64_t TotalDisk() override { return Disk().total; }
    std::uint64_t FreeDisk() override { return Disk().free; }
    std::uint64_t TickCount() override { return ::GetTickCount64(); }

    std::string Processor() override
    {
        const char* key = "\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
        // Prefers the trimmed marketing name. Without it, vendor and identifier are joined by " -
        // " only when both exist; otherwise whichever one is present is used alone. When all are
        // empty, the fixed text is returned.
        std::string text = TrimText(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "ProcessorNameString"));
        if (text.empty()) {
            const std::string vendor = ReadRegistryString(HKEY_LOCAL_MACHINE, key, "VendorIdentifier");
            const std::string identifier = ReadRegistryString(HKEY_LOCAL_MACHINE, key, "Identifier");
            text = vendor.empty() || identifier.empty() ? vendor + identifier : vendor + " - " + identifier;
        }
        return text.empty() ? "Unknown processor" : text;
    }

    TDisplayFacts Display() override
    {
        TDisplayFacts display;
        // A null window gives the screen's device context. If it cannot be had, every display
        // field keeps its default.
        const WindowDC screen(nullptr);
        if (!screen) return display;
        display.Width = ::GetDeviceCaps(screen.Get(), HORZRES);
        display.Height = ::GetDeviceCaps(screen.Get(), VERTRES);
        display.BitsPerPixel = ::GetDeviceCaps(screen.Get(), BITSPIXEL);
        // The vertical logical DPI serves as the single DPI figure.
        display.DPI = ::GetDeviceCaps(screen.Get(), LOGPIXELSY);
        return display;
    }

    // The primary display adapter: its description, and the driver version
    // and memory its video key holds.
    std::string VideoCard() override
    {
        // Walks the display devices until it reaches the one flagged primary. cb is set again
        // before each next call, because the call requires it on input.
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        bool found = false;
        for (DWORD i = 0; ::EnumDisplayDevicesA(nullptr, i, &device, 0); ++i) {
            if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
                found = true;
                break;
            }
            device.cb = sizeof device;
        }
        if (!found) return {};
        std::string description = TrimText(device.DeviceString);
        std::string key = device.DeviceKey;
        constexpr std::string_view machine = "\\Registry\\Machine\\";
        // The device key is a kernel registry path. Its machine prefix is removed, ignoring case,
        // so the rest opens under HKEY_LOCAL_MACHINE: "\Registry\Machine\System\X" becomes
        // "System\X".
        if (UpperCaseText(key).rfind(UpperCaseText(machine), 0) == 0) key.erase(0, machine.size());
        const std::string version = ReadRegistryString(HKEY_LOCAL_MACHINE, key, "DriverVersion");
        const std::uint64_t memory = RegistryNumber(HKEY_LOCAL_MACHINE, key, "HardwareInformation.MemorySize");
        // Without a description the whole entry is empty, even when the key held a version or
        // memory size.
        if (description.empty()) return {};
        if (memory == 0) return description + " (driver " + version + ")";
        // The memory size in bytes is shifted down by 20 bits to give whole megabytes, e.g.
        // 268435456 gives "RAM 256 MB".
        return description + " (driver " + version + " - RAM " + std::to_string(memory >> 20) + " MB)";
    }

    std::string Printer() override
    {
        const ReportLibraries& api = Libraries();
        const auto getDefault = api.GetDefaultPrinter;
        const auto open = api.OpenPrinter;
        const auto getDriver = api.GetPrinterDriver;
        const auto close = api.ClosePrinter;
        // All four spooler procedures are needed. Any one missing gives an empty text, as does
        // having no default printer.
        if (!getDefault || !open || !getDriver || !close) return {};
        char name[512] = {};
        DWORD length = sizeof name;
        if (!getDefault(name, &length) || name[0] == '\0') return {};
        HANDLE printer = nullptr;
        if (!open(name, &printer, nullptr) || printer == nullptr) return {};
        std::string result;
        DWORD needed = 0;
        // This first call passes no buffer, so it only reports in needed the size of the level-2
        // driver record.
        getDriver(printer, nullptr, 2, nullptr, 0, &needed);
        if (needed > 0) {
            std::vector<BYTE> buffer(needed);
            if (getDriver(printer, nullptr, 2, buffer.data(), needed, &needed)) {
                const auto* driver = reinterpret_cast<const DRIVER_INFO_2A*>(buffer.data());
                if (driver->pName != nullptr && driver->pDriverPath != nullptr) {
                    // Shows the driver's name followed by the blank-free product version of its
                    // driver file.
                    result = std::string(driver->pName) + " (driver " + ProductVersionOf(driver->pDriverPath) + ")";
                }
            }
        }
        // The printer handle is closed on every path after a successful open, whether or not the
        // driver could be read.
        close(printer);
        return result;
    }

    std::string OSDescription() override { return GetOSDescription(); }
    std::string OSBuild() override { return GetOSBuildText(); }
    std::string ServicePack() override
    {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        // Returns the service-pack text from the version query; a failed query gives an empty
        // text.
        if (!::GetVersionExA(&version)) return {};
        return version.szCSDVersion;
    }
    std::string LanguageName() override
    {
        LanguageSearch search{::GetSystemDefaultLangID(), {}};
        // The locale callback receives no user data, so the search is handed over through the
        // static Search() pointer. The pointer is cleared right after the enumeration, so any
        // later callback finds nothing.
        Search() = &search;
        ::EnumSystemLocalesW(FindLanguage, LCID_INSTALLED);
        Search() = nullptr;
        return search.name;
    }
    int Charset() override { return GetDefaultAnsiCharset(); }

    std::optional<std::vector<TAdapterFacts>> NetworkAdapters() override
    {
        const ReportLibraries& api = Libraries();
        // std::nullopt means the adapters cannot be known at all. An empty list means the query
        // ran but gave nothing.
        if (!api.Helper) return std::nullopt;
        const auto adaptersInfo = api.GetAdaptersInfo;
        const auto perAdapter = api.GetPerAdapterInfo;
        if (!adaptersInfo || !perAdapter) return std::nullopt;
        std::vector<TAdapterFacts> adapters;
        ULONG size = 0;
        // The first call must report ERROR_BUFFER_OVERFLOW with a size. Any other answer, such as
        // having no adapters, gives the empty list.
        if (adaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return adapters;
        std::vector<BYTE> buffer(size);
        auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
        if (adaptersInfo(list, &size) != ERROR_SUCCESS) return adapters;
        // Walks the linked adapter records inside the one buffer. Only the first IP address, mask
        // and gateway of each adapter are taken.
        for (const IP_ADAPTER_INFO* adapter = list; adapter != nullptr; adapter = adapter->Next) {
            TAdapterFacts facts;
            facts.IPAddress = adapter->IpAddressList.IpAddress.String;
            facts.Mask = adapter->IpAddressList.IpMask.String;
            facts.Gateway = adapter->GatewayList.IpAddress.String;
            facts.DHCP = adapter->DhcpEnabled != 0;
            ULONG perSize = 0;
            // DNS servers count as known only when the per-adapter query succeeds. Blank server
            // entries in its list are skipped.
            facts.DNSKnown = false;
            if (perAdapter(adapter->Index, nullptr, &perSize) == ERROR_BUFFER_OVERFLOW && perSize > 0) {
                std::vector<BYTE> perBuffer(perSize);
                auto* info = reinterpret_cast<IP_PER_ADAPTER_INFO*>(perBuffer.data());
                if (perAdapter(adapter->Index, info, &perSize) == ERROR_SUCCESS) {
                    facts.DNSKnown = true;
                    for (const IP_ADDR_STRING* dns = &info->DnsServerList; dns != nullptr; dns = dns->Next) {
                        if (dns->IpAddress.String[0] != '\0') facts.DNSServers.push_back(dns->IpAddress.String);
                    }
                }
            }
            adapters.push_back(std::move(facts));
        }
        return adapters;
    }

private:
    // Holds the language to match and the English name found for it.
    struct LanguageSearch {
        LANGID language;
        std::string name;
    };
    static LanguageSearch*& Search()
    {
        static LanguageSearch* search = nullptr;
        return search;
    }
    static BOOL CALLBACK FindLanguage(LPWSTR localeText)
    {
        LanguageSearch* search = Search();
        // Each locale arrives as hex text, e.g. "00000409" gives 0x409, which then equals the
        // language ID 0x0409. Returning TRUE goes on to the next locale, and FALSE stops the
        // enumeration.
        const LCID locale = static_cast<LCID>(std::wcstoul(localeText, nullptr, 16));
        if (search == nullptr || locale != search->language) return TRUE;
        wchar_t abbreviation[16] = {};
        // The returned count includes the terminator, so 1 or less means an empty or failed
        // answer. Such a locale is passed over and the search continues.
        if (::GetLocaleInfoW(locale, LOCALE_SABBREVLANGNAME, abbreviation, 16) <= 1) return TRUE;
        wchar_t name[128] = {};
        // Once a match with an abbreviation is found, the search stops even if the English name
        // cannot be read; the name then stays empty.
        if (::GetLocaleInfoW(locale, LOCALE_SENGLANGUAGE, name, 128) > 1) search->name = WideToAnsi(name);
        return FALSE;
    }

    static MEMORYSTATUSEX Memory()
    {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        // A failed query gives an all-zero status rather than a partly filled one.
        if (!::GlobalMemoryStatusEx(&status)) return MEMORYSTATUSEX{};
        return status;
    }
    struct DiskSpace {
        std::uint64_t total = 0, free = 0;
    };
    static DiskSpace Disk()
    {
        DiskSpace space;
        const std::string file = GetMainModuleFileName();
        // Only a drive-letter path such as "C:\App\Tool.exe" has a drive to measure, giving the
        // root "C:\". A UNC or shorter path leaves both figures 0.
        if (file.size() < 3 || file[1] != ':') return space;
        const std::string root = file.substr(0, 2) + "\\";
        ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
        if (!::GetDiskFreeSpaceExA(root.c_str(), &freeToCaller, &total, &totalFree)) return space;
        space.total = total.QuadPart;
        // The free figure is the space free to this caller, which disk quotas can make smaller
        // than the disk's total free space.
        space.free = freeToCaller.QuadPart;
        return space;
    }
};

} // namespace

// Gives the one process-wide facts object, built on the first call.
TReportFacts& SystemReportFacts()
{
    // Never destroyed: the leak report runs after every other static destructor.
    static Immortal<SystemFacts> facts;
    return *facts;
}

} // namespace kv::crashreport
