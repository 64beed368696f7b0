// The zip of a report's files, read back by the host's own tools: unzip -t
// (with -P for a password), 7-Zip's test, zipinfo, and Python's zipfile,
// which compares every entry with the file it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "DeliveryTestSupport.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/delivery/EZip.h"
#include "platform/Handles.h"

namespace {

using namespace kv::crashreport;
using deliverytest::Ansi;
using deliverytest::HostCheck;

// Seeding std::mt19937 makes the same seed give the same bytes on every run, so a failing archive
// can be made again; random bytes hardly compress, so deflate has to store data it cannot shrink.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Only the low 8 bits of each 32-bit draw are kept. For example, seed 1 with size 200 * 1024
    // gives one fixed 204800-byte string for the screenshot.
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Python's reading of the archive: every name, in order, with its method,
// encryption bit and DOS time, and each entry's bytes equal to the file
// named beside it in `expected` ("name=original path" lines).
const char* const PythonCheck = R"PY(
import sys, zipfile, os, time
archive, expected, password = sys.argv[1], sys.argv[2], sys.argv[3].encode() or None
wanted = [line.split("=", 1) for line in open(expected).read().splitlines()]
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
    assert [i.filename for i in infos] == [w[0] for w in wanted], [i.filename for i in infos]
    for info, (name, original) in zip(infos, wanted):
        assert info.compress_type == zipfile.ZIP_DEFLATED, (name, info.compress_type)
        assert bool(info.flag_bits & 1) == bool(password), (name, info.flag_bits)
        data = z.open(info, pwd=password).read()
        assert data == open(original, "rb").read(), name
        stamp = time.localtime(os.path.getmtime(original))
        dos = (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec // 2 * 2)
        assert info.date_time == dos, (name, info.date_time, dos)
        assert not info.extra and not info.comment, name
print("python zipfile: %d entries" % len(infos))
)PY";

// Each test gets a scratch folder of its own and writes the files to zip there. The host tools
// also run in that folder, so BugReport.zip, expected.txt, check.py and zipinfo.txt sit side by
// side and are named without paths in the script.
class ZipOfReportFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a '/', which no folder name may.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // For example, "GoesInAsFarAsItIsWritten/WriterSharesReading" becomes
        // "GoesInAsFarAsItIsWritten-WriterSharesReading".
        std::replace(name.begin(), name.end(), '/', '-');
        folder_ = kvtest::ScratchFolder(L"zip-" + kv::AnsiToWide(name));
        // The warning code and message are read after the call under test, so they are cleared
        // first; otherwise a warning left from an earlier test could match.
        ClearLastWarning();
    }

    // Returns the file's full ANSI path, which is the form ZipFilesToSend and the Python side
    // take. Only the file's own parent folder is made, so "a\\notes.txt" works but a path two
    // folders deep would not be created.
    std::string File(const std::wstring& relative, std::string_view bytes)
    {
        const std::wstring path = folder_ + relative;
        ::CreateDirectoryW((path.substr(0, path.rfind(L'\\'))).c_str(), nullptr);
        kvtest::WriteBytes(path, bytes);
        return Ansi(path);
    }
    std::string ZipName() const { return Ansi(folder_ + L"BugReport.zip"); }

    // The host's tools on the archive; `entries`: archive name and the file
    // it holds, in order.
    std::string CheckWithHostTools(const std::vector<std::pair<std::string, std::string>>& entries,
                                   const std::string& password)
    {
        // Each line pairs the entry name with the file's path relative to the folder, using '/'
        // for the host's Python. For example, folder_ + "logs\\Kestrelvane.elf" gives
        // "Kestrelvane.elf=logs/Kestrelvane.elf".
        std::string expected;
        for (const auto& [name, file] : entries) {
            std::string relative = file.substr(Ansi(folder_).size());
            for (char& c : relative) c = c == '\\' ? '/' : c;
            expected += name + "=" + relative + "\n";
        }
        kvtest::WriteBytes(folder_ + L"expected.txt", expected);
        kvtest::WriteBytes(folder_ + L"check.py", PythonCheck);
        // Single quotes keep a password with a space, such as "p@ss w0rd", as one argument. An
        // empty password becomes '', which check.py turns into None through `or None`, so it then
        // expects the encryption bit clear.
        const std::string quotedPassword = "'" + password + "'";
        std::string script = "unzip -t -P " + quotedPassword + " BugReport.zip\n";
        // 7-Zip is given -p only when there is a password.
        script += password.empty() ? "7zz t BugReport.zip\n" : "7zz t -p" + quotedPassword + " BugReport.zip\n";
        // The listing is saved for the first test, which looks for "defX" and for a folder part in
        // the names.
        script += "zipinfo -l BugReport.zip > zipinfo.txt\n";
        script += "/usr/bin/python3 check.py BugReport.zip expected.txt " + quotedPassword + "\n";
        // The tests expect an empty string back when every tool passed.
        return HostCheck(folder_, L"zip-check", script);
    }

    std::wstring folder_;
};

