/*
 * Finds where each cleaning target lives and cleans it. LocateCleanTargets builds a
 * TTargetLocations from shell folders, the temp folder, the Windows folder and Firefox's
 * profiles.ini, and PublishTargetLocations copies it into the globals that CleanTarget and the
 * track functions read, so publishing has to come before cleaning. Folder emptying passes through
 * a TDeleteGuard, which refuses protected folders, and a TCheckedFolder per folder, so each entry
 * is removed by its exact name. Refusals go to an optional TSkipList, and counts and failures go
 * to an optional TStepProgress, whose Stop is checked between entries and between folders.
 * Registry tracks come from a fixed table, keyed by entry names the caller has checked.
 */
#include "cleaner/engine/CleanTargets.h"

#include <algorithm>

#include "cleaner/engine/DeleteGuard.h"
#include "cleaner/engine/FunctionUnit.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/IniFile.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StringList.h"
#include "platform/TextCodec.h"

namespace kv {

namespace {

// Both sides are upper-cased and then compared, so "FindFilesMenu" and "findfilesmenu" count as
// equal.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) { return UpperCase(a) == UpperCase(b); }


// profiles.ini is written in UTF-8; older files may be in the ANSI code page.
std::wstring DecodeIniText(const std::string& bytes)
{
    if (bytes.empty()) return std::wstring();
    // This is a dry run with MB_ERR_INVALID_CHARS that only measures. A length of 0 or less means
    // the bytes are not valid UTF-8, and they are then decoded as ANSI text instead.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                             static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) return DecodeText(bytes);
    std::wstring text = Utf8ToWide(bytes);
    // The UTF-8 conversion keeps a byte order mark as U+FEFF, which would sit in front of the
    // first "[Profile0]" header and stop it from matching.
    if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
    return text;
}

// Refuses an empty path, a rooted one (leading "\"), anything with a colon (drive or stream), and
// any "." or ".." component. So "Profiles\abc.default" passes and "Profiles\..\x" fails. The loop
// runs while start <= size, so a final component after the last backslash is checked too.
bool IsSafeRelativePath(const std::wstring& path)
{
    if (path.empty() || path.front() == L'\\' || path.find(L':') != std::wstring::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part == L"." || part == L"..") return false;
        start = end + 1;
    }
    return true;
}

std::int64_t SizeOf(const WIN32_FIND_DATAW& entry)
{
    // Joins the two 32-bit halves: a high part of 1 and a low part of 5 give 4294967301 bytes.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
}

// An idle program (StopRequested 1) empties one entry at most; a step of
// Clean Now that Stop ends learns that it was stopped.
bool StopBetweenEntries(TStepProgress* progress)
{
    // The step's own Stop is checked first; otherwise only the global StopRequested value 1 stops
    // the walk.
    if (progress && progress->StopAsked()) return true;
    return StopRequested == 1;
}

void EmptyFolder(const TDeleteGuard& guard, const std::wstring& folder, std::wstring_view mask, bool withSubFolders,
                 TSkipList* skipped, TStepProgress* progress)
{
    // An unusable folder with no refusal does not exist, so it is passed over silently; one with a
    // refusal is noted as skipped.
    const TCheckedFolder checked(folder);
    if (!checked.IsUsable()) {
        if (checked.Refusal()) NoteSkipped(skipped, folder, *checked.Refusal());
        return;
    }
    WIN32_FIND_DATAW entry{};
    // "*.*" matches every name, including names without a dot; the mask is applied to files
    // further down.
    FindHandle find(::FindFirstFileW((folder + L"*.*").c_str(), &entry));
    if (!find) return;
    // In this do-while the first entry is always handled. Stop is checked only after FindNextFileW
    // has loaded the next entry, and a stopped walk leaves that entry untouched.
    do {
        const std::wstring_view name(entry.cFileName);
        if (name == L"." || name == L"..") continue;
        // Counts every entry looked at, including ones then skipped or not matching the mask.
        if (progress) progress->Advance();
        // Joined to the folder, such a name would name another entry.
        if (!IsPlainEntryName(name)) {
            NoteSkipped(skipped, folder + entry.cFileName, TSkipReason::NotPlainName);
            continue;
        }
        // A subfolder is emptied first, so that its own removal below can succeed. One that is not
        // walkable is not entered, but its removal is still tried.
        if (IsRealSubFolder(entry)) {
            // Without withSubFolders, subfolders are left whole.
            if (!withSubFolders) continue;
            if (IsWalkableFolder(entry))
                EmptyFolder(guard, folder + entry.cFileName + L"\\", mask, true, skipped, progress);
            // A folder that keeps some of its entries stays: those are counted already.
            if (guard.DeleteEntry(checked, entry, skipped) && progress) progress->Cleaned();
        } else if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && MatchWildcard(mask, entry.cFileName)) {
            // The skip list's size before the attempt tells whether the guard refused on purpose
            // (it noted a skip) or the system refused. Only the second case is reported as a
            // failure.
            const std::size_t skippedBefore = skipped ? skipped->size() : 0;
            // This stays the reported code when DeleteEntry fails without setting one.
            DWORD error = ERROR_ACCESS_DENIED;
            if (guard.DeleteEntry(checked, entry, skipped, &error)) {
                if (progress) progress->Cleaned(SizeOf(entry));
            } else if (progress && (!skipped || skipped->size() == skippedBefore)) {
                progress->Failed(folder + entry.cFileName, error); // not refused on purpose: locked, or denied
            }
        }
    } while (::FindNextFileW(find.Get(), &entry) && !StopBetweenEntries(progress));
}

