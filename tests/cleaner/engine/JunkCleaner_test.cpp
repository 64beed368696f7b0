// Clean Now on the checked scan results: each clean method on a scratch tree,
// what it must leave alone, the backup folder and its log, links, and the
// whole Clean Now sequence with its numbered progress log.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CleanTargetsTestSupport.h"
#include "JunkCleanerTestSupport.h"
#include "cleaner/engine/GetFolderSizeUnit.h"
#include "cleaner/engine/BackupLog.h"
#include "cleaner/engine/JunkCleaner.h"
#include "cleaner/engine/SettingsStore.h"
#include "cleaner/engine/SharedState.h"
#include "cleaner/engine/TSearchUnit.h"
#include "platform/Format.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/MessageLoop.h"
#include "platform/StringList.h"

namespace {

using kvtest::Checked;
using kvtest::EmptyFolderRow;
using kvtest::PathExists;
using kvtest::ReadBytes;
using kvtest::Unchecked;

// Compares lists of paths without regard to their order; a path listed twice counts once.
std::set<std::wstring> AsSet(const std::vector<std::wstring>& paths) { return {paths.begin(), paths.end()}; }

// Gives the paths a backup log lists, in file order: the log is decoded and split into lines, and
// empty lines and lines starting with ';' (the header a run writes) are dropped.
std::vector<std::wstring> LogEntries(const std::wstring& logPath)
{
    std::vector<std::wstring> entries;
    for (const std::wstring& line : kv::StringList(kv::DecodeText(ReadBytes(logPath))))
        if (!line.empty() && line.front() != L';') entries.push_back(line);
    return entries;
}

// A tree with every kind of row Clean Now meets, and the backup folder beside it.
struct JunkTree {
    // ScratchFolder's result ends in a backslash, so junk and backup do too, and the names
    // appended below form full paths directly.
    explicit JunkTree(const std::wstring& name)
        : root(kvtest::ScratchFolder(name)), junk(root + L"junk\\"), backup(root + L"backup\\")
    {
        kvtest::PutFile(junk + L"a.tmp", "first a");
        // Same leaf name as junk\a.tmp but 3000 bytes long: two rows with one name must not
        // collide in the trash or in the backup copy.
        kvtest::WriteSized(junk + L"sub\\a.tmp", 3000, 's'); // the same name in another folder
        kvtest::PutFile(junk + L"ro.tmp", "read-only, but checked");
        ::SetFileAttributesW((junk + L"ro.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
        kvtest::PutFile(junk + L"unchecked.tmp", "the user unchecked it");
        // Exists on disk but is never a row, so no method may touch it.
        kvtest::PutFile(junk + L"not-listed.tmp", "never in the results");
        // Stays empty, so its empty-folder row is one of the four cleanable rows.
        kvtest::MakeFolder(junk + L"emptydir\\");
        // The folder's row says empty, but a file came after the scan; the row must be left and
        // the file kept.
        kvtest::PutFile(junk + L"filled\\late.txt", "came after the scan");
        // Files and folders inside the backup folder are listed as junk rows and must survive
        // every method.
        kvtest::PutFile(backup + L"C\\earlier\\old.tmp", "an earlier backup");
        kvtest::MakeFolder(backup + L"emptyinside\\");
    }

    // Ten rows. Only the four in Cleanable go: the unchecked row, the no-longer-empty folder, the
    // missing gone.tmp, the two rows inside the backup folder and the backup folder itself must
    // all be left.
    std::vector<kv::TJunkItem> Rows() const
    {
        return {Checked(junk + L"a.tmp"),
                Checked(junk + L"sub\\a.tmp"),
                Checked(junk + L"ro.tmp"),
                Unchecked(junk + L"unchecked.tmp"),
                EmptyFolderRow(junk + L"emptydir"),
                EmptyFolderRow(junk + L"filled"),           // no longer empty
                Checked(junk + L"gone.tmp"),                // removed since the scan
                Checked(backup + L"C\\earlier\\old.tmp"),   // inside the backup folder
                EmptyFolderRow(backup + L"emptyinside"),    // inside the backup folder
                EmptyFolderRow(root + L"backup")};          // the backup folder itself
    }

    // Folder rows are spelled without a trailing backslash, as in Rows, so these compare equal
    // with the paths an outcome names.
    std::set<std::wstring> Cleanable() const
    {
        return {junk + L"a.tmp", junk + L"sub\\a.tmp", junk + L"ro.tmp", junk + L"emptydir"};
    }

    // Everything that must be where it was after any method.
    void ExpectUntouched() const
    {
        EXPECT_EQ(ReadBytes(junk + L"unchecked.tmp"), "the user unchecked it");
        EXPECT_EQ(ReadBytes(junk + L"not-listed.tmp"), "never in the results");
        EXPECT_EQ(ReadBytes(junk + L"filled\\late.txt"), "came after the scan");
        EXPECT_EQ(ReadBytes(backup + L"C\\earlier\\old.tmp"), "an earlier backup");
        // Checked with a trailing backslash, so it must still be a folder.
        EXPECT_TRUE(PathExists(backup + L"emptyinside\\"));
    }

    // Each path that is still there is streamed into the failure message.
    void ExpectCleanableGone() const
    {
        for (const std::wstring& path : Cleanable()) EXPECT_FALSE(PathExists(path)) << path;
    }

    // junk and backup are folders below root, each ending in a backslash.
    std::wstring root, junk, backup;
};

TEST(JunkCleaner, RecycleBinMethodPutsTheCheckedFilesInTheTrash)
{
    const JunkTree tree(L"method-recycle");
    const std::vector<kv::TJunkItem> rows = tree.Rows();
    // The backup folder is passed to the recycle method as well; rows inside it are expected to
    // stay.
    const kv::TJunkOutcome outcome = kv::RecycleJunk(rows, tree.backup);
    EXPECT_EQ(AsSet(kvtest::PathsOf(rows, outcome.cleaned)), tree.Cleanable());
    tree.ExpectCleanableGone();
    tree.ExpectUntouched();

    std::map<std::wstring, std::string> trashed;
    // Keyed by the path from the drive on, so junk\a.tmp and junk\sub\a.tmp are separate entries,
    // each with its own bytes.
    for (const kvtest::TrashedFile& file : kvtest::TrashedFrom(tree.root)) trashed[file.originalTail] = file.bytes;
    EXPECT_EQ(trashed[kvtest::UnixTail(tree.junk + L"a.tmp")], "first a");
    EXPECT_EQ(trashed[kvtest::UnixTail(tree.junk + L"sub\\a.tmp")], std::string(3000, 's'));
    EXPECT_EQ(trashed[kvtest::UnixTail(tree.junk + L"ro.tmp")], "read-only, but checked");
    EXPECT_EQ(trashed.count(kvtest::UnixTail(tree.junk + L"unchecked.tmp")), 0u);
    EXPECT_EQ(trashed.count(kvtest::UnixTail(tree.backup + L"C\\earlier\\old.tmp")), 0u);
    // The empty folder goes into the trash too; TrashedFrom reads bytes only for files, so only
    // its presence is checked.
    EXPECT_EQ(trashed.count(kvtest::UnixTail(tree.junk + L"emptydir")), 1u);
    // Exactly the four cleanable rows, and nothing else from below the tree's root.
    EXPECT_EQ(trashed.size(), 4u);
    // Takes this test's entries out of the host trash, then proves none are left, so a later run
    // or test does not count them.
    kvtest::RemoveTrashedFrom(tree.root);
    EXPECT_TRUE(kvtest::TrashedFrom(tree.root).empty());
}

// The bytes of a Trash record's path: its "%XX" escapes undone.
std::string UnescapedTrashPath(const std::wstring& escaped)
{
    // Builds the record's path byte by byte, e.g. "caf%C3%A9.tmp" gives "caf", the two bytes 0xC3
    // 0xA9, then ".tmp".
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // A '%' needs two characters after it; a '%' among the last two characters is copied as it
        // is.
        if (escaped[i] == L'%' && i + 2 < escaped.size()) {
            const std::string hex{static_cast<char>(escaped[i + 1]), static_cast<char>(escaped[i + 2])};
            // Both characters are read as one base-16 number, which becomes one byte.
            bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            // Any other character is narrowed to a single char, which keeps ASCII text as it is.
            bytes += static_cast<char>(escaped[i]);
        }
    }
    return bytes;
}

// The host's path of a DOS path as Wine itself maps it (in the host's code page).
std::string HostPathByWine(const std::wstring& path)
{
    using UnixNameProc = char*(CDECL*)(LPCWSTR);
    // Looked up by name in kernel32; outside Wine the export is absent, and the function gives an
    // empty string.
    const auto unixName = reinterpret_cast<UnixNameProc>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!unixName) return std::string();
    // The name comes back in a buffer on the process heap, which is freed once copied into a
    // std::string.
    char* name = unixName(path.c_str());
    if (!name) return std::string();
    std::string host(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return host;
}

TEST(JunkCleaner, EachTrashRecordNamesItsOwnEntrysFormerPlace)
{
    // Rows of two folders taking turns, plain and non-ASCII names: every
    // record must name its own entry's place, as Wine maps it to the host.
    const std::wstring root = kvtest::ScratchFolder(L"trash-records");
    const std::vector<std::wstring> paths = {root + L"one\\plain.tmp", root + L"two\\plain.tmp",
                                             root + L"one\\caf\u00e9.tmp", root + L"two\\\u65e5\u672c.tmp",
                                             root + L"one\\second.tmp"};
    const std::wstring rootTail = kvtest::UnixTail(root);
    // Each wide character is narrowed to one char; the tail is kept intact only if it is plain
    // ASCII.
    const std::string hostRootTail(rootTail.begin(), rootTail.end());
    std::vector<kv::TJunkItem> rows;
    std::map<std::string, std::string> expected; // host path from the root on -> contents
    for (const std::wstring& path : paths) {
        // Each file holds its own path in UTF-8, so the bytes found in the trash show which row
        // they came from.
        kvtest::PutFile(path, kv::WideToUtf8(path));
        rows.push_back(Checked(path));
        const std::string host = HostPathByWine(path);
        // Wine's host path must contain the root's tail, or the key taken from it below would be
        // meaningless.
        ASSERT_NE(host.find(hostRootTail), std::string::npos) << host;
        // The key is the host path from the root's tail on, the same part a trash record's Path
        // holds once unescaped.
        expected[host.substr(host.find(hostRootTail))] = kv::WideToUtf8(path);
    }
    const kv::TJunkOutcome outcome = kv::RecycleJunk(rows, root + L"backup\\");
    // All five rows are expected to be cleaned, in row order.
    EXPECT_EQ(kvtest::PathsOf(rows, outcome.cleaned), paths);

    std::map<std::string, std::string> trashed;
    for (const kvtest::TrashedFile& file : kvtest::TrashedFrom(root))
        trashed[UnescapedTrashPath(file.originalTail)] = file.bytes;
    // Both maps must match exactly: a record naming another entry's place would pair a path with
    // the wrong contents.
    EXPECT_EQ(trashed, expected);
    kvtest::RemoveTrashedFrom(root);
}

TEST(JunkCleaner, ANameTakenInTheTrashWithoutARecordIsLeftAloneAndTheNextNameIsUsed)
{
    // Another program left "files\<name>" (and "<name>.1") without records:
    // the entry goes in as "<name>.2", and what was there stays as it was.
    const std::wstring trash = kvtest::HostTrashFolder();
    // Without XDG_DATA_HOME pointing at a Unix folder there is no host trash to test.
    if (trash.empty()) GTEST_SKIP() << "no Trash: this is not Wine";
    const std::wstring root = kvtest::ScratchFolder(L"trash-taken");
    const std::wstring name = L"kvtest-taken-name.tmp";
    // Two entries in Trash/files under the plain name and the ".1" name, each without a .trashinfo
    // record.
    const std::vector<std::wstring> foreign = {trash + L"files\\" + name, trash + L"files\\" + name + L".1"};
    // The info folder must exist so the record of the new entry has a place to go.
    kv::CreateFolderPath(trash + L"info\\");
    for (const std::wstring& path : foreign) kvtest::PutFile(path, "another program's");
    kvtest::PutFile(root + name, "the junk");

    // One checked row; it must be cleaned even though two names are already taken.
    const kv::TJunkOutcome outcome = kv::RecycleJunk({Checked(root + name)}, root + L"backup\\");
    EXPECT_EQ(outcome.cleaned, std::vector<std::size_t>{0});
    // The other program's files keep their contents.
    for (const std::wstring& path : foreign) EXPECT_EQ(ReadBytes(path), "another program's");
    EXPECT_FALSE(PathExists(trash + L"info\\" + name + L".trashinfo")) << "no record left for a taken name";
    EXPECT_FALSE(PathExists(trash + L"info\\" + name + L".1.trashinfo"));
    const std::vector<kvtest::TrashedFile> trashed = kvtest::TrashedFrom(root);
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed[0].bytes, "the junk");
    // The first free name, ".2", is the one used.
    EXPECT_EQ(trashed[0].filePath, trash + L"files\\" + name + L".2");
    kvtest::RemoveTrashedFrom(root);
    // The foreign files have no records, so RemoveTrashedFrom cannot find them; they are deleted
    // by path.
    for (const std::wstring& path : foreign) ::DeleteFileW(path.c_str());
}

TEST(JunkCleaner, DeletePermanentlyLeavesNothingInTheTrash)
{
    const JunkTree tree(L"method-delete");
    const std::vector<kv::TJunkItem> rows = tree.Rows();
    // Same rows and same expectations as the recycle test; the backup folder is passed so rows
    // inside it stay.
    const kv::TJunkOutcome outcome = kv::DeleteJunkPermanently(rows, tree.backup);
    EXPECT_EQ(AsSet(kvtest::PathsOf(rows, outcome.cleaned)), tree.Cleanable());
    tree.ExpectCleanableGone();
    tree.ExpectUntouched();
    // Nothing from the tree may reach the trash.
    EXPECT_TRUE(kvtest::TrashedFrom(tree.root).empty());
}

TEST(JunkCleaner, BackupMethodMovesUnderTheFormerPathAndListsWhatMoved)
{
    const JunkTree tree(L"method-backup");
    const std::vector<kv::TJunkItem> rows = tree.Rows();
    // The backup location pairs a folder with a log name; the header text goes into the log before
    // the entries.
    const kv::TJunkOutcome outcome = kv::MoveJunkToBackup(rows, {tree.backup, L"Backup.txt"}, L"; header\r\n\r\n");
    EXPECT_EQ(AsSet(kvtest::PathsOf(rows, outcome.cleaned)), tree.Cleanable());
    tree.ExpectCleanableGone();
    tree.ExpectUntouched();

    // Where the backup copy of a path lies, as the engine computes it.
    const auto copy = [&](const std::wstring& path) { return kv::BackupCopyPath(tree.backup, path); };
    EXPECT_EQ(copy(tree.junk + L"a.tmp"), tree.backup + L"C" + tree.junk.substr(2) + L"a.tmp");
    EXPECT_EQ(ReadBytes(copy(tree.junk + L"a.tmp")), "first a");
    EXPECT_EQ(ReadBytes(copy(tree.junk + L"sub\\a.tmp")), std::string(3000, 's'));
    EXPECT_EQ(ReadBytes(copy(tree.junk + L"ro.tmp")), "read-only, but checked");
    // The empty folder's copy must be a folder.
    EXPECT_TRUE(PathExists(copy(tree.junk + L"emptydir") + L"\\"));
    // Unchecked rows get no copy.
    EXPECT_FALSE(PathExists(copy(tree.junk + L"unchecked.tmp")));

    const std::string log = ReadBytes(tree.backup + L"Backup.txt");
    // Guards the substr calls below on a short or empty log.
    ASSERT_GE(log.size(), 2u);
    // The log starts with FF FE, the UTF-16 little-endian byte order mark.
    EXPECT_EQ(log.substr(0, 2), "\xFF\xFE");
    // Ten characters are exactly "; header" and its CR LF: the header opens the log.
    EXPECT_EQ(kv::DecodeText(log).substr(0, 10), L"; header\r\n");
    // Only the four moved rows are listed, in row order.
    EXPECT_EQ(LogEntries(tree.backup + L"Backup.txt"),
              (std::vector<std::wstring>{tree.junk + L"a.tmp", tree.junk + L"sub\\a.tmp", tree.junk + L"ro.tmp",
                                         tree.junk + L"emptydir"}));
    // No file with ".new" appended to the log's name may remain after the log is written.
    EXPECT_FALSE(PathExists(tree.backup + L"Backup.txt.new"));
}

TEST(JunkCleaner, LinksStayWhateverTheMethodAndTheirTargetsToo)
{
    KV_REQUIRE_FIXTURES();
    const std::wstring trees = kvtest::FixtureFolder() + L"junk-links\\";
    for (const wchar_t* method : {L"recycle", L"backup", L"delete"}) {
        SCOPED_TRACE(method);
        const std::wstring tree = trees + method + L"\\";
        const std::wstring backup = kvtest::ScratchFolder(std::wstring(L"links-backup-") + method);
        const std::vector<kv::TJunkItem> rows = {Checked(tree + L"inside\\link-file.tmp"),
                                                 EmptyFolderRow(tree + L"inside\\linkdir")};
        kv::TJunkOutcome outcome;
        // Exactly one of the three methods runs for each pass.
        if (std::wstring(method) == L"recycle") outcome = kv::RecycleJunk(rows, backup);
        if (std::wstring(method) == L"backup") outcome = kv::MoveJunkToBackup(rows, {backup, L"Backup.txt"}, L"");
        if (std::wstring(method) == L"delete") outcome = kv::DeleteJunkPermanently(rows, backup);
        // Neither link may be cleaned: both rows are reported kept.
        EXPECT_TRUE(outcome.cleaned.empty());
        EXPECT_EQ(outcome.kept.size(), 2u);
        EXPECT_TRUE(PathExists(tree + L"inside\\link-file.tmp"));
        EXPECT_TRUE(PathExists(tree + L"inside\\linkdir"));
        // The files the links lead to, at both depths, keep their contents.
        EXPECT_EQ(ReadBytes(tree + L"outside\\keep.tmp"), "keep\n");
        EXPECT_EQ(ReadBytes(tree + L"outside\\deeper\\keep.tmp"), "keep\n");
    }
}

// A folder is judged once for all its rows: every row in a protected folder
// stays, the later ones as well as the first, whichever rows come between.
TEST(JunkCleaner, EveryRowOfAProtectedFolderStaysNotOnlyTheFirst)
{
    // The Windows folder serves as a protected folder; files are put directly in it with a
    // per-method prefix.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    for (const wchar_t* method : {L"recycle", L"backup", L"delete"}) {
        SCOPED_TRACE(method);
        const std::wstring sealed = std::wstring(windows) + L"\\kvtest-sealed-rows-" + method + L"-";
        // Each method gets its own scratch folders, so one pass does not see the previous one's
        // files.
        const std::wstring junk = kvtest::ScratchFolder(std::wstring(L"sealed-rows-") + method) + L"junk\\";
        const std::wstring backup = kvtest::ScratchFolder(std::wstring(L"sealed-rows-backup-") + method);
        const std::vector<std::wstring> kept = {sealed + L"1.tmp", sealed + L"2.tmp", sealed + L"3.tmp"};
        const std::vector<std::wstring> junkFiles = {junk + L"1.tmp", junk + L"2.tmp"};
        for (const std::wstring& path : kept) kvtest::PutFile(path, "sealed");
        for (const std::wstring& path : junkFiles) kvtest::PutFile(path, "junk");
        // Protected and junk rows alternate: kept, junk, kept, junk, kept. The protected folder's
        // verdict must hold for the third and fifth rows too, not just the first.
        const std::vector<kv::TJunkItem> rows = {Checked(kept[0]), Checked(junkFiles[0]), Checked(kept[1]),
                                                 Checked(junkFiles[1]), Checked(kept[2])};
        kv::TJunkOutcome outcome;
        if (std::wstring(method) == L"recycle") outcome = kv::RecycleJunk(rows, backup);
        if (std::wstring(method) == L"backup") outcome = kv::MoveJunkToBackup(rows, {backup, L"Backup.txt"}, L"");
        if (std::wstring(method) == L"delete") outcome = kv::DeleteJunkPermanently(rows, backup);
        EXPECT_EQ(AsSet(kvtest::PathsOf(rows, outcome.cleaned)), AsSet(junkFiles));
        EXPECT_EQ(AsSet(kvtest::PathsOf(rows, outcome.kept)), AsSet(kept));
        // One skipped entry for each protected row, each with the ProtectedFolder reason.
        ASSERT_EQ(outcome.skipped.size(), kept.size());
        for (const kv::TSkippedEntry& skipped : outcome.skipped)
            EXPECT_EQ(skipped.reason, kv::TSkipReason::ProtectedFolder) << kv::WideToUtf8(skipped.path);
        // Each protected file keeps its contents and is then deleted, since it lies outside the
        // scratch tree.
        for (const std::wstring& path : kept) {
            EXPECT_EQ(ReadBytes(path), "sealed") << kv::WideToUtf8(path);
            ::DeleteFileW(path.c_str());
        }
        // Empties the trash of what the recycle pass put there.
        kvtest::RemoveTrashedFrom(junk);
    }
}