TEST_F(ZipOfReportFiles, EveryFileUnderItsBareNameDeflatedWithItsTime)
{
    // The log sits in a subfolder so that the check at the end can show the entry name dropped
    // "logs/".
    const std::string log = File(L"logs\\Kestrelvane.elf", "OspreyLog 6.0.23\r\n\r\nApplication:\r\n-----\r\n");
    const std::string picture = File(L"Screenshot.png", RandomBytes(200 * 1024, 1));
    // A zero-length file must still be an entry that is deflated, dated and equal to its source.
    const std::string empty = File(L"empty.txt", "");
    ASSERT_TRUE(ZipFilesToSend(ZipName(), "", {log, picture, empty}));
    EXPECT_EQ(LastWarningCode(), eeNone);
    EXPECT_EQ(CheckWithHostTools({{"Kestrelvane.elf", log}, {"Screenshot.png", picture}, {"empty.txt", empty}}, ""),
              "");
    // Level 9 shows as "defX" (maximum compression) in zipinfo's listing.
    const std::string listing = kvtest::ReadBytes(folder_ + L"zipinfo.txt");
    EXPECT_NE(listing.find("defX"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("logs/"), std::string::npos) << "no folder part in a name:\n" << listing;
}

TEST_F(ZipOfReportFiles, APasswordEnciphersEveryEntry)
{
    // 5000 identical bytes compress well and 70000 random bytes hardly at all, so encryption is
    // checked on both kinds of deflate output.
    const std::string log = File(L"Kestrelvane.elf", std::string(5000, 'L'));
    const std::string data = File(L"data.bin", RandomBytes(70000, 2));
    ASSERT_TRUE(ZipFilesToSend(ZipName(), "p@ss w0rd", {log, data}));
    EXPECT_EQ(CheckWithHostTools({{"Kestrelvane.elf", log}, {"data.bin", data}}, "p@ss w0rd"), "");
    // The same archive opened with the wrong password must make unzip report something.
    EXPECT_NE(HostCheck(folder_, L"wrong-password", "unzip -t -P 'wrong' BugReport.zip\n"), "")
        << "a wrong password must not open it";
}

TEST_F(ZipOfReportFiles, TwoFilesOfOneBareNameBothGoInUnderIt)
{
    // Both files are named notes.txt. check.py compares the names in order, so both entries must
    // be kept, first then second, each with its own bytes.
    const std::string first = File(L"a\\notes.txt", "first");
    const std::string second = File(L"b\\notes.txt", "second, longer");
    ASSERT_TRUE(ZipFilesToSend(ZipName(), "", {first, second}));
    EXPECT_EQ(CheckWithHostTools({{"notes.txt", first}, {"notes.txt", second}}, ""), "");
}

TEST_F(ZipOfReportFiles, NoFilesNoArchiveAndAStaleOneGoes)
{
    // A stale BugReport.zip is written first. The call with no files still succeeds, and the stale
    // file must then be gone.
    File(L"BugReport.zip", "left by an earlier run");
    ASSERT_TRUE(ZipFilesToSend(ZipName(), "", {}));
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(ZipName())));
}