// Walks the folder tree depth first and removes each subfolder after its contents. In every folder
// it removes index.dat, or blanks it when it cannot be removed; other files are left.
void WipeIndexFolder(const TDeleteGuard& guard, const std::wstring& folder)
{
    {
        // The enumeration lives in its own block, so its handle is closed before index.dat is
        // touched.
        WIN32_FIND_DATAW entry{};
        FindHandle find(::FindFirstFileW((folder + L"*.*").c_str(), &entry));
        if (find) {
            do {
                // Only walkable subfolders with plain names are entered; anything else is passed
                // over here.
                if (!IsWalkableFolder(entry) || !IsPlainEntryName(entry.cFileName)) continue;
                WipeIndexFolder(guard, folder + entry.cFileName + L"\\");
                // Effective only once the folder is empty.
                guard.DeleteEntry(folder, entry);
            } while (::FindNextFileW(find.Get(), &entry));
        }
    }
    // A folder without index.dat needs nothing further.
    const std::wstring index = folder + L"index.dat";
    if (!FileExists(index)) return;
    // A container in use cannot be deleted; its records are blanked instead.
    if (!guard.DeleteNamedFile(index)) ZeroFillFile(index, 0, 0);
}

// ---- Registry tracks

void DeleteCurrentUserKey(std::wstring_view path) { DeleteRegistryKey(HKEY_CURRENT_USER, path); }

std::wstring DefaultValue(HKEY root, std::wstring_view path)
{
    // Reads the key's unnamed (default) value; an empty string stands for "none read".
    return RegistryKey::Open(root, path).ReadString(L"").value_or(std::wstring());
}

// A registry text that is spliced into a key path must stay one key name.
bool IsSingleKeyName(const std::wstring& name)
{
    // "{ABC}" passes. An empty name, or one with "\" or "/", is refused, since spliced into a path
    // it would name the parent key or a key elsewhere.
    return !name.empty() && name.find(L'\\') == std::wstring::npos && name.find(L'/') == std::wstring::npos;
}

// Deletes parent+listName+1, +2 and so on, stopping at the first number that is missing. With
// MostRecentClips1 to 3 present, 4 ends the loop; after a gap, higher numbers stay.
void DeleteNumberedSubKeys(HKEY root, const std::wstring& parent, std::wstring_view listName)
{
    for (int n = 1;; ++n) {
        const std::wstring key = parent + std::wstring(listName) + std::to_wstring(n);
        if (!RegistryKeyExists(root, key)) break;
        DeleteRegistryKey(root, key);
    }
}