// Rows whose path is not a drive path are refused on their text, whatever
// the method; the file such a spelling would reach stays, and the drive-path
// row beside them is cleaned.
TEST(JunkCleaner, RowsThatAreNoDrivePathAreRefusedAndWhatTheyNameStays)
{
    for (const wchar_t* method : {L"recycle", L"backup", L"delete"}) {
        SCOPED_TRACE(method);
        const std::wstring junk = kvtest::ScratchFolder(std::wstring(L"no-drive-path-") + method) + L"junk\\";
        const std::wstring backup = kvtest::ScratchFolder(std::wstring(L"no-drive-path-backup-") + method);
        kvtest::PutFile(junk + L"device.tmp", "named through the device namespace");
        kvtest::PutFile(junk + L"plain.tmp", "junk");
        const struct {
            const char* name;
            std::wstring path;
        } spellings[] = {
            {"device namespace", L"\\\\?\\" + junk + L"device.tmp"},
            {"UNC", L"\\\\127.0.0.1\\kvtest-no-share\\junk\\a.tmp"},
            {"relative", L"kvtest-relative\\a.tmp"},
        };
        // The plain drive-path row comes first, at index 0; the three spellings follow it.
        std::vector<kv::TJunkItem> rows = {Checked(junk + L"plain.tmp")};
        for (const auto& spelling : spellings) rows.push_back(Checked(spelling.path));
        kv::TJunkOutcome outcome;
        if (std::wstring(method) == L"recycle") outcome = kv::RecycleJunk(rows, backup);
        if (std::wstring(method) == L"backup") outcome = kv::MoveJunkToBackup(rows, {backup, L"Backup.txt"}, L"");
        if (std::wstring(method) == L"delete") outcome = kv::DeleteJunkPermanently(rows, backup);
        // Only index 0, the plain row, is cleaned.
        EXPECT_EQ(kvtest::PathsOf(rows, outcome.cleaned), (std::vector<std::wstring>{junk + L"plain.tmp"}));
        // Exactly one skip for each of the three spellings.
        ASSERT_EQ(outcome.skipped.size(), std::size(spellings));
        for (const auto& spelling : spellings) {
            // Each spelling is looked up by its exact text among the skipped entries, and must
            // carry the NotPlainName reason.
            const auto skipped = std::find_if(outcome.skipped.begin(), outcome.skipped.end(),
                                              [&](const kv::TSkippedEntry& entry) { return entry.path == spelling.path; });
            ASSERT_NE(skipped, outcome.skipped.end()) << spelling.name;
            EXPECT_EQ(skipped->reason, kv::TSkipReason::NotPlainName) << spelling.name;
        }
        // The file the device-namespace spelling names keeps its contents.
        EXPECT_EQ(ReadBytes(junk + L"device.tmp"), "named through the device namespace");
        kvtest::RemoveTrashedFrom(junk);
    }
}

