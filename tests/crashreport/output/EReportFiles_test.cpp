/*
 * Tests the helpers that handle crash report files. They cover counting duplicate reports in the
 * stored log, decorating attachment names, finding the paths of files kept in the temporary folder
 * and in the process's own subfolder, collecting the files to send, saving the last HTML page,
 * reading text files and opening the shared log. The fixture points the module options at a
 * scratch folder and installs them as the current options. It resets the report state in both
 * SetUp and TearDown, so each test starts with no log open. Most tests write a log by hand with
 * ExceptionReport, call one function, then read the bytes back.
 */
#include "crashreport/output/EReportFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/output/ELogManager.h"
#include "crashreport/output/EReportState.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

// Section 2 of a report as the header builder writes it, with or without
// the count item, and a call-stack table.
std::string ExceptionReport(const std::string& id, bool withCount)
{
    TLogItem item(1);
    item.AddHeader("Exception");
    const char* captions[] = {"Date", "Address", "Module Name", "Module Version", "Type", "Message", "ID", "Count"};
    const std::string values[] = {"Mon, 1 Jan 2024 10:00:00 +0000", "00401000", "a.exe", "1.0.0.0", "Exception",
                                  "boom.", id, "1"};
    // Items 0 to 6 are always shown; the eighth, Count, only when withCount is set, so the second
    // test can see a count inserted where none was stored.
    for (int i = 0; i < 8; ++i) item.AddItem(captions[i], values[i], i < 7 || withCount);
    item.AddHeader("User");
    item.AddItem("ID", "someone", true);
    // The stored report ends with the call-stack table, and the tests append three blank CRLF
    // lines to separate it from whatever follows in the log.
    return "OspreyLog 6.0.23\r\n\r\n" + item.Value() +
           "\r\nCall Stack Information:\r\n------\r\n|Addr|\r\n------\r\n|0001|\r\n------\r\n";
}

class ReportFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name is converted to ANSI because the functions under test take narrow paths;
        // LogName below relies on it ending in a separator.
        folder_ = kv::WideToAnsi(kvtest::ScratchFolder(L"reportfiles"));
        options_.SetOutputPath(folder_);
        // The options are a fixture member, so TearDown must uninstall them before the fixture is
        // destroyed.
        SetCurrentOspreyLogOptions(&options_);
        CurrentReport() = TReportState();
    }
    void TearDown() override
    {
        // The shared log is closed first, so no test leaves a handle open on a file in the scratch
        // folder.
        CloseLogFile();
        SetCurrentOspreyLogOptions(nullptr);
        CurrentReport() = TReportState();
    }
    // The log name is the module's base name from options_ with the .elf extension: App.exe gives
    // App.elf.
    std::string LogName() const { return folder_ + "App.elf"; }
    std::string LogBytes() const { return kvtest::ReadBytes(kv::AnsiToWide(LogName())); }
    void WriteLog(const std::string& bytes) const { kvtest::WriteBytes(kv::AnsiToWide(LogName()), bytes); }
    // If the attribute call fails, the zeroed data yields a zero time, so the comparison in the
    // first test still runs.
    FILETIME LogWriteTime() const
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExA(LogName().c_str(), GetFileExInfoStandard, &data);
        return data.ftLastWriteTime;
    }
    // Replaces the whole set of send options, so Use({}) turns every one of them off.
    void Use(std::initializer_list<TCommonSendOption> send)
    {
        options_.SetCommonSendOptions(TCommonSendOptions(send));
    }

    std::string folder_;
    TOspreyModuleOptions options_{"C:\\kvbin\\App.exe"};
};

TEST_F(ReportFiles, SecondIdenticalReportRaisesTheStoredCountInsteadOfBeingStored)
{
    TLogOptions logOptions = options_.LogOptions();
    // Duplicate checking only happens with loNoDuplicateErrors; the third test shows that without
    // it the log is never read.
    logOptions.Include(loNoDuplicateErrors);
    options_.SetLogOptions(logOptions);
    const std::string first = ExceptionReport("1A2B3C4D", true);
    WriteLog(first + "\r\n\r\n\r\n");
    CurrentReport().ExceptionID = "1A2B3C4D";

    // With true and a matching ID, the stored Count goes from 1 to 2 and the new report is flagged
    // as a duplicate rather than stored.
    UpdateDuplicateReportCount(true);
    EXPECT_TRUE(CurrentReport().DuplicateReport);
    EXPECT_EQ(SharedLogFile(), nullptr); // closed again after the check
    const std::string saved = LogBytes();
    TLogFile log(LogName(), true);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.GetItemValue("2.8", 0), "2");
    EXPECT_EQ(log.GetItemValue("2.7", 0), "1A2B3C4D");

    // The checks after each event handler only look.
    const FILETIME written = LogWriteTime();
    ::Sleep(20);
    UpdateDuplicateReportCount(false);
    EXPECT_TRUE(CurrentReport().DuplicateReport);
    EXPECT_EQ(LogBytes(), saved);
    const FILETIME after = LogWriteTime();
    EXPECT_EQ(::CompareFileTime(&written, &after), 0);

    // A different ID is not a duplicate, and the log stays exactly as saved.
    CurrentReport().ExceptionID = "99999999";
    UpdateDuplicateReportCount(true);
    EXPECT_FALSE(CurrentReport().DuplicateReport);
    EXPECT_EQ(LogBytes(), saved);
}

