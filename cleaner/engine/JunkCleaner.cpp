#include "cleaner/engine/JunkCleaner.h"

#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_set>

#include "cleaner/engine/CheckedFolder.h"
#include "cleaner/engine/DeleteGuard.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/SettingsStore.h"
#include "cleaner/engine/TSearchUnit.h"
#include "cleaner/engine/WineTrash.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace kv {
namespace {

enum class TEntryKind { Missing, Refused, File, EmptyFolder };

// A checked entry as it is on disk now.
struct TJunkEntry {
    TEntryKind kind = TEntryKind::Missing;
    std::optional<TSkipReason> reason; // why a refused entry is left alone
    const TCheckedFolder* folder = nullptr;
    std::wstring name;
    std::optional<TCheckedEntry> opened; // the entry's own handle, for the act through it
    TEntryAct act = TEntryAct::Delete;   // what it is opened for
    std::optional<std::wstring> landedAt; // where something else went in the entry's place and stayed
    // Why an act on the entry failed: the system's error code, or the
    // backup's rule (its earlier copy holds other bytes).
    DWORD error = 0;
    bool differentBackupCopy = false;
};

bool IsFolderEmpty(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry{};
    FindHandle find(::FindFirstFileW((folder + L"*").c_str(), &entry));
    if (!find) return false; // not known to be empty
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") return false;
    } while (::FindNextFileW(find.Get(), &entry));
    return true;
}

bool Overlaps(const std::wstring& canonical, const std::wstring& backup)
{
    return !backup.empty() && (IsSameOrInside(canonical, backup) || IsSameOrInside(backup, canonical));
}

// What a checked row's entry may be made to undergo (see the top of JunkCleaner.h).
// Each folder is opened and checked once per run; its entries are reached
// through it by their exact names.
class TJunkInspector {
public:
    TJunkInspector(const std::wstring& backupFolder, TEntryAct act)
        : backup_(CanonicalFolder(WithTrailingBackslash(backupFolder))), guard_(WithTrailingBackslash(backupFolder)),
          act_(act)
    {
    }

    TJunkEntry Inspect(const TJunkItem& item)
    {
        TJunkEntry result;
        result.act = act_;
        auto refuse = [&](std::optional<TSkipReason> reason) {
            result.kind = TEntryKind::Refused;
            result.reason = reason;
            return std::move(result);
        };
        const std::wstring& path = item.Path;
        const std::wstring folderText = FolderOfPath(path);
        result.name = path.substr(folderText.size());
        if (path.empty() || !IsPlainEntryName(result.name)) return refuse(TSkipReason::NotPlainName);
        if (path.size() >= MAX_PATH) return refuse(TSkipReason::PathTooLong);
        // Refused as the checked folder would refuse it, but before the
        // protected-folder verdict looks the folder up.
        if (!IsDrivePath(folderText)) return refuse(TSkipReason::NotPlainName);
        TFolderState& state = FolderState(folderText);
        if (state.isProtected || (item.IsEmptyFolder && guard_.IsInsideProtectedFolder(path + L"\\")))
            return refuse(TSkipReason::ProtectedFolder);
        // Listed before the folder is opened for deleting: Wine lists no folder
        // that is open so. A folder that fills up after this stays all the same,
        // since a folder goes only when empty.
        if (item.IsEmptyFolder && !IsFolderEmpty(path + L"\\")) {
            result.error = ERROR_DIR_NOT_EMPTY;
            return refuse(std::nullopt);
        }
        if (!state.checked) state.checked = std::make_unique<TCheckedFolder>(folderText, state.canonical);
        const TCheckedFolder& folder = *state.checked;
        result.folder = &folder;
        std::optional<TSkipReason> refusal;
        result.opened = folder.OpenEntry(result.name, item.IsEmptyFolder, &refusal, act_, &result.error);
        if (!result.opened) {
            if (refusal) return refuse(refusal);
            return result; // gone, or no longer of its kind
        }
        if (result.opened->isNativeLink) return refuse(TSkipReason::Link);
        if (item.IsEmptyFolder) {
            const std::wstring asFolder = path + L"\\";
            if (Overlaps(CanonicalFolder(asFolder), backup_) || !guard_.MayEmptyFolder(asFolder))
                return refuse(TSkipReason::ProtectedFolder);
            result.kind = TEntryKind::EmptyFolder;
            return result;
        }
        result.kind = TEntryKind::File;
        return result;
    }

private:
    // What is known of one folder of the rows, found at its first row. The
    // protected-folder verdict (long-name lookups and a final path) holds for
    // all its rows: an entry is reached only through the checked folder,
    // whose final path must stay the spelling the verdict judged.
    struct TFolderState {
        std::wstring canonical; // its CanonicalFolder spelling, asked once
        bool isProtected = false;
        std::unique_ptr<TCheckedFolder> checked;
    };

