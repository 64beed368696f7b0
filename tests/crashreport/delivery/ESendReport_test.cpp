// The send procedure end to end against the loopback SMTP peer: the files a
// report takes along packed into one zip (read back by Python's zipfile),
// the events that veto or retry a channel, the copies kept of reports that
// could not be sent, the boxes that tell the user, and the send thread.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "DeliveryTestSupport.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/delivery/ESendReport.h"
#include "crashreport/delivery/ESockets.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/output/EExceptionHandling.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EXMLBuilder.h"
#include "crashreport/output/EReportState.h"
#include "platform/Format.h"
#include "platform/Handles.h"

namespace {

using namespace kv::crashreport;
using deliverytest::Ansi;
using deliverytest::PeerPort;

// A port nobody listens on: connecting there is refused at once.
std::uint16_t ClosedPort()
{
    InitializeSockets();
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // sin_port stays 0 from the value-initialisation, so bind takes any free loopback port, and
    // getsockname reports which one. Closing the socket then leaves that port with no listener.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(probe);
    return ::ntohs(address.sin_port);
}

// Returns the names that match folder + mask, skipping every name that begins with '.', which
// includes "." and "..". The names are sorted by byte value so that tests can check them by
// position. If nothing matches, the list is empty.
std::vector<std::string> FileNames(const std::wstring& folder, const wchar_t* mask)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    kv::FindHandle find(::FindFirstFileW((folder + mask).c_str(), &data));
    if (!find.IsValid()) return names;
    do {
        if (data.cFileName[0] != L'.') names.push_back(kv::WideToAnsi(data.cFileName));
    } while (::FindNextFileW(find.Get(), &data));
    std::sort(names.begin(), names.end());
    return names;
}

// The names and contents of a zip, as Python's zipfile reads them.
std::string ZipListing(const std::wstring& folder, const std::string& zipBytes)
{
    kvtest::WriteBytes(folder + L"sent.zip", zipBytes);
    const std::string error = deliverytest::HostCheck(
        folder, L"list", "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('sent.zip'); "
                         "print('|'.join('%s=%d' % (i.filename, len(z.read(i))) for i in z.infolist()))\" > listing.txt\n");
    if (!error.empty()) return error;
    std::string listing = kvtest::ReadBytes(folder + L"listing.txt");
    while (!listing.empty() && (listing.back() == '\n' || listing.back() == '\r')) listing.pop_back();
    return listing;
}

// The fixture sends by SMTP to the loopback peer at the port given by KV_TEST_SMTP_PORT. It writes
// the output path, and with it the unsent copies, to logs_, and registers handler_ so that the
// tests' lambdas receive the reporter's events. before_ counts the messages the peer already held,
// so Message(n) picks this test's nth mail.
class SendProcedure : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_MAIL_PEERS();
        folder_ = kvtest::ScratchFolder(L"send-" + kv::AnsiToWide(
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        temp_ = folder_ + L"temp\\";
        logs_ = folder_ + L"logs\\";
        ::CreateDirectoryW(temp_.c_str(), nullptr);
        ::CreateDirectoryW(logs_.c_str(), nullptr);
        // The report's temporary files go to a folder of this test's own.
        temporaryFolder_.emplace(L"TMP", temp_);
        // TMP is set before this call, so the report files folder is created inside temp_. The
        // first test checks its name.
        reportFiles_ = kv::AnsiToWide(ReportFilesFolder());

        options_.SetEMailSendMode(esmSMTPClient);
        options_.SetSMTPHost("127.0.0.1");
        options_.SetSMTPPort(PeerPort("KV_TEST_SMTP_PORT"));
        options_.SetSMTPUserID("reporter");
        options_.SetSMTPPassword("s3cret");
        options_.SetSMTPFrom("crash@kestrelvane.test");
        options_.SetEMailAddresses("developer@kestrelvane.test");
        options_.SetEMailSubject("Crash report");
        options_.SetEMailMessage("The report of a crash.");
        // Empty send and behaviour options, so each test adds only the options it checks.
        options_.SetCommonSendOptions({});
        options_.SetBehaviourOptions({});
        options_.SetOutputPath(Ansi(logs_) + "Report.elf");
        // options_ becomes the current options for the whole test. TearDown puts nullptr back.
        SetCurrentOspreyLogOptions(&options_);

        TReportState& report = CurrentReport();
        report = TReportState();
        report.LogText = "OspreyLog 6.0.23\r\n\r\nException:\r\n----------\r\n  2.6 Message: Disk full\r\n\r\n"
                         "Call Stack Information:\r\n----------\r\n|Address |\r\n----------\r\n|00401000|\r\n"
                         "----------\r\n";
        // The full text and the shown text start out the same.
        report.EntireLogText = report.LogText;
        SYSTEMTIME time{2026, 1, 4, 1, 12, 0, 0, 0};
        // The dated copy's name in the test that keeps the ten last copies is built from this
        // time, so the new copy sorts after all the old copies.
        report.ExceptionTime = kv::SystemTimeToDateTime(time);
        CreateOspreyLogList();
        // The handler must be in the list for its OnExceptionActionNotify, OnExceptionErrorNotify
        // and OnAttachedFilesRequest to be called. TearDown takes it out again.
        OspreyLogList()->Add(&handler_);
        ClearLastWarning();
        // Messages that reached the peer before this point belong to other tests.
        before_ = deliverytest::MessageCount(L"smtp");
    }
    void TearDown() override
    {
        // The list may already be gone by TearDown, so removal is guarded.
        if (OspreyLogList() != nullptr) OspreyLogList()->Remove(&handler_);
        SetCurrentOspreyLogOptions(nullptr);
        CurrentReport() = TReportState();
        // The exception record is reset as well, because the thread test places an object in it.
        CurrentExceptionRecord() = TOspreyExceptionRecord();
        temporaryFolder_.reset();
    }

    // Writes the picture into the report files folder. It both turns on sndSendScreenshot and
    // marks the screenshot as chosen.
    void Screenshot(const std::string& bytes)
    {
        CreateReportFilesFolder();
        kvtest::WriteBytes(reportFiles_ + L"Screenshot.png", bytes);
        AddSendOption(sndSendScreenshot);
        CurrentReport().ScreenshotChosen = true;
    }
    // Reads the set, adds one option and writes it back, so options added earlier are kept.
    void AddSendOption(TCommonSendOption option)
    {
        TCommonSendOptions set = options_.CommonSendOptions();
        set.Include(option);
        options_.SetCommonSendOptions(set);
    }
    deliverytest::MailSummary Message(int n) { return deliverytest::ReadMessage(L"smtp", before_ + n); }
    // Zips in the folder of the output path, which is where copies of reports that could not be
    // sent are kept.
    std::vector<std::string> UnsentCopies() { return FileNames(logs_, L"*.zip"); }

    TOspreyModuleOptions options_{""};
    TOspreyLogHandler handler_;
    std::wstring folder_, temp_, logs_, reportFiles_;
    std::optional<deliverytest::ScopedEnvironment> temporaryFolder_;
    int before_ = 0;
};

