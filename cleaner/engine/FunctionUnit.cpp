/*
 * Shared helpers for the cleaner: case-insensitive wildcard matching, comparing version and digit
 * texts, locale-formatted sizes, cluster-rounded sizes on disk, disk and volume queries, path and
 * folder handling, whole-file writing and BOM-based text decoding, and process, registry,
 * clipboard and token queries. Most functions are independent wrappers over Win32 calls that turn
 * failure into an empty string, 0, -1 or "N/A" rather than an error; GetClusterSize9x is the one
 * that throws. The only state they share is ClusterSizes, read by ClusterRoundedSize, and the
 * worker counter changed by IncThreadCount and DecThreadCount.
 */
#include "cleaner/engine/FunctionUnit.h"

#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winioctl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/TextCodec.h"

namespace kv {

// Cluster size per drive letter, index 0 for A through 25 for Z; an entry left at 0 makes
// ClusterRoundedSize return sizes on that drive unrounded.
std::array<std::uint32_t, 26> ClusterSizes{};
// Starts at 1; atomic so that worker threads can change it, with IncThreadCount and DecThreadCount
// returning the value after their change.
std::atomic<long> WorkerThreadCount{1};
std::wstring BrowseStartFolder;

// ---------------------------------------------------------------------------
// Matching and comparing

bool MatchWildcard(std::wstring_view maskText, std::wstring_view nameText)
{
    // Both sides are upper-cased here, so the matcher below compares exact characters and must
    // only get texts already cased alike.
    return MatchUpperCaseWildcard(UpperCase(maskText), UpperCase(nameText));
}

// '*' matches any run and '?' exactly one character. For mask "*AB" and name "AAB", the star
// search finds 'A' at 0 and resumes at 1; 'B' fails against 'A', so it restarts behind the star
// from 1, finds 'A' at 1, then 'B' matches at 2 and both ends are reached together.
bool MatchUpperCaseWildcard(std::wstring_view mask, std::wstring_view name)
{
    const std::size_t maskEnd = mask.size();
    const std::size_t nameEnd = name.size();
    constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::size_t n = 0, m = 0;
    std::size_t savedMask = kUnset, savedName = kUnset;

    // The matcher keeps a single resumption point: after a failed comparison it
    // restarts the mask behind the last "*" at the name position just behind
    // the character that the last star search found.
    enum class Step { Compare, StarSearch } step = Step::Compare;
    for (;;) {
        if (step == Step::Compare) {
            if (m == maskEnd) {
                if (n == nameEnd) return true;
                // The mask is used up but name remains; with no star passed there is no earlier
                // point to retry from.
                if (savedMask == kUnset || savedName == kUnset) return false;
                n = savedName;
                m = savedMask;
                step = Step::StarSearch;
                continue;
            }
            const wchar_t c = mask[m];
            if (c == L'*') {
                savedMask = ++m;
                step = Step::StarSearch;
                continue;
            }
            if (n == nameEnd) return false;
            if (c == L'?' || name[n] == c) {
                ++n;
                ++m;
                continue;
            }
            // A literal mismatch with no star behind it ends the match, since nothing could absorb
            // the differing character.
            if (savedMask == kUnset || savedName == kUnset) return false;
            n = savedName;
            m = savedMask;
            step = Step::StarSearch;
            continue;
        }
        // Star search.
        if (m == maskEnd) return true;
        const wchar_t c = mask[m];
        if (c == L'*') {
            savedMask = ++m;
            continue;
        }
        // A '?' during a star search takes exactly one character and does not move the saved
        // resumption point.
        if (c == L'?') {
            if (n == nameEnd) return false;
            ++n;
            ++m;
            continue;
        }
        // Takes the first occurrence of the next literal; saving the position just past it lets a
        // later failure retry from the following occurrence.
        const std::size_t k = name.find(c, n);
        if (k == std::wstring_view::npos) return false;
        savedName = n = k + 1;
        ++m;
        step = Step::Compare;
    }
}

namespace {

// A part that is no whole number (empty, other characters, too large) counts 0.
int VersionPart(std::wstring_view text)
{
    // More than nine digits could overflow int, so such a part reads as 0; 999999999 is the
    // largest part kept.
    if (text.empty() || text.size() > 9) return 0;
    int value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return 0;
        value = value * 10 + (c - L'0');
    }
    return value;
}

std::array<int, 4> VersionParts(std::wstring_view version)
{
    std::wstring text(version);
    // The three extra dots guarantee four fields, so missing parts read 0: "2.5 beta" gives 2, 5,
    // 0 ("beta"), 0, because a space also ends a part.
    text += L"...";
    std::array<int, 4> parts{};
    std::size_t start = 0;
    for (int& part : parts) {
        std::size_t end = start;
        while (end < text.size() && text[end] != L'.' && text[end] > L' ') ++end;
        part = VersionPart(std::wstring_view(text).substr(start, end - start));
        // Steps over the delimiter; at the end of the text it stays put so later parts are empty
        // and read 0.
        start = end < text.size() ? end + 1 : end;
    }
    return parts;
}

// The digits of a text, without leading zeros ("" for zero).
std::wstring SignificantDigits(std::wstring_view text)
{
    std::wstring digits;
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9' && !(digits.empty() && c == L'0')) digits += c;
    return digits;
}

int CompareDigitTexts(std::wstring_view a, std::wstring_view b)
{
    const std::wstring x = SignificantDigits(a);
    const std::wstring y = SignificantDigits(b);
    // More significant digits means a larger number; at equal length, character order equals
    // numeric order, so "999" against "1000" gives -1.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// True only when newest is strictly higher; the first differing part decides, so "1.2.9" against
// "1.2.10" is true, and equal versions give false.
bool CompareVersions(std::wstring_view current, std::wstring_view newest)
{
    const auto have = VersionParts(current);
    const auto offered = VersionParts(newest);
    for (std::size_t i = 0; i < have.size(); ++i)
        if (have[i] != offered[i]) return offered[i] > have[i];
    return false;
}

// Digits are compared as arbitrarily long numbers, so no size text overflows.
int CompareNumericText(std::wstring_view a, std::wstring_view b) { return CompareDigitTexts(a, b); }

int CompareSizeText(std::wstring_view a, std::wstring_view b) { return CompareDigitTexts(a, b); }

bool IsValidFileName(std::wstring_view name)
{
    if (name.empty()) return false;
    // Rejects every character Windows forbids in a file name, and names that begin or end with a
    // space.
    if (name.find_first_of(L"\\/:*?\"<>|") != std::wstring_view::npos) return false;
    return name.front() != L' ' && name.back() != L' ';
}

// ---------------------------------------------------------------------------
// Sizes and their display

namespace {

std::wstring LocaleText(LCTYPE type, const wchar_t* fallback)
{
    wchar_t buffer[8] = {};
    // The call counts the terminator, so a result of 1 or less means failure or an empty setting;
    // either way the fallback is used.
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 8) <= 1) return fallback;
    return buffer;
}

// plain must be a digit text with an optional '.' fraction; on failure it comes back ungrouped.
std::wstring FormatNumberText(const std::wstring& plain, int decimals)
{
    std::wstring decimalSeparator = LocaleText(LOCALE_SDECIMAL, L".");
    std::wstring thousandSeparator = LocaleText(LOCALE_STHOUSAND, L",");
    NUMBERFMTW format{};
    format.NumDigits = static_cast<UINT>(decimals);
    format.LeadingZero = 1;
    format.Grouping = 3;
    // The separator strings are locals that live until the call returns, which the pointers in the
    // format need.
    format.lpDecimalSep = decimalSeparator.data();
    format.lpThousandSep = thousandSeparator.data();
    format.NegativeOrder = 1;
    wchar_t buffer[96];
    if (::GetNumberFormatW(LOCALE_USER_DEFAULT, 0, plain.c_str(), &format, buffer, 96) <= 0) return plain;
    return buffer;
}

} // namespace