std::wstring FileSearchBandClassId()
{
    const std::wstring id = DefaultValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Shell.FileSearchBand\\CLSID");
    // An unusable class id gives empty, and the callers then leave out the key built from it.
    return IsSingleKeyName(id) ? id : std::wstring();
}

void CleanUltraEditFindHistory()
{
    // An empty key name deletes the whole section (see DeleteIniEntry); the Find/Replace section
    // only loses its two strings.
    DeleteIniEntry(UltraEditIniFile, L"Find History", L"");
    DeleteIniEntry(UltraEditIniFile, L"Replace History", L"");
    DeleteIniEntry(UltraEditIniFile, L"Find/Replace", L"FindString");
    DeleteIniEntry(UltraEditIniFile, L"Find/Replace", L"ReplaceString");
}

// One registry track: what CleanRegistryTracks deletes when its entry name has been checked.
struct TRegistryTrack {
    // Matched against the caller's checked names, ignoring case.
    const wchar_t* entry;
    // A track with fewer keys has null slots, which the cleaning loop passes over.
    std::array<const wchar_t*, 2> keys; // deleted with their sub-keys
    // Runs after the keys are deleted; null when there is nothing more.
    void (*extra)();
    // The track is skipped when the UltraEdit INI file found by LocateCleanTargets does not exist.
    bool needsUltraEditIni;
};