TEST_F(SendProcedure, TheReportGoesOutAsOneZipOfTheLogCopyAndTheScreenshot)
{
    // "\x89PNG picture" is 1 + 11 = 12 bytes, the size the listings expect for Screenshot.png.
    Screenshot("\x89PNG picture");
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    deliverytest::MailSummary mail = Message(1);
    ASSERT_EQ(mail["parts.count"], "2");
    EXPECT_EQ(mail["parts.0.payload"], "The report of a crash.\r\n");
    EXPECT_EQ(mail["parts.1.filename"], "BugReport.zip");
    // The log copy inside the zip is expected to be six bytes longer than LogText.
    EXPECT_EQ(ZipListing(folder_, mail["parts.1.payload"]),
              "Report.elf=" + std::to_string(CurrentReport().LogText.size() + 6) + "|Screenshot.png=12");
    // The temporary files go with the send; the screenshot is the report's,
    // and goes with the report's end, and the folder with it.
    EXPECT_EQ(reportFiles_, temp_ + kv::AnsiToWide(kv::Format("BugReport-%.8X\\", {static_cast<std::uint32_t>(::GetCurrentProcessId())})));
    EXPECT_FALSE(kvtest::PathExists(reportFiles_ + L"BugReport.zip"));
    EXPECT_FALSE(kvtest::PathExists(reportFiles_ + L"Report.elf"));
    // After the send, the zip and the log copy are gone, but the screenshot stays until
    // ApplyAutoCrashRule removes it together with the folder.
    EXPECT_TRUE(kvtest::PathExists(reportFiles_ + L"Screenshot.png"));
    EXPECT_TRUE(UnsentCopies().empty());
    ApplyAutoCrashRule();
    EXPECT_FALSE(kvtest::PathExists(reportFiles_));
}

// Another program reporting at the same time keeps its files in the same
// temporary folder: its zip and screenshot neither go out with this report
// nor are deleted by it.
TEST_F(SendProcedure, AnotherProgramsReportFilesAreNeitherSentNorDeleted)
{
    // A folder that follows the same naming for another process id, plus loose files directly in
    // temp_. None of these may be sent or deleted.
    const std::wstring other = temp_ + L"BugReport-0000FFF0\\";
    ::CreateDirectoryW(other.c_str(), nullptr);
    kvtest::WriteBytes(other + L"Screenshot.png", "another program's picture");
    kvtest::WriteBytes(other + L"BugReport.zip", "another program's zip");
    kvtest::WriteBytes(temp_ + L"Screenshot.png", "a picture of the temporary folder's own");
    kvtest::WriteBytes(temp_ + L"BugReport.zip", "a zip of the temporary folder's own");
    Screenshot("\x89PNG picture");
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    // The rule runs before the checks, so the end of the report must also leave the foreign files
    // alone.
    ApplyAutoCrashRule();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(ZipListing(folder_, Message(1)["parts.1.payload"]),
              "Report.elf=" + std::to_string(CurrentReport().LogText.size() + 6) + "|Screenshot.png=12");
    EXPECT_EQ(kvtest::ReadBytes(other + L"Screenshot.png"), "another program's picture");
    EXPECT_EQ(kvtest::ReadBytes(other + L"BugReport.zip"), "another program's zip");
    EXPECT_EQ(kvtest::ReadBytes(temp_ + L"Screenshot.png"), "a picture of the temporary folder's own");
    EXPECT_EQ(kvtest::ReadBytes(temp_ + L"BugReport.zip"), "a zip of the temporary folder's own");
    EXPECT_FALSE(kvtest::PathExists(reportFiles_));
}

