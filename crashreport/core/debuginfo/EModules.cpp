/*
 * Keeps the reporter's lists of loaded modules and running processes in statics that outlive
 * static destruction, and fills them from the operating system. BuildModulesList enumerates the
 * process's own modules and adds new ones while g_rebuilding is set, which leaves them as bare
 * entries. GetModuleInfoByHandle completes such an entry on its first lookup outside a rebuild, or
 * loads an unknown module on demand. BuildProcessesList reads running processes by one of three
 * routes chosen from CurrentPlatformVersion, caching executable paths between calls.
 * CreateModulesLists must run before entries can be added; both builders call it.
 */
#include "crashreport/core/debuginfo/EModules.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "platform/Handles.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

// Never destroyed: the leak report makes them again after every other
// static destructor.
std::unique_ptr<TOspreyModulesList>& Modules()
{
    static Immortal<std::unique_ptr<TOspreyModulesList>> modules;
    return *modules;
}

// Follows the same never-destroyed lifetime as Modules().
std::unique_ptr<TOspreyProcessesList>& Processes()
{
    static Immortal<std::unique_ptr<TOspreyProcessesList>> processes;
    return *processes;
}
// True only inside BuildModulesList. While it is set, AddModuleInfo reads no type, exports or
// debug data, and GetModuleInfoByHandle returns entries as they stand.
bool g_rebuilding = false;
// When set, CurrentPlatformVersion returns the pointee instead of querying the system. The pointer
// is stored, so its target must stay alive until the override is cleared.
const PlatformVersion* g_versionOverride = nullptr;

constexpr DWORD kQueryAndRead = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ; // 0x0410
// Path buffers get one extra zeroed character, so a path of this full length stays terminated.
constexpr DWORD kPathLength = 260;

// Reads a module's memory only where it is committed and readable.
class THModuleStream {
public:
    // Positions are offsets from the module's base address. Seek does no check; SecureRead checks
    // each read and advances only after a successful copy.
    explicit THModuleStream(HMODULE module) : base_(reinterpret_cast<const std::uint8_t*>(module)) {}
    void Seek(std::uint32_t position) { position_ = position; }
    bool SecureRead(void* buffer, std::size_t count)
    {
        if (base_ == nullptr || !IsReadableMemory(base_ + position_, count)) return false;
        std::memcpy(buffer, base_ + position_, count);
        position_ += static_cast<std::uint32_t>(count);
        return true;
    }

private:
    const std::uint8_t* base_;
    std::uint32_t position_ = 0;
};

// The file header of a module's image; false when the headers are damaged.
bool ReadFileHeader(HMODULE module, IMAGE_FILE_HEADER& header)
{
    THModuleStream stream(module);
    char mz[2];
    std::uint32_t newHeader = 0;
    if (!stream.SecureRead(mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return false;
    // Offset 60 of the DOS header holds the offset of the PE signature, which the file header
    // directly follows.
    stream.Seek(60);
    // A zero offset would point back at the DOS header and is rejected.
    if (!stream.SecureRead(&newHeader, 4) || newHeader == 0) return false;
    stream.Seek(newHeader);
    char signature[4];
    if (!stream.SecureRead(signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0) return false;
    return stream.SecureRead(&header, sizeof header);
}

struct ModuleEnumeration {
    std::vector<HMODULE> Handles;
};

// On NT, asks PSAPI, loaded at run time, for the module handles; elsewhere it walks a toolhelp
// module snapshot. Any failure gives an empty list.
std::vector<HMODULE> EnumerateOwnModules()
{
    std::vector<HMODULE> handles;
    if (CurrentPlatformVersion().NT) {
        ModuleHandle psapi(::LoadLibraryA("PSAPI.DLL"));
        using EnumFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);
        auto enumModules =
            psapi.IsValid() ? reinterpret_cast<EnumFn>(::GetProcAddress(psapi.Get(), "EnumProcessModules")) : nullptr;
        if (enumModules == nullptr) return handles;
        KernelHandle process(::OpenProcess(kQueryAndRead, FALSE, ::GetCurrentProcessId()));
        if (!process.IsValid()) return handles;
        DWORD needed = 0;
        // The first call, with no buffer, only reports the byte count needed.
        if (!enumModules(process.Get(), nullptr, 0, &needed) || needed == 0) return handles;
        handles.resize(needed / sizeof(HMODULE));
        if (!enumModules(process.Get(), handles.data(), needed, &needed)) return {};
        // If modules were loaded between the two calls, needed exceeds the buffer and only the
        // handles that fit are kept. If some were unloaded, the list shrinks to the reported
        // count.
        handles.resize(std::min<std::size_t>(handles.size(), needed / sizeof(HMODULE)));
        return handles;
    }
    KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId()));
    if (!snapshot.IsValid() || snapshot.Get() == INVALID_HANDLE_VALUE) return handles;
    MODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32First(snapshot.Get(), &entry); more; more = ::Module32Next(snapshot.Get(), &entry))
        handles.push_back(entry.hModule);
    return handles;
}