TEST_F(ReportFiles, StoredDuplicateWithoutCountGetsACountOfTwo)
{
    TLogOptions logOptions = options_.LogOptions();
    logOptions.Include(loNoDuplicateErrors);
    options_.SetLogOptions(logOptions);
    WriteLog(ExceptionReport("AAAA0001", false) + "\r\n\r\n\r\n");
    CurrentReport().ExceptionID = "AAAA0001";
    UpdateDuplicateReportCount(true);
    // The missing Count item is inserted as 2.8 with value 2, directly after 2.7 and before the
    // User section.
    EXPECT_NE(LogBytes().find("  2.7 ID            : AAAA0001\r\n  2.8 Count         : 2\r\n\r\nUser:"),
              std::string::npos);
}

TEST_F(ReportFiles, WithoutTheOptionTheCheckNeverTouchesTheLog)
{
    CurrentReport().ExceptionID = "1A2B3C4D";
    // A stale flag is cleared even when the check is off.
    CurrentReport().DuplicateReport = true;
    UpdateDuplicateReportCount(true);
    EXPECT_FALSE(CurrentReport().DuplicateReport);
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(LogName())));

    const std::string stored = ExceptionReport("1A2B3C4D", true) + "\r\n\r\n\r\n";
    WriteLog(stored);
    UpdateDuplicateReportCount(true);
    EXPECT_FALSE(CurrentReport().DuplicateReport);
    EXPECT_EQ(LogBytes(), stored);
}

TEST_F(ReportFiles, AttachmentNamesCarryTheComputerNameFirstThenTheTime)
{
    // The fields are year, month, day of week, day, hour, minute, second and milliseconds, so
    // 2024-03-05 07:08:09 gives 20240305070809.
    SYSTEMTIME time{2024, 3, 0, 5, 7, 8, 9, 0};
    CurrentReport().ExceptionTime = kv::SystemTimeToDateTime(time);
    const std::string computer = GetComputerNameText();
    // With no naming option, only the folder is dropped from the path.
    EXPECT_EQ(DecorateAttachmentName("C:\\x\\Report.elf"), "Report.elf");
    Use({sndAddComputerNameInFileName, sndAddDateInFileName});
    // The computer name comes first, then the time, each preceded by "__" and placed before the
    // extension; a name without an extension just ends with the time.
    EXPECT_EQ(DecorateAttachmentName("C:\\x\\Report.elf"), "Report__" + computer + "__20240305070809.elf");
    EXPECT_EQ(DecorateAttachmentName("C:\\x\\Report"), "Report__" + computer + "__20240305070809");
    Use({sndAddDateInFileName});
    EXPECT_EQ(DecorateAttachmentName("Shot.png"), "Shot__20240305070809.png");
}

TEST_F(ReportFiles, FileNamesLieInTheTemporaryFolderAndTheFilesToSendInTheProcesssOwn)
{
    const std::string temp = GetTempPathText();
    // The per-process folder is BugReport- plus the process ID as eight hex digits, inside the
    // temporary folder.
    const std::string own = temp + kv::Format("BugReport-%.8X\\", {static_cast<std::uint32_t>(::GetCurrentProcessId())});
    EXPECT_EQ(ReportFilesFolder(), own);
    Use({sndSendScreenshot, sndSendXMLLogCopy, sndSendLastHTMLPage});
    EXPECT_EQ(GetScreenshotFileName(), own + "Screenshot.png");
    EXPECT_EQ(GetLogCopyFileName(), own + "App.elf");
    EXPECT_EQ(GetXMLCopyFileName(), own + "App.xml");
    EXPECT_EQ(GetZipFileName(), own + "BugReport.zip");
    EXPECT_EQ(GetLastHTMLPageFileName(), temp + "LastHTMLPage.html");
    // The process data file sits directly in the temporary folder, named after the process ID and
    // the low 32 bits of the module handle, each as eight hex digits.
    EXPECT_EQ(GetProcessDataFileName(),
              temp + kv::Format("%.8X%.8X.bin", {static_cast<std::uint32_t>(::GetCurrentProcessId()),
                                                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
                                                     OwnModuleHandle()))}));
    // With their options off, these names are empty, which tells callers to skip those files.
    Use({});
    EXPECT_EQ(GetScreenshotFileName(), "");
    EXPECT_EQ(GetXMLCopyFileName(), "");
    EXPECT_EQ(GetLastHTMLPageFileName(), "");
}