    TFolderState& FolderState(const std::wstring& folder)
    {
        const auto [place, isNew] = folders_.try_emplace(UpperCase(folder));
        if (isNew) {
            place->second.canonical = CanonicalFolder(folder);
            place->second.isProtected = guard_.IsCanonicalInsideProtectedFolder(place->second.canonical);
        }
        return place->second;
    }

    std::wstring backup_;
    TDeleteGuard guard_;
    TEntryAct act_;
    std::map<std::wstring, TFolderState> folders_;
};

// Works through the checked rows. `prepare` makes what an entry's act needs
// before the entry is inspected, so that nothing slow comes between the check
// and the act (under Wine an act through a handle looks the entry's path up
// again); `work` gets each entry that may be cleaned, with what was prepared
// for it, and says whether it went. Entries refused on purpose are listed as
// skipped, those that failed otherwise with the reason the act met.
template <class Prepare, class Work>
TJunkOutcome ForEachChecked(const std::vector<TJunkItem>& items, const std::wstring& backupFolder, TEntryAct act,
                            TStepProgress* progress, Prepare prepare, Work work)
{
    TJunkInspector inspector(backupFolder, act);
    TJunkOutcome outcome;
    for (std::size_t row = 0; row < items.size(); ++row) {
        const TJunkItem& item = items[row];
        if (!item.Checked) continue;
        if (outcome.stopped || (progress && progress->StopAsked())) {
            outcome.stopped = true;
            outcome.notReached.push_back(row);
            continue;
        }
        if (progress) progress->Advance();
        auto prepared = prepare(item);
        TJunkEntry entry = inspector.Inspect(item);
        bool told = false; // the row has its line (or is gone already)
        if (entry.kind == TEntryKind::Refused && entry.reason) {
            outcome.skipped.push_back({item.Path, *entry.reason});
            told = true;
        }
        // An entry that could not be opened (one in use) is not gone.
        if (entry.kind == TEntryKind::Missing && !PathExists(item.Path)) {
            outcome.missing.push_back(row);
            told = true;
        }
        bool gone = false;
        if (entry.kind == TEntryKind::File || entry.kind == TEntryKind::EmptyFolder) {
            gone = work(item, entry, prepared);
            if (!gone && entry.reason) {
                outcome.skipped.push_back({item.Path, *entry.reason});
                told = true;
            }
            if (!gone && entry.landedAt) {
                outcome.left.push_back({item.Path, *entry.landedAt});
                told = true;
            }
        }
        if (!gone && !told) outcome.failed.push_back({item.Path, entry.error, entry.differentBackupCopy});
        (gone ? outcome.cleaned : outcome.kept).push_back(row);
    }
    return outcome;
}

struct TNothingPrepared {};
TNothingPrepared PrepareNothing(const TJunkItem&) { return {}; }