// Maps a snapshot's base priority to a class by ranges: 4 gives idle, 8 normal, 10 above normal,
// 13 high and 24 realtime, while 0 stays 0 for unknown.
std::uint32_t PriorityFromBase(LONG base)
{
    if (base == 0) return 0;
    if (base < 6) return IDLE_PRIORITY_CLASS;
    if (base < 8) return BELOW_NORMAL_PRIORITY_CLASS;
    if (base < 10) return NORMAL_PRIORITY_CLASS;
    if (base < 13) return ABOVE_NORMAL_PRIORITY_CLASS;
    if (base > 23) return REALTIME_PRIORITY_CLASS;
    return HIGH_PRIORITY_CLASS;
}

// Snapshot entries are read in their wide form; reports carry ANSI text.
std::string Narrow(const wchar_t* text)
{
    // The first call returns the size including the terminator, so 1 or less means empty text or a
    // failed conversion. The terminator is cut off after the second call.
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(length - 1));
    return narrow;
}

// Any dot counts, not only one in the last path component.
bool HasExtension(const std::string& name) { return name.find('.') != std::string::npos; }

// PSAPI entry points resolved at run time, each null when the library or export is missing;
// callers check before calling. Psapi holds the library handle the pointers come from.
struct ProcessApi {
    ModuleHandle Psapi;
    BOOL(WINAPI* GetProcessMemoryInfo)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD) = nullptr;
    DWORD(WINAPI* GetModuleFileNameExA)(HANDLE, HMODULE, LPSTR, DWORD) = nullptr;
    BOOL(WINAPI* EnumProcesses)(DWORD*, DWORD, DWORD*) = nullptr;
};

// Lists one process that can be opened for query and read; a process that cannot be opened, or
// whose trimmed name is empty, is left out. The name is the executable path when PSAPI gives it,
// otherwise fallbackName.
void AddOpenedProcess(const ProcessApi& api, DWORD processId, const std::string& fallbackName)
{
    KernelHandle process(::OpenProcess(kQueryAndRead, FALSE, processId));
    if (!process.IsValid()) return;
    char path[kPathLength + 1] = {};
    std::string name;
    // Passing no module handle asks for the process's executable.
    if (api.GetModuleFileNameExA != nullptr && api.GetModuleFileNameExA(process.Get(), nullptr, path, kPathLength) > 0)
        name = path;
    else
        name = fallbackName;
    name = TrimText(name);
    if (name.empty()) return;
    auto entry = std::make_unique<TOspreyProcessInfo>();
    entry->ProcessID = processId;
    entry->Name = name;
    GetFileVersionText(name, entry->Description, entry->Version);
    entry->Priority = ::GetPriorityClass(process.Get());
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (api.GetProcessMemoryInfo != nullptr && api.GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
        entry->Memory = static_cast<std::uint32_t>(counters.WorkingSetSize);
    Processes()->Add(std::move(entry));
}

// The full path of a process's executable from its module snapshot.
std::string ExecutablePath(DWORD processId, const std::string& exeName)
{
    // Picks the snapshot module whose short name equals exeName, ignoring case. Without a snapshot
    // or a match, the short name itself is returned.
    KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!snapshot.IsValid() || snapshot.Get() == INVALID_HANDLE_VALUE) return exeName;
    MODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32First(snapshot.Get(), &entry); more; more = ::Module32Next(snapshot.Get(), &entry))
        if (::lstrcmpiA(Narrow(entry.szModule).c_str(), exeName.c_str()) == 0) return Narrow(entry.szExePath);
    return exeName;
}