TEST(JunkCleaner, ASecondBackupOfTheSamePathNeverReplacesTheFirst)
{
    const std::wstring root = kvtest::ScratchFolder(L"backup-twice");
    const std::wstring backup = root + L"backup\\";
    kvtest::MakeFolder(backup);
    const std::wstring file = root + L"junk\\again.tmp";
    const std::wstring same = root + L"junk\\same.tmp";
    kvtest::PutFile(file, "version 1");
    kvtest::PutFile(same, "unchanged");
    const kv::TBackupLocation location{backup, L"Backup.txt"};
    // The first run moves both files and lists both in the log.
    kv::MoveJunkToBackup({Checked(file), Checked(same)}, location, L"; run 1\r\n");

    kvtest::PutFile(file, "version 2"); // the same path turns up again, with other bytes
    kvtest::PutFile(same, "unchanged"); // and once more with the very same bytes
    // The second run finds copies already there: different bytes for the first row, the same bytes
    // for the second.
    const kv::TJunkOutcome second = kv::MoveJunkToBackup({Checked(file), Checked(same)}, location, L"; run 2\r\n");
    // The row whose bytes differ from the stored copy stays, so the earlier copy is not replaced.
    EXPECT_EQ(second.kept, std::vector<std::size_t>{0}) << "the first row";
    // The row whose bytes equal the stored copy is cleaned.
    EXPECT_EQ(second.cleaned, std::vector<std::size_t>{1}) << "the second row";
    // The row that stays is named, with the rule that keeps it.
    ASSERT_EQ(second.failed.size(), 1u);
    EXPECT_EQ(second.FailedCount(), 1);
    // The failure line names the path and the reason the row stayed.
    EXPECT_EQ(kv::FailedLine(second.failed[0]),
              L"Failed: " + file + L" (a different copy is already in the backup folder)");
    EXPECT_EQ(ReadBytes(file), "version 2");
    // The backup copy is still the first version.
    EXPECT_EQ(ReadBytes(kv::BackupCopyPath(backup, file)), "version 1");
    // The file whose bytes equal the stored copy is gone.
    EXPECT_FALSE(PathExists(same));
    // "same" is listed twice, once per run; the kept row is listed only for the first run.
    EXPECT_EQ(LogEntries(backup + L"Backup.txt"), (std::vector<std::wstring>{file, same, same}));
    const std::wstring log = kv::DecodeText(ReadBytes(backup + L"Backup.txt"));
    // The second run's header follows the first's: the log is added to, not rewritten.
    EXPECT_LT(log.find(L"; run 1"), log.find(L"; run 2"));
}

