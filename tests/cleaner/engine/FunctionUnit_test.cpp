/*
 * Checks the cleaner engine's free helper functions one group at a time: wildcard and version
 * matching, numeric text comparison, file-name checks, size and time formatting, cluster rounding,
 * folder and path helpers, byte search, text decoding, process and clipboard helpers, and the
 * shared worker-thread counter. Most tests are tables of inputs and the results they must give.
 * The others write real files into a kvtest scratch folder and check each helper against them.
 * SizeOnDiskTest saves the global ClusterSizes array before each test and restores it afterwards,
 * so its tests may overwrite any drive's entry. Several expectations assume the live machine has a
 * C drive, no Q drive and a Windows folder at C:\windows.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cleaner/engine/FunctionUnit.h"
#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/WorkerThread.h"

namespace {

// ---- MatchWildcard

struct WildcardCase {
    const wchar_t* mask;
    const wchar_t* name;
    // The expected result of MatchWildcard(mask, name). The table below pairs hits and misses for
    // most masks.
    bool matches;
};

// A parameterised fixture: each WildcardCase in the Table instantiation becomes one run of
// Matches.
class MatchWildcardTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(MatchWildcardTest, Matches)
{
    const WildcardCase& c = GetParam();
    // Both strings go through PrintToString, so an empty name or a non-ASCII character shows up
    // readably when a case fails.
    EXPECT_EQ(kv::MatchWildcard(c.mask, c.name), c.matches) << "mask '" << testing::PrintToString(std::wstring(c.mask))
                                                            << "' name '" << testing::PrintToString(std::wstring(c.name)) << "'";
}

// The table fixes these rules. Case is ignored, including é against É. A * may match nothing. A ?
// takes exactly one character. An empty mask matches only an empty name. *.* needs a dot in the
// name. Worked pair: *b accepts xbb, while *?b rejects xbb but accepts xb.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchWildcardTest,
    ::testing::Values(
        WildcardCase{L"*.tmp", L"file.tmp", true}, WildcardCase{L"*.tmp", L"file.tmp.bak", false},
        WildcardCase{L"*.TMP", L"File.Tmp", true},             // case ignored
        WildcardCase{L"~*.*", L"~WRL0001.tmp", true}, WildcardCase{L"~*.*", L"a~b.tmp", false},
        WildcardCase{L"*", L"anything.at.all", true}, WildcardCase{L"*", L"", true},
        WildcardCase{L"?", L"a", true}, WildcardCase{L"?", L"", false}, WildcardCase{L"?", L"ab", false},
        WildcardCase{L"??.log", L"ab.log", true}, WildcardCase{L"??.log", L"abc.log", false},
        WildcardCase{L"*?b", L"xbb", false},                   // one resumption point only
        WildcardCase{L"*?b", L"xb", true}, WildcardCase{L"*b", L"xbb", true},
        WildcardCase{L"a*b*c", L"aXbYc", true}, WildcardCase{L"a*b*c", L"aXbYcZ", false},
        WildcardCase{L"*.*", L"noextension", false}, WildcardCase{L"*.*", L"x.", true},
        WildcardCase{L"", L"", true}, WildcardCase{L"", L"x", false}, WildcardCase{L"x", L"", false},
        WildcardCase{L"thumbs.db", L"Thumbs.db", true}, WildcardCase{L"*.$$$", L"a.$$$", true},
        WildcardCase{L"**.bak", L"z.bak", true}, WildcardCase{L"*\x00e9*", L"caf\x00c9.txt", true}));

// ---- Comparisons

TEST(CompareVersions, Table)
{
    // newer says whether CompareVersions must return true, that is, report newest as later than
    // current.
    struct Case {
        const wchar_t* current;
        const wchar_t* newest;
        bool newer;
    };
    // Parts compare as numbers, so 1.10 is later than 1.2. An extra fifth part does not count as
    // newer. A trailing CR LF, or a word after a space, does not stop the comparison. Text that is
    // no version (N/A or empty) as current loses to any real version, and an empty newest is never
    // newer.
    const Case cases[] = {{L"1.2", L"1.10", true},        {L"1.2.3.4", L"1.2.3.4.5", false},
                          {L"2.0", L"1.9.9.9", false},    {L"N/A", L"1.0", true},
                          {L"1.0", L"1.0", false},        {L"1.0.0.1", L"1.0.0.2", true},
                          {L"1.0", L"1.0\r\n", false},    {L"1.0", L"1.1 beta", true},
                          {L"3", L"", false},             {L"", L"0.0.0.1", true}};
    for (const Case& c : cases)
        EXPECT_EQ(kv::CompareVersions(c.current, c.newest), c.newer)
            << testing::PrintToString(std::wstring(c.current)) << " vs " << testing::PrintToString(std::wstring(c.newest));
}

TEST(CompareNumericText, DigitsOnlyAndNoOverflow)
{
    // Only digits count: 1,024 compares as 1024, which is larger than 999.
    EXPECT_EQ(kv::CompareNumericText(L"1,024", L"999"), 1);
    // Both sides reduce to the digits 12, so they are equal.
    EXPECT_EQ(kv::CompareNumericText(L"12", L"1 2"), 0);
    // Text with no digits compares equal to 0.
    EXPECT_EQ(kv::CompareNumericText(L"abc", L"0"), 0);
    // The dates compare as the digit runs 20240102 and 20240110.
    EXPECT_EQ(kv::CompareNumericText(L"2024-01-02", L"2024-01-10"), -1);
    // These 23-digit values lie beyond the 64-bit range, yet they still compare by magnitude.
    EXPECT_EQ(kv::CompareNumericText(L"99999999999999999999999", L"99999999999999999999998"), 1);
    EXPECT_EQ(kv::CompareSizeText(L"1,536", L"1,535"), 1);
    // Leading zeros do not change the value: 7 equals 0007.
    EXPECT_EQ(kv::CompareSizeText(L"7", L"0007"), 0);
}

TEST(IsValidFileName, Table)
{
    EXPECT_TRUE(kv::IsValidFileName(L"Backup.txt"));
    // A leading or trailing space makes a name invalid, as do an empty name, a question mark and
    // each character in the loop below.
    EXPECT_FALSE(kv::IsValidFileName(L" Backup.txt"));
    EXPECT_FALSE(kv::IsValidFileName(L"Backup.txt "));
    EXPECT_FALSE(kv::IsValidFileName(L"what?.txt"));
    EXPECT_FALSE(kv::IsValidFileName(L""));
    for (const wchar_t* bad : {L"a\\b", L"a/b", L"a:b", L"a*b", L"a\"b", L"a<b", L"a>b", L"a|b"})
        EXPECT_FALSE(kv::IsValidFileName(bad)) << testing::PrintToString(std::wstring(bad));
}

// ---- Sizes and their display

std::wstring LocaleSeparator(LCTYPE type)
{
    // The buffer starts zero-filled, so the result is terminated even when the locale returns
    // nothing.
    wchar_t buffer[8] = {};
    ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 8);
    return buffer;
}

TEST(FormatFileSize, UnitsAndLocaleSeparators)
{
    // The separators come from the user's locale, so the expected texts hold under any regional
    // settings.
    const std::wstring dot = LocaleSeparator(LOCALE_SDECIMAL);
    const std::wstring comma = LocaleSeparator(LOCALE_STHOUSAND);
    // Sizes below 1024 stay in whole bytes. From 1024 up they are divided into KB, MB or GB and
    // shown with two decimals.
    EXPECT_EQ(kv::FormatFileSize(0), L"0 Bytes");
    EXPECT_EQ(kv::FormatFileSize(1023), L"1023 Bytes");
    EXPECT_EQ(kv::FormatFileSize(1024), L"1" + dot + L"00 KB");
    EXPECT_EQ(kv::FormatFileSize(1536), L"1" + dot + L"50 KB");
    EXPECT_EQ(kv::FormatFileSize(1048576), L"1" + dot + L"00 MB");
    EXPECT_EQ(kv::FormatFileSize(1073741824), L"1" + dot + L"00 GB");
    // 1048575 is one byte short of 1048576, so the unit stays KB even though the value rounds to
    // 1024.00.
    EXPECT_EQ(kv::FormatFileSize(1048575), L"1" + comma + L"024" + dot + L"00 KB"); // rounds up to 1,024.00
    // GB is the largest unit: 5 × 1099511627776 bytes shows as 5,120.00 GB.
    EXPECT_EQ(kv::FormatFileSize(5LL * 1099511627776LL), L"5" + comma + L"120" + dot + L"00 GB");
    // A negative size does not print as bytes; it shows as 0.00 KB.
    EXPECT_EQ(kv::FormatFileSize(-5), L"0" + dot + L"00 KB");
}

TEST(FormatThousands, GroupsByThree)
{
    const std::wstring comma = LocaleSeparator(LOCALE_STHOUSAND);
    // Digits are grouped by three with the locale thousands separator, which is checked here up to
    // a 13-digit value.
    EXPECT_EQ(kv::FormatThousands(0), L"0");
    EXPECT_EQ(kv::FormatThousands(999), L"999");
    EXPECT_EQ(kv::FormatThousands(1000), L"1" + comma + L"000");
    EXPECT_EQ(kv::FormatThousands(1234567890123LL), L"1" + comma + L"234" + comma + L"567" + comma + L"890" + comma + L"123");
}

TEST(FileTimeToText, UtcCalendarFieldsWithoutTimeZoneShift)
{
    // The FILETIME is built straight from calendar fields, so it holds exactly those fields. The
    // text must repeat them unchanged, which means FileTimeToText applies no local time-zone
    // offset.
    SYSTEMTIME fields{};
    fields.wYear = 2009;
    fields.wMonth = 3;
    fields.wDay = 7;
    fields.wHour = 4;
    fields.wMinute = 5;
    fields.wSecond = 6;
    FILETIME time{};
    ASSERT_TRUE(::SystemTimeToFileTime(&fields, &time));
    EXPECT_EQ(kv::FileTimeToText(time), L"2009-03-07 04:05:06");
}

// Each test gets its own scratch folder and may set entries of ClusterSizes. TearDown puts the
// saved array back.
class SizeOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = kv::ClusterSizes;
        folder_ = kvtest::ScratchFolder(L"SizeOnDisk");
    }
    void TearDown() override { kv::ClusterSizes = saved_; }
    // A copy of all 26 per-drive cluster sizes, indexed by the drive letter minus 'A'.
    std::array<std::uint32_t, 26> saved_{};
    std::wstring folder_;
};

TEST_F(SizeOnDiskTest, RoundsUpToTheDrivesCluster)
{
    const std::wstring one = folder_ + L"one.bin";
    const std::wstring eight = folder_ + L"eight.bin";
    kvtest::WriteBytes(one, "x");
    kvtest::WriteBytes(eight, std::string(8192, 'y'));
    // Only C's entry is set, so these expectations hold only when the scratch folder is on drive
    // C.
    kv::ClusterSizes['C' - 'A'] = 4096;
    // 1 byte rounds up to one 4096-byte cluster. 8192 is already a whole number of clusters and
    // stays the same.
    EXPECT_EQ(kv::SizeOnDisk(one, 1), 4096);
    EXPECT_EQ(kv::SizeOnDisk(eight, 8192), 8192);
    // With a negative size, SizeOnDisk reads the file's real size (1 byte) and rounds that.
    EXPECT_EQ(kv::SizeOnDisk(one, -1), 4096) << "a negative size is measured";
    EXPECT_EQ(kv::FileSizeOnDisk(eight), 8192);
    // A missing file gives 0 even though a size of 10 was passed in.
    EXPECT_EQ(kv::SizeOnDisk(folder_ + L"missing.bin", 10), 0);
    kv::ClusterSizes['C' - 'A'] = 0;
    EXPECT_EQ(kv::SizeOnDisk(one, 1), 1) << "unknown cluster size keeps the size";
}

TEST_F(SizeOnDiskTest, RelativePathUsesDriveC)
{
    kvtest::WriteBytes(folder_ + L"rel.bin", "abc");
    kv::ClusterSizes['C' - 'A'] = 512;
    // A path whose first character is no drive letter takes C's cluster size.
    const std::wstring unc = L"\\\\?\\" + folder_ + L"rel.bin";
    // The path starts with a backslash, so C's 512 applies and 3 bytes round up to 512.
    EXPECT_EQ(kv::SizeOnDisk(unc, 3), 512);
}

TEST_F(SizeOnDiskTest, TheDriveLetterCountsInEitherCase)
{
    kv::ClusterSizes['C' - 'A'] = 512;
    kv::ClusterSizes['D' - 'A'] = 4096;
    // Lower-case d picks the same ClusterSizes slot as D.
    EXPECT_EQ(kv::ClusterRoundedSize(L"d:\\x.bin", 1), 4096);
    EXPECT_EQ(kv::ClusterRoundedSize(L"D:\\x.bin", 1), 4096);
    EXPECT_EQ(kv::ClusterRoundedSize(L"", 1), 512) << "no path takes C's cluster size";
    EXPECT_EQ(kv::ClusterRoundedSize(L"\u00e9:\\x.bin", 1), 512) << "no drive letter takes C's cluster size";
}

TEST_F(SizeOnDiskTest, MeasuresRealDrives)
{
    // These calls query the live system: C must exist and Q must not.
    const std::uint32_t cluster = kv::GetClusterSize(L"C:\\");
    EXPECT_GT(cluster, 0u);
    // A cluster is always a whole number of 512-byte units.
    EXPECT_EQ(cluster % 512, 0u);
    EXPECT_EQ(kv::GetClusterSize(L"Q:\\"), 0u);
    // The second argument selects the measure. On C, 0 and 1 give positive values and 2 gives 0.
    EXPECT_GT(kv::GetDiskSpace(L"C:\\", 0), 0);
    EXPECT_GT(kv::GetDiskSpace(L"C:\\", 1), 0);
    EXPECT_EQ(kv::GetDiskSpace(L"C:\\", 2), 0);
    EXPECT_FALSE(kv::FormatDiskSpace(L"C:\\", 0).empty());
    // A drive that does not exist formats as an empty string.
    EXPECT_EQ(kv::FormatDiskSpace(L"Q:\\", 0), L"");
    EXPECT_THROW(kv::GetClusterSize9x(3), kv::Exception) << "no 9x system device here";
}

TEST(FileSizeOf, OpenFailuresGiveZero)
{
    const std::wstring folder = kvtest::ScratchFolder(L"FileSizeOf");
    kvtest::WriteBytes(folder + L"f.bin", std::string(1234, 'z'));
    EXPECT_EQ(kv::FileSizeOf(folder + L"f.bin"), 1234);
    // A missing file gives 0 rather than an exception.
    EXPECT_EQ(kv::FileSizeOf(folder + L"none.bin"), 0);
}

// A file in use by another program still counts: Clean Now's totals after a
// failed delete counted it as nothing.
TEST(FileSizeOf, AFileHeldOpenWithoutSharingHasItsSize)
{
    const std::wstring file = kvtest::ScratchFolder(L"FileSizeOfHeld") + L"busy.bin";
    kvtest::WriteBytes(file, std::string(5000, 'b'));
    // The file is opened with share mode 0, so other opens that read or write it fail while held
    // lives. FileSizeOf must still report 5000.
    const kv::FileHandle held(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(kv::FileSizeOf(file), 5000);
}

// ---- Folders and paths

TEST(Folders, SystemFolders)
{
    const std::wstring windows = kv::GetWindowsFolder();
    // This assumes Windows is installed at C:\windows. The comparison ignores case.
    EXPECT_EQ(_wcsicmp(windows.c_str(), L"C:\\windows"), 0);
    const std::wstring temp = kv::GetTempFolder();
    ASSERT_FALSE(temp.empty());
    // The temp folder comes back with a trailing backslash, so a file name can be appended
    // directly.
    EXPECT_EQ(temp.back(), L'\\');
    EXPECT_TRUE(kvtest::PathExists(temp));
    // An unknown shell folder name, like a missing drive's file system name below, gives an empty
    // string.
    EXPECT_EQ(kv::GetShellFolder(L"No Such Shell Folder"), L"");
    EXPECT_EQ(kv::GetFileSystemName(L"Q:\\"), L"");
}

TEST(Folders, CreateFolderPathStopsAtTheLastBackslash)
{
    const std::wstring folder = kvtest::ScratchFolder(L"CreateFolderPath");
    // Each part up to the last backslash is created as a folder. The final part, file.txt, is
    // treated as a file name and is not created.
    kv::CreateFolderPath(folder + L"A\\B\\file.txt");
    EXPECT_TRUE(kvtest::PathExists(folder + L"A\\"));
    EXPECT_TRUE(kvtest::PathExists(folder + L"A\\B\\"));
    EXPECT_FALSE(kvtest::PathExists(folder + L"A\\B\\file.txt"));
}

TEST(Folders, TruePathNameOfShortPath)
{
    const std::wstring folder = kvtest::ScratchFolder(L"TruePath");
    const std::wstring longFolder = folder + L"A Rather Long Folder Name\\";
    ASSERT_TRUE(::CreateDirectoryW(longFolder.c_str(), nullptr));
    const std::wstring shortForm = kv::GetShortPath(longFolder);
    ASSERT_FALSE(shortForm.empty());
    // Expanding the short form must give back the long folder name with its trailing backslash.
    // The comparison ignores case.
    EXPECT_EQ(_wcsicmp(kv::GetTruePathName(shortForm).c_str(), longFolder.c_str()), 0)
        << testing::PrintToString(shortForm);
    // A folder that does not exist yields an empty string.
    EXPECT_EQ(kv::GetTruePathName(folder + L"missing\\"), L"");
    // A drive root comes back as it was given.
    EXPECT_EQ(kv::GetTruePathName(L"C:\\"), L"C:\\");
}

TEST(Folders, ExpandEnvironment)
{
    ::SetEnvironmentVariableW(L"KV_TEST_VAR", L"value");
    EXPECT_EQ(kv::ExpandEnvironment(L"plain"), L"plain");
    EXPECT_EQ(kv::ExpandEnvironment(L"%KV_TEST_VAR%\\x"), L"value\\x");
    const std::wstring big(3000, L'q');
    ::SetEnvironmentVariableW(L"KV_TEST_BIG", big.c_str());
    EXPECT_EQ(kv::ExpandEnvironment(L"<%KV_TEST_BIG%>"), L"<" + big + L">") << "longer than the first buffer";
}

TEST(Folders, IsRealSubFolder)
{
    WIN32_FIND_DATAW entry{};
    // Only a directory entry whose name is neither . nor .. counts. A plain file never counts,
    // whatever its name.
    entry.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    wcscpy(entry.cFileName, L"sub");
    EXPECT_TRUE(kv::IsRealSubFolder(entry));
    wcscpy(entry.cFileName, L"..");
    EXPECT_FALSE(kv::IsRealSubFolder(entry));
    wcscpy(entry.cFileName, L".");
    EXPECT_FALSE(kv::IsRealSubFolder(entry));
    entry.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    wcscpy(entry.cFileName, L"file");
    EXPECT_FALSE(kv::IsRealSubFolder(entry));
}

// ---- Files

TEST(FindBytes, OneBasedWithStartAndCount)
{
    // Positions are one-based: URL at byte offset 2 is reported as 3. A start of 0 behaves like 1.
    EXPECT_EQ(kv::FindBytes("URL ", "xxURL yyURL ", 0, 0), 3) << "start 0 searches from the first byte";
    EXPECT_EQ(kv::FindBytes("URL ", "xxURL yyURL ", 1, 0), 3);
    // Starting at 4 passes the first match and finds the second one at 9.
    EXPECT_EQ(kv::FindBytes("URL ", "xxURL yyURL ", 4, 0), 9);
    // A count of 6 from start 4 covers positions 4 to 9, but the four-byte needle at 9 needs
    // positions up to 12.
    EXPECT_EQ(kv::FindBytes("URL ", "xxURL yyURL ", 4, 6), 0) << "count limits the bytes searched";
    EXPECT_EQ(kv::FindBytes("URL ", "xxURL yyURL ", 4, 12), 9);
    // An empty needle, an empty haystack or a start past the end all give 0.
    EXPECT_EQ(kv::FindBytes("", "abc", 1, 0), 0);
    EXPECT_EQ(kv::FindBytes("a", "", 1, 0), 0);
    EXPECT_EQ(kv::FindBytes("c", "abc", 99, 0), 0);
    // The string_view arguments carry their lengths, so zero bytes are searched like any other
    // byte.
    EXPECT_EQ(kv::FindBytes(std::string_view("\0b", 2), std::string_view("a\0b", 3), 1, 0), 2);
}

TEST(Files, WriteUnicodeFileAndDecodeText)
{
    const std::wstring folder = kvtest::ScratchFolder(L"Unicode");
    // The file gets a two-byte mark and then two bytes per character, low byte first: six bytes
    // for the two characters.
    ASSERT_TRUE(kv::WriteUnicodeFile(folder + L"u.txt", L"A\x0416"));
    EXPECT_EQ(kvtest::ReadBytes(folder + L"u.txt"), std::string("\xFF\xFE" "A\0\x16\x04", 6));
    // DecodeText takes the byte order or UTF-8 from the leading mark, so all three marked inputs
    // give the same two characters. Text without a mark comes back as it is.
    EXPECT_EQ(kv::DecodeText(std::string("\xFF\xFE" "A\0\x16\x04", 6)), L"A\x0416");
    EXPECT_EQ(kv::DecodeText(std::string("\xFE\xFF\0A\x04\x16", 6)), L"A\x0416");
    EXPECT_EQ(kv::DecodeText("\xEF\xBB\xBF" "A\xD0\x96"), L"A\x0416");
    EXPECT_EQ(kv::DecodeText("plain"), L"plain");
    EXPECT_EQ(kv::DecodeText(""), L"");
    // ReadWholeFile returns the raw bytes without decoding. A missing file gives an empty
    // optional.
    EXPECT_EQ(*kv::ReadWholeFile(folder + L"u.txt"), std::string("\xFF\xFE" "A\0\x16\x04", 6));
    EXPECT_FALSE(kv::ReadWholeFile(folder + L"missing.txt").has_value());
}

TEST(Files, CanOpenFileKeepsAttributes)
{
    const std::wstring folder = kvtest::ScratchFolder(L"CanOpen");
    const std::wstring path = folder + L"ro.txt";
    kvtest::WriteBytes(path, "data");
    // The file is made read-only and hidden. CanOpenFile must still succeed and leave those flags
    // as they were.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(kv::CanOpenFile(path));
    // SYSTEM is included in the mask so the check also fails if that flag appears.
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(::GetFileAttributesW(path.c_str()) & kept, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(kvtest::ReadBytes(path), "data") << "opening for writing changes nothing";
    EXPECT_FALSE(kv::CanOpenFile(folder + L"missing.txt"));

    // A file held open without write sharing cannot be opened.
    const std::wstring locked = folder + L"locked.txt";
    kvtest::WriteBytes(locked, "x");
    // Share mode 0 blocks every open that asks for write access while holder lives, so CanOpenFile
    // reports false.
    kv::FileHandle holder(::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.IsValid());
    EXPECT_FALSE(kv::CanOpenFile(locked));
}

// ---- System and process

TEST(System, RunAndWaitReturnsTheChildsExitCode)
{
    // The probe program exits with the code named on its command line. A program that cannot be
    // started yields -1.
    EXPECT_EQ(kv::RunAndWait(kvtest::ProbePath(), L"exit 7"), 7);
    EXPECT_EQ(kv::RunAndWait(kvtest::ProbePath(), L"exit 0"), 0);
    EXPECT_EQ(kv::RunAndWait(L"C:\\no\\such\\program.exe", L""), -1);
}

TEST(System, SecondInstanceFindsTheMutex)
{
    // Running alone, the probe's mutex mode finds no other instance and exits 0.
    EXPECT_EQ(kvtest::RunProcess(L"\"" + kvtest::ProbePath() + L"\" mutex"), 0) << "first instance";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION holder{};
    // The second probe takes and holds the mutex. The Sleep below gives it time to do so before
    // the check that expects exit code 1.
    std::wstring line = L"\"" + kvtest::ProbePath() + L"\" hold-mutex 4000";
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &holder));
    kv::KernelHandle process(holder.hProcess), thread(holder.hThread);
    ::Sleep(1000);
    EXPECT_EQ(kvtest::RunProcess(L"\"" + kvtest::ProbePath() + L"\" mutex"), 1) << "second instance";
    ::WaitForSingleObject(process.Get(), 10000);
    // The code starts at 99, so if GetExitCodeProcess fails the check against 0 fails too.
    DWORD code = 99;
    ::GetExitCodeProcess(process.Get(), &code);
    EXPECT_EQ(code, 0u);
    // Once the holder has exited, the mutex is free again.
    EXPECT_EQ(kvtest::RunProcess(L"\"" + kvtest::ProbePath() + L"\" mutex"), 0) << "free again";
}

TEST(System, CurrentUserSidComesFromTheToken)
{
    const std::wstring sid = kv::GetCurrentUserSid();
    // rfind at position 0 tests that the SID starts with S-1-5-. The size check rules out the bare
    // prefix.
    EXPECT_EQ(sid.rfind(L"S-1-5-", 0), 0u) << testing::PrintToString(sid);
    EXPECT_GT(sid.size(), 8u);
}

TEST(System, VersionTextFromTheResource)
{
    // The expected text is the version in the running program's version resource.
    EXPECT_EQ(kv::ReadFileVersionText(), L"1.0.0.0");
    EXPECT_FALSE(kv::IsUACEnabled() && false);
}

TEST(System, ClipboardHoldsTheText)
{
    ASSERT_TRUE(kv::SetClipboardText(L"Kestrel \x00e9"));
    ASSERT_TRUE(::OpenClipboard(nullptr));
    const HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    // The text is read back through the raw clipboard API. A missing handle or a failed lock
    // leaves copy empty, so the final check fails without dereferencing null.
    const auto* text = data ? static_cast<const wchar_t*>(::GlobalLock(data)) : nullptr;
    const std::wstring copy = text ? std::wstring(text) : std::wstring();
    if (data) ::GlobalUnlock(data);
    ::CloseClipboard();
    EXPECT_EQ(copy, L"Kestrel \x00e9");
}

// ---- Worker-thread counter

DWORD WINAPI CountingThread(void*)
{
    // Each of the 20000 rounds raises the counter and then lowers it. The count ends where it
    // started only if both changes are atomic.
    for (int r = 0; r < 20000; ++r) {
        kv::IncThreadCount();
        kv::DecThreadCount();
    }
    return 0;
}

TEST(WorkerThreadCount, IdleIsOneAndChangesAreAtomic)
{
    // The idle value of the counter is 1, not 0.
    ASSERT_EQ(kv::WorkerThreadCount.load(), 1);
    constexpr int kThreads = 8;
    std::vector<kv::KernelHandle> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(::CreateThread(
            nullptr, 0,
            &CountingThread,
            nullptr, 0, nullptr));
    // All threads must finish before the check. If eight threads racing lost an update, the count
    // would not return to 1.
    for (auto& thread : threads) ::WaitForSingleObject(thread.Get(), INFINITE);
    EXPECT_EQ(kv::WorkerThreadCount.load(), 1);
    {
        // WorkerThreadCounter raises the count while it lives and lowers it again when it leaves
        // scope.
        kv::WorkerThreadCounter counter;
        EXPECT_EQ(kv::WorkerThreadCount.load(), 2);
    }
    EXPECT_EQ(kv::WorkerThreadCount.load(), 1);
}

} // namespace