// A process's executable path comes from a module snapshot of that process,
// the costliest read of the processes list; it does not change while the
// process runs, so it is read once for each process. A later process with
// the same id is told apart by its creation time.
struct KnownProcess {
    DWORD ProcessID = 0;
    FILETIME Created{};
    std::string ExeName;
    std::string Path;
};

std::vector<KnownProcess>& KnownProcesses()
{
    // Never destroyed: the leak report lists the processes after every other
    // static destructor.
    static Immortal<std::vector<KnownProcess>> known;
    return *known;
}

// False when the process cannot be opened or its times cannot be read.
bool CreationTimeOf(DWORD processId, FILETIME& created)
{
    const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    FILETIME exited{}, kernel{}, user{};
    return process.IsValid() && ::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user);
}

// Returns the cached path when id, creation time and exe name all match. Otherwise it drops any
// entries with this id, reads the path afresh and caches it. The id goes into listed only when the
// creation time was read, so such a process is never cached and KeepKnownProcesses drops its old
// entry.
std::string KnownExecutablePath(DWORD processId, const std::string& exeName, std::vector<DWORD>& listed)
{
    FILETIME created{};
    if (!CreationTimeOf(processId, created)) return ExecutablePath(processId, exeName);
    listed.push_back(processId);
    std::vector<KnownProcess>& known = KnownProcesses();
    const auto same = std::find_if(known.begin(), known.end(), [&](const KnownProcess& entry) {
        return entry.ProcessID == processId && ::CompareFileTime(&entry.Created, &created) == 0 &&
               entry.ExeName == exeName;
    });
    if (same != known.end()) return same->Path;
    std::erase_if(known, [&](const KnownProcess& entry) { return entry.ProcessID == processId; });
    KnownProcess entry{processId, created, exeName, ExecutablePath(processId, exeName)};
    known.push_back(entry);
    return entry.Path;
}

// Processes that have ended are forgotten.
void KeepKnownProcesses(const std::vector<DWORD>& listed)
{
    // Keeps only entries whose id was listed in this pass.
    std::erase_if(KnownProcesses(), [&](const KnownProcess& entry) {
        return std::find(listed.begin(), listed.end(), entry.ProcessID) == listed.end();
    });
}

// Adds each snapshot thread to its owning listed process, ignoring threads of unlisted processes.
// The last found index is reused while consecutive threads share an owner, which saves a search.
void CountThreads()
{
    KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.IsValid() || snapshot.Get() == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int last = -1;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry)) {
        if (last < 0 || Processes()->Items(last)->ProcessID != entry.th32OwnerProcessID)
            last = Processes()->FindProcessID(entry.th32OwnerProcessID);
        if (last >= 0) ++Processes()->Items(last)->Threads;
    }
}

} // namespace

// Both return null before CreateModulesLists and after DestroyModulesLists.
TOspreyModulesList* ModulesList() noexcept { return Modules().get(); }
TOspreyProcessesList* ProcessesList() noexcept { return Processes().get(); }