TEST_F(ReportFiles, ChosenScreenshotAndSavedPageOnlyWhenThereIsOne)
{
    Use({sndSendScreenshot, sndSendLastHTMLPage});
    EXPECT_EQ(GetChosenScreenshotFileName(), "");
    CurrentReport().ScreenshotChosen = true;
    EXPECT_EQ(GetChosenScreenshotFileName(), GetScreenshotFileName());
    EXPECT_EQ(GetSavedLastHTMLPageFileName(), "");
    CurrentReport().LastHTMLPageText = "<html>";
    EXPECT_EQ(GetSavedLastHTMLPageFileName(), GetLastHTMLPageFileName());
}

TEST_F(ReportFiles, FilesToSendForEMailLeaveTheLogCopyOutWhenLogsAreAppended)
{
    ::SetEnvironmentVariableA("KV_ATTACH", "C:\\att");
    // Entries are split on ';', trimmed and expanded from environment variables, and the empty
    // trailing entry is dropped.
    options_.SetAttachedFiles(" %KV_ATTACH%\\a.txt ; b.txt;");
    Use({sndSendScreenshot, sndSendXMLLogCopy});
    CurrentReport().ScreenshotChosen = true;
    options_.SetAppendLogs(true);
    const std::vector<std::string> mail = CollectFilesToSend(true);
    // For e-mail with appended logs, the log copy is left out. Otherwise it follows the attached
    // files, in the order of the web list.
    EXPECT_EQ(mail, (std::vector<std::string>{"C:\\att\\a.txt", "b.txt", GetScreenshotFileName(), GetXMLCopyFileName()}));
    const std::vector<std::string> web = CollectFilesToSend(false);
    EXPECT_EQ(web, (std::vector<std::string>{"C:\\att\\a.txt", "b.txt", GetLogCopyFileName(), GetScreenshotFileName(),
                                             GetXMLCopyFileName()}));
    options_.SetAppendLogs(false);
    EXPECT_EQ(CollectFilesToSend(true), web);
    ::SetEnvironmentVariableA("KV_ATTACH", nullptr);
}

TEST_F(ReportFiles, LastHTMLPageIsWrittenLineByLineWhenThereIsOne)
{
    Use({sndSendLastHTMLPage});
    const std::string page = GetLastHTMLPageFileName();
    ::DeleteFileA(page.c_str());
    SaveLastHTMLPage("<html>\n<body>");
    // Nothing is written while no page text has been recorded, so the file stays missing and reads
    // as empty.
    EXPECT_EQ(ReadTextFile(page), ""); // no page was recorded
    CurrentReport().LastHTMLPageText = "<html>";
    SaveLastHTMLPage("<html>\n<body>");
    // Each line of the argument is written with a CRLF ending, including the last one.
    EXPECT_EQ(ReadTextFile(page), "<html>\r\n<body>\r\n");
    ::DeleteFileA(page.c_str());
}

TEST_F(ReportFiles, ReadTextFileGivesEmptyTextWhenThereIsNothingToRead)
{
    EXPECT_EQ(ReadTextFile(""), "");
    EXPECT_EQ(ReadTextFile(folder_ + "missing.html"), "");
    kvtest::WriteBytes(kv::AnsiToWide(folder_ + "page.html"), std::string("a\0b", 3));
    // Bytes are returned as stored, embedded NUL included.
    EXPECT_EQ(ReadTextFile(folder_ + "page.html"), std::string("a\0b", 3));
}

TEST_F(ReportFiles, OpenLogFileFollowsTheExpandedName)
{
    OpenLogFile();
    TLogFile* first = SharedLogFile();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->FileName(), LogName());
    OpenLogFile();
    // A second open with the same expanded name keeps the same shared object.
    EXPECT_EQ(SharedLogFile(), first);
    // A full file name is used as it is, while a folder gets App.elf appended; the change makes
    // OpenLogFile reopen at the new name.
    options_.SetOutputPath(folder_ + "Other.elf");
    OpenLogFile();
    ASSERT_NE(SharedLogFile(), nullptr);
    EXPECT_EQ(SharedLogFile()->FileName(), folder_ + "Other.elf");
    CloseLogFile();
    EXPECT_EQ(SharedLogFile(), nullptr);
}

} // namespace