bool RecycleEntry(const std::wstring& path, DWORD& error)
{
    std::wstring from = path;
    from.push_back(L'\0'); // the list ends with a second NUL
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // Failures are skipped silently: no error box may stop a clean (or a job).
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
    const int result = ::SHFileOperationW(&operation);
    if (!PathExists(path)) return true;
    error = result != 0 ? static_cast<DWORD>(result) : static_cast<DWORD>(ERROR_ACCESS_DENIED);
    return false;
}

// Right before a path-based act: the folder must still be the folder that
// was checked; one swapped since is left alone.
bool StillInPlace(TJunkEntry& entry)
{
    if (entry.folder->StillInPlace()) return true;
    entry.reason = TSkipReason::FolderChanged;
    return false;
}

// The entry's handle for the act. The inspection that opened and checked it
// comes right before the act, row by row, so its handle is the one acted
// through; only a handle dropped since (a path-based step tried first) is
// opened and checked afresh.
bool HoldOpen(TJunkEntry& entry)
{
    if (entry.opened && !entry.opened->isNativeLink) return true;
    entry.opened.reset();
    std::optional<TSkipReason> refusal;
    entry.opened =
        entry.folder->OpenEntry(entry.name, entry.kind == TEntryKind::EmptyFolder, &refusal, entry.act, &entry.error);
    if (entry.opened && !entry.opened->isNativeLink) return true;
    entry.opened.reset();
    entry.reason = refusal ? refusal : std::optional<TSkipReason>(TSkipReason::FolderChanged);
    return false;
}

// Moves the entry through its own handle, never onto something already at
// `target` (TCheckedFolder::MoveOpened). Whether the place is free is learnt
// from the move itself: a look beforehand costs a read of the whole target
// folder under Wine when the name is missing, as it nearly always is.
TEntryMove MoveThroughHandle(TJunkEntry& entry, const std::wstring& target)
{
    if (!HoldOpen(entry)) return TEntryMove::Failed;
    const TEntryMove move = entry.folder->MoveOpened(*entry.opened, entry.name, target, &entry.error);
    entry.opened.reset(); // used up by the move
    if (move == TEntryMove::LeftAtTarget) entry.landedAt = target;
    return move;
}

bool RecycleThroughHandle(TJunkEntry& entry, const std::wstring& path, TTrashReservation& place)
{
    // Under Wine the recycle bin is the host's Trash, which takes a copy made
    // through the entry's own handle into the place reserved before the
    // check; an entry it cannot take stays, since the shell's recycle bin
    // would look the path up again. Elsewhere the shell works on the path,
    // checked right before.
    if (!RunningOnWine()) return StillInPlace(entry) && RecycleEntry(path, entry.error);
    if (!place.Reserved()) entry.error = ERROR_CANNOT_MAKE; // the Trash has no place for it
    while (place.Reserved()) {
        if (!HoldOpen(entry)) return false;
        const TTrashMove move = place.MoveIn(*entry.folder, entry.name, *entry.opened, &entry.error);
        entry.opened.reset(); // used up by the move
        if (move == TTrashMove::Moved) return true;
        if (move == TTrashMove::Refused) return false;
        // The next name's record was written since the check: checked again.
    }
    return false;
}

// Whether the checked entry holds the bytes of the file at `target`. They
// are read from the entry itself, never through its path, which a folder
// swapped for a link could lead elsewhere.
bool HoldsSameBytesAs(TJunkEntry& entry, const std::wstring& target)
{
    if (!HoldOpen(entry)) return false;
    const FileHandle mine = entry.folder->OpenForReading(*entry.opened, entry.name);
    if (!mine) {
        entry.error = ERROR_SHARING_VIOLATION; // its bytes could not be read as the checked file
        return false;
    }
    const FileHandle copy(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!copy) {
        entry.error = ::GetLastError();
        return false;
    }
    if (SameContents(mine.Get(), copy.Get())) return true;
    entry.differentBackupCopy = true;
    return false;
}

// The size of a file about to be deleted, read through its checked handle
// (0 for a folder, or when the system does not tell).
std::int64_t OpenedFileSize(const TJunkEntry& entry)
{
    LARGE_INTEGER size{};
    if (entry.kind != TEntryKind::File || !entry.opened || !::GetFileSizeEx(entry.opened->handle.Get(), &size)) return 0;
    return size.QuadPart;
}