TEST_F(SendProcedure, TheXMLCopyTravelsInTheZipAndXmllintReadsIt)
{
    // SaveXMLLogCopyFile is installed as the SaveXMLLogCopy service, so that an XML copy is
    // actually written.
    ScopedReporterService<decltype(TReporterServices::SaveXMLLogCopy)> xml(&TReporterServices::SaveXMLLogCopy,
                                                                           SaveXMLLogCopyFile);
    AddSendOption(sndSendXMLLogCopy);
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    kvtest::WriteBytes(folder_ + L"sent.zip", Message(1)["parts.1.payload"]);
    // Unzipping must succeed, xmllint must find the XML well-formed, and grep must find the Log
    // element with its version. HostCheck returns an empty string only when every step passed.
    EXPECT_EQ(deliverytest::HostCheck(folder_, L"xml", "unzip -o -q sent.zip\nxmllint --noout Report.xml\n"
                                                       "grep -q '<Log Version=\"6.0.23\">' Report.xml\n"),
              "");
    EXPECT_FALSE(kvtest::PathExists(reportFiles_ + L"Report.xml")) << "the copy goes with the send";
}

TEST_F(SendProcedure, WithAppendLogsTheMailCarriesTheLogAndTheWebItsOwnZip)
{
    Screenshot("\x89PNG picture");
    // With AppendLogs the report goes into the mail text: the message, three CR LF pairs, the log,
    // and a closing CR LF.
    options_.SetAppendLogs(true);
    options_.SetWebSendMode(wsmHTTP);
    options_.SetWebURL("http://127.0.0.1/upload/");
    // The web channel is sent to a port with no listener, so it fails and SendReport returns
    // false, even though the mail still goes out.
    options_.SetWebPort(ClosedPort());
    options_.SetBehaviourOptions({boSaveCompressedCopyInCaseOfError});
    EXPECT_FALSE(SendReport()) << "nothing listens for the web channel";
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    deliverytest::MailSummary mail = Message(1);
    EXPECT_EQ(mail["parts.0.payload"], "The report of a crash.\r\n\r\n\r\n" + CurrentReport().LogText + "\r\n");
    // The mail's zip carries only the screenshot, because the log already travels in the text.
    EXPECT_EQ(ZipListing(folder_, mail["parts.1.payload"]), "Screenshot.png=12") << "the log is in the text";
    // The web's own list has the log copy: its zip is the copy kept unsent.
    const std::vector<std::string> copies = UnsentCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ZipListing(folder_, kvtest::ReadBytes(logs_ + kv::AnsiToWide(copies[0]))),
              "Report.elf=" + std::to_string(CurrentReport().LogText.size() + 6) + "|Screenshot.png=12");
}

TEST_F(SendProcedure, WithAppendLogsAndNothingElseToSendThereIsNoAttachment)
{
    CreateReportFilesFolder();
    // A zip left in the report folder from an earlier run. With AppendLogs and nothing else to
    // attach, the mail must have only its text part.
    kvtest::WriteBytes(reportFiles_ + L"BugReport.zip", "an earlier run's");
    options_.SetAppendLogs(true);
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(Message(1)["parts.count"], "1") << "a stale zip is never sent";
}

TEST_F(SendProcedure, AHandlerThatClearsTheFlagSkipsTheChannel)
{
    std::vector<int> actions;
    handler_.OnExceptionActionNotify = [&](TOspreyExceptionRecord*, std::int32_t action, void* data) {
        actions.push_back(action);
        // data points to the channel's flag. Clearing it on action 4 means the reporter makes no
        // send and raises no further action event.
        if (action == 4) *static_cast<bool*>(data) = false;
    };
    EXPECT_FALSE(SendReport());
    EXPECT_EQ(actions, std::vector<int>{4}) << "no closing event for a skipped channel";
    ::Sleep(300);
    EXPECT_EQ(deliverytest::MessageCount(L"smtp"), before_);
}