TEST(JunkCleaner, AFileThatCannotMoveStaysAndIsNotListed)
{
    const std::wstring root = kvtest::ScratchFolder(L"backup-locked");
    const std::wstring backup = root + L"backup\\";
    kvtest::MakeFolder(backup);
    const std::wstring locked = root + L"junk\\locked.tmp";
    const std::wstring free = root + L"junk\\free.tmp";
    kvtest::PutFile(locked, "in use");
    kvtest::PutFile(free, "free");
    // Open without delete sharing: nobody may move or delete it meanwhile.
    kv::FileHandle holder(::CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // Without the handle the file would not be locked and the test would prove nothing.
    ASSERT_TRUE(holder);
    const kv::TJunkOutcome outcome =
        kv::MoveJunkToBackup({Checked(locked), Checked(free)}, {backup, L"Backup.txt"}, L"");
    // Releases the lock only after the move was tried, so the scratch tree can be removed.
    holder = kv::FileHandle(INVALID_HANDLE_VALUE);
    // Only the locked row, index 0, is reported kept.
    EXPECT_EQ(outcome.kept, std::vector<std::size_t>{0}) << "the locked row";
    EXPECT_EQ(ReadBytes(locked), "in use");
    // No partial copy may be left in the backup folder.
    EXPECT_FALSE(PathExists(kv::BackupCopyPath(backup, locked)));
    // The log lists only the file that moved.
    EXPECT_EQ(LogEntries(backup + L"Backup.txt"), std::vector<std::wstring>{free});
}

TEST(JunkCleaner, AnUnreadableOrUnwritableLogMovesNothing)
{
    const std::wstring root = kvtest::ScratchFolder(L"backup-no-log");
    const std::wstring file = root + L"junk\\stay.tmp";
    kvtest::PutFile(file, "stay");
    // The log's name is taken by a folder: it can be neither read nor written.
    kvtest::MakeFolder(root + L"backup\\Backup.txt\\");
    // Three rows: a checked file that exists, an unchecked one, and a checked file that does not
    // exist.
    const kv::TJunkOutcome outcome =
        kv::MoveJunkToBackup({Checked(file), Unchecked(root + L"junk\\other.tmp"), Checked(root + L"junk\\gone.tmp")},
                             {root + L"backup\\", L"Backup.txt"}, L"");
    // No row moves when the log cannot be used.
    EXPECT_TRUE(outcome.cleaned.empty());
    EXPECT_EQ(ReadBytes(file), "stay");
    // One line for the one cause, with the number of checked rows it kept.
    EXPECT_TRUE(outcome.failed.empty());
    ASSERT_TRUE(outcome.failedAll.has_value());
    // One line for the whole run, and the count is 2: both checked rows, the missing one included;
    // the unchecked row is not counted.
    EXPECT_EQ(kv::FailedAllLine(*outcome.failedAll),
              L"Failed: 2 entries (the backup log " + root + L"backup\\Backup.txt cannot be read)");
}

TEST(JunkCleaner, AMissingBackupFolderFailsEveryCheckedRowInOneLine)
{
    const std::wstring root = kvtest::ScratchFolder(L"backup-no-folder");
    const std::wstring file = root + L"junk\\stay.tmp";
    kvtest::PutFile(file, "stay");
    // The backup folder was never made.
    const kv::TJunkOutcome outcome = kv::MoveJunkToBackup({Checked(file)}, {root + L"backup\\", L"Backup.txt"}, L"");
    EXPECT_EQ(ReadBytes(file), "stay");
    // The missing folder is not created.
    EXPECT_FALSE(PathExists(root + L"backup\\"));
    ASSERT_TRUE(outcome.failedAll.has_value());
    // With one checked row the line says "1 entry", singular.
    EXPECT_EQ(kv::FailedAllLine(*outcome.failedAll),
              L"Failed: 1 entry (the backup folder " + root + L"backup\\ does not exist)");
}

TEST(JunkCleaner, AnInvalidLogNameBecomesBackupTxt)
{
    const std::wstring root = kvtest::ScratchFolder(L"backup-log-name");
    kvtest::MakeFolder(root + L"backup\\");
    kvtest::PutFile(root + L"junk\\x.tmp", "x");
    // '?' cannot be part of a Windows file name, so the log goes to Backup.txt in the same folder.
    kv::MoveJunkToBackup({Checked(root + L"junk\\x.tmp")}, {root + L"backup\\", L"what?.txt"}, L"");
    EXPECT_EQ(LogEntries(root + L"backup\\Backup.txt"), std::vector<std::wstring>{root + L"junk\\x.tmp"});
}

// A long name, a read-only file and a file in use, by each method: the first
// two are cleaned (a read-only copy stays read-only), the third stays where
// it is and goes nowhere, and only the cleaned are listed.
TEST(JunkCleaner, ALongNameAReadOnlyFileAndAFileInUseByEachMethod)
{
    // Each method runs on its own scratch tree, with the backup folder made first.
    for (const wchar_t* method : {L"recycle", L"backup", L"delete"}) {
        SCOPED_TRACE(method);
        const std::wstring root = kvtest::ScratchFolder(std::wstring(L"name-ro-use-") + method);
        const std::wstring junk = root + L"junk\\", backup = root + L"backup\\";
        kvtest::MakeFolder(backup);
        // The path is 250 characters in all: the junk folder, then n's, then ".tmp". For a
        // 40-character junk folder that is 206 n's.
        const std::wstring longName = junk + std::wstring(250 - junk.size() - 4, L'n') + L".tmp";
        const std::wstring readOnly = junk + L"ro.tmp", inUse = junk + L"busy.tmp";
        kvtest::PutFile(longName, "long name");
        kvtest::PutFile(readOnly, "read-only");
        // The test needs the attribute set, or the read-only case would not be tested.
        ASSERT_TRUE(::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
        kvtest::PutFile(inUse, "in use");
        // Open without delete sharing: nobody may move or delete it meanwhile.
        kv::FileHandle holder(
            ::CreateFileW(inUse.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        // Without the handle the file would not be in use.
        ASSERT_TRUE(holder);
        const std::vector<kv::TJunkItem> rows = {Checked(longName), Checked(readOnly), Checked(inUse)};
        kv::TJunkOutcome outcome;
        if (std::wstring(method) == L"recycle") outcome = kv::RecycleJunk(rows, backup);
        if (std::wstring(method) == L"backup") outcome = kv::MoveJunkToBackup(rows, {backup, L"Backup.txt"}, L"");
        if (std::wstring(method) == L"delete") outcome = kv::DeleteJunkPermanently(rows, backup);
        // Released before the checks, so the file can be read and later removed.
        holder.Reset();

        // The long name and the read-only file are cleaned, in row order.
        EXPECT_EQ(outcome.cleaned, (std::vector<std::size_t>{0, 1}));
        EXPECT_EQ(outcome.kept, std::vector<std::size_t>{2});
        // The file in use is named with the system's own reason.
        ASSERT_EQ(outcome.failed.size(), 1u);
        // The failure keeps the system's own error code.
        EXPECT_EQ(outcome.failed[0].error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
        // The failure line ends with the system's text for that code in parentheses.
        EXPECT_EQ(kv::FailedLine(outcome.failed[0]),
                  L"Failed: " + inUse + L" (" + kv::SystemErrorText(ERROR_SHARING_VIOLATION) + L")");
        // The busy file is a failure, not a skip, and nothing is left over.
        EXPECT_TRUE(outcome.skipped.empty());
        EXPECT_TRUE(outcome.left.empty());
        EXPECT_FALSE(PathExists(longName));
        EXPECT_FALSE(PathExists(readOnly));
        EXPECT_EQ(ReadBytes(inUse), "in use");
        std::map<std::wstring, std::string> trashed;
        for (const kvtest::TrashedFile& file : kvtest::TrashedFrom(root)) trashed[file.originalTail] = file.bytes;
        // Only the recycle method puts entries in the trash; the others leave it empty.
        if (std::wstring(method) == L"recycle") {
            EXPECT_EQ(trashed, (std::map<std::wstring, std::string>{{kvtest::UnixTail(longName), "long name"},
                                                                    {kvtest::UnixTail(readOnly), "read-only"}}));
        } else {
            EXPECT_TRUE(trashed.empty());
        }
        if (std::wstring(method) == L"backup") {
            EXPECT_EQ(ReadBytes(L"\\\\?\\" + kv::BackupCopyPath(backup, longName)), "long name");
            const std::wstring copy = kv::BackupCopyPath(backup, readOnly);
            EXPECT_EQ(ReadBytes(copy), "read-only");
            // The copy keeps the read-only attribute; it is cleared afterwards so the scratch tree
            // can be removed.
            EXPECT_TRUE(::GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_READONLY);
            ::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
            EXPECT_FALSE(PathExists(kv::BackupCopyPath(backup, inUse)));
            // Only the two moved files are logged.
            EXPECT_EQ(LogEntries(backup + L"Backup.txt"), (std::vector<std::wstring>{longName, readOnly}));
        }
        // Takes the recycle pass's entries out of the trash again.
        kvtest::RemoveTrashedFrom(root);
    }
}

// ---- The whole of Clean Now

// Records what Clean Now shows and answers its questions.
class RecordingCleanView : public kv::TCleanNowView {
public:
    // Step 1 of 2 with text "text 89" is recorded as "01/2 text 89".
    std::vector<std::wstring> lines;    // "NN. text" as the progress window shows them
    std::vector<std::wstring> working;  // progress labels
    std::vector<std::string> calls;
    // The answer given to the permanent-delete question; true means go ahead.
    bool confirmDelete = true;
    // Given once: after it is handed out it is reset, so a second ask gets no folder.
    std::optional<kv::TBackupLocation> correction; // the answer to a missing backup folder
    // Counts how many times Clean Now asked for another folder.
    int corrections = 0;

    // Index 89 becomes "text 89", so the lines record which text index Clean Now used.
    std::wstring LanguageText(int index) override { return kv::Format(L"text %d", {index}); }
    void CleanNowStarted() override
    {
        calls.push_back("started");
        // When the window hears of the start, Stop is already cleared and the Clean page is marked
        // active.
        EXPECT_EQ(kv::StopRequested.load(), 0);
        EXPECT_EQ(kv::CleanPageActive.load(), 1);
    }
    void ShowProgressText(const std::wstring& text) override { working.push_back(text); }
    void AddProgressLine(int step, int stepTotal, const std::wstring& text) override
    {
        // "%.2d" pads the step to two digits, so lines read "01/2", not "1/2".
        lines.push_back(kv::Format(L"%.2d/%d %s", {step, stepTotal, text}));
    }
    bool ConfirmPermanentDelete() override
    {
        calls.push_back("confirm");
        return confirmDelete;
    }
    std::optional<kv::TBackupLocation> CorrectBackupFolder(const std::wstring&) override
    {
        calls.push_back("correct");
        ++corrections;
        auto answer = correction;
        // The second time, the answer is no folder.
        correction.reset(); // a second ask is answered No
        return answer;
    }
    void RemoveCleanedItems(const std::vector<std::size_t>&) override { calls.push_back("remove"); }
    void CleanNowFinished(const std::wstring& doneText) override
    {
        calls.push_back("finished");
        // The end text is expected to be index 109.
        EXPECT_EQ(doneText, L"text 109");
    }
};

class CleanNowTest : public ::testing::Test {
protected:
    // Resets the shared state so the next test starts with Stop set, as a finished run leaves it.
    void TearDown() override
    {
        kv::JobMode = false;
        kv::StopRequested = 1;
    }
    // A request with only the junk row checked.
    static kv::TCleanNowRequest JunkOnly(std::vector<kv::TJunkItem> junk, kv::TCleanMethod method, kv::TBackupLocation backup = {})
    {
        kv::TCleanNowRequest request;
        // Only the junk row is marked here; tests that need more steps set further rows
        // themselves.
        request.CheckedRows[kv::ctJunkFiles] = true;
        request.Junk = std::move(junk);
        request.CleanMethod = method;
        request.Backup = std::move(backup);
        return request;
    }
};

TEST_F(CleanNowTest, NoCheckedResultLogsTextEightyNineAndTheOtherStepsFollow)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-nothing");
    // Recent documents are read from a scratch folder for the length of this test.
    kvtest::ScopedValue<std::wstring> recent(kv::RecentFolder, f + L"recent\\");
    kvtest::PutFile(f + L"recent\\doc.lnk", "shortcut");
    kvtest::PutFile(f + L"kept.tmp", "unchecked");
    // The only junk row is unchecked; with no checked row, the permanent delete is never asked
    // about.
    kv::TCleanNowRequest request = JunkOnly({Unchecked(f + L"kept.tmp")}, kv::cmDeletePermanently);
    request.CheckedRows[kv::ctRecentDocuments] = true;
    // Set before the run; Clean Now is expected to reset it to 0.
    kv::JunkTotalSize = 1234;
    RecordingCleanView view;
    const kv::TCleanNowReport report = kv::RunCleanNow(view, request);
    // The junk step with nothing checked still takes step 1 of 2 and logs index 89; the recent
    // documents step follows as 2 of 2.
    EXPECT_EQ(view.lines, (std::vector<std::wstring>{L"01/2 text 89", L"02/2 text 97"}));
    EXPECT_EQ(view.working, std::vector<std::wstring>{L"text 96"});
    // No question and no "remove": no junk row was cleaned.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"started", "finished"}));
    EXPECT_FALSE(report.junkDone);
    EXPECT_EQ(ReadBytes(f + L"kept.tmp"), "unchecked");
    EXPECT_FALSE(PathExists(f + L"recent\\doc.lnk"));
    // The junk total is reset even though no junk was cleaned.
    EXPECT_EQ(kv::JunkTotalSize.load(), 0);
    // Stop is set again once the run ends.
    EXPECT_EQ(kv::StopRequested.load(), 1);
}

// The clean method is one enum from the settings through the Clean page's
// view to Clean Now.
static_assert(std::is_same_v<decltype(kv::TSettings::CleanMethod), kv::TCleanMethod>);
// Guards at compile time that request and Clean page both use this same enum type.
static_assert(std::is_same_v<decltype(kv::TCleanNowRequest::CleanMethod), kv::TCleanMethod>);
static_assert(std::is_same_v<decltype(std::declval<const kv::TCleanPageView&>().CleanMethod()), kv::TCleanMethod>);

TEST_F(CleanNowTest, EachMethodLogsItsOwnTexts)
{
    struct Case {
        kv::TCleanMethod method;
        // The text index of the progress label shown while working, and of the line logged when
        // done.
        int working, done;
    };
    for (const Case c : {Case{kv::cmRecycleBin, 80, 81}, Case{kv::cmBackupFolder, 87, 88},
                         Case{kv::cmDeletePermanently, 85, 86}, Case{static_cast<kv::TCleanMethod>(7), 80, 81}}) {
        SCOPED_TRACE(c.method);
        // One scratch folder per method number, so passes do not share files.
        const std::wstring f = kvtest::ScratchFolder(kv::Format(L"cleannow-method-%d", {static_cast<int>(c.method)}));
        kvtest::MakeFolder(f + L"backup\\");
        kvtest::PutFile(f + L"junk.tmp", "junk");
        RecordingCleanView view;
        // The backup folder is given without a trailing backslash.
        kv::RunCleanNow(view, JunkOnly({Checked(f + L"junk.tmp")}, c.method, {f + L"backup", L"Backup.txt"}));
        EXPECT_EQ(view.working, std::vector<std::wstring>{kv::Format(L"text %d", {c.working})});
        EXPECT_EQ(view.lines, std::vector<std::wstring>{kv::Format(L"01/1 text %d", {c.done})});
        EXPECT_FALSE(PathExists(f + L"junk.tmp"));
        // The cleaned row is taken off the list exactly once.
        EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "remove"), 1);
    }
}

// An index file held open by its browser is an expected failure: Clean Now
// skips it and goes on, and no exception is thrown and caught on the way.
TEST_F(CleanNowTest, ALockedCookieIndexIsSkippedWithoutAnException)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-locked-index");
    kvtest::ScopedValue<std::wstring> cookies(kv::IECookiesFolder, f + L"cookies\\");
    kvtest::PutFile(f + L"cookies\\index.dat", "Client UrlCache MMF Ver 5.2");
    // Share mode 0: no one else may open the index file while this handle lives.
    kv::FileHandle holder(
        ::CreateFileW((f + L"cookies\\index.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // Without the lock the test would prove nothing.
    ASSERT_TRUE(holder.IsValid());
    kv::TCleanNowRequest request = JunkOnly({}, kv::cmDeletePermanently);
    request.CheckedRows[kv::ctCookies] = true;
    RecordingCleanView view;
    // The locked file must not turn into an exception anywhere in the run.
    EXPECT_NO_THROW(kv::RunCleanNow(view, request));
    // The run still reaches its end.
    EXPECT_EQ(view.calls.back(), "finished");
    holder.Reset();
    // The locked index keeps its contents.
    EXPECT_EQ(ReadBytes(f + L"cookies\\index.dat"), "Client UrlCache MMF Ver 5.2");
}

TEST_F(CleanNowTest, DecliningThePermanentDeleteCancelsTheWholeCleanNow)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-declined");
    kvtest::ScopedValue<std::wstring> recent(kv::RecentFolder, f + L"recent\\");
    kvtest::PutFile(f + L"recent\\doc.lnk", "shortcut");
    kvtest::PutFile(f + L"junk.tmp", "junk");
    kv::TCleanNowRequest request = JunkOnly({Checked(f + L"junk.tmp")}, kv::cmDeletePermanently);
    request.CheckedRows[kv::ctRecentDocuments] = true;
    kv::JunkTotalSize = 1234;
    // Cleared here; a cancelled run must leave it as it was.
    kv::CleanPageActive = 0;
    RecordingCleanView view;
    // The permanent-delete question is answered No.
    view.confirmDelete = false;
    const auto report = kv::RunCleanNow(view, request);
    // Asked, and nothing else: no progress window, no line, no end text.
    EXPECT_EQ(view.calls, std::vector<std::string>{"confirm"});
    EXPECT_TRUE(view.lines.empty());
    EXPECT_TRUE(view.working.empty());
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.junkDone);
    EXPECT_EQ(ReadBytes(f + L"junk.tmp"), "junk");
    EXPECT_EQ(ReadBytes(f + L"recent\\doc.lnk"), "shortcut") << "the other checked rows are not cleaned either";
    // The totals are untouched when the run is cancelled.
    EXPECT_EQ(kv::JunkTotalSize.load(), 1234) << "the totals stay";
    EXPECT_EQ(kv::StopRequested.load(), 1);
    EXPECT_EQ(kv::CleanPageActive.load(), 0);
}

TEST_F(CleanNowTest, TheQuestionsComeBeforeTheWorkStarts)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-ask-first");
    kvtest::MakeFolder(f + L"chosen\\");
    kvtest::PutFile(f + L"a.tmp", "a");
    RecordingCleanView view;
    // The backup folder below is missing; the correction points to chosen\, which exists.
    view.correction = kv::TBackupLocation{f + L"chosen", L"Backup.txt"};
    kv::RunCleanNow(view, JunkOnly({Checked(f + L"a.tmp")}, kv::cmBackupFolder, {f + L"missing\\", L"Backup.txt"}));
    // The backup folder is asked about before the work starts.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"correct", "started", "remove", "finished"}));
    view.calls.clear();
    kvtest::PutFile(f + L"b.tmp", "b");
    kv::RunCleanNow(view, JunkOnly({Checked(f + L"b.tmp")}, kv::cmDeletePermanently));
    // The permanent-delete question also comes before the work starts.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"confirm", "started", "remove", "finished"}));
}

TEST_F(CleanNowTest, JobModeDeletesWithoutAsking)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-job-delete");
    kvtest::PutFile(f + L"junk.tmp", "junk");
    // In job mode no question is asked, so a No here is never given.
    kv::JobMode = true;
    RecordingCleanView view;
    view.confirmDelete = false; // would decline, if it were asked
    kv::RunCleanNow(view, JunkOnly({Checked(f + L"junk.tmp")}, kv::cmDeletePermanently));
    // The question is never asked in a job.
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "confirm"), 0);
    EXPECT_FALSE(PathExists(f + L"junk.tmp"));
    // The delete runs and logs its done text.
    EXPECT_EQ(view.lines, std::vector<std::wstring>{L"01/1 text 86"});
}

