/*
 * Turns the records of skipped, left and failed entries into the English lines the user is shown,
 * and collects skipped entries when the caller keeps a list. Each line function formats one record
 * with Format; the reason comes from a switch over the skip reasons or from the system's text for
 * an error code.
 */
#include "cleaner/engine/SkipLog.h"

#include "cleaner/engine/FunctionUnit.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace kv {

std::wstring SkipReasonText(TSkipReason reason)
{
    switch (reason) {
    case TSkipReason::NotPlainName:
        return L"not a plain file name";
    case TSkipReason::PathTooLong:
        return L"path too long";
    case TSkipReason::ProtectedFolder:
        return L"inside a protected folder";
    case TSkipReason::Link:
        return L"a link, or behind one";
    case TSkipReason::FolderChanged:
        return L"its folder changed since the scan";
    }
    // Reached only by a value outside the five named reasons, so every reason still gets some
    // text.
    return L"refused";
}

std::wstring SkippedLine(const TSkippedEntry& entry)
{
    return Format(L"Skipped: %s (%s)", {entry.path, SkipReasonText(entry.reason)});
}

std::wstring LeftLine(const TLeftEntry& entry)
{
    return Format(L"Not cleaned: %s (another entry took its place and was left at %s)", {entry.path, entry.landedAt});
}

std::wstring FailedLine(const TFailedEntry& entry)
{
    // The backup rule wins over any error code; a code of 0 means no system reason was recorded,
    // so no system text is asked for.
    const std::wstring reason = entry.differentBackupCopy ? std::wstring(L"a different copy is already in the backup folder")
                                : entry.error == 0        ? std::wstring(L"the system gave no reason")
                                                          : SystemErrorText(entry.error);
    return Format(L"Failed: %s (%s)", {entry.path, reason});
}

std::wstring FailedAllLine(const TFailedAll& failure)
{
    // Only a count of exactly 1 takes the singular, so 0 and 2 both read "entries".
    return Format(failure.count == 1 ? L"Failed: %s entry (%s)" : L"Failed: %s entries (%s)",
                  {FormatThousands(failure.count), failure.cause});
}

std::wstring SkippedCountText(std::size_t count)
{
    // An empty result for zero lets the caller append it to the status line without a check.
    return count == 0 ? std::wstring() : Format(L" - %u skipped", {count});
}

void NoteSkipped(TSkipList* list, std::wstring path, TSkipReason reason)
{
    // Callers that do not show skips pass a null list, and the note is dropped.
    if (list) list->push_back({std::move(path), reason});
}

} // namespace kv