// Tracks are cleaned in this order, and RegistryTrackEntries lists their names in it.
const TRegistryTrack kRegistryTracks[] = {
    {L"WinZipFileMenu", {L"Software\\Nico Mak Computing\\WinZip\\filemenu"}, nullptr, false},
    {L"WinZipExtractMenu", {L"Software\\Nico Mak Computing\\WinZip\\extract"}, nullptr, false},
    {L"WinRarFileMenu", {L"Software\\WinRAR\\ArcHistory"}, nullptr, false},
    {L"PaintRecentFileMenu", {L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Paint\\Recent File List"},
     nullptr, false},
    {L"WordPadRecentFileMenu",
     {L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Wordpad\\Recent File List"}, nullptr, false},
    {L"MediaPlayerRecentFileMenu",
     {L"Software\\Microsoft\\MediaPlayer\\Player\\RecentFileList", L"Software\\Microsoft\\MediaPlayer\\Player\\RecentURLList"},
     nullptr, false},
    {L"RealPlayerMostRecentClips", {}, [] { CleanRealPlayerHistory(L"MostRecentClips"); }, false},
    {L"RealPlayerOpenLocationClips", {}, [] { CleanRealPlayerHistory(L"OpenLocationClips"); }, false},
    {L"RecentItemsfromRunMenu", {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU"}, nullptr, false},
    {L"FindFilesMenu", {}, CleanFindFilesMRU, false},
    {L"FindFilesContainingTextMenu", {}, CleanFindTextMRU, false},
    {L"AllTypedWebAddressesMenu", {L"Software\\Microsoft\\Internet Explorer\\TypedURLs"}, WipeIEHistory, false},
    {L"UltraEditFindReplaceHistory", {}, CleanUltraEditFindHistory, true},
    {L"UltraEditRecentFileHistory", {}, [] { DeleteIniEntry(UltraEditIniFile, L"Recent File List", L""); }, true},
    {L"UltraEditRecentProjectHistory", {}, [] { DeleteIniEntry(UltraEditIniFile, L"Recent Projects", L""); }, true},
};

void DeleteFileSet(const std::vector<std::wstring>& files)
{
    // One guard serves the whole set. Each file is deleted by name and results are not collected.
    const TDeleteGuard guard;
    for (const std::wstring& file : files) guard.DeleteNamedFile(file);
}

} // namespace

// ---------------------------------------------------------------------------
// Locations

TLocationSources SystemLocationSources(const std::wstring& osVersionText)
{
    TLocationSources sources;
    sources.shellFolder = [](std::wstring_view name) { return GetShellFolder(name); };
    sources.tempFolder = GetTempFolder();
    sources.windowsFolder = GetWindowsFolder();
    sources.osVersionText = osVersionText;
    // UAC is queried only when the version text is "60"; for any other version it stays false.
    sources.uacEnabled = osVersionText == L"60" && IsUACEnabled();
    // NT is recognised by the %OS% environment variable expanding to "Windows_NT".
    sources.isWindowsNT = ExpandEnvironment(L"%OS%") == L"Windows_NT";
    return sources;
}

TFirefoxProfile ReadFirefoxProfile(const std::wstring& profilesIni)
{
    TFirefoxProfile profile;
    const auto bytes = ReadWholeFile(profilesIni);
    // A missing or unreadable profiles.ini gives an empty path, which callers take as "no
    // Firefox".
    if (!bytes) return profile;
    const IniFile ini(DecodeIniText(*bytes));
    // Only the first profile is read. "Profiles/abc.default/" becomes "Profiles\abc.default":
    // slashes are turned and trailing backslashes dropped.
    std::wstring path = ini.ReadString(L"Profile0", L"Path", L"");
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    // Any value other than exactly "0", a missing key included, counts as relative.
    profile.isRelative = ini.ReadString(L"Profile0", L"IsRelative", L"") != L"0";
    // A relative path must pass IsSafeRelativePath, and an absolute one must resolve to an
    // existing folder. Otherwise path stays empty.
    const bool usable = profile.isRelative ? IsSafeRelativePath(path) : !CanonicalFolder(path + L"\\").empty();
    if (usable) profile.path = path;
    return profile;
}

TTargetLocations LocateCleanTargets(const TLocationSources& sources)
{
    TTargetLocations l;
    // Without a shellFolder source, every shell folder is empty.
    auto shell = [&](std::wstring_view name) { return sources.shellFolder ? sources.shellFolder(name) : std::wstring(); };
    l.userTempFolder = GetTruePathName(sources.tempFolder);
    l.windowsFolder = sources.windowsFolder + L"\\";
    l.winTempFolder = l.windowsFolder + L"Temp\\";
    // A missing shell folder leaves just "\" here; DeleteFolderContents and the CanonicalFolder
    // checks refuse such a value later.
    l.recentFolder = shell(L"Recent") + L"\\";
    l.ieCacheFolder = shell(L"Cache") + L"\\";
    l.ieCookiesFolder = shell(L"Cookies") + L"\\";
    l.ieHistoryFolder = shell(L"History") + L"\\";
    // These two keep no trailing backslash: the paths joined to them below start with "\".
    l.appDataFolder = shell(L"AppData");
    l.localAppDataFolder = shell(L"Local AppData");

    // Tried in order: AppData's UltraEdit copy, then uedit32.INI and ue.INI in the Windows folder.
    // The last name stays even when missing, and UltraEdit tracks then skip.
    l.ultraEditIniFile = l.appDataFolder + L"\\Idmcomp\\UltraEdit\\uedit32.INI";
    if (!FileExists(l.ultraEditIniFile)) l.ultraEditIniFile = l.windowsFolder + L"uedit32.INI";
    if (!FileExists(l.ultraEditIniFile)) l.ultraEditIniFile = l.windowsFolder + L"ue.INI";

    const TFirefoxProfile profile = ReadFirefoxProfile(l.appDataFolder + L"\\Mozilla\\Firefox\\profiles.ini");
    if (!profile.path.empty()) {
        l.firefoxFound = true;
        if (profile.isRelative) {
            const std::wstring part = Format(L"%s%s\\", {L"\\Mozilla\\Firefox\\", profile.path});
            l.firefoxProfileFolder = l.appDataFolder + part;
            l.firefoxCacheFolder = l.localAppDataFolder + part + L"Cache\\";
        } else {
            // A profile kept elsewhere holds its cache itself.
            l.firefoxProfileFolder = profile.path + L"\\";
            l.firefoxCacheFolder = l.firefoxProfileFolder + L"Cache\\";
        }
        // When places.sqlite is present, the SQLite file names are used; without it, the older
        // history.dat and cookies.txt are used.
        const bool places = FileExists(l.firefoxProfileFolder + L"places.sqlite");
        l.firefoxHistoryFile = l.firefoxProfileFolder + (places ? L"places.sqlite" : L"history.dat");
        l.firefoxCookiesFile = l.firefoxProfileFolder + (places ? L"cookies.sqlite" : L"cookies.txt");
    }

    // With UAC on under "60", the three IE folders move to their "Low\" subfolder: "…\Cookies\"
    // becomes "…\Cookies\Low\".
    if (sources.osVersionText == L"60" && sources.uacEnabled) {
        l.ieCookiesFolder += L"Low\\";
        l.ieHistoryFolder += L"Low\\";
        l.ieCacheFolder += L"Low\\";
    }
    // The SID is only looked up on NT; elsewhere it stays empty.
    if (sources.isWindowsNT) l.currentUserSid = GetCurrentUserSid();
    return l;
}

void PublishTargetLocations(const TTargetLocations& l)
{
    // Only the values that cleaning reads are published; the AppData folders and firefoxFound stay
    // in the returned locations.
    UserTempFolder = l.userTempFolder;
    WinTempFolder = l.winTempFolder;
    RecentFolder = l.recentFolder;
    IECacheFolder = l.ieCacheFolder;
    IECookiesFolder = l.ieCookiesFolder;
    IEHistoryFolder = l.ieHistoryFolder;
    FirefoxCacheFolder = l.firefoxCacheFolder;
    FirefoxHistoryFile = l.firefoxHistoryFile;
    FirefoxCookiesFile = l.firefoxCookiesFile;
    UltraEditIniFile = l.ultraEditIniFile;
    CurrentUserSid = l.currentUserSid;
}

// ---------------------------------------------------------------------------
// Folder emptying and index files

void TStepProgress::Start(std::int64_t total, bool stoppable)
{
    // Starting a step clears its count, tally and failures, so nothing from a previous step is
    // carried over.
    done_ = 0;
    total_ = total;
    tally_ = TStepTally{};
    failures_.clear();
    stoppable_ = stoppable;
    // The first entry is shown at once: the step is seen to be under way.
    shownAt_ = ::GetTickCount() - interval_;
}

void TStepProgress::Show()
{
    // The time is taken before reporting, so the interval is measured from this report. report_
    // may be unset.
    shownAt_ = ::GetTickCount();
    if (report_) report_(done_, total_);
}

void DeleteFolderContents(const std::wstring& folder, std::wstring_view mask, bool withSubFolders, TSkipList* skipped,
                          TStepProgress* progress)
{
    // "\" from a missing shell folder, or a bare "C:", is too short to name a folder to empty and
    // is ignored.
    if (folder.size() <= 2) return;
    const TDeleteGuard guard;
    if (!guard.MayEmptyFolder(folder)) {
        // A protected folder is noted only when it exists, so a missing one leaves no skip entry.
        if (FolderExists(folder)) NoteSkipped(skipped, folder, TSkipReason::ProtectedFolder);
        return;
    }
    EmptyFolder(guard, folder, mask, withSubFolders, skipped, progress);
}

bool ZeroFillFile(const std::wstring& file, std::int64_t start, std::int64_t length)
{
    // A missing file counts as already blank.
    if (!FileExists(file)) return true;
    // The write access is shared with other readers and writers, so a file others hold open with
    // those shares can still be blanked in place.
    FileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!handle || !::GetFileSizeEx(handle.Get(), &size)) return false;
    // start is 1-based and 0 or less means the first byte; length 0 or less means to the end. For
    // a 100-byte file, start 11 and length 50 give position 10 and count 50, zeroing bytes 10 to
    // 59.
    const std::int64_t position = start > 0 ? start - 1 : 0;
    // Starting at or past the end leaves nothing to zero, and that counts as success.
    if (position >= size.QuadPart) return true;
    // The file keeps its size: a count beyond its end is cut.
    std::int64_t count = size.QuadPart - position;
    if (length > 0 && length < count) count = length;
    LARGE_INTEGER offset{};
    offset.QuadPart = position;
    if (!::SetFilePointerEx(handle.Get(), offset, nullptr, FILE_BEGIN)) return false;
    // One 64 KiB zero buffer is shared by all calls. Writes go chunk by chunk, and a short write
    // fails the whole fill.
    static const std::string zeros(64 * 1024, '\0');
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count, static_cast<std::int64_t>(zeros.size())));
        DWORD written = 0;
        if (!::WriteFile(handle.Get(), zeros.data(), chunk, &written, nullptr) || written != chunk) return false;
        count -= chunk;
    }
    return true;
}

