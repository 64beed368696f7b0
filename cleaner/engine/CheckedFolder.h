#pragma once
// Check and act as one step. A folder whose entries are about to be removed
// is opened once and checked where it really is: an absolute path of plain
// names, shorter than MAX_PATH, no component a reparse point (junction,
// symbolic link, mount point; Wine shows a host link to a folder so), and the
// final path of its handle the folder itself. Its entries are then opened
// through that handle by their exact names, never through a path lookup, and
// a permanent delete goes through the entry's own checked handle (opened
// without following a link, removed by disposition).
//
// Under Wine a host link to a file looks like a plain file and any handle
// opens its target: the entry's final path gives it away (it names the target).
//
// A move goes through the entry's handle too: on Windows by a rename of that
// handle, which moves the handle's own file. Wine renames the path the handle
// was opened by, whatever lies there by then (a link put in the entry's place,
// or another folder's file once a folder on the way is swapped for a link), so
// under Wine a move is a copy: the file's bytes, read through its checked
// handle, go to a new file at the target, are read back, and only then is the
// entry removed by its handle's disposition, which Wine carries out only while
// the entry's path still leads to that very file.
//
// What cannot go through a handle (the shell's recycle bin on Windows) asks
// StillInPlace right before it acts; the folder could still be swapped in the
// time between.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cleaner/engine/SkipLog.h"
#include "platform/Handles.h"

namespace kv {

// A name a walk may join to its folder: not "." or "..", no "\", "/", ":",
// wildcard, quote, angle bracket, bar or control character, and no trailing
// dot or blank (the system's path parsing drops those and finds another entry).
bool IsPlainEntryName(std::wstring_view name);

// Whether `path` starts with a drive root ("X:\"): the only paths a checked
// folder works on. A UNC, device or relative path is refused on its text,
// before any lookup, which for a UNC path could reach out to the network.
bool IsDrivePath(const std::wstring& path);

// Why a folder path may not be worked on, judged on its text alone (no
// lookup): not a drive path, MAX_PATH characters or more, or a component that
// is not a plain name ("..", a trailing dot). nullopt when its text is fine.
std::optional<TSkipReason> FolderTextRefusal(const std::wstring& folder);
// Whether a folder the user enters for one of the lists (folders to scan, to
// leave out or to empty, the backup folder) can be cleaned safely: its text
// passes FolderTextRefusal. A host folder that Wine's folder picker gives as
// "\\?\unix\...", a network or device path, a relative path do not.
inline bool IsCleanableFolderPath(const std::wstring& folder) { return !FolderTextRefusal(folder); }

// An entry of a checked folder, opened by its exact name.
struct TCheckedEntry {
    FileHandle handle;
    // Its attributes; none when not read yet (a file under Wine, whose final
    // path alone shows a link, has them read only when a removal needs them).
    std::optional<DWORD> attributes;
    bool isNativeLink = false; // a reparse point opened as itself (the link, not its target)
    bool isDirectory = false;  // opened as a folder
    bool readable = false;     // opened for reading its bytes as well
};

// What an entry is opened for: a move under Wine copies its bytes, and so
// opens it for reading too.
enum class TEntryAct { Delete, Move };

// What became of a move of a checked entry.
enum class TEntryMove {
    Moved,        // the entry lies at the target and is gone from its place
    PlaceTaken,   // something lay at the target already: nothing moved
    Failed,       // nothing moved
    LeftAtTarget, // something other than the entry arrived at the target and could not be put back
};

// Which file an open handle holds: its volume and file index; none when the
// system cannot tell.
struct TFileIdentity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool operator==(const TFileIdentity&) const = default;
};
std::optional<TFileIdentity> FileIdentityOf(HANDLE handle);

class TCheckedFolder {
public:
    // `folder` ends with a backslash.
    explicit TCheckedFolder(const std::wstring& folder);
    // The same with the folder's CanonicalFolder spelling, for a caller that
    // has just asked for it: under Wine each long-name lookup reads the
    // folders on the way. The folder is still checked to have that spelling.
    TCheckedFolder(const std::wstring& folder, const std::wstring& canonical);

    // Why the folder may not be worked on; nullopt when it may. A folder that
    // does not exist is refused with no reason (there is nothing to skip).
    bool IsUsable() const noexcept { return usable_; }
    std::optional<TSkipReason> Refusal() const noexcept { return refusal_; }
    const std::wstring& Path() const noexcept { return folder_; }

