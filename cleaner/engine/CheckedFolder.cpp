#include "cleaner/engine/CheckedFolder.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "cleaner/engine/BackupLog.h"
#include "cleaner/engine/DeleteGuard.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace kv {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kBlockingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Native create options (ntifs.h), not in the MinGW headers.
constexpr ULONG kFileDirectoryFile = 0x00000001;
constexpr ULONG kFileSynchronousIoNonAlert = 0x00000020;
constexpr ULONG kFileNonDirectoryFile = 0x00000040;
constexpr ULONG kFileOpenForBackupIntent = 0x00004000;
constexpr ULONG kFileOpenReparsePoint = 0x00200000;
constexpr ULONG kFileOpen = 1;

using NtCreateFileProc = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

using NtSetInformationFileProc = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryInformationFileProc = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileInternalInformation = 6;

NtCreateFileProc NtCreateFileEntry()
{
    static const auto entry = reinterpret_cast<NtCreateFileProc>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtCreateFile"));
    return entry;
}

// Where a caller wants to know why something failed: the system's error code.
void NoteError(DWORD* error, DWORD code)
{
    if (error) *error = code;
}

// The Win32 error code of a native status, as the file functions report it.
DWORD ErrorOfStatus(NTSTATUS status)
{
    using Convert = ULONG(NTAPI*)(NTSTATUS);
    static const auto convert =
        reinterpret_cast<Convert>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError"));
    return convert ? convert(status) : ERROR_GEN_FAILURE;
}

// Opens `name` inside the folder whose handle is `folder`: the name is looked
// up in that very folder, whatever its path names by now. A refusal's error
// code goes to `error`.
FileHandle OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG options,
                        DWORD* error = nullptr)
{
    const NtCreateFileProc create = NtCreateFileEntry();
    if (!create || name.empty() || name.size() > 255) {
        NoteError(error, create ? ERROR_INVALID_NAME : ERROR_PROC_NOT_FOUND);
        return FileHandle();
    }
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = INVALID_HANDLE_VALUE;
    const NTSTATUS result = create(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, kShareAll,
                                   kFileOpen, options | kFileSynchronousIoNonAlert, nullptr, 0);
    if (result < 0) {
        NoteError(error, ErrorOfStatus(result));
        return FileHandle();
    }
    return FileHandle(opened);
}

