/*
 * Moves entries into the host's desktop Trash when running under Wine, using the Trash layout of a
 * files folder beside an info folder of .trashinfo records. TWineTrash finds the Trash through
 * XDG_DATA_HOME or HOME and creates its folders. It reserves a free name by creating that name's
 * record before anything is moved. TTrashReservation holds one reservation for one path, moves the
 * checked entry into the files folder, and deletes the record when the reservation goes unused.
 * When the target name is taken, it reserves the next name, name.1, name.2 and so on, up to
 * name.999.
 */
#include "cleaner/engine/WineTrash.h"

#include <windows.h>

#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace kv {
namespace {

std::wstring Environment(const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 1024);
    // GetEnvironmentVariableW returns 0 for a missing variable and the needed size when the buffer
    // is too small, so only a length from 1 to 1023 is a complete value.
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

// The Trash folder as the prefix opens it ("\\?\unix\home\...\Trash\").
std::wstring TrashFolder()
{
    std::wstring base = Environment(L"XDG_DATA_HOME");
    // The XDG location is used only when it is an absolute host path; otherwise the default under
    // HOME is used, and with no usable HOME there is no Trash.
    if (base.empty() || base.front() != L'/') {
        const std::wstring home = Environment(L"HOME");
        if (home.empty() || home.front() != L'/') return std::wstring();
        base = home + L"/.local/share";
    }
    std::wstring folder = L"\\\\?\\unix" + base + L"/Trash/";
    for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
    return folder;
}

// The host's path of a DOS path, as Wine maps it.
std::string UnixPathOf(const std::wstring& path)
{
    using UnixNameProc = char*(CDECL*)(LPCWSTR);
    // The export is looked up once per process; where kernel32 lacks it, every call returns an
    // empty path.
    static const auto unixName = reinterpret_cast<UnixNameProc>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!unixName) return std::string();
    char* name = unixName(path.c_str());
    if (!name) return std::string();
    // The name is copied first, because it is freed on the process heap right after.
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// The Trash keeps paths as URIs: every byte but the unreserved ones and "/" escaped.
std::string EscapedPath(const std::string& path)
{
    std::string escaped;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        // For example, a space becomes %20, and each byte of a multibyte character gets its own
        // %XX.
        escaped += plain ? std::string(1, static_cast<char>(c)) : Format("%%%.2X", {static_cast<unsigned>(c)});
    }
    return escaped;
}

std::string TrashInfo(const std::string& unixPath)
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // The record holds the escaped host path and the local time as YYYY-MM-DDThh:mm:ss.
    return "[Trash Info]\nPath=" + EscapedPath(unixPath) +
           Format("\nDeletionDate=%.4d-%.2d-%.2dT%.2d:%.2d:%.2d\n",
                  {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond});
}

bool IsAsciiName(const std::wstring& name)
{
    // Only printable ASCII, 0x20 to 0x7E, counts.
    for (wchar_t c : name)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

} // namespace

std::wstring WineTrashFilesFolder()
{
    if (!RunningOnWine()) return std::wstring();
    const std::wstring trash = TrashFolder();
    return trash.empty() ? std::wstring() : trash + L"files\\";
}

TWineTrash::TWineTrash()
{
    if (!RunningOnWine()) return;
    trash_ = TrashFolder();
    // Results are not checked: folders that already exist are the usual case, and a missing folder
    // shows later as a failed reservation.
    if (trash_.empty()) return;
    ::CreateDirectoryW(trash_.c_str(), nullptr);
    ::CreateDirectoryW((trash_ + L"files").c_str(), nullptr);
    ::CreateDirectoryW((trash_ + L"info").c_str(), nullptr);
}