    // Right before a path-based action: the folder's text still names this
    // very folder (no component swapped for a link) and it has not moved.
    bool StillInPlace() const;

    // Opens the entry `name` of this folder through the folder's handle,
    // without following a link. nullopt with `refusal` set when it is a link
    // of Wine's kind or is not exactly that entry; nullopt alone when it does
    // not exist (or is not of the asked kind). Where the system refused the
    // open (an entry in use, access denied), `error` gets its error code.
    std::optional<TCheckedEntry> OpenEntry(std::wstring_view name, bool directory,
                                           std::optional<TSkipReason>* refusal = nullptr,
                                           TEntryAct act = TEntryAct::Delete, DWORD* error = nullptr) const;

    // Opens for reading the file `entry` holds, through the folder's handle
    // and by `name`: empty unless what opens is that very file (same volume
    // and file index), so that its bytes are the checked entry's own.
    FileHandle OpenForReading(const TCheckedEntry& entry, std::wstring_view name) const;

    // Removes the entry through its checked handle: read-only, hidden and
    // system attributes are cleared on that handle first and put back when the
    // removal fails. A folder goes only when empty. With `removeLinks`, a
    // reparse point is removed as itself; otherwise links are refused. When
    // the system refuses, `error` gets its error code.
    bool DeleteEntry(std::wstring_view name, bool directory, bool removeLinks,
                     std::optional<TSkipReason>* refusal = nullptr, DWORD* error = nullptr) const;
    // The same for an entry already opened (and checked) by OpenEntry.
    bool DeleteOpened(TCheckedEntry entry, std::wstring_view name, bool directory, DWORD* error = nullptr) const;

    // Moves the entry `name`, opened (and checked) by OpenEntry, to `target`
    // (a full path, "\\?\unix\..." under Wine included), never replacing what
    // is there: by RenameOpened on Windows (by CopyOpened to another volume),
    // by CopyOpened under Wine. The entry's handle is used up. A move that
    // Failed gives the system's error code in `error` (of RenameOpened and
    // CopyOpened alike).
    TEntryMove MoveOpened(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                          DWORD* error = nullptr) const;

    // Renames the entry through its own handle, then checks that what lies at
    // the target is the handle's own file. Anything else is put back into
    // this folder through the folder's handle; where that is refused, and
    // always under Wine (where the put-back would go by the folder's path),
    // it stays where it landed: LeftAtTarget. Nothing is ever deleted or
    // written by path. The entry's handle is dropped unless nothing moved.
    TEntryMove RenameOpened(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                            DWORD* error = nullptr) const;

    // Copies the file, read through its checked handle, to a new file at
    // `target`, reads the copy back, gives it the entry's times and
    // attributes, and only then removes the entry by its handle's disposition
    // (DeleteOpened); a folder (an empty one) is made anew at the target. What
    // was made goes again, through its own handle, when anything fails. The
    // entry's handle is used up.
    TEntryMove CopyOpened(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                          DWORD* error = nullptr) const;

private:
    // The checks of the constructors; `knownCanonical` when the caller gave it.
    void Check(const std::wstring* knownCanonical);
    // The folder's handle still has the final path it was checked with.
    bool FolderUnchanged() const;
    // The final path of `handle` is this folder's entry `name`.
    bool NamesThisEntry(HANDLE handle, std::wstring_view name) const;
    // RenameOpened; `otherVolume` is set when the system refused because the
    // target lies on another volume.
    TEntryMove Rename(TCheckedEntry& entry, std::wstring_view name, const std::wstring& target,
                      bool* otherVolume, DWORD* error) const;

    std::wstring folder_;   // as given, trailing backslash
    std::wstring expected_; // its long spelling without trailing backslash, upper case
    FileHandle handle_;
    // Taken when first needed: the folder's handle, held open, keeps naming
    // the folder that was checked, and the volume's serial number costs a
    // round trip to Wine's mount manager.
    mutable std::optional<TFileIdentity> identity_;
    bool usable_ = false;
    std::optional<TSkipReason> refusal_;
};

// Whether the program runs under Wine, whose recycle bin is the host's
// freedesktop Trash, whose links to files look like plain files and whose
// X11 driver can stack windows on the screen otherwise than in its z-order.
bool RunningOnWine();

// The final path of an open handle without the "\\?\" prefix; empty when the
// system cannot tell.
std::wstring FinalPathOfHandle(HANDLE handle);

} // namespace kv