std::wstring FormatThousands(std::int64_t value) { return FormatNumberText(std::to_wstring(value), 0); }

std::wstring FormatFileSize(std::int64_t bytes)
{
    // A negative size shows as "0.00 KB" rather than a minus figure.
    if (bytes < 0) return FormatNumberText(L"0", 2) + L" KB";
    // Below 1024 the raw count is shown without grouping or decimals.
    if (bytes < 1024) return std::to_wstring(bytes) + L" Bytes";
    struct Unit {
        std::int64_t limit;
        double divisor;
        const wchar_t* suffix;
    };
    // limit is the first byte count too large for the unit; the GB row takes every remaining size.
    static const Unit units[] = {{1048576, 1024.0, L" KB"}, {1073741824, 1048576.0, L" MB"},
                                 {INT64_MAX, 1073741824.0, L" GB"}};
    for (const Unit& unit : units) {
        if (bytes < unit.limit || unit.limit == INT64_MAX) {
            // Two decimals, rounded half away from zero, then grouped by the locale.
            const long double scaled = std::floor(static_cast<long double>(bytes) / unit.divisor * 100.0L + 0.5L);
            const auto hundredths = static_cast<std::int64_t>(scaled);
            std::wstring plain = std::to_wstring(hundredths / 100) + L"." +
                                 Format(L"%.2d", {static_cast<int>(hundredths % 100)});
            return FormatNumberText(plain, 2) + unit.suffix;
        }
    }
    return std::wstring();
}