FileHandle OpenFolderItself(const std::wstring& folder)
{
    return FileHandle(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

std::optional<FILE_ATTRIBUTE_TAG_INFO> TagOf(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
    return tag;
}

bool IsReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool SetAttributes(HANDLE handle, DWORD attributes)
{
    FILE_BASIC_INFO basic{}; // zero times: left as they are
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

bool SetDeleteDisposition(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Marks what `handle` holds for deletion with its read-only, hidden and
// system attributes cleared first; they are put back when it is refused, and
// the refusal's error code goes to `error`.
bool MarkForDeletion(HANDLE handle, DWORD attributes, DWORD* error)
{
    const DWORD kept = attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    const bool cleared = (kept & kBlockingAttributes) && SetAttributes(handle, kept & ~kBlockingAttributes);
    if (SetDeleteDisposition(handle)) return true;
    NoteError(error, ::GetLastError());
    if (cleared) SetAttributes(handle, kept);
    return false;
}

// A control character or one the system's paths reserve. The scan asks
// this of every name it lists: one test, where a search of the reserved
// characters cost as much as upper-casing the name.
bool IsReservedInNames(wchar_t c)
{
    switch (c) {
    case L'\\':
    case L'/':
    case L':':
    case L'*':
    case L'?':
    case L'"':
    case L'<':
    case L'>':
    case L'|':
        return true;
    default:
        return c < L' ';
    }
}

bool IsDriveRootText(const std::wstring& folder)
{
    return folder.size() == 3 && IsDriveLetter(folder[0]) && folder[1] == L':' && folder[2] == L'\\';
}

// The number of the file `handle` holds on its volume, without the volume:
// asking the volume (as every documented call that gives the number does)
// is a round trip to the mount manager under Wine, a third of a millisecond.
std::optional<std::uint64_t> FileIndexOf(HANDLE handle)
{
    static const auto queryInformation = reinterpret_cast<NtQueryInformationFileProc>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile"));
    LARGE_INTEGER index{};
    IO_STATUS_BLOCK status{};
    if (!queryInformation || queryInformation(handle, &status, &index, sizeof index, kFileInternalInformation) < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index.QuadPart);
}

// Statuses of a refused rename (ntstatus.h, which clashes with windows.h).
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusNotSameDevice = static_cast<NTSTATUS>(0xC00000D4);
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);

// Renames the file `handle` holds, never replacing what is there: to
// `target`, a full path; or, with `folder`, to the name `target` in the
// folder that handle holds.
NTSTATUS RenameHandle(HANDLE handle, const std::wstring& target, HANDLE folder = nullptr)
{
    static const auto setInformation = reinterpret_cast<NtSetInformationFileProc>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile"));
    if (!setInformation || target.empty()) return kStatusNotImplemented;
    // The native name of a full path: "\\?\X" and "C:\X" both become "\??\X".
    const std::wstring native =
        folder ? target : L"\\??\\" + (target.rfind(L"\\\\?\\", 0) == 0 ? target.substr(4) : target);
    // The system's FILE_RENAME_INFORMATION: the name follows the length
    // directly (offset 12 on 32-bit, 20 on 64-bit Windows).
    struct RenameHeader {
        BOOLEAN ReplaceIfExists;
        HANDLE RootDirectory;
        ULONG FileNameLength;
        WCHAR FileName[1];
    };
    const std::size_t nameOffset = offsetof(RenameHeader, FileName);
    std::vector<std::uint8_t> buffer(nameOffset + (native.size() + 1) * sizeof(wchar_t), 0);
    auto* header = reinterpret_cast<RenameHeader*>(buffer.data());
    header->ReplaceIfExists = FALSE;
    header->RootDirectory = folder;
    header->FileNameLength = static_cast<ULONG>(native.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + nameOffset, native.data(), native.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK status{};
    return setInformation(handle, &status, buffer.data(), static_cast<ULONG>(buffer.size()), kFileRenameInformation);
}

// A full path as the file functions take it past MAX_PATH: "\\?\" first.
std::wstring LongPathOf(const std::wstring& path)
{
    return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
}

bool IsAlreadyThere(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool Rewind(HANDLE file)
{
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != FALSE;
}

// Copies `from` from its start onto `to` and reads the copy back: true when
// it holds the very bytes read. A file of less than one chunk is compared
// with the chunk still in hand, a longer one read once more. The buffers are
// not cleared first: under the i386 emulation that costs more than copying
// a small file.
bool CopyAndCheck(HANDLE from, HANDLE to)
{
    constexpr DWORD kChunk = 64 * 1024;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    DWORD first = 0;
    bool whole = true; // everything read lies in `chunk`
    for (bool start = true;; start = false) {
        DWORD read = 0;
        if (!::ReadFile(from, chunk.get(), kChunk, &read, nullptr)) return false;
        if (read == 0) break;
        if (start) first = read;
        whole = start && read < kChunk;
        DWORD written = 0;
        if (!::WriteFile(to, chunk.get(), read, &written, nullptr) || written != read) return false;
    }
    if (!Rewind(to)) return false;
    if (!whole) return Rewind(from) && SameContents(from, to);
    // One byte more is asked for than was written: a longer copy shows.
    const auto back = std::make_unique_for_overwrite<char[]>(first + 1);
    DWORD read = 0;
    return ::ReadFile(to, back.get(), first + 1, &read, nullptr) && read == first &&
           std::memcmp(chunk.get(), back.get(), first) == 0;
}

// Gives `file` the times and the attributes of `basic`; of the attributes
// only those a copy keeps.
bool SetTimesAndAttributes(HANDLE file, FILE_BASIC_INFO basic)
{
    basic.ChangeTime.QuadPart = 0; // left as it is
    basic.FileAttributes &= kBlockingAttributes | FILE_ATTRIBUTE_ARCHIVE;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Removes a folder this program has just made at `path`, through its own
// handle: Wine removes it only while the path still leads to that folder.
void RemoveMadeFolder(const std::wstring& path)
{
    const FileHandle made(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    if (made) SetDeleteDisposition(made.Get());
}

} // namespace

bool RunningOnWine()
{
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

TEntryMove TCheckedFolder::MoveOpened(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                                      DWORD* error) const
{
    if (RunningOnWine()) return CopyOpened(entry, name, target, error);
    bool otherVolume = false;
    const TEntryMove renamed = Rename(entry, name, target, &otherVolume, error);
    return otherVolume ? CopyOpened(entry, name, target, error) : renamed;
}

TEntryMove TCheckedFolder::RenameOpened(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                                        DWORD* error) const
{
    return Rename(entry, name, target, nullptr, error);
}

TEntryMove TCheckedFolder::Rename(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                                  bool* otherVolume, DWORD* error) const
{
    if (!entry.handle || target.size() < 3) {
        NoteError(error, entry.handle ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE);
        return TEntryMove::Failed;
    }
    // The handle's file number, taken first: a rename leaves it as it is,
    // but under Wine the handle afterwards names whatever was renamed.
    const auto mine = FileIndexOf(entry.handle.Get());
    const NTSTATUS status = RenameHandle(entry.handle.Get(), target);
    if (status == kStatusObjectNameCollision) return TEntryMove::PlaceTaken;
    if (status == kStatusNotSameDevice) {
        if (otherVolume) *otherVolume = true;
        return TEntryMove::Failed;
    }
    const bool renamed = status >= 0;
    if (!renamed) NoteError(error, ErrorOfStatus(status));
    // Windows refuses before anything moves. Wine renames first and looks
    // the new name up afterwards, so there a refusal is looked at too.
    if (!renamed && !RunningOnWine()) return TEntryMove::Failed;
    // What lies at the target now, opened as itself.
    const FileHandle arrival(::CreateFileW(LongPathOf(target).c_str(), FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                                           kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!arrival) {
        if (!renamed) return TEntryMove::Failed;
        // Moved, and taken on from there at once; under Wine, a link whose
        // target is missing from where it landed cannot be opened.
        if (!RunningOnWine()) return TEntryMove::Moved;
        entry.handle.Reset();
        return TEntryMove::LeftAtTarget;
    }
    // The file number alone: the rename stays on one volume, and Wine gives
    // a "\\?\unix" path (the Trash) another volume number than the drive.
    const auto there = FileIndexOf(arrival.Get());
    if (mine && there && *there == *mine) return TEntryMove::Moved;
    // What cannot be told stays as the system said.
    if (!mine || !there) return renamed ? TEntryMove::Moved : TEntryMove::Failed;
    // Not the entry: nothing more goes through its handle (under Wine it now
    // names what arrived). The newcomer goes back under the entry's name,
    // looked up through the folder's handle; under Wine that rename, too,
    // would go by the folder's path, which may lead elsewhere by now.
    entry.handle.Reset();
    if (!RunningOnWine() && RenameHandle(arrival.Get(), std::wstring(name), handle_.Get()) >= 0) {
        NoteError(error, ERROR_ALREADY_EXISTS); // another entry took the target's place
        return TEntryMove::Failed;
    }
    return TEntryMove::LeftAtTarget;
}

TEntryMove TCheckedFolder::CopyOpened(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                                      DWORD* error) const
{
    if (!entry.handle || target.size() < 3) {
        NoteError(error, entry.handle ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE);
        return TEntryMove::Failed;
    }
    const std::wstring made = LongPathOf(target);
    // Why the copy failed, taken before anything else runs.
    const auto failed = [&] {
        NoteError(error, ::GetLastError());
        return TEntryMove::Failed;
    };
    if (entry.isDirectory) {
        if (!::CreateDirectoryW(made.c_str(), nullptr))
            return IsAlreadyThere(::GetLastError()) ? TEntryMove::PlaceTaken : failed();
        if (DeleteOpened(std::move(entry), name, true, error)) return TEntryMove::Moved;
        RemoveMadeFolder(made);
        return TEntryMove::Failed;
    }
    // The entry's own handle reads its bytes when it was opened to be moved.
    const FileHandle separate = entry.readable ? FileHandle() : OpenForReading(entry, name);
    const HANDLE reading = entry.readable ? entry.handle.Get() : separate.Get();
    FILE_BASIC_INFO basic{};
    if (reading == INVALID_HANDLE_VALUE) {
        NoteError(error, ERROR_SHARING_VIOLATION); // its bytes could not be opened as the checked file
        return TEntryMove::Failed;
    }
    if (!::GetFileInformationByHandleEx(reading, FileBasicInfo, &basic, sizeof basic)) return failed();
    const FileHandle copy(::CreateFileW(made.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!copy) return IsAlreadyThere(::GetLastError()) ? TEntryMove::PlaceTaken : failed();
    // The entry goes only once its copy is whole and read back; the copy's
    // times and attributes come last, since a read-only copy could not be
    // taken back.
    bool copied = CopyAndCheck(reading, copy.Get());
    if (!copied) NoteError(error, ::GetLastError() ? ::GetLastError() : static_cast<DWORD>(ERROR_WRITE_FAULT));
    if (copied && DeleteOpened(std::move(entry), name, false, error)) {
        SetTimesAndAttributes(copy.Get(), basic);
        return TEntryMove::Moved;
    }
    SetDeleteDisposition(copy.Get());
    return TEntryMove::Failed;
}

bool IsPlainEntryName(std::wstring_view name)
{
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.back() == L'.' || name.back() == L' ') return false;
    return std::none_of(name.begin(), name.end(), IsReservedInNames);
}

std::optional<TFileIdentity> FileIdentityOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
    return TFileIdentity{information.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::wstring FinalPathOfHandle(HANDLE handle)
{
    wchar_t buffer[MAX_PATH * 2] = {};
    const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= MAX_PATH * 2) return std::wstring();
    std::wstring final(buffer, length);
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + final.substr(8);
    if (final.rfind(L"\\\\?\\", 0) == 0) return final.substr(4);
    return final;
}

bool IsDrivePath(const std::wstring& path) { return path.size() >= 3 && IsDriveRootText(path.substr(0, 3)); }

TCheckedFolder::TCheckedFolder(const std::wstring& folder) : folder_(folder) { Check(nullptr); }

TCheckedFolder::TCheckedFolder(const std::wstring& folder, const std::wstring& canonical) : folder_(folder)
{
    Check(&canonical);
}

std::optional<TSkipReason> FolderTextRefusal(const std::wstring& folder)
{
    const std::wstring text = folder.empty() || folder.back() == L'\\' ? folder : folder + L'\\';
    // Drive paths only: the walks and the scan work on drive letters.
    if (!IsDrivePath(text)) return TSkipReason::NotPlainName;
    if (text.size() >= MAX_PATH) return TSkipReason::PathTooLong;
    for (std::size_t start = 3; start < text.size();) {
        const std::size_t end = text.find(L'\\', start);
        if (!IsPlainEntryName(std::wstring_view(text).substr(start, end - start))) return TSkipReason::NotPlainName;
        start = end + 1;
    }
    return std::nullopt;
}

void TCheckedFolder::Check(const std::wstring* knownCanonical)
{
    if (!folder_.empty() && folder_.back() != L'\\') folder_ += L'\\';
    if ((refusal_ = FolderTextRefusal(folder_))) return;
    // No component a link: asked without a trailing backslash, a link
    // answers for itself and not for its target.
    for (std::size_t start = 3; start < folder_.size();) {
        const std::size_t end = folder_.find(L'\\', start);
        const DWORD attributes = ::GetFileAttributesW(folder_.substr(0, end).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return; // missing: nothing to do
        if (IsReparse(attributes)) {
            refusal_ = TSkipReason::Link;
            return;
        }
        start = end + 1;
    }
    handle_ = OpenFolderItself(folder_);
    if (!handle_) return;
    const auto tag = TagOf(handle_.Get());
    if (!tag || !(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (IsReparse(tag->FileAttributes)) {
        refusal_ = TSkipReason::Link;
        return;
    }
    // Asked only now, for a drive path whose components all passed: a
    // long-name lookup of another kind of path could reach out to the network.
    expected_ = UpperCase(WithoutTrailingBackslash(knownCanonical ? *knownCanonical : CanonicalFolder(folder_)));
    if (expected_.empty() || UpperCase(WithoutTrailingBackslash(FinalPathOfHandle(handle_.Get()))) != expected_) {
        refusal_ = TSkipReason::FolderChanged;
        return;
    }
    usable_ = true;
}

bool TCheckedFolder::FolderUnchanged() const
{
    return UpperCase(WithoutTrailingBackslash(FinalPathOfHandle(handle_.Get()))) == expected_;
}

bool TCheckedFolder::StillInPlace() const
{
    if (!usable_) return false;
    if (!FolderUnchanged()) return false;
    if (!identity_) identity_ = FileIdentityOf(handle_.Get());
    if (!identity_) return false;
    const FileHandle again = OpenFolderItself(folder_);
    if (!again) return false;
    const auto tag = TagOf(again.Get());
    return tag && !IsReparse(tag->FileAttributes) && FileIdentityOf(again.Get()) == identity_;
}

std::optional<TCheckedEntry> TCheckedFolder::OpenEntry(std::wstring_view name, bool directory,
                                                       std::optional<TSkipReason>* refusal, TEntryAct act,
                                                       DWORD* error) const
{
    auto refuse = [&](TSkipReason reason) -> std::optional<TCheckedEntry> {
        if (refusal) *refusal = reason;
        return std::nullopt;
    };
    if (!usable_) {
        if (refusal_) return refuse(*refusal_);
        NoteError(error, ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (!IsPlainEntryName(name)) return refuse(TSkipReason::NotPlainName);
    if (folder_.size() + name.size() >= MAX_PATH) return refuse(TSkipReason::PathTooLong);
    // Opened first and checked last, so that nothing comes between the
    // entry's own check and what the caller then does with it.
    TCheckedEntry entry;
    entry.readable = act == TEntryAct::Move && !directory && RunningOnWine();
    const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    entry.handle = OpenRelative(handle_.Get(), name, access | (entry.readable ? FILE_READ_DATA : 0),
                                kFileOpenReparsePoint | kFileOpenForBackupIntent |
                                    (directory ? kFileDirectoryFile : kFileNonDirectoryFile),
                                error);
    // Under Wine a file's handle never shows a reparse point (a host link
    // opens its target, which the final path below gives away), and reading
    // its tag costs a round trip to Wine's server: a file's attributes wait
    // until a removal needs them. A folder's tag shows a mount point.
    if (entry.handle && (directory || !RunningOnWine())) {
        const auto tag = TagOf(entry.handle.Get());
        if (tag) {
            entry.attributes = tag->FileAttributes;
            entry.isNativeLink = IsReparse(tag->FileAttributes);
        } else {
            NoteError(error, ::GetLastError());
            entry.handle.Reset();
        }
    }
    if (!entry.handle) {
        if (!FolderUnchanged()) return refuse(TSkipReason::FolderChanged);
        return std::nullopt;
    }
    entry.isDirectory = directory;
    if (entry.isNativeLink) {
        if (!FolderUnchanged()) return refuse(TSkipReason::FolderChanged);
        return entry;
    }
    // The entry must live in this folder under this name: a link of Wine's
    // kind opens its target, and a folder swapped for a link on the way
    // leads elsewhere; either way the final path is not this one. The
    // entry's final path holds its folder's, so a match also shows the
    // folder where it was checked; only a mismatch asks which of the two moved.
    if (!NamesThisEntry(entry.handle.Get(), name))
        return refuse(FolderUnchanged() ? TSkipReason::Link : TSkipReason::FolderChanged);
    // Wine opens a name, and then records the path its handle names: a link
    // put in the entry's place and taken away again in between passes the
    // look above with the link's target held. A removal is safe all the same
    // (Wine removes the path only while it leads to the file held), but a
    // move reads the bytes: the name, opened once more, must hold the very
    // same file under the same final path.
    if (entry.readable) {
        const FileHandle again = OpenRelative(handle_.Get(), name, FILE_READ_ATTRIBUTES,
                                              kFileOpenReparsePoint | kFileOpenForBackupIntent | kFileNonDirectoryFile,
                                              error);
        if (!again) return std::nullopt;
        const auto mine = FileIndexOf(entry.handle.Get());
        if (!mine || FileIndexOf(again.Get()) != mine || !NamesThisEntry(again.Get(), name))
            return refuse(TSkipReason::Link);
    }
    return entry;
}

bool TCheckedFolder::NamesThisEntry(HANDLE handle, std::wstring_view name) const
{
    return UpperCase(FinalPathOfHandle(handle)) == expected_ + L"\\" + UpperCase(name);
}

FileHandle TCheckedFolder::OpenForReading(const TCheckedEntry& entry, std::wstring_view name) const
{
    if (!usable_ || !entry.handle || !IsPlainEntryName(name)) return FileHandle();
    FileHandle reading = OpenRelative(handle_.Get(), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                      kFileOpenReparsePoint | kFileOpenForBackupIntent | kFileNonDirectoryFile);
    if (!reading) return FileHandle();
    // The file number alone: both were opened by name in this folder, on its
    // volume, and asking the volume costs a round trip to Wine's mount manager.
    const auto checked = FileIndexOf(entry.handle.Get());
    if (!checked || FileIndexOf(reading.Get()) != checked) return FileHandle();
    return reading;
}

bool TCheckedFolder::DeleteEntry(std::wstring_view name, bool directory, bool removeLinks,
                                 std::optional<TSkipReason>* refusal, DWORD* error) const
{
    std::optional<TCheckedEntry> entry = OpenEntry(name, directory, refusal, TEntryAct::Delete, error);
    if (!entry) return false;
    if (entry->isNativeLink && !removeLinks) {
        if (refusal) *refusal = TSkipReason::Link;
        return false;
    }
    return DeleteOpened(std::move(*entry), name, directory, error);
}

bool TCheckedFolder::DeleteOpened(TCheckedEntry entry, std::wstring_view name, bool directory, DWORD* error) const
{
    const HANDLE handle = entry.handle.Get();
    bool marked = false;
    if (entry.attributes) {
        marked = MarkForDeletion(handle, *entry.attributes, error);
    } else if (SetDeleteDisposition(handle)) {
        marked = true;
    } else {
        NoteError(error, ::GetLastError());
        // Of the attributes only read-only refuses a delete here: they are
        // read when it was refused, and cleared when they are the cause.
        const auto tag = TagOf(handle);
        marked = tag && (tag->FileAttributes & kBlockingAttributes) &&
                 MarkForDeletion(handle, tag->FileAttributes, error);
    }
    if (!marked) return false;
    entry.handle.Reset();
    // A file whose delete was accepted goes when its last handle closes, as
    // with DeleteFile. Wine accepts the delete of a folder that is not empty
    // and then, at the close, does not remove it: a folder is looked for
    // again. (Not a file's: where a name is missing Wine reads the whole
    // folder to rule out another case, which in a folder of thousands of
    // files costs many times the delete itself.)
    if (!directory) return true;
    if (!OpenRelative(handle_.Get(), name, FILE_READ_ATTRIBUTES,
                      kFileOpenReparsePoint | kFileOpenForBackupIntent | kFileDirectoryFile))
        return true;
    NoteError(error, ERROR_DIR_NOT_EMPTY);
    return false;
}

} // namespace kv