bool DeleteThroughHandle(TJunkEntry& entry)
{
    if (!HoldOpen(entry)) return false;
    TCheckedEntry opened = std::move(*entry.opened);
    entry.opened.reset();
    return entry.folder->DeleteOpened(std::move(opened), entry.name, entry.kind == TEntryKind::EmptyFolder,
                                      &entry.error);
}

// Removes the entry when it holds the bytes of the file at `target`. The
// comparison reads come between the entry's check and its removal, so the
// entry is checked again right before it goes, and must be the file compared.
bool RemoveIfItHoldsTheBytesOf(TJunkEntry& entry, const std::wstring& target)
{
    if (!HoldsSameBytesAs(entry, target)) return false;
    const auto compared = FileIdentityOf(entry.opened->handle.Get());
    entry.opened.reset();
    if (!compared || !HoldOpen(entry)) return false;
    if (FileIdentityOf(entry.opened->handle.Get()) != compared) {
        entry.error = ERROR_FILE_INVALID; // another file took its name since the comparison
        return false;
    }
    return DeleteThroughHandle(entry);
}

// The backup's folders made during one move: the rows of one folder share
// their target folder, which is then made (and looked up) once, not per file.
// A folder that vanished since only fails its entries' moves: they stay.
class TBackupFolders {
public:
    // Whether the folder was made (or looked for) now rather than before.
    bool MakeFolderOf(const std::wstring& target)
    {
        const std::wstring folder = FolderOfPath(target);
        if (folder.empty() || !made_.insert(UpperCase(folder)).second) return false;
        CreateFolderPath(folder);
        return true;
    }

private:
    std::unordered_set<std::wstring> made_;
};

bool HasCheckedEntryOf(const TCleanRequest& targets, const wchar_t* const* names, std::size_t count)
{
    return std::any_of(targets.checkedTrackEntries.begin(), targets.checkedTrackEntries.end(),
                       [&](const std::wstring& checked) {
                           return std::any_of(names, names + count, [&](const wchar_t* name) {
                               return UpperCase(checked) == UpperCase(name);
                           });
                       });
}

SYSTEMTIME LocalNow()
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return now;
}

// Clean Now leaves StopRequested 1, however it ends.
class TCleanNowRunning {
public:
    TCleanNowRunning() = default;
    ~TCleanNowRunning() { StopRequested = 1; }
    TCleanNowRunning(const TCleanNowRunning&) = delete;
    TCleanNowRunning& operator=(const TCleanNowRunning&) = delete;
};

bool IsDefaultBackupFolder(const std::wstring& folder)
{
    const std::wstring defaultFolder = DefaultBackupFolder();
    return IsDrivePath(defaultFolder) && UpperCase(WithTrailingBackslash(folder)) == UpperCase(defaultFolder);
}

// The work of Clean Now, with its questions answered. Every call of the view
// goes through `synchronize` (the main thread, when the work runs on a
// thread of its own), and so does everything that reads the language table.
class TCleanNow {
public:
    TCleanNow(TCleanNowView& view, const TCleanNowRequest& request, const TCleanNowAnswers& answers,
              TSynchronizer synchronize)
        : view_(view), request_(request), answers_(answers), synchronize_(std::move(synchronize)),
          progress_([this](std::int64_t done, std::int64_t total) { ShowStepProgress(done, total); })
    {
    }

