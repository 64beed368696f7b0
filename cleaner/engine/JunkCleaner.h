#pragma once
// Clean Now: the checked scan results by clean method (to the recycle bin,
// into the backup folder with its log, or deleted for good), then the checked
// clean targets in their fixed order, each finished step a numbered line of
// the progress log, and the totals recomputed at the end.
//
// The engine never touches a window. The Clean page takes a snapshot of its
// rows (TCleanNowRequest), implements TCleanNowView, asks Clean Now's
// questions on the main thread (AskBeforeCleanNow) and leaves the work to
// TCleanNowThread, so that the window shows the work as it goes; job mode
// does the same, and then no question is ever asked: a missing backup folder
// counts as "No" (the default one is made) and the permanent delete is not
// confirmed.
//
// What a result row may lose, whatever the method:
// - only entries that still exist as a file, or as an empty folder on a row
//   that was an empty folder when it was found, reached by their exact name
//   through their checked folder (CheckedFolder.h); a permanent delete and a
//   move go through the entry's checked handle (under Wine a move, into the
//   backup or the Trash, is a copy read through that handle and a delete by
//   it), and the shell's recycle bin checks the folder again right before it
//   acts (Windows only: under Wine an entry the Trash cannot take stays);
// - nothing deleted or written by path once something else than the entry
//   arrived at a move's target: that is put back through the folder's handle,
//   or left where it landed and listed (TJunkOutcome::left);
// - never an entry inside the Windows, system or program-files folders, the
//   program's own folder or the backup folder;
// - never a link (junction, symbolic link, or a link that Wine lists as a
//   file), nor anything through one: links stay where they are;
// - never the backup folder or anything in it, and never a drive root or one
//   of the system's or the user's key folders (TDeleteGuard).
// Entries that cannot be removed or moved stay where they were.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cleaner/engine/BackupLog.h"
#include "cleaner/engine/CleanTargets.h"
#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/SharedState.h"
#include "cleaner/engine/SkipLog.h"
#include "platform/WorkerThread.h"

namespace kv {

// One row of the result list as Clean Now sees it.
struct TJunkItem {
    std::wstring Path;          // location + name
    bool Checked = false;
    bool IsEmptyFolder = false; // the row's image is the empty-folder image
};
// A row of the result list: its caption (name), location (trailing
// backslash), image and check mark.
TJunkItem JunkItemOf(const std::wstring& caption, const std::wstring& location, int imageIndex, bool checked);

// What became of the checked rows' entries.
struct TJunkOutcome {
    // The checked rows (indices into the items, in order; not their paths,
    // which the items hold already, for thousands of rows):
    std::vector<std::size_t> cleaned; // gone from their place (recycled, moved or deleted)
    std::vector<std::size_t> kept;    // still where they were (refused, missing, or the operation failed)
    std::vector<std::size_t> missing; // the kept ones that were gone already
    std::vector<std::size_t> notReached; // not tried: Stop ended the step before them
    TSkipList skipped;                 // the kept ones that were refused on purpose, with the reason
    std::vector<TLeftEntry> left;      // kept ones whose move took another entry, left where it landed
    // The kept ones that failed (FailedCount), each with its reason; those
    // left where they landed have their own line (left) and are not here.
    TFailList failed;
    // One cause that failed every checked row before any was tried (the
    // backup folder missing, its log unreadable or unwritable): one line
    // for them all.
    std::optional<TFailedAll> failedAll;
    std::int64_t bytesFreed = 0;       // the size of the files deleted for good
    bool stopped = false;