TEST_F(CleanNowTest, AMissingBackupFolderInAJobCountsAsNoAndTheRunGoesOn)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-job-nobackup");
    kvtest::ScopedValue<std::wstring> recent(kv::RecentFolder, f + L"recent\\");
    kvtest::PutFile(f + L"recent\\doc.lnk", "shortcut");
    kvtest::PutFile(f + L"junk.tmp", "junk");
    kv::JobMode = true;
    // The backup folder does not exist; a job may not ask for another.
    kv::TCleanNowRequest request =
        JunkOnly({Checked(f + L"junk.tmp")}, kv::cmBackupFolder, {f + L"missing\\", L"Backup.txt"});
    request.CheckedRows[kv::ctRecentDocuments] = true;
    RecordingCleanView view;
    // Would move the junk if it were asked for; a job must not ask.
    view.correction = kv::TBackupLocation{f, L"Backup.txt"};
    kv::RunCleanNow(view, request);
    // No correction is asked for in a job.
    EXPECT_EQ(view.corrections, 0);
    // The junk step logs no line, and the recent documents line comes first, numbered 01 of a
    // total of 2.
    EXPECT_EQ(view.lines, std::vector<std::wstring>{L"01/2 text 97"});
    // The junk file stays where it was.
    EXPECT_EQ(ReadBytes(f + L"junk.tmp"), "junk");
    // The missing folder is not created.
    EXPECT_FALSE(PathExists(f + L"missing\\"));
    // The next step still runs.
    EXPECT_FALSE(PathExists(f + L"recent\\doc.lnk"));
}