TEST_F(SendProcedure, AnErrorHandlerMayRetryTheChannel)
{
    // The first attempt goes to a closed port. The error handler corrects the port and sets the
    // flag, so the channel runs once more and succeeds. The recorded order shows the start event,
    // one error, and a closing event that still reports on.
    options_.SetSMTPPort(ClosedPort());
    std::vector<std::string> events;
    handler_.OnExceptionActionNotify = [&](TOspreyExceptionRecord*, std::int32_t action, void* data) {
        events.push_back("action " + std::to_string(action) + (*static_cast<bool*>(data) ? " on" : " off"));
    };
    handler_.OnExceptionErrorNotify = [&](TOspreyExceptionRecord*, std::int32_t code, void* data) {
        events.push_back("error " + std::to_string(code));
        // The first attempt failed: the right port, and once more.
        options_.SetSMTPPort(PeerPort("KV_TEST_SMTP_PORT"));
        *static_cast<bool*>(data) = true;
    };
    EXPECT_TRUE(SendReport()) << LastWarningMessage();
    const std::vector<std::string> expected = {"action 4 on", "error 5", "action 5 on"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
}

TEST_F(SendProcedure, TheWebChannelHasItsOwnEvents)
{
    options_.SetEMailSendMode(esmNoSend);
    options_.SetWebSendMode(wsmFTP);
    options_.SetWebURL("ftp://127.0.0.1/incoming/");
    std::vector<std::string> events;
    handler_.OnExceptionActionNotify = [&](TOspreyExceptionRecord*, std::int32_t action, void* data) {
        events.push_back("action " + std::to_string(action) + (*static_cast<bool*>(data) ? " on" : " off"));
    };
    // This error handler leaves the flag alone, so there is no retry, and the closing event
    // reports off.
    handler_.OnExceptionErrorNotify = [&](TOspreyExceptionRecord*, std::int32_t code, void*) {
        events.push_back("error " + std::to_string(code));
    };
    EXPECT_FALSE(SendReport());
    const std::vector<std::string> expected = {"action 6 on", "error 7", "action 7 off"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(LastWarningCode(), eeWebFTPError);
}

TEST_F(SendProcedure, ThreeFailedSendsInARowKeepThreeUnsentCopies)
{
    // Each failed send keeps one copy: the first is named plainly and the next ones get _0002 and
    // _0003. unzip -tq must find every copy a sound archive.
    options_.SetSMTPPort(ClosedPort());
    options_.SetBehaviourOptions({boSaveCompressedCopyInCaseOfError});
    Screenshot("\x89PNG picture");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(SendReport());
    const std::vector<std::string> expected = {"BugReport.zip", "BugReport_0002.zip", "BugReport_0003.zip"};
    EXPECT_EQ(UnsentCopies(), expected);
    EXPECT_EQ(deliverytest::HostCheck(logs_, L"copies", "for f in *.zip; do unzip -tq \"$f\"; done\n"), "");
    EXPECT_FALSE(kvtest::PathExists(reportFiles_ + L"BugReport.zip"));
}

TEST_F(SendProcedure, ElevenOldCopiesAndANewOneKeepTheTenLastByName)
{
    options_.SetSMTPPort(ClosedPort());
    options_.SetBehaviourOptions({boSaveCompressedCopyInCaseOfError});
    // With dated names, 11 old copies and the new one make 12, and only the ten last by name are
    // kept, so the two first are deleted. Backup.zip is not a copy and is left alone. It sorts
    // first because 'a' comes before 'u', which brings the total to 11.
    AddSendOption(sndAddDateInFileName);
    Screenshot("\x89PNG picture");
    for (int day = 1; day <= 11; ++day) {
        wchar_t name[64];
        swprintf(name, 64, L"BugReport__202501%02d080000.zip", day);
        kvtest::WriteBytes(logs_ + name, "old");
    }
    kvtest::WriteBytes(logs_ + L"Backup.zip", "the user's own");
    EXPECT_FALSE(SendReport());
    const std::vector<std::string> copies = UnsentCopies();
    ASSERT_EQ(copies.size(), 11u);
    EXPECT_EQ(copies.front(), "Backup.zip") << "only unsent reports are counted and deleted";
    EXPECT_EQ(copies[1], "BugReport__20250103080000.zip");
    EXPECT_EQ(copies.back(), "BugReport__20260101120000.zip");
}

TEST_F(SendProcedure, AFileHeldWithoutSharingIsLeftOutNamedAndTheRestIsSent)
{
    kvtest::WriteBytes(folder_ + L"locked.txt", "held by another program");
    // Share mode 0 means no other open of this file can succeed while the handle lives. The send
    // must still succeed, warn with eeZipError naming the file, and leave the file out of the zip.
    kv::FileHandle lock(::CreateFileW((folder_ + L"locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock.IsValid());
    options_.SetAttachedFiles(Ansi(folder_ + L"locked.txt"));
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    EXPECT_EQ(LastWarningCode(), eeZipError);
    EXPECT_NE(LastWarningMessage().find(Ansi(folder_ + L"locked.txt")), std::string::npos) << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(ZipListing(folder_, Message(1)["parts.1.payload"]),
              "Report.elf=" + std::to_string(CurrentReport().LogText.size() + 6));
}

// The program's own log, attached while the program still writes it (its
// handle shares reading only): it goes out as far as it is written.
TEST_F(SendProcedure, ALiveLogHeldOpenForWritingIsSentAsFarAsItIsWritten)
{
    const std::wstring live = folder_ + L"live.log";
    // The writer shares reading only and has written 100000 bytes. The zip must carry all 100000
    // of them.
    kv::FileHandle writer(::CreateFileW(live.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.IsValid());
    const std::string text(100000, 'w');
    DWORD count = 0;
    ASSERT_TRUE(::WriteFile(writer.Get(), text.data(), static_cast<DWORD>(text.size()), &count, nullptr));
    options_.SetAttachedFiles(Ansi(live));
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(ZipListing(folder_, Message(1)["parts.1.payload"]),
              "live.log=100000|Report.elf=" + std::to_string(CurrentReport().LogText.size() + 6));
}

TEST_F(SendProcedure, AHandlerMayAddFilesAndMissingOnesAreLeftOut)
{
    kvtest::WriteBytes(folder_ + L"extra.dat", "12345");
    // Files added by the handler are packed like configured ones. absent.dat does not exist, so it
    // is left out, and extra.dat's 5 bytes appear.
    handler_.OnAttachedFilesRequest = [&](TOspreyExceptionRecord*, kv::AnsiStringList& files) {
        files.Add(Ansi(folder_ + L"extra.dat"));
        files.Add(Ansi(folder_ + L"absent.dat"));
    };
    ASSERT_TRUE(SendReport()) << LastWarningMessage();
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(ZipListing(folder_, Message(1)["parts.1.payload"]),
              "Report.elf=" + std::to_string(CurrentReport().LogText.size() + 6) + "|extra.dat=5");
}

TEST_F(SendProcedure, AFailedSendPutsTheReportOnTheClipboard)
{
    options_.SetSMTPPort(ClosedPort());
    // On a failed send the report text is placed on the clipboard as CF_TEXT. It is read back
    // locked and compared whole.
    options_.SetBehaviourOptions({boCopyLogInCaseOfError});
    EXPECT_FALSE(SendReport());
    ASSERT_TRUE(::OpenClipboard(nullptr));
    const HANDLE data = ::GetClipboardData(CF_TEXT);
    const std::string text = data != nullptr ? static_cast<const char*>(::GlobalLock(data)) : "";
    if (data != nullptr) ::GlobalUnlock(data);
    ::CloseClipboard();
    EXPECT_EQ(text, CurrentReport().LogText);
}

// Presses OK on the first message box of this process and keeps its text.
class BoxCloser {
public:
    // The thread looks through the top-level windows every 20 ms for at most 1500 rounds, about 30
    // seconds. It stops as soon as done_ is set, either by Visit after it has closed a box or by
    // the destructor.
    BoxCloser()
        : thread_([this] {
              for (int i = 0; i < 1500 && !done_; ++i) {
                  ::EnumWindows(&BoxCloser::Visit, reinterpret_cast<LPARAM>(this));
                  ::Sleep(20);
              }
          })
    {
    }
    // Setting done_ and joining stops the thread even when no box ever came up, before any member
    // is destroyed.
    ~BoxCloser()
    {
        done_ = true;
        thread_.join();
    }
    std::string Caption() const { return caption_; }
    std::string Text() const { return text_; }
    // Waits the same 30 seconds at most for Visit to set done_. Visit sets done_ after writing
    // caption_ and text_, so both strings are complete once it does.
    void Wait()
    {
        for (int i = 0; i < 1500 && !done_; ++i) ::Sleep(20);
    }

private:
    static BOOL CALLBACK Visit(HWND window, LPARAM parameter)
    {
        auto* self = reinterpret_cast<BoxCloser*>(parameter);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        char className[64] = {};
        ::GetClassNameA(window, className, sizeof className);
        // Only a standard dialog class window of this process is taken. Every other window
        // continues the enumeration.
        if (process != ::GetCurrentProcessId() || std::string(className) != "#32770" || self->done_) return TRUE;
        char caption[256] = {};
        ::GetWindowTextA(window, caption, sizeof caption);
        self->caption_ = caption;
        ::EnumChildWindows(window, &BoxCloser::VisitChild, parameter);
        ::PostMessageA(window, WM_COMMAND, IDOK, 0);
        self->done_ = true;
        // Returning FALSE ends EnumWindows at the first box found.
        return FALSE;
    }
    static BOOL CALLBACK VisitChild(HWND child, LPARAM parameter)
    {
        auto* self = reinterpret_cast<BoxCloser*>(parameter);
        char className[64] = {}, text[512] = {};
        ::GetClassNameA(child, className, sizeof className);
        ::GetWindowTextA(child, text, sizeof text);
        // Empty Static children are skipped. If several carry text, the last one visited is kept.
        if (std::string(className) == "Static" && text[0] != '\0') self->text_ = text;
        return TRUE;
    }

    std::atomic<bool> done_{false};
    std::string caption_, text_;
    // thread_ is declared last, so done_ and the strings are constructed before the thread that
    // uses them starts.
    std::thread thread_;
};

// The e-mail client mode: a MAPI client of the test's own and a mailto handler.
class SendByMailClient : public SendProcedure {
protected:
    // Sends by the user's mail client, keeps a copy on error, and adds a screenshot so there is a
    // zip to hand over. It records to a file both what the MAPI DLL receives and whether the
    // mailto handler ran.
    void SetUp() override
    {
        SendProcedure::SetUp();
        options_.SetEMailSendMode(esmEmailClient);
        options_.SetBehaviourOptions({boSaveCompressedCopyInCaseOfError});
        Screenshot("\x89PNG picture");
        record_.emplace(L"KV_TEST_MAPI_RECORD", folder_ + L"mapi.txt");
        mailtoRecord_.emplace(L"KV_TEST_MAILTO_RECORD", folder_ + L"mailto.txt");
    }
    void TearDown() override
    {
        // The record variables are reset in reverse order before the base fixture's TearDown
        // restores the shared state.
        mailtoRecord_.reset();
        record_.reset();
        SendProcedure::TearDown();
    }
    // The handler writes its record file only when it is started, so the file's presence shows the
    // mailto fallback ran.
    bool MailtoStarted() { return kvtest::PathExists(folder_ + L"mailto.txt"); }

    deliverytest::ScopedRegistryValue client_{HKEY_CURRENT_USER, L"SOFTWARE\\Clients\\Mail", nullptr, L"KvTestMail"};
    deliverytest::ScopedRegistryValue dll_{HKEY_CURRENT_USER, L"SOFTWARE\\Clients\\Mail\\KvTestMail", L"DLLPath",
                                           kvtest::ExecutableFolder() + L"kv_mapi_testdll.dll"};
    deliverytest::ScopedRegistryValue mailto_{HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr,
                                              L"\"" + kvtest::ExecutableFolder() + L"kv_mailto_handler.exe\" \"%1\""};
    std::optional<deliverytest::ScopedEnvironment> record_, mailtoRecord_;
};

TEST_F(SendByMailClient, TheClientGetsTheZip)
{
    EXPECT_TRUE(SendReport()) << LastWarningMessage();
    const std::string record = kvtest::ReadBytes(folder_ + L"mapi.txt");
    EXPECT_NE(record.find("|BugReport.zip\n"), std::string::npos) << record;
    EXPECT_FALSE(MailtoStarted());
}

TEST_F(SendByMailClient, AFailingClientFallsBackToMailto)
{
    // The DLL answers with a failure, and the send falls back to mailto and still counts as sent.
    deliverytest::ScopedEnvironment answer(L"KV_TEST_MAPI_RESULT", L"2");
    EXPECT_TRUE(SendReport()) << LastWarningMessage();
    EXPECT_TRUE(MailtoStarted());
}

TEST_F(SendByMailClient, ACancelInTheClientIsNoSendAndKeepsTheCopy)
{
    deliverytest::ScopedEnvironment answer(L"KV_TEST_MAPI_RESULT", L"1");
    AddSendOption(sndShowSuccessFailureMsg);
    std::string boxText;
    {
        // The inner scope ends the closer's thread before the box text and the copies are checked.
        BoxCloser box;
        EXPECT_FALSE(SendReport());
        box.Wait();
        boxText = box.Text();
    }
    EXPECT_EQ(boxText, CurrentText(mtSend_FailureMsg)) << "no success box for a mail the user did not send";
    EXPECT_FALSE(MailtoStarted()) << "the user's own no is not worked round";
    EXPECT_EQ(UnsentCopies(), std::vector<std::string>{"BugReport.zip"});
}

TEST_F(SendProcedure, SMTPNeverFallsBackToMailto)
{
    // The handler is registered here as well, so that its not being started is what the test
    // checks.
    deliverytest::ScopedRegistryValue mailto(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr,
                                             L"\"" + kvtest::ExecutableFolder() + L"kv_mailto_handler.exe\" \"%1\"");
    deliverytest::ScopedEnvironment record(L"KV_TEST_MAILTO_RECORD", folder_ + L"mailto.txt");
    options_.SetSMTPPort(ClosedPort());
    EXPECT_FALSE(SendReport());
    EXPECT_FALSE(kvtest::PathExists(folder_ + L"mailto.txt"));
}

TEST_F(SendProcedure, TheUserIsToldOfSuccess)
{
    AddSendOption(sndShowSuccessFailureMsg);
    // Started before the send, so it is already polling when the box comes up.
    BoxCloser box;
    EXPECT_TRUE(SendReport());
    box.Wait();
    EXPECT_EQ(box.Caption(), CurrentText(mtInformationMsgCaption));
    EXPECT_EQ(box.Text(), CurrentText(mtSend_SuccessMsg));
}

TEST_F(SendProcedure, TheUserIsToldOfFailure)
{
    options_.SetSMTPPort(ClosedPort());
    AddSendOption(sndShowSuccessFailureMsg);
    BoxCloser box;
    EXPECT_FALSE(SendReport());
    box.Wait();
    EXPECT_EQ(box.Text(), CurrentText(mtSend_FailureMsg));
}

TEST_F(SendProcedure, TheSendThreadWaitsForTheLockAndSeesACopyOfTheException)
{
    AddSendOption(sndSendInSeparatedThread);
    std::string seenClass, seenType, seenMessage;
    DWORD seenThread = 0;
    // Records the thread that runs the channel's start event and what it sees as the exception
    // object, which is the copy the send thread carries.
    handler_.OnExceptionActionNotify = [&](TOspreyExceptionRecord* record, std::int32_t action, void*) {
        if (action != 4) return;
        seenThread = ::GetCurrentThreadId();
        seenClass = ClassNameOf(record->ExceptionObject);
        if (ObjectInheritsFromName(record->ExceptionObject, "TActiveXException")) {
            const auto* copy = static_cast<const TActiveXException*>(record->ExceptionObject);
            seenType = copy->ExceptionType();
            seenMessage = copy->what();
        }
    };
    // The main lock is held while the send is started, so the thread cannot proceed until
    // LeaveMainLock.
    EnterMainLock();
    {
        auto* raised = new kv::EConvertError(L"Not a number");
        CurrentExceptionRecord().ExceptionObject = raised;
        CurrentReport().ExceptionMessage = "Not a number";
        StartSendReport();
        // The raising thread goes on and frees its object.
        CurrentExceptionRecord().ExceptionObject = nullptr;
        // The raising thread frees its object at once. The send thread must therefore work from
        // its own copy.
        delete raised;
    }
    ::Sleep(500);
    // Half a second with the lock held and no new mail shows that the send waits for the lock.
    EXPECT_EQ(deliverytest::MessageCount(L"smtp"), before_) << "the send ran while the report held the lock";
    LeaveMainLock();
    ASSERT_TRUE(WaitForSendThreads(60000));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_NE(seenThread, ::GetCurrentThreadId());
    EXPECT_EQ(seenClass, "kv::crashreport::TActiveXException");
    EXPECT_EQ(seenType, "kv::EConvertError");
    EXPECT_EQ(seenMessage, "Not a number");
    // The copy must not be left in the shared exception record once the thread is done.
    EXPECT_EQ(CurrentExceptionRecord().ExceptionObject, nullptr) << "the copy goes with the thread";
}

// The handling procedure lets the lock go before its send thread takes it:
// the next report may be made in between, with options of its own, and put
// the options before it back. The first send still goes out with its own
// report and the options in force for it, the address typed in the simple
// dialog included, and what it found in force is in force again after it.
TEST_F(SendProcedure, ASendOnItsThreadCarriesItsOwnReportAndTheOptionsItWasMadeWith)
{
    AddSendOption(sndSendInSeparatedThread);
    options_.SetSMTPFrom("typed.in.the.dialog@kestrelvane.test");
    TOspreyModuleOptions next{""};
    // next starts as a copy of options_ and differs only in subject and sender.
    next.Assign(&options_);
    next.SetEMailSubject("The next report");
    next.SetSMTPFrom("next@kestrelvane.test");
    const std::string first = CurrentReport().LogText;
    const std::string second = "OspreyLog 6.0.23\r\n\r\nException:\r\n----------\r\n  2.6 Message: The next one\r\n";
    EnterMainLock();
    StartSendReport();
    // While the lock is still held, a second report and its options are put in place before the
    // send thread can run.
    SetCurrentOspreyLogOptions(&next);
    CurrentReport().LogText = second;
    LeaveMainLock();
    ASSERT_TRUE(WaitForSendThreads(60000));
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    deliverytest::MailSummary mail = Message(1);
    // The mail keeps the first report's subject, its sender and its log size, yet afterwards the
    // second report's options and text are the ones in force.
    EXPECT_EQ(mail["headers.Subject"], "Crash report");
    EXPECT_NE(mail["headers.From"].find("typed.in.the.dialog@kestrelvane.test"), std::string::npos)
        << mail["headers.From"];
    EXPECT_EQ(ZipListing(folder_, mail["parts.1.payload"]), "Report.elf=" + std::to_string(first.size() + 6));
    EXPECT_EQ(CurrentOspreyLogOptions(), &next);
    EXPECT_EQ(CurrentReport().LogText, second);
}

TEST_F(SendProcedure, WithoutAWindowTheRaisingThreadIsToldNoDialogWillPaint)
{
    AddSendOption(sndShowSendDialog);
    SetDialogPainted(false);
    // This test program has no window, so starting the dialog must set the painted flag and create
    // no window.
    StartSendProgressDialog(true);
    EXPECT_TRUE(DialogPainted()) << "a console program shows no progress window";
    EXPECT_EQ(SendProgress().SendProgressWindow.load(), nullptr);
}

TEST(UnsentCopies, DeletingKeepsTheTenLastUnsentNamesOnly)
{
    const std::wstring folder = kvtest::ScratchFolder(L"unsent-delete");
    // Fourteen copy names with counters 0001 to 0014, plus three files that are not copies.
    for (int i = 1; i <= 14; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"BugReport__2025%04d.zip", i);
        kvtest::WriteBytes(folder + name, "x");
    }
    kvtest::WriteBytes(folder + L"Other.zip", "x");
    kvtest::WriteBytes(folder + L"BugReport.txt", "x");
    // A zip of the user's whose name merely starts like the copies'.
    kvtest::WriteBytes(folder + L"BugReportArchive.zip", "x");
    DeleteOldUnsentReports(Ansi(folder));
    const std::vector<std::string> names = FileNames(folder, L"*");
    // Ten copies are kept and the three other files are untouched: 10 + 3 = 13. The four first,
    // 0001 to 0004, are deleted, so the first copy left is 0005. By byte order '.' comes before
    // 'A', which comes before '_', so both BugReport.txt and BugReportArchive.zip sort before the
    // copies.
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[0], "BugReport.txt");
    EXPECT_EQ(names[1], "BugReportArchive.zip");
    EXPECT_EQ(names[2], "BugReport__20250005.zip");
    EXPECT_EQ(names[12], "Other.zip");
}

} // namespace

namespace {

// ---- The progress window, in a GUI program (kv_send_probe)

class SendProgressWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_MAIL_PEERS();
        folder_ = kvtest::ScratchFolder(L"probe-" + kv::AnsiToWide(
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        before_ = deliverytest::MessageCount(L"smtp");
    }
    // The probe's "key value" lines; every "text" line in order under "text".
    std::multimap<std::string, std::string> Run(const wchar_t* name, int expectedCode = 0)
    {
        // Runs kv_send_probe.exe on the named scenario and waits up to 240000 ms. The probe's exit
        // code must equal expectedCode.
        const int code = kvtest::RunProbe(L"kv_send_probe.exe", name, folder_ + L"probe.log", 240000);
        const std::string log = kvtest::ReadBytes(folder_ + L"probe.log");
        EXPECT_EQ(code, expectedCode) << log;
        std::multimap<std::string, std::string> lines;
        // Each line is split at its first space into a key and the rest. A line with no space
        // gives an empty value. A final newline adds no empty line. std::multimap keeps equal keys
        // in the order they were inserted, so the "text" lines stay in file order.
        for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
            end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(start, end - start);
            const std::size_t blank = line.find(' ');
            lines.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
        }
        return lines;
    }
    static std::string One(const std::multimap<std::string, std::string>& lines, const std::string& key)
    {
        const auto found = lines.find(key);
        // Returns the first value for the key, or "(none)" when the probe never wrote it.
        return found == lines.end() ? "(none)" : found->second;
    }
    static std::vector<std::string> Texts(const std::multimap<std::string, std::string>& lines)
    {
        std::vector<std::string> texts;
        const auto [from, to] = lines.equal_range("text");
        for (auto it = from; it != to; ++it) texts.push_back(it->second);
        return texts;
    }

    std::wstring folder_;
    int before_ = 0;
};

TEST_F(SendProgressWindow, ASendThreadsWindowRunsOnItsOwnThreadAndFollowsTheMail)
{
    const auto lines = Run(L"progress-thread");
    EXPECT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(One(lines, "shown-modal"), "0") << "a send thread's window stands in the corner, not centred";
    EXPECT_EQ(One(lines, "shown-on-main-thread"), "0");
    EXPECT_EQ(One(lines, "closed"), "1") << "the sender's close message ended the window";
    EXPECT_EQ(One(lines, "bar"), "100");
    const std::vector<std::string> texts = Texts(lines);
    const std::vector<std::string> expected = {"0 Message 1/1: Connecting with server...",
                                               "0 Message 1/1: Connected with server.",
                                               "0 Message 1/1: Sending message..."};
    ASSERT_GE(texts.size(), 3u);
    // Only the first three texts are compared, so later texts are free to differ.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3), expected);
}

TEST_F(SendProgressWindow, InlineTheWindowIsServedByTheSenderAndGoesWithTheMail)
{
    const auto lines = Run(L"progress-inline");
    EXPECT_EQ(One(lines, "sent"), "1");
    EXPECT_TRUE(deliverytest::WaitForMessages(L"smtp", before_ + 1));
    EXPECT_EQ(One(lines, "shown-modal"), "1");
    EXPECT_EQ(One(lines, "shown-on-main-thread"), "1");
    EXPECT_EQ(One(lines, "window-left"), "0") << "the mail's end takes the window with it";
    EXPECT_FALSE(Texts(lines).empty());
}

TEST_F(SendProgressWindow, AWindowThatNeverComesUpIsWaitedForAboutFiveSeconds)
{
    const auto lines = Run(L"never-up");
    // The probe reports how long it waited, in milliseconds, for a window that never came up. The
    // wait must be at least 4900 and under 30000.
    const int waited = std::atoi(One(lines, "waited").c_str());
    EXPECT_GE(waited, 4900);
    EXPECT_LT(waited, 30000);
    EXPECT_EQ(One(lines, "up"), "0");
}

} // namespace