// Creates only the lists that do not exist yet, so calling it again keeps their contents.
void CreateModulesLists()
{
    if (!Modules()) Modules() = std::make_unique<TOspreyModulesList>();
    if (!Processes()) Processes() = std::make_unique<TOspreyProcessesList>();
}

void DestroyModulesLists() noexcept
{
    Modules().reset();
    Processes().reset();
}

bool ModulesListRebuilding() noexcept { return g_rebuilding; }

// Without an override Major is only 5 or 6, so checks for versions below 5 are reached only
// through SetPlatformVersionOverride.
PlatformVersion CurrentPlatformVersion()
{
    if (g_versionOverride != nullptr) return *g_versionOverride;
    return PlatformVersion{!RunningOnWindows9x(), RunningOnVistaOrLater() ? 6ul : 5ul};
}

void SetPlatformVersionOverride(const PlatformVersion* version) noexcept { g_versionOverride = version; }

// With the unchanged-refcount flag the handle needs no FreeLibrary. Returns null when no module
// contains the address.
HMODULE FindModuleOfAddress(const void* address)
{
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

// The lookup may load the module's entry as a side effect.
TOspreyModuleOptions* ModuleOptionsOf(HMODULE handle)
{
    TOspreyModuleInfo* entry = GetModuleInfoByHandle(handle);
    return entry != nullptr ? entry->ExtraInformation.Options.get() : nullptr;
}

// Searches linearly by handle. An unknown handle is loaded and the newly appended entry returned,
// or null if the module has no file name.
TOspreyModuleInfo* GetModuleInfoByHandle(HMODULE handle)
{
    if (handle == nullptr || !Modules()) return nullptr;
    for (int i = 0; i < Modules()->Count(); ++i) {
        TOspreyModuleInfo* entry = Modules()->Items(i);
        if (entry->Handle != handle) continue;
        // Entries with a known type are complete, and during a rebuild every entry is returned as
        // it stands.
        if (entry->ModuleType != mtUnknown || g_rebuilding) return entry;
        // Made during a rebuild: completed in place, since stack entries may
        // already point at it.
        if (!ModuleHasFileName(handle)) return entry;
        // The main executable's exports are not collected.
        if (handle != ::GetModuleHandleA(nullptr)) FillExportsList(handle, entry->FunctionsList);
        entry->ModuleType = GetModuleType(handle);
        // Without readable reporter data, the entry falls back to the reporter's own version, no
        // date and no debug information. An outside debug source is created when a hook is
        // installed.
        if (!ReadModuleData(*entry)) {
            entry->ExtraInformation.OspreyVersion = ReporterVersion;
            entry->ExtraInformation.CompilationDate = 0;
            entry->ExtraInformation.DebugInformation.reset();
            if (const auto& hooks = GetOutsideDebugSourceHooks(); hooks.Create != nullptr)
                entry->OtherDebugData.reset(hooks.Create(handle));
        }
        return entry;
    }
    return LoadModuleInfo(handle) ? Modules()->Last() : nullptr;
}

TOspreyModuleInfo* GetModuleInfoByAddress(const void* address) { return GetModuleInfoByHandle(FindModuleOfAddress(address)); }

// Fails only when the lists do not exist. File date, version, description and size are always read
// from fileName. Type, exports and debug data are read only when loadDebugData is set and no
// rebuild runs; otherwise the entry stays mtUnknown for GetModuleInfoByHandle to complete.
bool AddModuleInfo(HMODULE handle, const std::string& fileName, bool loadDebugData)
{
    if (!Modules()) return false;
    auto entry = std::make_unique<TOspreyModuleInfo>();
    entry->Handle = handle;
    entry->Name = fileName;
    entry->EncryptPassword.clear();
    entry->IsValidEncryptPassword = true;
    entry->LastModified = FileDateOf(fileName);
    GetFileVersionText(fileName, entry->Description, entry->Version);
    entry->Size = GetFileSizeByName(fileName);
    if (!loadDebugData || g_rebuilding) {
        entry->ModuleType = mtUnknown;
    } else {
        if (handle != ::GetModuleHandleA(nullptr)) FillExportsList(handle, entry->FunctionsList);
        entry->ModuleType = GetModuleType(handle);
    }
    entry->ExtraInformation.Options = std::make_unique<TOspreyModuleOptionsEx>(fileName);
    // The reporter's own module: its entry holds the options of its data, but
    // the options in force are another object, and only they may write the
    // shared copy that other modules read.
    if (handle == OwnModuleHandle()) entry->ExtraInformation.Options->BeginUpdate();
    // With loadDebugData false, ReadModuleData is not called and the fallback values are set
    // directly.
    if (!loadDebugData || !ReadModuleData(*entry)) {
        entry->ExtraInformation.OspreyVersion = ReporterVersion;
        entry->ExtraInformation.CompilationDate = 0;
        entry->ExtraInformation.DebugInformation.reset();
        // No outside source is created during a rebuild; GetModuleInfoByHandle creates it when it
        // completes the entry.
        if (loadDebugData && !g_rebuilding)
            if (const auto& hooks = GetOutsideDebugSourceHooks(); hooks.Create != nullptr)
                entry->OtherDebugData.reset(hooks.Create(handle));
    }
    Modules()->Add(std::move(entry));
    return true;
}

bool LoadModuleInfo(HMODULE handle)
{
    // Modules without a file name are not added.
    if (!ModuleHasFileName(handle)) return false;
    return AddModuleInfo(handle, GetModuleFullName(handle), true);
}

void BuildModulesList()
{
    CreateModulesLists();
    // Drops entries of modules that no longer have a file name. Iterating from the end keeps the
    // remaining indices valid while deleting.
    for (int i = Modules()->Count() - 1; i >= 0; --i)
        if (!ModuleHasFileName(Modules()->Items(i)->Handle)) Modules()->Delete(i);
    // The destructor clears the flag, so an exception during enumeration or loading still leaves
    // g_rebuilding false.
    struct RebuildFlag {
        RebuildFlag() { g_rebuilding = true; }
        ~RebuildFlag() { g_rebuilding = false; }
    } flag;
    // Handles already listed keep their entries; new ones are added bare, then the whole list is
    // sorted by handle.
    for (HMODULE handle : EnumerateOwnModules())
        if (Modules()->FindByHandle(handle) == nullptr) LoadModuleInfo(handle);
    Modules()->SortByHandle();
}

// Clears and refills the processes list. NT before version 5 enumerates ids through PSAPI and
// opens each process. Other systems use a process snapshot, where NT 6 and later fill each entry
// from the snapshot alone and older systems open each process.
void BuildProcessesList()
{
    CreateModulesLists();
    Processes()->Clear();
    ProcessApi api;
    api.Psapi.Reset(::LoadLibraryA("PSAPI.dll"));
    if (api.Psapi.IsValid()) {
        api.GetProcessMemoryInfo = reinterpret_cast<decltype(api.GetProcessMemoryInfo)>(
            ::GetProcAddress(api.Psapi.Get(), "GetProcessMemoryInfo"));
        api.GetModuleFileNameExA = reinterpret_cast<decltype(api.GetModuleFileNameExA)>(
            ::GetProcAddress(api.Psapi.Get(), "GetModuleFileNameExA"));
        api.EnumProcesses =
            reinterpret_cast<decltype(api.EnumProcesses)>(::GetProcAddress(api.Psapi.Get(), "EnumProcesses"));
    }
    const PlatformVersion version = CurrentPlatformVersion();
    bool fromSnapshotAlone = false;
    if (version.NT && version.Major < 5) {
        if (api.EnumProcesses != nullptr) {
            // At most 1025 ids fit, so at most that many processes are listed on this route.
            DWORD ids[1025];
            DWORD bytes = 0;
            if (api.EnumProcesses(ids, sizeof ids, &bytes))
                for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) AddOpenedProcess(api, ids[i], std::string());
        }
    } else {
        KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        std::vector<DWORD> listed;
        if (snapshot.IsValid() && snapshot.Get() != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = ::Process32First(snapshot.Get(), &entry); more;
                 more = ::Process32Next(snapshot.Get(), &entry)) {
                const std::string exeName = Narrow(entry.szExeFile);
                if (version.NT && version.Major >= 6) {
                    auto process = std::make_unique<TOspreyProcessInfo>();
                    // Only names with an extension go through the cached path lookup; names
                    // without one are kept as given.
                    process->Name = TrimText(HasExtension(exeName) ? KnownExecutablePath(entry.th32ProcessID, exeName, listed)
                                                                   : exeName);
                    if (process->Name.empty()) continue; // a process without a name is not listed
                    if (HasExtension(process->Name)) GetFileVersionText(process->Name, process->Description, process->Version);
                    process->ProcessID = entry.th32ProcessID;
                    // Priority and thread count come from the snapshot entry, so these processes
                    // are not opened for them.
                    process->Priority = PriorityFromBase(entry.pcPriClassBase);
                    process->Threads = entry.cntThreads;
                    Processes()->Add(std::move(process));
                    // Set once any entry came from the snapshot alone, whose thread counts are
                    // already filled, so CountThreads is skipped.
                    fromSnapshotAlone = true;
                } else {
                    AddOpenedProcess(api, entry.th32ProcessID, exeName);
                }
            }
            // Forgets processes not seen in this pass. Below version 6 listed stays empty, so the
            // whole cache is cleared.
            KeepKnownProcesses(listed);
        }
    }
    Processes()->SortByProcessID();
    // Processes added by opening them have no thread count yet.
    if (!fromSnapshotAlone) CountThreads();
}