TEST_F(CleanNowTest, AMissingBackupFolderIsCorrectedThroughTheView)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-corrected");
    kvtest::MakeFolder(f + L"chosen\\");
    kvtest::PutFile(f + L"junk\\a.tmp", "a");
    RecordingCleanView view;
    // The correction names a folder without a trailing backslash and a log named List.txt.
    view.correction = kv::TBackupLocation{f + L"chosen", L"List.txt"};
    const auto report =
        kv::RunCleanNow(view, JunkOnly({Checked(f + L"junk\\a.tmp")}, kv::cmBackupFolder, {f + L"missing\\", L"Backup.txt"}));
    EXPECT_EQ(view.corrections, 1);
    // The chosen folder comes back with a trailing backslash added.
    EXPECT_EQ(report.backup.folder, f + L"chosen\\");
    // The copy goes to the chosen folder, not to missing\.
    EXPECT_EQ(ReadBytes(kv::BackupCopyPath(f + L"chosen\\", f + L"junk\\a.tmp")), "a");
    // The log uses the name from the correction.
    EXPECT_EQ(LogEntries(f + L"chosen\\List.txt"), std::vector<std::wstring>{f + L"junk\\a.tmp"});
}

// The folder the program proposes for the backup ("Backup\" in its own
// folder) is made when a move first needs it; any other missing folder is
// asked about, never made.
TEST_F(CleanNowTest, TheDefaultBackupFolderIsMadeWhenFirstNeeded)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-default-backup");
    // The program folder is moved to scratch, so the default backup folder lies there.
    kvtest::ScopedValue<std::wstring> program(kv::ProgramFolder, f + L"program\\");
    kvtest::MakeFolder(f + L"program\\");
    kvtest::PutFile(f + L"junk\\a.tmp", "a");
    const std::wstring backup = kv::DefaultBackupFolder();
    ASSERT_EQ(backup, f + L"program\\Backup\\");
    // The default folder must be missing when each pass starts.
    ASSERT_FALSE(PathExists(backup));
    // The default folder is made without asking, both in a window and in a job.
    for (const bool job : {false, true}) {
        SCOPED_TRACE(job ? "job" : "window");
        kv::JobMode = job;
        kvtest::PutFile(f + L"junk\\a.tmp", "a");
        RecordingCleanView view;
        const auto report =
            kv::RunCleanNow(view, JunkOnly({Checked(f + L"junk\\a.tmp")}, kv::cmBackupFolder, {backup, L"Backup.txt"}));
        EXPECT_EQ(view.corrections, 0);
        EXPECT_TRUE(report.junkDone);
        EXPECT_FALSE(PathExists(f + L"junk\\a.tmp"));
        EXPECT_EQ(ReadBytes(kv::BackupCopyPath(backup, f + L"junk\\a.tmp")), "a");
        EXPECT_EQ(view.lines, std::vector<std::wstring>{L"01/1 text 88"});
        // Removed so the next pass finds it missing again.
        kvtest::RemoveScratchTree(backup);
    }
    // The same name under another folder is the user's own choice: asked about, not made.
    RecordingCleanView view;
    kvtest::PutFile(f + L"junk\\a.tmp", "a");
    kv::JobMode = false;
    kv::RunCleanNow(view, JunkOnly({Checked(f + L"junk\\a.tmp")}, kv::cmBackupFolder, {f + L"Backup\\", L"Backup.txt"}));
    EXPECT_EQ(view.corrections, 1);
    // Not made, since no folder was given in answer.
    EXPECT_FALSE(PathExists(f + L"Backup\\"));
    // The junk stays where it was.
    EXPECT_EQ(ReadBytes(f + L"junk\\a.tmp"), "a");
}

TEST_F(CleanNowTest, AnsweringNoToTheMissingFolderSkipsTheJunkWithoutALine)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-no");
    kvtest::PutFile(f + L"a.tmp", "a");
    RecordingCleanView view;
    // The correction stays empty, so the question gets No.
    kv::RunCleanNow(view, JunkOnly({Checked(f + L"a.tmp")}, kv::cmBackupFolder, {f + L"missing\\", L"Backup.txt"}));
    EXPECT_EQ(view.corrections, 1);
    // No line at all for the skipped junk step.
    EXPECT_TRUE(view.lines.empty());
    // The junk file stays where it was.
    EXPECT_EQ(ReadBytes(f + L"a.tmp"), "a");
}

TEST_F(CleanNowTest, TrackMenusRunEvenWithTheirRowsUncheckedAndCountInTheTotal)
{
    kv::TCleanNowRequest request;
    // Two track entries, with no row checked.
    request.Targets.checkedTrackEntries = {L"WinZipFileMenu", L"FindFilesMenu"};
    // Both track entries count in the total.
    EXPECT_EQ(kv::ProgressStepTotal(request), 2);
    request.CheckedRows[kv::ctRegistryProgramHistory] = true;
    // Checking the program history row leaves the total at 2.
    EXPECT_EQ(kv::ProgressStepTotal(request), 2);
    RecordingCleanView view;
    kv::RunCleanNow(view, request);
    // Both lines are logged although their rows are unchecked; no progress label is shown.
    EXPECT_EQ(view.lines, (std::vector<std::wstring>{L"01/2 text 102", L"02/2 text 103"}));
    EXPECT_TRUE(view.working.empty());
}

// ---- Clean Now on its own thread, with its progress

TEST(StepProgress, ShowsTheFirstEntryAtOnceThenAtMostOnceAnInterval)
{
    using Report = std::pair<std::int64_t, std::int64_t>;
    std::vector<Report> reports;
    // The second argument is the shortest time between two reports; with 0 every Advance reports.
    kv::TStepProgress every([&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); }, 0);
    every.Start(3);
    every.Advance();
    every.Advance();
    // Each Advance reports the running count with the total given to Start.
    EXPECT_EQ(reports, (std::vector<Report>{{1, 3}, {2, 3}}));
    every.Start(0);
    every.Advance();
    // A new Start resets the count; a total of 0 is reported as given, so {1, 0}.
    EXPECT_EQ(reports.back(), (Report{1, 0})) << "a new step counts from nothing";

    std::vector<Report> hourlyReports;
    // One hour between reports: within this test only the first Advance of a step reports.
    kv::TStepProgress hourly([&](std::int64_t done, std::int64_t total) { hourlyReports.emplace_back(done, total); },
                             3600 * 1000);
    hourly.Start(1000);
    for (int i = 0; i < 1000; ++i) hourly.Advance();
    // Of 1000 advances, only the first is reported.
    EXPECT_EQ(hourlyReports, std::vector<Report>{Report(1, 1000)});
    // The count still advances silently between reports.
    EXPECT_EQ(hourly.Done(), 1000);
    hourly.Start(5);
    hourly.Advance();
    // A new step reports its first entry at once, even within the interval.
    EXPECT_EQ(hourlyReports.back(), Report(1, 5)) << "each step shows its first entry";
}

