/*
 * Maps each path a deletion log lists to the copy of it under a backup folder, then reads, writes
 * and finds such logs and puts their entries back. FindBackupLog gives the log's path and the base
 * folder that RestoreFromBackupLog takes. RestoreFromBackupLog skips comment lines, which include
 * the ';' lines BackupLogHeader writes. It hands every other line to RestoreEntry, which goes
 * through BackupCopyPath. An entry that already exists at its former path counts as restored only
 * when SameFileContents finds the same bytes.
 */
#include "cleaner/engine/BackupLog.h"

#include <cstring>
#include <memory>

#include "cleaner/engine/DeleteGuard.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/OwnFiles.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

namespace kv {
namespace {

// "." and ".." would let a log line name something outside the backup folder.
bool HasDotComponent(const std::wstring& path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        // The loop runs while start <= size, so the last part is checked as well; "C:\a\.." splits
        // into "C:", "a" and "..", and the result is true.
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring_view part(path.data() + start, end - start);
        if (part == L"." || part == L"..") return true;
        start = end + 1;
    }
    return false;
}

DWORD AttributesOf(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }
bool IsFile(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY); }
bool IsFolder(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY); }

std::wstring LocaleText(int (WINAPI* format)(LCID, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int), DWORD flags,
                        const SYSTEMTIME& time)
{
    wchar_t buffer[128] = {};
    const int length = format(LOCALE_USER_DEFAULT, flags, &time, nullptr, buffer, 128);
    // The returned length counts the terminating null; a failure (0) or an empty text (1) both
    // give an empty string.
    return length > 1 ? std::wstring(buffer, static_cast<std::size_t>(length - 1)) : std::wstring();
}

// One entry of the log back at its former path.
bool RestoreEntry(const std::wstring& base, const std::wstring& formerPath)
{
    const std::wstring copy = BackupCopyPath(base, formerPath);
    // Empty when formerPath is neither a drive path nor a UNC path, or when it holds a dot
    // component.
    if (copy.empty()) return false;
    const DWORD copyAttributes = AttributesOf(copy);
    if (IsFolder(copyAttributes)) {
        CreateFolderPath(WithTrailingBackslash(formerPath));
        // A folder entry counts as restored when a folder stands at the former path afterwards,
        // including one that was already there.
        return IsFolder(AttributesOf(formerPath));
    }
    if (!IsFile(copyAttributes)) return false;
    // Something already at the former path is left in place and counts as restored only when its
    // bytes equal the copy's.
    if (AttributesOf(formerPath) != INVALID_FILE_ATTRIBUTES) return SameFileContents(copy, formerPath);
    CreateFolderPath(FolderOfPath(formerPath));
    // Never over a file that appeared in the meantime.
    return ::CopyFileW(copy.c_str(), formerPath.c_str(), TRUE) != FALSE;
}

} // namespace

std::wstring BackupLogName(const std::wstring& logName)
{
    // Names that are not valid file names, and "." or "..", fall back to DefaultDeletionFile.
    return IsValidFileName(logName) && logName != L"." && logName != L".." ? logName : DefaultDeletionFile;
}

std::wstring BackupCopyPath(const std::wstring& backupFolder, const std::wstring& formerPath)
{
    if (backupFolder.empty() || HasDotComponent(formerPath)) return std::wstring();
    const std::wstring base = WithTrailingBackslash(backupFolder);
    // With backup folder "D:\Backup" and former path "C:\x\y.txt", the copy path is
    // "D:\Backup\C\x\y.txt".
    if (formerPath.size() >= 4 && IsDriveLetter(formerPath[0]) && formerPath[1] == L':' && formerPath[2] == L'\\')
        return base + formerPath[0] + formerPath.substr(2);
    // "\\server\share\f" maps to "D:\Backup\UNC\server\share\f"; "\\?\", "\\.\" and a third
    // backslash are refused.
    if (formerPath.size() >= 5 && formerPath[0] == L'\\' && formerPath[1] == L'\\' && formerPath[2] != L'?' &&
        formerPath[2] != L'.' && formerPath[2] != L'\\')
        return base + L"UNC" + formerPath.substr(1);
    return std::wstring();
}

std::wstring BackupLogHeader(const std::wstring& title, const SYSTEMTIME& localTime)
{
    const std::wstring date = LocaleText(::GetDateFormatW, DATE_SHORTDATE, localTime);
    const std::wstring time = LocaleText(::GetTimeFormatW, 0, localTime);
    return L"; " + title + L"\r\n\r\n; ----------" + date + L" " + time + L"----------\r\n\r\n\r\n";
}

std::optional<std::wstring> ReadBackupLog(const std::wstring& logPath)
{
    // A missing log reads as empty text; nullopt means only that an existing log could not be
    // read.
    if (AttributesOf(logPath) == INVALID_FILE_ATTRIBUTES) return std::wstring();
    const auto bytes = ReadWholeFile(logPath);
    if (!bytes) return std::nullopt;
    return DecodeText(*bytes);
}

bool WriteBackupLog(const std::wstring& logPath, const std::wstring& text)
{
    return ReplaceOwnUnicodeFile(logPath, text);
}

std::optional<TFoundBackupLog> FindBackupLog(const std::wstring& chosenFolder, const std::wstring& logName)
{
    if (chosenFolder.empty() || !IsValidFileName(logName)) return std::nullopt;
    const std::wstring folder = WithTrailingBackslash(chosenFolder);
    // The chosen folder is tried before its BackupSubFolder, and the first folder holding the log
    // becomes the returned base.
    for (const std::wstring& base : {folder, folder + BackupSubFolder})
        if (IsFile(AttributesOf(base + logName))) return TFoundBackupLog{base + logName, base};
    return std::nullopt;
}

TRestoreResult RestoreFromBackupLog(const std::wstring& base, const std::wstring& logText)
{
    TRestoreResult result;
    const StringList lines(logText);
    // A text of at most one line leaves ran false and restores nothing.
    if (lines.Count() <= 1) return result;
    result.ran = true;
    for (const std::wstring& line : lines) {
        if (line.empty() || line.front() == L';') continue;
        if (RestoreEntry(base, line))
            ++result.restored;
        else
            result.notRestored.push_back(line);
    }
    return result;
}

bool SameFileContents(const std::wstring& a, const std::wstring& b)
{
    auto open = [](const std::wstring& path) {
        return FileHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    };
    const FileHandle first = open(a), second = open(b);
    return first && second && SameContents(first.Get(), second.Get());
}

bool SameContents(HANDLE first, HANDLE second)
{
    LARGE_INTEGER firstSize{}, secondSize{};
    // Files of different sizes are unequal without reading a byte.
    if (!::GetFileSizeEx(first, &firstSize) || !::GetFileSizeEx(second, &secondSize) ||
        firstSize.QuadPart != secondSize.QuadPart)
        return false;
    // Buffers left uncleared: under the i386 emulation clearing them costs
    // more than comparing small files.
    constexpr DWORD kChunk = 64 * 1024;
    const auto firstChunk = std::make_unique_for_overwrite<char[]>(kChunk);
    const auto secondChunk = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
        DWORD firstRead = 0, secondRead = 0;
        if (!::ReadFile(first, firstChunk.get(), kChunk, &firstRead, nullptr) ||
            !::ReadFile(second, secondChunk.get(), kChunk, &secondRead, nullptr) || firstRead != secondRead)
            return false;
        // The sizes matched, so zero bytes from both reads means every earlier chunk compared
        // equal.
        if (firstRead == 0) return true;
        if (std::memcmp(firstChunk.get(), secondChunk.get(), firstRead) != 0) return false;
    }
}

} // namespace kv