// When the module's headers cannot be read, answers for the reporter's own module instead, and
// false if those fail too.
bool ModuleIsDLL(HMODULE handle)
{
    IMAGE_FILE_HEADER header{};
    if (ReadFileHeader(handle, header)) return (header.Characteristics & IMAGE_FILE_DLL) != 0;
    IMAGE_FILE_HEADER own{};
    return ReadFileHeader(OwnModuleHandle(), own) && (own.Characteristics & IMAGE_FILE_DLL) != 0;
}

// Non-DLL images are the main module. A DLL that maps as a data file and holds both named
// resources of type 10 is a runtime package, and any other DLL is an OS library. Unreadable
// headers give mtUnknown.
TOspreyModuleType GetModuleType(HMODULE handle)
{
    IMAGE_FILE_HEADER header{};
    if (!ReadFileHeader(handle, header)) return mtUnknown;
    if ((header.Characteristics & IMAGE_FILE_DLL) == 0) return mtMainModule;
    const std::string name = GetModuleFullName(handle);
    ModuleHandle data(::LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!data.IsValid()) return mtOSLibrary;
    const bool package = ::FindResourceA(data.Get(), "PACKAGEINFO", MAKEINTRESOURCEA(10)) != nullptr &&
                         ::FindResourceA(data.Get(), "PACKAGEOPTIONS", MAKEINTRESOURCEA(10)) != nullptr;
    return package ? mtRuntimePackage : mtOSLibrary;
}