    // The kept ones that were meant to go and could not (neither refused on
    // purpose nor gone already).
    std::int64_t FailedCount() const
    {
        return static_cast<std::int64_t>(kept.size()) - static_cast<std::int64_t>(skipped.size()) -
               static_cast<std::int64_t>(missing.size());
    }
};

// The three methods on their own; every checked row is tried, in order, and
// counted in `progress` (when given) as it is worked on. A step `progress`
// started as stoppable ends after the row in hand once Stop is pressed: the
// rows after it are not reached.
TJunkOutcome RecycleJunk(const std::vector<TJunkItem>& items, const std::wstring& backupFolder,
                         TStepProgress* progress = nullptr);
TJunkOutcome DeleteJunkPermanently(const std::vector<TJunkItem>& items, const std::wstring& backupFolder,
                                   TStepProgress* progress = nullptr);
// Moves the entries below `backup.folder` (which must exist) and lists each
// entry that really moved in the log, after `header`. An entry whose place in
// the backup is taken by different contents stays where it is; one whose
// backup copy already holds the same bytes is removed and listed. Nothing
// moves when the log cannot be read or written.
TJunkOutcome MoveJunkToBackup(const std::vector<TJunkItem>& items, const TBackupLocation& backup,
                              const std::wstring& header, TStepProgress* progress = nullptr);

// Language texts of the scan-results step.
enum TCleanNowText : int {
    cnRecycling = 80,
    cnRecycled = 81,
    cnConfirmDelete = 84,
    cnDeleting = 85,
    cnDeleted = 86,
    cnMoving = 87,
    cnMoved = 88,
    cnNothingChecked = 89,
    cnFinished = 109,
    cnLogTitle = 147,
    cnBackupFolderMissing = 254,
};

// A finished step of Clean Now, as its line tells it.
struct TStepResult {
    std::wstring doneText;    // the language's text of the finished step
    std::wstring workingText; // the language's text of the step at work ("" for none)
    // The step worked entry by entry, so `tally` and `skipped` count them;
    // one-call steps (the recycle bin, the registry) have no count.
    bool countsEntries = false;
    // The step frees disk space: tally.bytesFreed is the size it freed (a
    // move into the backup folder or the recycle bin frees none).
    bool freesSpace = false;
    TStepTally tally;
    std::int64_t skipped = 0; // entries left alone on purpose
};

// How the whole of Clean Now ended.
struct TCleanNowEnd {
    bool stopped = false; // Stop ended a step early
    bool failed = false;  // some entry meant to go could not be removed
};

// The window side of Clean Now. Every call comes on the main thread.
class TCleanNowView {
public:
    virtual ~TCleanNowView() = default;
    virtual std::wstring LanguageText(int index) = 0;
    // CleanNowButton off (StopButton follows SetStopEnabled), the progress
    // window emptied (its step text, bar and log) and shown unless RunHiddenly.
    virtual void CleanNowStarted() = 0;
    // The progress window's ProgressLabel: the row being cleaned.
    virtual void ShowProgressText(const std::wstring& text) = 0;
    // A finished step: TProgressForm::AddProgressLine(step, stepTotal, text).
    virtual void AddProgressLine(int step, int stepTotal, const std::wstring& text) = 0;
    // A finished step with what it did: the window's line says it; by
    // default the plain done text.
    virtual void AddStepLine(int step, int stepTotal, const TStepResult& result)
    {
        AddProgressLine(step, stepTotal, result.doneText);
    }
    // How far step `step` (of `stepTotal`), still running, has got: `done`
    // entries worked on, of `total` (0 when not known). Comes every
    // TStepProgress::kInterval while a step works through entries.
    virtual void ShowStepProgress(int step, int stepTotal, std::int64_t done, std::int64_t total) {}
    // Whether the step now running is one that Stop ends (it works entry by
    // entry: the scan results, or folders to empty).
    virtual void SetStopEnabled(bool enabled) {}
    // Language text 84 (caption 145, Yes and No, warning icon, No as default).
    // Never called in job mode.
    virtual bool ConfirmPermanentDelete() = 0;
    // The backup folder `folder` does not exist: Format(language text 254,
    // folder), caption "Warning", Yes and No, warning icon; Yes opens the
    // backup-folder dialog. The location to try next (as the dialog left the
    // settings), or nullopt for No. Never called in job mode.
    virtual std::optional<TBackupLocation> CorrectBackupFolder(const std::wstring& folder) = 0;
    // The result rows at `rows` (indices of TCleanNowRequest::Junk, in
    // order) are deleted, then ResetScanColumns. Rows whose entries stayed, or
    // were not reached, stay as they are.
    virtual void RemoveCleanedItems(const std::vector<std::size_t>& rows) = 0;
    // One entry left alone on purpose (SkippedLine), one that a move left
    // where it landed (LeftLine), or one that failed (FailedLine, or
    // FailedAllLine for a cause that failed them all), after the step that
    // met it.
    virtual void AddSkippedLine(const std::wstring& text) {}
    // JunkTotalSize counted again from the result rows still checked (rows
    // that failed or were not reached stay, and all stay when the junk row
    // was not checked), over the end's reset; then RefreshCleanSizes, which
    // shows it on the junk row and adds it to the total; CleanNowButton on,
    // StopButton off; IndexLabel and
    // the progress label := `doneText` (EndText); the progress window keeps
    // its log (TProgressForm::FinishLog).
    virtual void CleanNowFinished(const std::wstring& doneText) = 0;
    // The end's text: language text 109 when every step finished with
    // nothing failed; otherwise one that does not claim success.
    virtual std::wstring EndText(const TCleanNowEnd& end) { return LanguageText(cnFinished); }
};

// The Clean page as it stands when Clean Now is pressed.
struct TCleanNowRequest {
    std::array<bool, ctTargetCount> CheckedRows{};
    std::vector<TJunkItem> Junk; // every row of the result list, in order
    TCleanMethod CleanMethod = cmRecycleBin;
    TBackupLocation Backup;      // SpecificFolder, DeletionFile
    TCleanRequest Targets;       // the rest of the targets' options; checkedTrackEntries from both menus
};

// The checked rows, plus one for each registry menu with a checked entry
// whose row is not checked.
int ProgressStepTotal(const TCleanNowRequest& request);
// Whether the checked entries include one of this menu's.
bool HasCheckedProgramHistoryEntry(const TCleanRequest& targets);
bool HasCheckedWindowsTracksEntry(const TCleanRequest& targets);

// What Clean Now asks before it starts, so that no question stands between
// the work and its progress window, and a No is known before anything is
// touched. Asked on the main thread (AskBeforeCleanNow).
struct TCleanNowAnswers {
    // No to the permanent delete: this Clean Now does nothing at all.
    bool cancelled = false;
    // The scan-results step has checked entries that still exist.
    bool junkPresent = false;
    // No to correcting a missing backup folder (or a job, which nobody
    // answers): the scan results stay, the other rows are cleaned.
    bool skipJunk = false;
    // Where the move goes: the request's, as corrected; the default backup
    // folder has been made when it was missing.
    TBackupLocation backup;
};
TCleanNowAnswers AskBeforeCleanNow(TCleanNowView& view, const TCleanNowRequest& request);

struct TCleanNowReport {
    bool cancelled = false;   // answered No before anything was done
    int steps = 0;            // progress lines written
    int stepTotal = 0;
    bool junkDone = false;    // the scan results were worked on (not skipped or declined)
    TJunkOutcome junk;
    TBackupLocation backup;   // the location the move used (after a correction)
    TSkipList skipped;        // everything left alone on purpose, in the order met
    TFailList failed;         // every entry that failed, with its reason, in the order met
    std::vector<TStepResult> stepResults; // the steps' lines, in order
    TCleanNowEnd end;
};

// The start of the work, on the main thread: the flags of a running Clean Now
// (CleanPageActive 1, StopRequested 0), then the view's CleanNowStarted. The
// work leaves StopRequested 1, however it ends.
void BeginCleanNow(TCleanNowView& view);

// The whole of Clean Now on the calling thread, questions included; the
// view's methods are called directly. Sets CleanPageActive, StopRequested (0
// while it runs, 1 after) and JunkTotalSize (0 at the end, right before the
// view's CleanNowFinished, which counts it again from the rows that stay:
// the engine does not know the rows' sizes on disk). After a No to the
// permanent delete it returns at once, with nothing shown, done or reset.
TCleanNowReport RunCleanNow(TCleanNowView& view, const TCleanNowRequest& request);

// Clean Now's work on a worker thread, after AskBeforeCleanNow on the main
// thread: counted in WorkerThreadCount for its whole life, started once
// constructed, freed when it ends. Every call of the view runs on the main
// thread through Synchronize, which stays free to paint the progress and to
// take the Stop button's click. Start runs BeginCleanNow first.
class TCleanNowThread : public WorkerThread {
public:
    static void Start(TCleanNowView& view, TCleanNowRequest request, TCleanNowAnswers answers);

protected:
    void Execute() override;

private:
    friend class WorkerThread;
    TCleanNowThread(TCleanNowView& view, TCleanNowRequest request, TCleanNowAnswers answers);

    WorkerThreadCounter counter_;
    TCleanNowView& view_;
    TCleanNowRequest request_;
    TCleanNowAnswers answers_;
};

} // namespace kv