std::wstring FileTimeToText(const FILETIME& time)
{
    SYSTEMTIME fields{};
    // FileTimeToSystemTime does no time-zone conversion, so the text shows the FILETIME's own
    // (usually UTC) clock; failure gives an empty text.
    if (!::FileTimeToSystemTime(&time, &fields)) return std::wstring();
    return Format(L"%.2d-%.2d-%.2d %.2d:%.2d:%.2d", {fields.wYear, fields.wMonth, fields.wDay, fields.wHour,
                                                     fields.wMinute, fields.wSecond});
}

std::int64_t FileSizeOf(const std::wstring& path)
{
    // Read access with all sharing modes, so the measure does not block other programs that hold
    // the file.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (file && ::GetFileSizeEx(file.Get(), &size)) return size.QuadPart;
    // A file another program holds open without sharing cannot be opened,
    // but it still takes its room: its folder entry tells the size.
    WIN32_FILE_ATTRIBUTE_DATA entry{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &entry)) return 0;
    // The listing keeps the size as two 32-bit halves; the high half is shifted into the upper
    // bits.
    return (static_cast<std::int64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

std::int64_t SizeOnDisk(const std::wstring& path, std::int64_t size)
{
    // A path that does not exist counts 0 whatever size was passed; a negative size means "not
    // known" and is measured.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
    if (size < 0) size = FileSizeOf(path);
    return ClusterRoundedSize(path, size);
}

std::int64_t ClusterRoundedSize(const std::wstring& path, std::int64_t size)
{
    // Asked for every file a scan lists or a size measure counts: the drive
    // letter is read in place, without a string or a call to case it.
    wchar_t drive = !path.empty() && IsDriveLetter(path[0]) ? path[0] : L'C';
    // Lower-case letters are folded by arithmetic so the index falls in 0 to 25.
    if (drive >= L'a') drive = static_cast<wchar_t>(drive - L'a' + L'A');
    const std::int64_t cluster = ClusterSizes[drive - L'A'];
    // Rounds up to a whole cluster: 5000 bytes with 4096-byte clusters gives 8192; 0 and exact
    // multiples stay as they are.
    if (cluster != 0 && size % cluster != 0) size = (size / cluster + 1) * cluster;
    return size;
}

std::int64_t FileSizeOnDisk(const std::wstring& path, std::int64_t size) { return SizeOnDisk(path, size); }

std::uint32_t GetClusterSize(const std::wstring& root)
{
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    // Failure gives 0, which ClusterRoundedSize reads as an unknown cluster size.
    if (!::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return 0;
    return sectorsPerCluster * bytesPerSector;
}

namespace {

// The register block of the Windows 9x system device's DOS services.
struct DiocRegisters {
    DWORD ebx, edx, ecx, eax, edi, esi, flags;
};
#pragma pack(push, 1)
struct DiskIoPacket {
    DWORD startSector;
    WORD sectorCount;
    DWORD buffer;
};
#pragma pack(pop)
constexpr DWORD kVwin32DosDriveInfo = 6;
constexpr DWORD kCarryFlag = 1;

} // namespace

// Reads the drive's first sector through the vwin32 device and returns byte 13 of that sector
// times 512; failure to open the device or a failed call throws with the error code in hex.
std::uint32_t GetClusterSize9x(int driveNumber)
{
    FileHandle device(::CreateFileW(L"\\\\.\\vwin32", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!device) throw Exception(Format(L"Error Code: %.2x", {static_cast<int>(::GetLastError() & 0xFFFF)}));
    std::uint8_t sector[512] = {};
    // Asks for one sector starting at sector 0, delivered into the local buffer.
    DiskIoPacket packet{0, 1, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(sector))};
    DiocRegisters registers{};
    registers.eax = 0x7305;
    registers.ebx = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&packet));
    registers.ecx = 0xFFFFFFFF;
    registers.edx = static_cast<DWORD>(driveNumber);
    registers.esi = 0; // read
    // Carry is preset; a carry still set after the call is read as failure, with the code in the
    // low 16 bits of eax.
    registers.flags = kCarryFlag;
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(device.Get(), kVwin32DosDriveInfo, &registers, sizeof registers, &registers,
                                      sizeof registers, &returned, nullptr);
    if (!ok || (registers.flags & kCarryFlag))
        throw Exception(Format(L"Error Code: %.2x", {static_cast<int>(registers.eax & 0xFFFF)}));
    return static_cast<std::uint32_t>(sector[13]) * 512;
}