// What the window side sees of a Clean Now that runs on its own thread: every
// call on the main thread, while the main thread stays free, and the count of
// the step in hand arriving while the files still go.
class ThreadedCleanView : public RecordingCleanView {
public:
    // Filled in row order, so a count of done maps to one file.
    std::vector<std::wstring> files; // the checked rows, in order
    struct Progress {
        std::int64_t done, total;
        // Whether the entry in hand was still on disk, and the one before it gone, at the moment
        // the count came.
        bool currentStillThere, previousGone;
        // Tick count at the moment of the report.
        DWORD at;
    };
    // One entry for each step count the window was shown.
    std::vector<Progress> progress;
    // Tick count of each call that shows something.
    std::vector<DWORD> feedbackTimes; // every call that shows something
    // Set by any call that arrives off the main thread.
    bool offMainThread = false;
    // Set when the window hears the end, so the test's loop can stop.
    bool finished = false;

    void CleanNowStarted() override
    {
        Note();
        RecordingCleanView::CleanNowStarted();
    }
    void ShowProgressText(const std::wstring& text) override
    {
        Note();
        RecordingCleanView::ShowProgressText(text);
    }
    void ShowStepProgress(int step, int stepTotal, std::int64_t done, std::int64_t total) override
    {
        Note();
        EXPECT_EQ(step, 1);
        EXPECT_EQ(stepTotal, 1);
        // The worker waits while this runs: the entry in hand is not gone yet,
        // the one before it is.
        const std::size_t current = static_cast<std::size_t>(done - 1);
        // done counts from 1, so done 1 means index 0 is in hand. That file must still exist, and
        // the one before must be gone; for index 0 there is none before.
        progress.push_back({done, total, current < files.size() && PathExists(files[current]),
                            current == 0 || !PathExists(files[current - 1]), ::GetTickCount()});
    }
    void AddProgressLine(int step, int stepTotal, const std::wstring& text) override
    {
        Note();
        RecordingCleanView::AddProgressLine(step, stepTotal, text);
    }
    void CleanNowFinished(const std::wstring& doneText) override
    {
        Note();
        RecordingCleanView::CleanNowFinished(doneText);
        finished = true;
    }

private:
    void Note()
    {
        // Any call that does not arrive on the main thread is noted.
        if (!kv::IsMainThread()) offMainThread = true;
        feedbackTimes.push_back(::GetTickCount());
    }
};

TEST_F(CleanNowTest, OnItsThreadTheCountOfTheStepArrivesWhileTheFilesGo)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-thread");
    // The first entry's count comes at once; on a machine as slow as this
    // one's emulation more follow.
    constexpr int kFiles = 400;
    // Holds the view the worker reports to; it must outlive the worker thread.
    ThreadedCleanView view;
    std::vector<kv::TJunkItem> junk;
    for (int i = 0; i < kFiles; ++i) {
        // 400 files across 20 folders: row 47 goes to f7\junk47.tmp.
        const std::wstring path = kv::Format(L"%sf%d\\junk%d.tmp", {f, i % 20, i});
        kvtest::PutFile(path, "junk");
        view.files.push_back(path);
        junk.push_back(Checked(path));
    }
    const kv::TCleanNowRequest request = JunkOnly(std::move(junk), kv::cmDeletePermanently);
    // With job mode on, nothing has to be asked before the worker starts.
    kv::JobMode = true; // nothing to ask
    // The questions are asked on the main thread before the worker starts; the answers go along
    // with the request.
    const kv::TCleanNowAnswers answers = kv::AskBeforeCleanNow(view, request);
    ASSERT_FALSE(answers.cancelled);
    const DWORD start = ::GetTickCount();
    // Starts Clean Now on its own thread; this call returns while the work goes on.
    kv::TCleanNowThread::Start(view, request, answers);
    // Stop is cleared as part of the start.
    EXPECT_EQ(kv::StopRequested.load(), 0) << "running as soon as it is started";
    // The main thread only serves the calls, as the window's loop does.
    while (!view.finished || kv::WorkerThreadCount.load() > 1) {
        // Fails after 200 seconds instead of hanging.
        ASSERT_LT(::GetTickCount() - start, 200000u);
        // Pumping messages runs the calls the worker hands to the main thread.
        kv::ProcessMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // Every view call arrived on the main thread.
    EXPECT_FALSE(view.offMainThread);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"started", "remove", "finished"}));
    EXPECT_EQ(view.working, std::vector<std::wstring>{L"text 85"});
    // One step, one line, with the permanent delete's done text.
    EXPECT_EQ(view.lines, std::vector<std::wstring>{L"01/1 text 86"});
    for (const std::wstring& file : view.files) EXPECT_FALSE(PathExists(file)) << testing::PrintToString(file);
    // Stop is set again once the run ends.
    EXPECT_EQ(kv::StopRequested.load(), 1);

    ASSERT_FALSE(view.progress.empty()) << "no count arrived while " << kFiles << " files went";
    std::int64_t last = 0;
    for (const auto& p : view.progress) {
        // Each count carries the full number of rows as its total.
        EXPECT_EQ(p.total, kFiles);
        // Counts only go up, and never past the number of rows.
        EXPECT_GT(p.done, last);
        EXPECT_LE(p.done, kFiles);
        // Each count names the entry in hand before it is deleted, and comes after the one before
        // it is gone.
        EXPECT_TRUE(p.currentStillThere) << p.done;
        EXPECT_TRUE(p.previousGone) << p.done;
        // Carries this count forward for the next comparison.
        last = p.done;
    }
    // The window hears of the work at least every few tenths of a second
    // (loosely: a busy emulated machine may stall a thread now and then).
    for (std::size_t i = 1; i < view.feedbackTimes.size(); ++i)
        EXPECT_LT(view.feedbackTimes[i] - view.feedbackTimes[i - 1], 5000u) << "a silence after call " << i;
}

// ---- Stop during a step that works entry by entry

// Presses Stop, as the Stop button does on the main thread, when the step's
// first count arrives (at its first entry); records the steps' results and
// the rows that leave the list.
class StoppingCleanView : public RecordingCleanView {
public:
    // The step in which Stop is pressed; 1 is the first step.
    int stopInStep = 1;
    std::vector<kv::TStepResult> results;
    std::vector<std::size_t> removedRows;
    std::optional<kv::TCleanNowEnd> end;

    void ShowStepProgress(int step, int, std::int64_t, std::int64_t) override
    {
        // Setting the shared flag has the effect of pressing Stop, at the step's first count.
        if (step == stopInStep) kv::StopRequested = 1;
    }
    void AddStepLine(int step, int stepTotal, const kv::TStepResult& result) override
    {
        // Each step's result is kept, and its done text goes to the recorded lines as well.
        results.push_back(result);
        AddProgressLine(step, stepTotal, result.doneText);
    }
    void RemoveCleanedItems(const std::vector<std::size_t>& rows) override
    {
        removedRows = rows;
        RecordingCleanView::RemoveCleanedItems(rows);
    }
    std::wstring EndText(const kv::TCleanNowEnd& theEnd) override
    {
        // Keeps the end the run reports, so the test can check it was stopped.
        end = theEnd;
        return RecordingCleanView::EndText(theEnd);
    }
};

struct StopCase {
    const char* name;
    kv::TCleanMethod method;
};

class CleanNowStopTable : public CleanNowTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CleanNowStopTable, StopEndsTheResultsStepAfterItsFirstFileAndTheNextStepRunsWhole)
{
    // Each run of the test gets one of the three methods.
    const StopCase& c = GetParam();
    const std::wstring f = kvtest::ScratchFolder(std::wstring(L"cleannow-stop-") + kv::Utf8ToWide(c.name));
    const std::wstring backup = f + L"backup\\";
    // The backup folder exists, so the backup method has nowhere to ask.
    kvtest::MakeFolder(backup);
    kvtest::ScopedValue<std::wstring> recent(kv::RecentFolder, f + L"recent\\");
    for (const wchar_t* link : {L"one.lnk", L"two.lnk"}) kvtest::PutFile(f + L"recent\\" + link, "shortcut");
    // Not a shortcut, so the recent documents step must leave it.
    kvtest::PutFile(f + L"recent\\keep.txt", "not a shortcut");
    std::vector<kv::TJunkItem> rows;
    for (int i = 0; i < 5; ++i) {
        kvtest::PutFile(kv::Format(L"%sjunk\\f%d.tmp", {f, i}), "junk");
        rows.push_back(Checked(kv::Format(L"%sjunk\\f%d.tmp", {f, i})));
    }
    kvtest::PutFile(f + L"junk\\unchecked.tmp", "the user kept it");
    // The unchecked row is inserted at index 1; the checked rows are 0, 2, 3, 4 and 5.
    rows.insert(rows.begin() + 1, Unchecked(f + L"junk\\unchecked.tmp"));
    kvtest::PutFile(f + L"outside.tmp", "never listed");
    kv::TCleanNowRequest request = JunkOnly(rows, c.method, {backup, L"Backup.txt"});
    request.CheckedRows[kv::ctRecentDocuments] = true;
    // With job mode on, no question is asked.
    kv::JobMode = true; // nothing to ask

    StoppingCleanView view;
    const kv::TCleanNowReport report = kv::RunCleanNow(view, request);