    TCleanNowReport Run()
    {
        const TCleanNowRunning running;
        report_.stepTotal = ProgressStepTotal(request_);
        report_.backup = answers_.backup;
        if (request_.CheckedRows[ctJunkFiles]) CleanJunk();
        for (const TCleanStep& step : CleanOrder) CleanStep(step);
        synchronize_([this] {
            JunkTotalSize = 0;
            // Idle again before the window hears of the end: whatever it does
            // next (a job closes the program) meets no running Clean Now.
            StopRequested = 1;
            view_.CleanNowFinished(view_.EndText(report_.end));
        });
        return report_;
    }

private:
    void Line(int text)
    {
        const int step = ++report_.steps;
        synchronize_([&] { view_.AddProgressLine(step, report_.stepTotal, view_.LanguageText(text)); });
    }
    // The step starts: its working text, and whether Stop ends it. A Stop
    // ends only the step it was pressed in: each step starts unstopped
    // (unless the program is closing, which ends every step that Stop ends).
    void Working(int text, bool stoppable = false)
    {
        synchronize_([&] {
            if (AppClosing != 1) StopRequested = 0;
            workingText_ = text >= 0 ? view_.LanguageText(text) : std::wstring();
            if (text >= 0) view_.ShowProgressText(workingText_);
            view_.SetStopEnabled(stoppable && StopRequested != 1);
        });
    }
    // The step's line, with what it did; its result is kept for the report.
    void StepLine(int doneText, TStepResult result)
    {
        const int step = ++report_.steps;
        result.workingText = workingText_;
        report_.end.stopped = report_.end.stopped || result.tally.stopped;
        report_.end.failed = report_.end.failed || result.tally.failed > 0;
        synchronize_([&] {
            result.doneText = view_.LanguageText(doneText);
            view_.AddStepLine(step, report_.stepTotal, result);
        });
        report_.stepResults.push_back(std::move(result));
    }
    void ShowStepProgress(std::int64_t done, std::int64_t total)
    {
        synchronize_([&] { view_.ShowStepProgress(report_.steps + 1, report_.stepTotal, done, total); });
    }
    std::int64_t CheckedJunkCount() const
    {
        return std::count_if(request_.Junk.begin(), request_.Junk.end(), [](const TJunkItem& item) { return item.Checked; });
    }

    void CleanJunk()
    {
        if (!answers_.junkPresent) {
            Line(cnNothingChecked);
            return;
        }
        if (answers_.skipJunk) return;
        progress_.Start(CheckedJunkCount(), true);
        switch (request_.CleanMethod) {
        case cmBackupFolder: {
            Working(cnMoving, true);
            std::wstring header;
            synchronize_([&] { header = BackupLogHeader(view_.LanguageText(cnLogTitle), LocalNow()); });
            Finish(MoveJunkToBackup(request_.Junk, answers_.backup, header, &progress_), cnMoved);
            break;
        }
        case cmDeletePermanently:
            Working(cnDeleting, true);
            Finish(DeleteJunkPermanently(request_.Junk, request_.Backup.folder, &progress_), cnDeleted);
            break;
        default: // a stored method out of range cleans the safest way
            Working(cnRecycling, true);
            Finish(RecycleJunk(request_.Junk, request_.Backup.folder, &progress_), cnRecycled);
            break;
        }
    }

    void Finish(TJunkOutcome outcome, int doneText)
    {
        report_.junk = std::move(outcome);
        report_.junkDone = true;
        const TJunkOutcome& junk = report_.junk;
        TStepResult result;
        result.countsEntries = true;
        result.freesSpace = request_.CleanMethod == cmDeletePermanently;
        result.tally.cleaned = static_cast<std::int64_t>(junk.cleaned.size());
        result.tally.bytesFreed = junk.bytesFreed;
        result.tally.failed = junk.FailedCount();
        result.tally.stopped = junk.stopped;
        result.skipped = static_cast<std::int64_t>(junk.skipped.size());
        synchronize_([this] { view_.SetStopEnabled(false); });
        StepLine(doneText, std::move(result));
        ShowSkipped(junk.skipped);
        ShowFailed(junk.failed);
        if (junk.failedAll) synchronize_([&] { view_.AddSkippedLine(FailedAllLine(*junk.failedAll)); });
        // Only rows whose entries are gone leave the list: those that stayed,
        // and those Stop left unreached, stay checked for the next run.
        std::vector<std::size_t> gone;
        gone.reserve(junk.cleaned.size() + junk.missing.size());
        std::merge(junk.cleaned.begin(), junk.cleaned.end(), junk.missing.begin(), junk.missing.end(),
                   std::back_inserter(gone));
        synchronize_([&] {
            for (const TLeftEntry& entry : junk.left) view_.AddSkippedLine(LeftLine(entry));
            view_.RemoveCleanedItems(gone);
        });
    }