namespace {

// which 0 means total bytes and 1 means bytes available to this user; any other value gives 0,
// while a failed query gives no value.
std::optional<std::int64_t> QueryDiskSpace(const std::wstring& root, int which)
{
    ULARGE_INTEGER available{}, total{}, free{};
    if (which != 0 && which != 1) return 0;
    if (!::GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) return std::nullopt;
    return static_cast<std::int64_t>(which == 0 ? total.QuadPart : available.QuadPart);
}

} // namespace

// A failed query counts 0 here, whereas FormatDiskSpace then returns an empty text.
std::int64_t GetDiskSpace(const std::wstring& root, int which) { return QueryDiskSpace(root, which).value_or(0); }

std::wstring FormatDiskSpace(const std::wstring& root, int which)
{
    const auto space = QueryDiskSpace(root, which);
    // A failed query shows nothing; an unsupported which shows "0 Bytes".
    return space ? FormatFileSize(*space) : std::wstring();
}

// ---------------------------------------------------------------------------
// Folders and paths

std::wstring GetTempFolder()
{
    wchar_t buffer[257] = {};
    const DWORD length = ::GetTempPathW(256, buffer);
    // The call returns the needed length when the buffer is too small, so a length over 256 yields
    // an empty text.
    return length > 0 && length <= 256 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring GetWindowsFolder()
{
    wchar_t buffer[256] = {};
    const UINT length = ::GetWindowsDirectoryW(buffer, 255);
    std::wstring folder = length > 0 && length < 256 ? std::wstring(buffer, length) : std::wstring();
    // Drops a trailing backslash, so a root such as "C:\" becomes "C:".
    if (folder.size() > 1 && folder.back() == L'\\') folder.pop_back();
    return folder;
}

std::wstring GetShellFolder(std::wstring_view name)
{
    const RegistryKey key = RegistryKey::Open(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    // A missing value yields an empty text.
    return key.ReadString(name).value_or(std::wstring());
}

// Rebuilds the folder path from the deepest part up with each part's spelling as stored on disk:
// "c:\windows\system32" becomes "c:\Windows\System32\", keeping the drive as given.
std::wstring GetTruePathName(const std::wstring& folder)
{
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::wstring();
    std::wstring path = folder;
    std::wstring result;
    while (path.size() > 3) {
        if (path.back() == L'\\') path.pop_back();
        WIN32_FIND_DATAW entry{};
        FindHandle find(::FindFirstFileW(path.c_str(), &entry));
        if (find && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            result = std::wstring(entry.cFileName) + L"\\" + result;
        else
            result.clear();
        const std::size_t slash = path.rfind(L'\\');
        if (slash == std::wstring::npos) {
            path.clear();
            break;
        }
        path.resize(slash + 1);
    }
    return WithTrailingBackslash(path) + result;
}

std::wstring GetShortPath(const std::wstring& path)
{
    wchar_t buffer[260] = {};
    const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, 259);
    // Empty on failure or when the short form would not fit 259 characters.
    return length > 0 && length < 260 ? std::wstring(buffer, length) : std::wstring();
}

// Creates each missing ancestor ending at a backslash; "C:\a\b" creates "C:\a\" but not "b" unless
// the path ends with a backslash. Failures are not reported.
void CreateFolderPath(std::wstring_view path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != L'\\') continue;
        const std::wstring prefix(path.substr(0, i + 1));
        if (::GetFileAttributesW(prefix.c_str()) == INVALID_FILE_ATTRIBUTES)
            ::CreateDirectoryW(prefix.c_str(), nullptr);
    }
}