void WipeIEHistory()
{
    // A missing history shell folder leaves a bare "\", which would name a folder of the current drive.
    if (!CanonicalFolder(IEHistoryFolder).empty()) ZeroFillFile(IEHistoryFolder + L"History.IE5\\index.dat", 0, 0);
}

void WipeIndexFiles(const std::wstring& folder)
{
    const TDeleteGuard guard;
    // The folder itself stays: it is a shell folder (or the history container).
    if (guard.MayEmptyFolder(folder)) WipeIndexFolder(guard, folder);
}

void WipeIEHistoryContainers()
{
    // Holds the history containers. When this key cannot be opened, nothing is wiped, index files
    // included.
    static const wchar_t kExtensibleCache[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\Cache\\Extensible Cache";
    bool hasSubKeys = false;
    {
        // The key is read in its own block, so it is closed before the deletion below.
        const RegistryKey key = RegistryKey::Open(HKEY_CURRENT_USER, kExtensibleCache);
        if (!key.IsOpen()) return;
        hasSubKeys = !key.SubKeyNames().empty();
    }
    // The key is deleted only when it holds containers. The index files under History.IE5 are then
    // wiped either way.
    if (hasSubKeys) DeleteRegistryKey(HKEY_CURRENT_USER, kExtensibleCache);
    WipeIndexFiles(IEHistoryFolder + L"History.IE5\\");
}

bool EmptyRecycleBin(const std::function<void()>& onShell32Missing)
{
    // Shell32 is loaded at run time, so a system without it is reported through the callback
    // rather than stopping the program.
    ModuleHandle shell(::LoadLibraryW(L"Shell32.dll"));
    if (!shell) {
        if (onShell32Missing) onShell32Missing();
        return false;
    }
    using EmptyRecycleBinProc = HRESULT(WINAPI*)(HWND, LPCSTR, DWORD);
    // Looks up the ANSI entry point; the root path passed is null, which asks for the recycle bins
    // of all drives.
    const auto empty = reinterpret_cast<EmptyRecycleBinProc>(::GetProcAddress(shell.Get(), "SHEmptyRecycleBinA"));
    if (!empty) return false;
    constexpr DWORD kQuietly = 7; // no confirmation, no progress window, no sound
    // Success only when the call's HRESULT succeeds.
    return SUCCEEDED(empty(ApplicationWindow(), nullptr, kQuietly));
}

// ---------------------------------------------------------------------------
// Registry and INI tracks

const std::vector<std::wstring>& RegistryTrackEntries()
{
    // Built once from the table, in table order.
    static const std::vector<std::wstring> entries = [] {
        std::vector<std::wstring> names;
        for (const TRegistryTrack& track : kRegistryTracks) names.emplace_back(track.entry);
        return names;
    }();
    return entries;
}

void CleanRegistryTracks(const std::vector<std::wstring>& checkedEntries)
{
    // Tables are walked in table order, not in the caller's order. A name checked twice still
    // cleans its track only once.
    for (const TRegistryTrack& track : kRegistryTracks) {
        const bool checked = std::any_of(checkedEntries.begin(), checkedEntries.end(),
                                         [&](const std::wstring& name) { return EqualsIgnoreCase(name, track.entry); });
        if (!checked) continue;
        if (track.needsUltraEditIni && !FileExists(UltraEditIniFile)) continue;
        for (const wchar_t* key : track.keys)
            if (key) DeleteCurrentUserKey(key);
        if (track.extra) track.extra();
    }
}

void CleanRealPlayerHistory(std::wstring_view listName)
{
    // The installed version is the default value of CurrentVersion, and it must be one key name
    // before it is spliced in.
    const std::wstring version =
        DefaultValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Software\\RealNetworks\\RealPlayer\\CurrentVersion");
    if (!IsSingleKeyName(version)) return;
    // The machine-wide list and the user's own list are both emptied.
    DeleteNumberedSubKeys(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\Classes\\Software\\RealNetworks\\RealPlayer\\" + version + L"\\Preferences\\",
                          listName);
    DeleteNumberedSubKeys(HKEY_CURRENT_USER, L"Software\\RealNetworks\\RealPlayer\\" + version + L"\\Preferences\\",
                          listName);
}

void CleanFindFilesMRU()
{
    // The Explorer Bars key depends on the search band's class id; when that cannot be read, only
    // the fixed keys below go.
    const std::wstring classId = FileSearchBandClassId();
    if (!classId.empty())
        DeleteCurrentUserKey(L"Software\\Microsoft\\Internet Explorer\\Explorer Bars\\" + classId + L"\\FilesNamedMRU");
    DeleteCurrentUserKey(L"Software\\Microsoft\\Search Assistant\\ACMru\\5603");
    DeleteCurrentUserKey(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Doc Find Spec MRU");
}

void CleanFindTextMRU()
{
    // As in CleanFindFilesMRU: without a class id, only the Search Assistant list is deleted.
    const std::wstring classId = FileSearchBandClassId();
    if (!classId.empty())
        DeleteCurrentUserKey(L"Software\\Microsoft\\Internet Explorer\\Explorer Bars\\" + classId +
                             L"\\ContainingTextMRU");
    DeleteCurrentUserKey(L"Software\\Microsoft\\Search Assistant\\ACMru\\5604");
}

void DeleteIniEntry(const std::wstring& file, std::wstring_view section, std::wstring_view key)
{
    // A missing INI is not created by the write below.
    if (!FileExists(file)) return;
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    // A read-only INI would refuse the write, so that attribute is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // An empty key becomes a null key, which deletes the whole section; a named key with a null
    // value deletes just that key.
    const std::wstring sectionText(section);
    const std::wstring keyText(key);
    ::WritePrivateProfileStringW(sectionText.c_str(), keyText.empty() ? nullptr : keyText.c_str(), nullptr,
                                 file.c_str());
}

// ---------------------------------------------------------------------------
// Firefox

std::vector<std::wstring> FirefoxHistoryFilesToRemove(const std::wstring& historyFile)
{
    // The name follows the last backslash. Without one, npos+1 wraps to 0 and the whole string is
    // taken.
    const std::wstring name = historyFile.substr(historyFile.find_last_of(L'\\') + 1);
    // places.sqlite is never removed; only history.dat is.
    if (historyFile.empty() || EqualsIgnoreCase(name, L"places.sqlite")) return {};
    return {historyFile};
}

std::vector<std::wstring> FirefoxCookiesFilesToRemove(const std::wstring& cookiesFile)
{
    if (cookiesFile.empty()) return {};
    // Alongside the database go SQLite's write-ahead log, shared-memory and journal files.
    return {cookiesFile, cookiesFile + L"-wal", cookiesFile + L"-shm", cookiesFile + L"-journal"};
}

void CleanFirefoxHistory(const std::wstring& historyFile) { DeleteFileSet(FirefoxHistoryFilesToRemove(historyFile)); }

void CleanFirefoxCookies(const std::wstring& cookiesFile)
{
    std::vector<std::wstring> files = FirefoxCookiesFilesToRemove(cookiesFile);
    if (files.empty()) return;
    const TDeleteGuard guard;
    guard.DeleteNamedFile(files.front());
    // A cookies database that is still there (in use, or refused) keeps its side files, which
    // belong to it.
    if (FileExists(files.front())) return;
    files.erase(files.begin());
    for (const std::wstring& file : files) guard.DeleteNamedFile(file);
}

std::int64_t FilesSizeOnDisk(const std::vector<std::wstring>& files)
{
    std::int64_t total = 0;
    // Missing files add nothing, so a list from FirefoxCookiesFilesToRemove can be passed whole.
    for (const std::wstring& file : files)
        if (FileExists(file)) total += FileSizeOnDisk(file);
    return total;
}

// ---------------------------------------------------------------------------
// Clean Now

namespace {

// A stopped step empties no further folder: a walk always takes its first
// entry before it looks at Stop.
bool StoppedBetweenFolders(const TCleanRequest& request)
{
    return request.progress && request.progress->StopAsked();
}

} // namespace

void CleanTarget(TCleanTarget target, const TCleanRequest& request)
{
    // Reads the globals set by PublishTargetLocations; an unknown target does nothing.
    switch (target) {
    case ctRecycleBin:
        EmptyRecycleBin(request.onShell32Missing);
        break;
    case ctWindowsTemp:
        DeleteFolderContents(UserTempFolder, L"*", request.alsoCleanSubFolders, request.skipped, request.progress);
        // A stop during the user's temp folder leaves the Windows temp folder untouched.
        if (StoppedBetweenFolders(request)) break;
        if (FolderExists(WinTempFolder))
            DeleteFolderContents(WinTempFolder, L"*", request.alsoCleanSubFolders, request.skipped, request.progress);
        break;
    case ctSpecificFolder:
        for (const TFolderToEmpty& folder : request.foldersToEmpty) {
            // Stop is checked before each folder, so the first folder is always started.
            if (StoppedBetweenFolders(request)) break;
            DeleteFolderContents(folder.folder, L"*", folder.withSubFolders, request.skipped, request.progress);
        }
        break;
    case ctCookies:
        DeleteUnkeptCookies();
        break;
    case ctTempInternetFiles:
        DeleteFolderContents(IECacheFolder, L"*", true, request.skipped, request.progress);
        // The cache's index.dat is blanked only when the cache folder resolves, since a bare "\"
        // would lead to the current drive.
        if (!CanonicalFolder(IECacheFolder).empty()) ZeroFillFile(IECacheFolder + L"Content.IE5\\index.dat", 0, 0);
        break;
    case ctHistory:
        // Version texts starting with "5" have their history containers wiped; any other version
        // has its index files wiped by walking the history folder. WipeIEHistory then runs in both
        // cases.
        if (request.osVersionText.rfind(L"5", 0) == 0)
            WipeIEHistoryContainers();
        else
            WipeIndexFiles(IEHistoryFolder);
        WipeIEHistory();
        break;
    case ctRecentDocuments:
        // Only shortcuts are removed, and subfolders of Recent are left.
        DeleteFolderContents(RecentFolder, L"*.lnk", false, request.skipped, request.progress);
        break;
    case ctRegistryProgramHistory:
    // Both targets clean the same checked tracks from the one table.
    case ctRegistryWindowsTracks:
        CleanRegistryTracks(request.checkedTrackEntries);
        break;
    case ctFirefoxCache:
        DeleteFolderContents(FirefoxCacheFolder, L"*", true, request.skipped, request.progress);
        break;
    case ctFirefoxHistory:
        CleanFirefoxHistory(FirefoxHistoryFile);
        break;
    case ctFirefoxCookies:
        CleanFirefoxCookies(FirefoxCookiesFile);
        break;
    default:
        break;
    }
}

} // namespace kv