    void ShowSkipped(const TSkipList& skipped)
    {
        if (skipped.empty()) return;
        // One call for them all: there may be thousands.
        synchronize_([&] {
            for (const TSkippedEntry& entry : skipped) view_.AddSkippedLine(SkippedLine(entry));
        });
        report_.skipped.insert(report_.skipped.end(), skipped.begin(), skipped.end());
    }

    void ShowFailed(const TFailList& failed)
    {
        if (failed.empty()) return;
        synchronize_([&] {
            for (const TFailedEntry& entry : failed) view_.AddSkippedLine(FailedLine(entry));
        });
        report_.failed.insert(report_.failed.end(), failed.begin(), failed.end());
    }

    void CleanStep(const TCleanStep& step)
    {
        const bool isTracks = step.target == ctRegistryProgramHistory || step.target == ctRegistryWindowsTracks;
        const bool run = step.target == ctRegistryProgramHistory ? HasCheckedProgramHistoryEntry(request_.Targets)
                         : step.target == ctRegistryWindowsTracks ? HasCheckedWindowsTracksEntry(request_.Targets)
                                                                 : request_.CheckedRows[step.target];
        if (!run) return;
        const bool stoppable = EmptiesFolders(step.target);
        Working(step.workingText, stoppable);
        if (isTracks) Line(step.doneText);
        TCleanRequest targets = request_.Targets;
        // A message box would stop an unattended run; elsewhere it is the
        // window's, shown on the main thread.
        if (JobMode)
            targets.onShell32Missing = [] {};
        else if (request_.Targets.onShell32Missing)
            targets.onShell32Missing = [this] { synchronize_(request_.Targets.onShell32Missing); };
        TSkipList skipped;
        targets.skipped = &skipped;
        progress_.Start(0, stoppable);
        targets.progress = &progress_;
        // A locked index file is skipped like any file that cannot be cleaned:
        // the targets give that back as a result, and nothing is thrown here.
        CleanTarget(step.target, targets);
        if (stoppable) synchronize_([this] { view_.SetStopEnabled(false); });
        if (!isTracks) {
            TStepResult result;
            // The folder walks count what they meet; the other steps are one call.
            result.countsEntries = stoppable;
            result.freesSpace = stoppable;
            result.tally = progress_.Tally();
            result.skipped = static_cast<std::int64_t>(skipped.size());
            StepLine(step.doneText, std::move(result));
        }
        ShowSkipped(skipped);
        ShowFailed(progress_.Failures());
    }

    TCleanNowView& view_;
    const TCleanNowRequest& request_;
    const TCleanNowAnswers& answers_;
    TSynchronizer synchronize_;
    TStepProgress progress_;
    TCleanNowReport report_;
    std::wstring workingText_; // the step in hand's working text
};

void RunDirectly(const std::function<void()>& method) { method(); }

} // namespace

TJunkItem JunkItemOf(const std::wstring& caption, const std::wstring& location, int imageIndex, bool checked)
{
    // Sized exactly: "location + caption" grows the location's copy, which
    // leaves room for as much again in each of thousands of items.
    std::wstring path;
    path.reserve(location.size() + caption.size());
    path.append(location).append(caption);
    return TJunkItem{std::move(path), checked, imageIndex == kEmptyFolderResultImage};
}