// Both outputs are cleared first, so any failure leaves them empty. The description uses the first
// language/code-page pair: 0x0409 with 0x04B0 gives the key
// "\StringFileInfo\040904B0\FileDescription".
void GetFileVersionText(const std::string& fileName, std::string& description, std::string& version)
{
    description.clear();
    version.clear();
    if (fileName.empty()) return;
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(fileName.c_str(), &ignored);
    if (size == 0) return;
    std::vector<char> data(size);
    if (!::GetFileVersionInfoA(fileName.c_str(), 0, size, data.data())) return;
    void* value = nullptr;
    UINT length = 0;
    if (::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
        const auto* translation = static_cast<const WORD*>(value);
        char key[64];
        wsprintfA(key, "\\StringFileInfo\\%04X%04X\\FileDescription", translation[0], translation[1]);
        if (::VerQueryValueA(data.data(), key, &value, &length) && length > 1)
            description = static_cast<const char*>(value);
    }
    if (::VerQueryValueA(data.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                  "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
        if (version == "0.0.0.0") version.clear();
    }
}

// Walks the export table of a mapped 32-bit image, checking each region is readable before use,
// and appends one entry per named export. Returns true only when at least one entry was added, and
// resorts the whole list by address afterwards.
bool FillExportsList(HMODULE handle, TOspreyFunctionsList& list)
{
    if (!ModuleHasFileName(handle)) return false;
    const auto* base = reinterpret_cast<const std::uint8_t*>(handle);
    if (!IsReadableMemory(base, 64)) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    // 248 bytes is the size of IMAGE_NT_HEADERS32.
    if (!IsReadableMemory(nt, 248)) return false;
    const DWORD codeStart = nt->OptionalHeader.BaseOfCode, codeSize = nt->OptionalHeader.SizeOfCode;
    if (!IsReadableMemory(base + codeStart, codeSize)) return false;
    const IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    const WORD sectionCount = nt->FileHeader.NumberOfSections;
    if (!IsReadableMemory(sections, sectionCount * sizeof(IMAGE_SECTION_HEADER))) return false;
    bool inside = false;
    for (WORD i = 0; i < sectionCount; ++i)
        if (sections[i].VirtualAddress <= directory.VirtualAddress &&
            directory.VirtualAddress < sections[i].VirtualAddress + sections[i].Misc.VirtualSize)
            inside = true;
    // The export directory must be present and lie inside some section.
    if (!inside || directory.VirtualAddress == 0) return false;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    if (!IsReadableMemory(exports, sizeof *exports) || exports->Characteristics != 0) return false;
    // Only named exports are listed, as many as the smaller of the two counts.
    const DWORD count = std::min(exports->NumberOfFunctions, exports->NumberOfNames);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    if (!IsReadableMemory(names, count * 4) || !IsReadableMemory(ordinals, count * 2)) return false;
    const std::size_t before = list.Count();
    for (DWORD i = 0; i < count; ++i) {
        const WORD ordinal = ordinals[i];
        // Ordinals outside the function table, or pointing at unreadable slots, are skipped.
        if (ordinal >= exports->NumberOfFunctions || !IsReadableMemory(functions + ordinal, 4)) continue;
        const char* nameText = reinterpret_cast<const char*>(base + names[i]);
        std::string name;
        // Copies the name byte by byte while it is readable, up to 256 characters.
        for (int k = 0; k < 256 && IsReadableMemory(nameText + k, 1) && nameText[k] != '\0'; ++k) name += nameText[k];
        const DWORD rva = functions[ordinal];
        const void* address = base + rva;
        // An address inside the export directory is a forwarder string, not code, so the loader is
        // asked for the real address by name.
        if (rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size)
            address = reinterpret_cast<const void*>(::GetProcAddress(handle, name.c_str())); // a forwarder
        // On non-NT systems, a six-byte stub whose first byte is 0x68 and whose sixth is 0xE9 is
        // replaced by the 32-bit value stored after its first byte.
        if (!CurrentPlatformVersion().NT && IsReadableMemory(address, 6)) {
            const auto* code = static_cast<const std::uint8_t*>(address);
            if (code[0] == 0x68 && code[5] == 0xE9) {
                std::uint32_t pushed;
                std::memcpy(&pushed, code + 1, 4);
                address = reinterpret_cast<const void*>(pushed);
            }
        }
        auto function = std::make_unique<TOspreyFunctionInfo>();
        function->Name = name;
        function->Address = address;
        // Size marks addresses below the module's code start with 1 and all others with 0.
        function->Size = reinterpret_cast<std::uintptr_t>(address) < reinterpret_cast<std::uintptr_t>(base + codeStart) ? 1 : 0;
        list.Add(std::move(function));
    }
    list.SortByAddress();
    return static_cast<std::size_t>(list.Count()) > before;
}

// Finds the current process in a process snapshot; returns 0 when the snapshot fails or the
// process is not found.
std::uint32_t GetParentProcessId()
{
    KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid() || snapshot.Get() == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD own = ::GetCurrentProcessId();
    for (BOOL more = ::Process32First(snapshot.Get(), &entry); more; more = ::Process32Next(snapshot.Get(), &entry))
        if (entry.th32ProcessID == own) return entry.th32ParentProcessID;
    return 0;
}

std::string ExtractFileFolder(std::string_view fileName)
{
    std::string name(fileName);
    if (name.rfind("\\??\\", 0) == 0) name.erase(0, 4);
    const std::size_t slash = name.find_last_of("\\:");
    if (slash == std::string::npos) return std::string();
    std::string folder = name.substr(0, slash + 1);
    const bool driveRoot = folder.size() == 3 && folder[1] == ':' && folder[2] == '\\';
    if (!driveRoot && !folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

std::string FormatSizeKb(std::uint32_t bytes)
{
    // Zero gives empty text rather than "0 Kb".
    if (bytes == 0) return std::string();
    // Rounds to the nearest kilobyte in the current rounding mode: 1500 bytes gives "1 Kb" and
    // 1600 gives "2 Kb".
    return std::to_string(static_cast<long long>(std::nearbyint(bytes / 1024.0))) + " Kb";
}

// "5.1.2600.0" gives "5.1.x"; text with fewer than two dots is returned unchanged.
std::string VersionMajorMinorX(std::string_view version)
{
    const std::size_t first = version.find('.');
    if (first == std::string_view::npos) return std::string(version);
    const std::size_t second = version.find('.', first + 1);
    if (second == std::string_view::npos) return std::string(version);
    return std::string(version.substr(0, second + 1)) + "x";
}

// Unknown classes, including 0, give empty text.
std::string PriorityClassName(std::uint32_t priorityClass)
{
    switch (priorityClass) {
    case NORMAL_PRIORITY_CLASS: return "Normal";
    case IDLE_PRIORITY_CLASS: return "Low";
    case HIGH_PRIORITY_CLASS: return "High";
    case REALTIME_PRIORITY_CLASS: return "Real-Time";
    case BELOW_NORMAL_PRIORITY_CLASS: return "Below-Normal";
    case ABOVE_NORMAL_PRIORITY_CLASS: return "Above-Normal";
    default: return std::string();
    }
}

std::string PriorityNumberText(std::uint32_t number) { return number == 0 ? "??" : std::to_string(number); }

std::string GetAppVersionText()
{
    std::string description, version;
    GetFileVersionText(GetExeFileName(), description, version);
    return version;
}

// Returns only the low 32 bits of the size, and 0 when the file is not found.
std::uint32_t GetFileSizeByName(const std::string& fileName)
{
    WIN32_FIND_DATAA data{};
    FindHandle find(::FindFirstFileA(fileName.c_str(), &data));
    if (!find.IsValid() || find.Get() == INVALID_HANDLE_VALUE) return 0;
    return data.nFileSizeLow;
}

// Clears the read-only attribute first so it cannot block the delete. It then converts the name
// from the ANSI code page and deletes through the wide API, returning true only when the delete
// succeeds.
bool ForceDeleteFile(const std::string& fileName)
{
    const DWORD attributes = ::GetFileAttributesA(fileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesA(fileName.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const int length = ::MultiByteToWideChar(CP_ACP, 0, fileName.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, fileName.c_str(), -1, wide.data(), length);
    return ::DeleteFileW(wide.c_str()) != 0;
}

} // namespace kv::crashreport
