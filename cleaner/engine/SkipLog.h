#pragma once
// Entries a scan or a clean leaves alone on purpose, with the reason the user
// is shown: nothing is skipped silently. So is what a move left where it
// landed, and every entry a clean meant to remove and could not, with the
// system's reason: a count alone gives the user nothing to act on. The scan
// shows the count in its status line, Clean Now one line per entry in its
// progress log, and a job run writes them all to its log file.
//
// The texts are English: the language table has no place for them, and a
// language file must not be able to hide them.
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

enum class TSkipReason {
    NotPlainName,    // a name holding "\", ":", a wildcard, or ending in a dot or blank
    PathTooLong,     // MAX_PATH or more characters
    ProtectedFolder, // inside the Windows, system or program folders, the program's own or the backup folder
    Link,            // a link, or reached through one
    FolderChanged,   // the folder is no longer the folder that was scanned
};

struct TSkippedEntry {
    std::wstring path;
    TSkipReason reason;
};
using TSkipList = std::vector<TSkippedEntry>;

// A move that took something else than the checked entry at `path` (a link
// or another file put in its place after the check) and could not bring it
// back: that stays at `landedAt`, and the entry counts as not cleaned.
struct TLeftEntry {
    std::wstring path;
    std::wstring landedAt;
};

// An entry meant to go that stayed: the system's error code for what
// failed, or the backup's rule (an earlier backup copy with other bytes is
// never replaced).
struct TFailedEntry {
    std::wstring path;
    std::uint32_t error = 0;
    bool differentBackupCopy = false;
};
using TFailList = std::vector<TFailedEntry>;

// One cause that failed every checked entry at once (the backup folder
// missing, its log unreadable or unwritable).
struct TFailedAll {
    std::wstring cause;
    std::int64_t count = 0;
};

std::wstring SkipReasonText(TSkipReason reason);
// "Skipped: <path> (<reason>)".
std::wstring SkippedLine(const TSkippedEntry& entry);
// "Not cleaned: <path> (another entry took its place and was left at <landedAt>)".
std::wstring LeftLine(const TLeftEntry& entry);
// "Failed: <path> (<reason>)", the reason the system's message text for the
// error code, or "a different copy is already in the backup folder".
std::wstring FailedLine(const TFailedEntry& entry);
// "Failed: N entries (<cause>)".
std::wstring FailedAllLine(const TFailedAll& failure);
// " - N skipped" for the scan's status line; empty when nothing was skipped.
std::wstring SkippedCountText(std::size_t count);

// Adds to `list` when there is one (callers that do not show skips pass none).
void NoteSkipped(TSkipList* list, std::wstring path, TSkipReason reason);

} // namespace kv