TJunkOutcome RecycleJunk(const std::vector<TJunkItem>& items, const std::wstring& backupFolder, TStepProgress* progress)
{
    TWineTrash trash;
    return ForEachChecked(
        items, backupFolder, TEntryAct::Move, progress,
        [&](const TJunkItem& item) { return TTrashReservation(trash, item.Path); },
        [&](const TJunkItem& item, TJunkEntry& entry, TTrashReservation& place) {
            return RecycleThroughHandle(entry, item.Path, place);
        });
}

TJunkOutcome DeleteJunkPermanently(const std::vector<TJunkItem>& items, const std::wstring& backupFolder,
                                   TStepProgress* progress)
{
    std::int64_t freed = 0;
    TJunkOutcome outcome = ForEachChecked(items, backupFolder, TEntryAct::Delete, progress, PrepareNothing,
                                          [&](const TJunkItem&, TJunkEntry& entry, TNothingPrepared) {
                                              const std::int64_t size = OpenedFileSize(entry);
                                              const bool gone = DeleteThroughHandle(entry);
                                              if (gone) freed += size;
                                              return gone;
                                          });
    outcome.bytesFreed = freed;
    return outcome;
}

TJunkOutcome MoveJunkToBackup(const std::vector<TJunkItem>& items, const TBackupLocation& backup,
                              const std::wstring& header, TStepProgress* progress)
{
    const std::wstring folder = WithTrailingBackslash(backup.folder);
    const std::wstring logPath = folder + BackupLogName(backup.logName);
    TJunkOutcome refused;
    for (std::size_t row = 0; row < items.size(); ++row)
        if (items[row].Checked) refused.kept.push_back(row);
    // Nothing moves: every checked row failed for the one cause.
    const auto refuse = [&](std::wstring cause) {
        refused.failedAll = TFailedAll{std::move(cause), static_cast<std::int64_t>(refused.kept.size())};
        return refused;
    };
    if (!FolderExists(folder)) return refuse(Format(L"the backup folder %s does not exist", {folder}));
    const auto previous = ReadBackupLog(logPath);
    if (!previous) return refuse(Format(L"the backup log %s cannot be read", {logPath}));
    std::wstring before = *previous;
    if (!before.empty() && before.back() != L'\n') before += L"\r\n";
    before += header;

    // The log lists every entry about to move before the first one moves, so
    // that no moved entry is ever missing from it; it is rewritten with the
    // entries that really moved afterwards.
    std::wstring planned = before;
    for (const TJunkItem& item : items)
        if (item.Checked) planned += item.Path + L"\r\n";
    if (!WriteBackupLog(logPath, planned)) return refuse(Format(L"the backup log %s cannot be written", {logPath}));

    std::wstring moved;
    TBackupFolders targetFolders;
    const auto moveOne = [&](const TJunkItem& item, TJunkEntry& entry, TNothingPrepared) {
        const std::wstring target = BackupCopyPath(folder, item.Path);
        if (target.empty()) {
            entry.error = ERROR_INVALID_NAME; // no place in the backup can be named for it
            return false;
        }
        bool gone = false;
        if (entry.kind == TEntryKind::EmptyFolder) {
            CreateFolderPath(target + L"\\");
            entry.opened.reset(); // checked again after the folder's making
            if (!FolderExists(target)) entry.error = ERROR_PATH_NOT_FOUND;
            gone = FolderExists(target) && DeleteThroughHandle(entry);
        } else {
            // A folder made now came between the entry's check and its move:
            // the entry is checked again.
            if (targetFolders.MakeFolderOf(target)) entry.opened.reset();
            switch (MoveThroughHandle(entry, target)) {
            case TEntryMove::Moved:
                gone = true;
                break;
            case TEntryMove::PlaceTaken:
                // The same path moved before: its copy is never replaced; when it
                // holds these very bytes the entry is safe there already.
                gone = RemoveIfItHoldsTheBytesOf(entry, target);
                break;
            case TEntryMove::LeftAtTarget: // listed as left where it landed
            case TEntryMove::Failed:
                break;
            }
        }
        if (gone) moved += item.Path + L"\r\n";
        return gone;
    };
    TJunkOutcome outcome = ForEachChecked(items, folder, TEntryAct::Move, progress, PrepareNothing, moveOne);
    WriteBackupLog(logPath, before + moved);
    return outcome;
}