// Wine spells a plain ASCII name the same on the host, so an entry of the
// folder looked up last needs no lookup of its own; any other name (Wine
// maps some characters to private ones) is looked up whole.
std::string TWineTrash::HostPathOf(const std::wstring& path)
{
    const std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos) return UnixPathOf(path);
    const std::wstring folder = path.substr(0, cut + 1);
    const std::wstring name = path.substr(cut + 1);
    // A path without a backslash, an empty name or a name outside printable ASCII falls back to
    // the full lookup.
    if (name.empty() || !IsAsciiName(name)) return UnixPathOf(path);
    if (folder != lastFolder_) {
        std::string host = UnixPathOf(folder);
        if (host.empty()) return UnixPathOf(path);
        if (host.back() != '/') host += '/';
        lastFolder_ = folder;
        lastHostFolder_ = std::move(host);
    }
    // Narrowing each wchar_t to char is exact, because IsAsciiName let through only 0x20 to 0x7E.
    return lastHostFolder_ + std::string(name.begin(), name.end());
}

constexpr int kTrashNameAttempts = 1000;

std::optional<TTrashSlot> TWineTrash::ReserveFrom(const std::wstring& path, int& attempt)
{
    if (trash_.empty()) return std::nullopt;
    const std::string unixPath = HostPathOf(path);
    if (unixPath.empty()) return std::nullopt;
    // With no backslash, npos + 1 wraps to 0 and the whole path is the name.
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    // The record's text is the same for every candidate name, so it is built once.
    const std::string info = TrashInfo(unixPath);
    for (; attempt < kTrashNameAttempts; ++attempt) {
        // For example, report.txt is tried first, then report.txt.1, report.txt.2 and so on.
        const std::wstring candidate = attempt == 0 ? name : Format(L"%s.%d", {name, attempt});
        const TTrashSlot slot{trash_ + L"info\\" + candidate + L".trashinfo", trash_ + L"files\\" + candidate};
        // The record reserves the name; CREATE_NEW never writes through
        // anything already there.
        FileHandle record(::CreateFileW(slot.infoPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!record) {
            // Only a record that already exists moves on to the next candidate; any other error
            // ends the reservation.
            if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return std::nullopt;
        }
        DWORD written = 0;
        const bool complete = ::WriteFile(record.Get(), info.data(), static_cast<DWORD>(info.size()), &written,
                                          nullptr) &&
                              written == info.size();
        // The handle is closed before Release can delete the file.
        record.Reset();
        if (complete) return slot;
        // A short write would leave a partial record, so it is deleted.
        Release(slot);
        return std::nullopt;
    }
    // Every candidate up to the limit was taken.
    return std::nullopt;
}

void TWineTrash::Release(const TTrashSlot& slot) { ::DeleteFileW(slot.infoPath.c_str()); }

TTrashReservation::TTrashReservation(TWineTrash& trash, const std::wstring& path) : trash_(trash), path_(path)
{
    if (trash_.IsAvailable()) slot_ = trash_.ReserveFrom(path_, attempt_);
}

TTrashReservation::~TTrashReservation()
{
    // A reservation that never moved an entry takes its record with it.
    if (slot_) TWineTrash::Release(*slot_);
}

TTrashMove TTrashReservation::MoveIn(const TCheckedFolder& folder, std::wstring_view name, TCheckedEntry& entry,
                                     DWORD* error)
{
    if (!slot_) {
        if (error) *error = ERROR_CANNOT_MAKE; // no place in the Trash could be reserved
        return TTrashMove::Refused;
    }
    const TEntryMove move = folder.CopyOpened(entry, name, slot_->filePath, error);
    if (move == TEntryMove::Moved) {
        slot_.reset(); // the record now belongs to the entry in the Trash
        return TTrashMove::Moved;
    }
    // The record is released whatever the move's outcome.
    TWineTrash::Release(*slot_);
    slot_.reset();
    // Only a taken place is retried, under the next name. NameTaken tells the caller that a new
    // slot is ready for another MoveIn.
    if (move != TEntryMove::PlaceTaken) return TTrashMove::Refused;
    ++attempt_;
    slot_ = trash_.ReserveFrom(path_, attempt_);
    return slot_ ? TTrashMove::NameTaken : TTrashMove::Refused;
}

} // namespace kv