std::wstring ExpandEnvironment(const std::wstring& text)
{
    // Text without '%' is returned as is, with no system call.
    if (text.find(L'%') == std::wstring::npos) return text;
    std::wstring buffer(512, L'\0');
    DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // The returned count includes the terminator; a larger count means the buffer was too small,
    // so it is resized to that count and the call repeated.
    if (needed > buffer.size()) {
        buffer.assign(needed, L'\0');
        needed = ::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    // A failed expansion leaves the text unexpanded.
    if (needed == 0 || needed > buffer.size()) return text;
    buffer.resize(needed - 1);
    return buffer;
}

bool IsRealSubFolder(const WIN32_FIND_DATAW& entry)
{
    // Only folders count, and the "." and ".." entries are excluded.
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const std::wstring_view name(entry.cFileName);
    return name != L"." && name != L"..";
}

std::int64_t ListedSize(const WIN32_FIND_DATAW& entry)
{
    return (static_cast<std::int64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

namespace {

std::wstring VolumeInformation(const std::wstring& root, bool fileSystem)
{
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t system[MAX_PATH + 1] = {};
    DWORD serial = 0, maxLength = 0, flags = 0;
    // Label and file system name come from one call; on failure both read empty.
    if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, &maxLength, &flags, system,
                                 MAX_PATH + 1))
        return std::wstring();
    return fileSystem ? system : label;
}

} // namespace

std::wstring GetVolumeLabel(const std::wstring& root) { return VolumeInformation(root, false); }

std::wstring GetFileSystemName(const std::wstring& root) { return VolumeInformation(root, true); }

// ---------------------------------------------------------------------------
// Files

bool CanOpenFile(const std::wstring& path)
{
    // Tests write access to an existing file without changing its content.
    auto tryOpen = [&] {
        const FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        return file.IsValid();
    };
    if (tryOpen()) return true;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Only a read-only file gets a second try; anything else that failed to open counts as not
    // openable.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
    if (!::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    const bool opened = tryOpen();
    ::SetFileAttributesW(path.c_str(), attributes);
    return opened;
}

// Positions are 1-based and 0 means not found; start below 1 counts as 1, and a positive count
// limits the search window. Needle "bc" in "abcabc" from start 3 searches "cabc", finds it at 2
// and returns 5.
int FindBytes(std::string_view needle, std::string_view haystack, int start, int count)
{
    if (needle.empty() || haystack.empty()) return 0;
    if (start < 1) start = 1;
    const std::size_t from = static_cast<std::size_t>(start - 1);
    if (from >= haystack.size()) return 0;
    std::string_view region = haystack.substr(from);
    if (count > 0) region = region.substr(0, static_cast<std::size_t>(count));
    const std::size_t at = region.find(needle);
    return at == std::string_view::npos ? 0 : static_cast<int>(from + at + 1);
}

bool WriteUnicodeFile(const std::wstring& path, std::wstring_view text)
{
    // A UTF-16LE byte-order mark, then the wide characters' raw bytes, which are little-endian
    // two-byte units on Windows.
    std::string bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return WriteWholeFile(path, bytes);
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes)
{
    // CREATE_ALWAYS replaces any existing file, and no sharing is allowed while it is written.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file) return false;
    DWORD written = 0;
    // A short write counts as failure.
    return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::wstring DecodeText(std::string_view bytes)
{
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (startsWith("\xFF\xFE")) {
        bytes.remove_prefix(2);
        // The mark decides the decoding; an odd trailing byte is dropped.
        std::wstring text(bytes.size() / 2, L'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }
    if (startsWith("\xFE\xFF")) {
        bytes.remove_prefix(2);
        std::wstring text(bytes.size() / 2, L'\0');
        // Big-endian units are swapped: bytes 0x00 0x41 give L'A'.
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<wchar_t>((static_cast<std::uint8_t>(bytes[2 * i]) << 8) |
                                           static_cast<std::uint8_t>(bytes[2 * i + 1]));
        return text;
    }
    if (startsWith("\xEF\xBB\xBF")) return Utf8ToWide(bytes.substr(3));
    // Without a mark the bytes are read in the ANSI code page.
    return AnsiToWide(bytes);
}

std::wstring LoadResourceText(const wchar_t* resourceName)
{
    // Looks only in the executable that started the process; a missing resource gives an empty
    // text.
    const HRSRC resource = ::FindResourceW(nullptr, resourceName, reinterpret_cast<LPCWSTR>(RT_RCDATA));
    if (!resource) return std::wstring();
    const HGLOBAL loaded = ::LoadResource(nullptr, resource);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) return std::wstring();
    return DecodeText(std::string_view(static_cast<const char*>(data), ::SizeofResource(nullptr, resource)));
}

INT_PTR OpenWithShell(const std::wstring& target, const std::wstring& parameters, const std::wstring& folder,
                      int showCommand)
{
    // Targets under three characters are refused with 0; ShellExecuteW reports success with a
    // value above 32.
    if (target.size() < 3) return 0;
    return reinterpret_cast<INT_PTR>(::ShellExecuteW(ApplicationWindow(), nullptr, target.c_str(),
                                                     parameters.empty() ? nullptr : parameters.c_str(),
                                                     folder.empty() ? nullptr : folder.c_str(), showCommand));
}

// ---------------------------------------------------------------------------
// Registry

bool DeleteRegistryKey(HKEY root, std::wstring_view path) { return DeleteRegistryTree(root, path); }

// ---------------------------------------------------------------------------
// System and process

bool IsAlreadyRunning()
{
    // Held until the process ends: the mutex marks the running instance.
    static KernelHandle instanceMutex;
    KernelHandle mutex(::CreateMutexW(nullptr, TRUE, L"Kestrelvane"));
    // A second instance's handle closes when this call returns, so only the first keeps the mutex;
    // a failed create reports not running.
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) return true;
    if (mutex) instanceMutex = std::move(mutex);
    return false;
}

int RunAndWait(const std::wstring& program, const std::wstring& parameters)
{
    // program and parameters are joined by one space, so a program path with spaces needs its own
    // quotes.
    std::wstring commandLine = program + L" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command-line buffer, which is why it is a writable string.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process))
        return -1;
    KernelHandle processHandle(process.hProcess);
    KernelHandle threadHandle(process.hThread);
    while (::WaitForSingleObject(processHandle.Get(), 100) == WAIT_TIMEOUT) ProcessMessages();
    DWORD exitCode = 0;
    // -1 also stands for a failed start or an unreadable exit code.
    if (!::GetExitCodeProcess(processHandle.Get(), &exitCode)) return -1;
    return static_cast<int>(exitCode);
}

bool IsUACEnabled()
{
    const RegistryKey key = RegistryKey::Open(HKEY_LOCAL_MACHINE,
                                              L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
    // A missing value counts as disabled.
    return key.ReadDword(L"EnableLUA").value_or(0) != 0;
}

std::wstring GetCurrentUserSid()
{
    // The process token names the user directly; matching APPDATA against
    // HKEY_USERS\<sid>\Volatile Environment finds nothing where that key is
    // not kept (Wine, some roaming set-ups).
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return std::wstring();
    KernelHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::wstring();
    std::vector<std::uint8_t> buffer(size);
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return std::wstring();
    LocalMemory<wchar_t> text;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.Receive()))
        return std::wstring();
    return std::wstring(text.Get());
}

std::wstring ReadFileVersionText()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return L"N/A";
    std::vector<std::uint8_t> data(size);
    if (!::GetFileVersionInfoW(path, 0, size, data.data())) return L"N/A";
    wchar_t* value = nullptr;
    UINT length = 0;
    // Only the one translation block named in the query is read; a file without it reports "N/A".
    if (!::VerQueryValueW(data.data(), L"\\StringFileInfo\\040904E4\\FileVersion", reinterpret_cast<void**>(&value),
                          &length) ||
        !value)
        return L"N/A";
    std::wstring text(value, length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

bool SetClipboardText(std::wstring_view text)
{
    if (!::OpenClipboard(ApplicationWindow())) return false;
    ::EmptyClipboard();
    // Room for the terminator, in a movable block as the clipboard requires.
    GlobalMemory block(::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (text.size() + 1) * sizeof(wchar_t)));
    bool handedOver = false;
    if (block) {
        if (auto* target = static_cast<wchar_t*>(::GlobalLock(block.Get()))) {
            std::memcpy(target, text.data(), text.size() * sizeof(wchar_t));
            target[text.size()] = L'\0';
            ::GlobalUnlock(block.Get());
            // Once handed over, the block belongs to the clipboard.
            handedOver = ::SetClipboardData(CF_UNICODETEXT, block.Get()) != nullptr;
            if (handedOver) block.Release();
        }
    }
    ::CloseClipboard();
    return handedOver;
}

// Returns the count after the change, so callers can act on the value they produced.
long IncThreadCount() { return ++WorkerThreadCount; }

long DecThreadCount() { return --WorkerThreadCount; }

} // namespace kv