bool HasCheckedProgramHistoryEntry(const TCleanRequest& targets)
{
    return HasCheckedEntryOf(targets, ProgramHistoryNames.data(), ProgramHistoryNames.size());
}

bool HasCheckedWindowsTracksEntry(const TCleanRequest& targets)
{
    return HasCheckedEntryOf(targets, TracksNames.data(), TracksNames.size());
}

int ProgressStepTotal(const TCleanNowRequest& request)
{
    int total = static_cast<int>(std::count(request.CheckedRows.begin(), request.CheckedRows.end(), true));
    if (HasCheckedProgramHistoryEntry(request.Targets) && !request.CheckedRows[ctRegistryProgramHistory]) ++total;
    if (HasCheckedWindowsTracksEntry(request.Targets) && !request.CheckedRows[ctRegistryWindowsTracks]) ++total;
    return total;
}

TCleanNowAnswers AskBeforeCleanNow(TCleanNowView& view, const TCleanNowRequest& request)
{
    TCleanNowAnswers answers;
    answers.backup = request.Backup;
    if (!request.CheckedRows[ctJunkFiles]) return answers;
    answers.junkPresent = std::any_of(request.Junk.begin(), request.Junk.end(),
                                      [](const TJunkItem& item) { return item.Checked && PathExists(item.Path); });
    if (!answers.junkPresent) return answers;
    switch (request.CleanMethod) {
    case cmDeletePermanently:
        // No leaves everything as it is: nothing cleaned, nothing reported.
        answers.cancelled = !JobMode && !view.ConfirmPermanentDelete();
        break;
    case cmBackupFolder: {
        TBackupLocation& backup = answers.backup;
        backup.folder = WithTrailingBackslash(backup.folder);
        while (!FolderExists(backup.folder)) {
            // The folder the program proposes is made when first needed.
            if (IsDefaultBackupFolder(backup.folder)) {
                CreateFolderPath(backup.folder);
                if (FolderExists(backup.folder)) break;
            }
            // Nobody answers in a job: the junk files stay, the job goes on.
            const auto corrected = JobMode ? std::nullopt : view.CorrectBackupFolder(backup.folder);
            if (!corrected) {
                answers.skipJunk = true;
                break;
            }
            backup = *corrected;
            backup.folder = WithTrailingBackslash(backup.folder);
        }
        break;
    }
    default:
        break;
    }
    return answers;
}

void BeginCleanNow(TCleanNowView& view)
{
    CleanPageActive = 1;
    StopRequested = 0;
    view.CleanNowStarted();
}

TCleanNowReport RunCleanNow(TCleanNowView& view, const TCleanNowRequest& request)
{
    const TCleanNowAnswers answers = AskBeforeCleanNow(view, request);
    if (answers.cancelled) {
        TCleanNowReport report;
        report.cancelled = true;
        return report;
    }
    BeginCleanNow(view);
    return TCleanNow(view, request, answers, RunDirectly).Run();
}

TCleanNowThread::TCleanNowThread(TCleanNowView& view, TCleanNowRequest request, TCleanNowAnswers answers)
    : view_(view), request_(std::move(request)), answers_(std::move(answers))
{
}

void TCleanNowThread::Start(TCleanNowView& view, TCleanNowRequest request, TCleanNowAnswers answers)
{
    // The window shows the run before the thread is even under way.
    BeginCleanNow(view);
    WorkerThread::Start<TCleanNowThread>(view, std::move(request), std::move(answers));
}

void TCleanNowThread::Execute()
{
    // The shell's recycle bin and file operations want COM on their thread.
    ComScope com;
    TCleanNow(view_, request_, answers_, [this](const std::function<void()>& method) { Synchronize(method); }).Run();
}

} // namespace kv