TEST_F(ZipOfReportFiles, AFileHeldWithoutSharingIsLeftOutNamedAndTheRestGoesIn)
{
    const std::string readable = File(L"readable.txt", "fine");
    const std::string locked = File(L"locked.txt", "nobody may read this now");
    const std::string after = File(L"after.txt", "packed after the locked one");
    // Share mode 0 keeps any other open of locked.txt from succeeding while `lock` lives.
    kv::FileHandle lock(::CreateFileA(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock.IsValid());
    // The call still succeeds. The warning names the file that could not be read, and after.txt,
    // which comes after it, still goes in.
    EXPECT_TRUE(ZipFilesToSend(ZipName(), "", {readable, locked, after}));
    EXPECT_EQ(LastWarningCode(), eeZipError);
    EXPECT_NE(LastWarningMessage().find(locked), std::string::npos) << LastWarningMessage();
    EXPECT_EQ(CheckWithHostTools({{"readable.txt", readable}, {"after.txt", after}}, ""), "");
}

// A program's live log: another handle holds it open for writing, sharing
// reading only, or more. Everything written before the zip reads it goes in.
struct LiveFileCase {
    const char* Name;
    DWORD Sharing; // what the writer's handle lets others do
};

// This joins the fixture's folder and host checks with one sharing mode per instance.
class LiveFileInTheZip : public ZipOfReportFiles, public ::testing::WithParamInterface<LiveFileCase> {};

TEST_P(LiveFileInTheZip, GoesInAsFarAsItIsWritten)
{
    const std::string log = File(L"live.log", "");
    // The file is created empty by File and then opened OPEN_EXISTING with the sharing mode under
    // test. The handle stays open through the zipping.
    kv::FileHandle writer(::CreateFileA(log.c_str(), GENERIC_WRITE, GetParam().Sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.IsValid());
    // Each line is 36 bytes plus its number's digits, so the 2000 lines come to 2000 * 36 + 6893 =
    // 78893 bytes, all of which check.py expects in the entry.
    for (int line = 1; line <= 2000; ++line) {
        const std::string text = "line " + std::to_string(line) + " of a log still being written\r\n";
        DWORD count = 0;
        ASSERT_TRUE(::WriteFile(writer.Get(), text.data(), static_cast<DWORD>(text.size()), &count, nullptr));
    }
    const std::string other = File(L"other.txt", "the rest of the report");
    ASSERT_TRUE(ZipFilesToSend(ZipName(), "", {log, other})) << LastWarningMessage();
    EXPECT_EQ(LastWarningCode(), eeNone) << LastWarningMessage();
    // The host's reader compares the entry with all that was written.
    EXPECT_EQ(CheckWithHostTools({{"live.log", log}, {"other.txt", other}}, ""), "");
}

INSTANTIATE_TEST_SUITE_P(
    SharingModes, LiveFileInTheZip,
    ::testing::Values(LiveFileCase{"WriterSharesReading", FILE_SHARE_READ},
                      LiveFileCase{"WriterSharesReadingAndWriting", FILE_SHARE_READ | FILE_SHARE_WRITE},
                      LiveFileCase{"WriterSharesEverything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}),
    [](const ::testing::TestParamInfo<LiveFileCase>& info) { return std::string(info.param.Name); });

TEST_F(ZipOfReportFiles, AnArchiveThatCannotBeMadeFails)
{
    const std::string file = File(L"x.txt", "x");
    // The folder "missing folder" is never made, so the archive cannot be created there.
    const std::string nowhere = Ansi(folder_ + L"missing folder\\BugReport.zip");
    EXPECT_FALSE(ZipFilesToSend(nowhere, "", {file}));
    EXPECT_EQ(LastWarningCode(), eeZipError);
    EXPECT_NE(LastWarningMessage().find(nowhere), std::string::npos) << LastWarningMessage();
    // A failed archive must leave no partial file behind.
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(nowhere)));
}

TEST_F(ZipOfReportFiles, TheWriterSaysWhichFileItCouldNotAdd)
{
    const std::string file = File(L"x.txt", "x");
    // The writer is used directly: Created is checked before any AddFile, a file that cannot be
    // added only returns false, and Close still finishes the archive.
    TZipWriter writer(ZipName(), "");
    ASSERT_TRUE(writer.Created());
    EXPECT_TRUE(writer.AddFile(file, "x.txt"));
    EXPECT_FALSE(writer.AddFile(Ansi(folder_ + L"absent.txt"), "absent.txt"));
    EXPECT_TRUE(writer.Close()) << "a file left out leaves the archive whole";
    // LeftOutFiles gives back the full path exactly as it was passed to AddFile.
    EXPECT_EQ(writer.LeftOutFiles(), std::vector<std::string>{Ansi(folder_ + L"absent.txt")});
    // No -P is passed because the archive was made with an empty password.
    EXPECT_EQ(HostCheck(folder_, L"partial", "unzip -t BugReport.zip\n"), "") << "what went in is a sound archive";
}

} // namespace