    // The first checked file went; the step then ended: the rest were not reached.
    const std::wstring first = rows[0].Path;
    // The first checked row is deleted before the Stop takes effect.
    EXPECT_FALSE(PathExists(first));
    // The rows after the stop keep their contents; index 1 is the unchecked row, checked below.
    for (std::size_t row = 2; row < rows.size(); ++row) EXPECT_EQ(ReadBytes(rows[row].Path), "junk") << row;
    EXPECT_EQ(ReadBytes(f + L"junk\\unchecked.tmp"), "the user kept it");
    EXPECT_EQ(ReadBytes(f + L"outside.tmp"), "never listed");
    // Index 0 alone is cleaned.
    EXPECT_EQ(report.junk.cleaned, std::vector<std::size_t>{0});
    // The checked rows after the stop are reported not reached; the unchecked row at index 1 is
    // not among them.
    EXPECT_EQ(report.junk.notReached, (std::vector<std::size_t>{2, 3, 4, 5}));
    // No row is reported kept.
    EXPECT_TRUE(report.junk.kept.empty());
    // Only the cleaned row leaves the list.
    EXPECT_EQ(view.removedRows, std::vector<std::size_t>{0}) << "only the cleaned row leaves the list";
    // Where the file went, nothing lost; the backup's log names only it.
    std::vector<std::wstring> trashed;
    for (const kvtest::TrashedFile& file : kvtest::TrashedFrom(f)) trashed.push_back(file.originalTail);
    // The backup method copies the first file and lists it in the log.
    if (c.method == kv::cmBackupFolder) {
        EXPECT_EQ(ReadBytes(kv::BackupCopyPath(backup, first)), "junk");
        EXPECT_EQ(LogEntries(backup + L"Backup.txt"), std::vector<std::wstring>{first});
    } else {
        // The other methods write no log.
        EXPECT_FALSE(PathExists(backup + L"Backup.txt"));
    }
    // The trash is checked only where a host trash exists.
    if (c.method == kv::cmRecycleBin && !kvtest::HostTrashFolder().empty())
        EXPECT_EQ(trashed, std::vector<std::wstring>{kvtest::UnixTail(first)});
    else if (c.method != kv::cmRecycleBin)
        EXPECT_TRUE(trashed.empty());
    // Takes this test's entries out of the trash again.
    kvtest::RemoveTrashedFrom(f);

    // The lines: the stopped step with its count, then the next step whole.
    ASSERT_EQ(view.results.size(), 2u);
    const kv::TStepResult& junkStep = view.results[0];
    // The junk step is marked stopped; its tally counts entries.
    EXPECT_TRUE(junkStep.tally.stopped);
    EXPECT_TRUE(junkStep.countsEntries);
    EXPECT_EQ(junkStep.tally.cleaned, 1);
    EXPECT_EQ(junkStep.tally.failed, 0);
    // Only the permanent delete frees space.
    EXPECT_EQ(junkStep.freesSpace, c.method == kv::cmDeletePermanently);
    // 4 bytes: the one deleted file held "junk".
    EXPECT_EQ(junkStep.tally.bytesFreed, c.method == kv::cmDeletePermanently ? 4 : 0);
    const kv::TStepResult& recentStep = view.results[1];
    // A Stop ends only its own step.
    EXPECT_FALSE(recentStep.tally.stopped) << "a Stop ends only its own step";
    EXPECT_EQ(recentStep.tally.cleaned, 2);
    // Two shortcut files of 8 bytes each ("shortcut") make 16.
    EXPECT_EQ(recentStep.tally.bytesFreed, 16);
    EXPECT_FALSE(PathExists(f + L"recent\\one.lnk"));
    EXPECT_FALSE(PathExists(f + L"recent\\two.lnk"));
    // keep.txt is not a shortcut and stays.
    EXPECT_EQ(ReadBytes(f + L"recent\\keep.txt"), "not a shortcut");
    ASSERT_TRUE(view.end.has_value());
    // The end of the run is marked stopped, even though the last step ran whole.
    EXPECT_TRUE(view.end->stopped);
    // Stop stays set after the run.
    EXPECT_EQ(kv::StopRequested.load(), 1);
}

// The test name carries each case's name, e.g.
// EachMethod/CleanNowStopTable.StopEndsTheResultsStepAfterItsFirstFileAndTheNextStepRunsWhole/RecycleBin.
INSTANTIATE_TEST_SUITE_P(EachMethod, CleanNowStopTable,
                         ::testing::Values(StopCase{"RecycleBin", kv::cmRecycleBin},
                                           StopCase{"BackupFolder", kv::cmBackupFolder},
                                           StopCase{"DeletePermanently", kv::cmDeletePermanently}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Stop in a folder step ends that step after the entry in hand, and touches
// no folder of the step after it; the step after still runs whole.
TEST_F(CleanNowTest, StopInAFolderStepEmptiesNoFurtherFolderOfThatStep)
{
    const std::wstring f = kvtest::ScratchFolder(L"cleannow-stop-folders");
    for (const wchar_t* file : {L"first\\a.dat", L"first\\b.dat", L"second\\c.dat"}) kvtest::PutFile(f + file, "data");
    kvtest::ScopedValue<std::wstring> recent(kv::RecentFolder, f + L"recent\\");
    kvtest::PutFile(f + L"recent\\one.lnk", "shortcut");
    kv::TCleanNowRequest request = JunkOnly({}, kv::cmDeletePermanently);
    // The junk row that JunkOnly marks is unmarked again, so the folder step runs first.
    request.CheckedRows[kv::ctJunkFiles] = false;
    request.CheckedRows[kv::ctSpecificFolder] = true;
    request.CheckedRows[kv::ctRecentDocuments] = true;
    // The two folders to empty, in order, each with its flag set to false.
    request.Targets.foldersToEmpty = {{f + L"first\\", false}, {f + L"second\\", false}};
    // Presses Stop at the first count of step 1, the folder step.
    StoppingCleanView view;
    kv::RunCleanNow(view, request);
    // One entry of the first folder went, the other stayed; the second folder
    // was never touched.
    EXPECT_EQ(PathExists(f + L"first\\a.dat") + PathExists(f + L"first\\b.dat"), 1);
    // The second folder is never touched.
    EXPECT_EQ(ReadBytes(f + L"second\\c.dat"), "data");
    EXPECT_FALSE(PathExists(f + L"recent\\one.lnk")) << "the next step still ran";
    ASSERT_EQ(view.results.size(), 2u);
    EXPECT_TRUE(view.results[0].tally.stopped);
    // One entry is cleaned before the Stop.
    EXPECT_EQ(view.results[0].tally.cleaned, 1);
    EXPECT_FALSE(view.results[1].tally.stopped);
    // The recent documents step cleans its one shortcut.
    EXPECT_EQ(view.results[1].tally.cleaned, 1);
    ASSERT_TRUE(view.end.has_value());
    // The end of the run is marked stopped.
    EXPECT_TRUE(view.end->stopped);
}

// ---- Scan, then clean: what the scan leaves out stays


TEST_F(CleanNowTest, ScannedAndCleanedTreeKeepsExclusionsSkipsAndUnmatchedFiles)
{
    const std::wstring f = kvtest::ScratchFolder(L"scan-then-clean");
    kvtest::PutFile(f + L"junk\\a.tmp", "a");
    kvtest::PutFile(f + L"junk\\deep\\b.tmp", "b");
    kvtest::PutFile(f + L"junk\\keep.txt", "not matching");
    kvtest::PutFile(f + L"junk\\excluded\\c.tmp", "excluded folder");
    kvtest::PutFile(f + L"junk\\ro.tmp", "read-only");
    ::SetFileAttributesW((f + L"junk\\ro.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
    kvtest::PutFile(f + L"junk\\sys.tmp", "system");
    ::SetFileAttributesW((f + L"junk\\sys.tmp").c_str(), FILE_ATTRIBUTE_SYSTEM);
    kvtest::PutFile(f + L"outside\\d.tmp", "not a chosen folder");

    kvtest::ResultsView scan;
    scan.options.Paths = {{f + L"junk", kv::pkIncludeWithSubFolders, true},
                          {f + L"junk\\excluded", kv::pkExcludeWithSubFolders, true}};
    // Only files matching *.tmp count as junk.
    scan.options.Filters = {{L"*.tmp", kv::kInclusiveFilterImage, true}};
    // With this set, the read-only file is not expected among the results.
    scan.options.SkipReadOnlyAttr = true;
    // Cleared before the scan is run.
    kv::ScanDone = 0;
    kv::RunScan(scan);

    kv::TCleanNowRequest request;
    request.CheckedRows[kv::ctJunkFiles] = true;
    // Every scanned row comes in checked.
    request.Junk = scan.JunkRows();
    request.CleanMethod = kv::cmDeletePermanently;
    kv::JobMode = true;
    RecordingCleanView view;
    const auto report = kv::RunCleanNow(view, request);
    // Only the two matching plain files are cleaned; the non-matching file, the excluded folder,
    // the read-only file, the system file and the folder outside keep their contents.
    EXPECT_EQ(AsSet(kvtest::PathsOf(request.Junk, report.junk.cleaned)),
              (std::set<std::wstring>{f + L"junk\\a.tmp", f + L"junk\\deep\\b.tmp"}));
    EXPECT_EQ(ReadBytes(f + L"junk\\keep.txt"), "not matching");
    EXPECT_EQ(ReadBytes(f + L"junk\\excluded\\c.tmp"), "excluded folder");
    EXPECT_EQ(ReadBytes(f + L"junk\\ro.tmp"), "read-only");
    EXPECT_EQ(ReadBytes(f + L"junk\\sys.tmp"), "system");
    EXPECT_EQ(ReadBytes(f + L"outside\\d.tmp"), "not a chosen folder");
}

} // namespace
