// Mails handed to the user's mail program: a Simple MAPI client of the
// test's own, named by the registry key the reporter reads (Wine's own mail
// client is never reached), and a mailto handler registered for the test
// that writes down the command line it was started with.
#include <gtest/gtest.h>

#include "DeliveryTestSupport.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/delivery/EMailClient.h"
#include "crashreport/output/EReportState.h"
#include "platform/Handles.h"

namespace {

using namespace kv::crashreport;
using deliverytest::Ansi;
using deliverytest::ScopedEnvironment;
using deliverytest::ScopedRegistryValue;

// Decodes each percent sign followed by two hex digits into the single byte they give, and copies
// every other character as it stands. For example, "a%20b%0D%0A" becomes "a b\r\n". A '%' that has
// fewer than two characters after it is copied literally.
std::string PercentDecoded(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// The two registry values name a mail client under HKEY_CURRENT_USER and point its DLLPath at the
// test DLL beside the test executable. The reporter finds its Simple MAPI library through these
// values. recordVariable_ holds KV_TEST_MAPI_RECORD empty. A test that wants a record sets the
// variable again with a local ScopedEnvironment of its own.
class MapiClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a scratch folder named after the test, so the record files of different
        // tests never share a path.
        folder_ = kvtest::ScratchFolder(L"mapi-" + kv::AnsiToWide(
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        record_ = folder_ + L"mapi.txt";
        // The warning is cleared here so that LastWarningCode and LastWarningMessage report only
        // what this test's own call left behind.
        ClearLastWarning();
    }

    // Reads back everything the test DLL wrote to the record file during the test.
    std::string Record() { return kvtest::ReadBytes(record_); }

    std::wstring folder_, record_;
    ScopedRegistryValue client_{HKEY_CURRENT_USER, L"SOFTWARE\\Clients\\Mail", nullptr, L"KvTestMail"};
    ScopedRegistryValue dll_{HKEY_CURRENT_USER, L"SOFTWARE\\Clients\\Mail\\KvTestMail", L"DLLPath",
                             kvtest::ExecutableFolder() + L"kv_mapi_testdll.dll"};
    ScopedEnvironment recordVariable_{L"KV_TEST_MAPI_RECORD", L""};
};

TEST_F(MapiClient, TheRegisteredClientGetsTheMessageWithItsFile)
{
    // This local value replaces the fixture's empty one for this test only, so the DLL writes its
    // lines to record_.
    ScopedEnvironment record(L"KV_TEST_MAPI_RECORD", record_);
    kvtest::WriteBytes(folder_ + L"BugReport.zip", "zip");
    // The subject carries a CR LF, which the record shows as a single space. The two recipients
    // are split at "; ". The second file does not exist on disk.
    const TMailClientResult result =
        SendMailMapi("one@kv.test; two@kv.test", "Crash\r\nreport", "The report is attached.",
                     {Ansi(folder_ + L"BugReport.zip"), Ansi(folder_ + L"absent.zip")}, {});
    EXPECT_EQ(result, TMailClientResult::Sent) << LastWarningMessage();
    const std::string text = Record();
    // The DLL writes one line per call and per item. The send and logoff lines carry the same
    // session value, which shows that the session opened at logon is the one used for the send and
    // then closed.
    EXPECT_NE(text.find("logon flags=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("send session=19286 flags=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("subject=Crash report\n"), std::string::npos) << text;
    EXPECT_NE(text.find("note=The report is attached.\n"), std::string::npos) << text;
    // Each recipient line gives a number, the name, and the address prefixed with "SMTP:".
    EXPECT_NE(text.find("recipient=1|one@kv.test|SMTP:one@kv.test\n"), std::string::npos) << text;
    EXPECT_NE(text.find("recipient=1|two@kv.test|SMTP:two@kv.test\n"), std::string::npos) << text;
    // A file line gives a position, the full path, and the bare file name taken from the end of
    // that path.
    EXPECT_NE(text.find("file=4294967295|" + Ansi(folder_) + "BugReport.zip|BugReport.zip\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("absent.zip"), std::string::npos) << "a missing file is not handed over";
    EXPECT_NE(text.find("logoff session=19286\n"), std::string::npos) << text;
}

TEST_F(MapiClient, ACancelInTheClientIsNoSend)
{
    ScopedEnvironment record(L"KV_TEST_MAPI_RECORD", record_);
    // KV_TEST_MAPI_RESULT sets the code the DLL answers with. Going by the expectations in these
    // tests, 1 comes back as Cancelled and 2 comes back as Failed.
    ScopedEnvironment answer(L"KV_TEST_MAPI_RESULT", L"1");
    EXPECT_EQ(SendMailMapi("one@kv.test", "s", "b", {}, {}), TMailClientResult::Cancelled);
    EXPECT_EQ(LastWarningCode(), eeEmailMAPIError);
    // The boolean form with the same answer returns false as well, so a cancel is never reported
    // as sent.
    EXPECT_FALSE(SendMailByClient("one@kv.test", "s", "b", {}));
    // The record file is shared by both calls. A logoff line in it shows that the session was
    // closed even though the user cancelled.
    EXPECT_NE(Record().find("logoff"), std::string::npos) << "the session is closed after a cancel too";
}

TEST_F(MapiClient, AClientFailureIsRecorded)
{
    ScopedEnvironment record(L"KV_TEST_MAPI_RECORD", record_);
    ScopedEnvironment answer(L"KV_TEST_MAPI_RESULT", L"2");
    EXPECT_EQ(SendMailMapi("one@kv.test", "s", "b", {}, {}), TMailClientResult::Failed);
    EXPECT_EQ(LastWarningCode(), eeEmailMAPIError);
    // The whole message text is compared, not just the warning code.
    EXPECT_EQ(LastWarningMessage(), "Cannot send the MAPI message.");
}

TEST_F(MapiClient, AFileListTextIsSplitAtCommasAndSemicolons)
{
    ScopedEnvironment record(L"KV_TEST_MAPI_RECORD", record_);
    kvtest::WriteBytes(folder_ + L"a.log", "a");
    kvtest::WriteBytes(folder_ + L"b.log", "b");
    // The two paths are joined with ", ". Both files must still reach the client, each recorded
    // under its bare name.
    EXPECT_TRUE(SendMailMapiFileList("dev@kv.test", "s", "b", Ansi(folder_ + L"a.log") + ", " + Ansi(folder_ + L"b.log")));
    const std::string text = Record();
    EXPECT_NE(text.find("|a.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|b.log\n"), std::string::npos) << text;
}

TEST_F(MapiClient, TheCurrentFolderIsKeptWhateverTheClientDoes)
{
    // The send's result is not checked here. Only the process's current directory is compared,
    // before the call and after it. The record variable stays empty in this test.
    char before[MAX_PATH] = {}, after[MAX_PATH] = {};
    ::GetCurrentDirectoryA(MAX_PATH, before);
    SendMailMapi("one@kv.test", "s", "b", {}, {});
    ::GetCurrentDirectoryA(MAX_PATH, after);
    EXPECT_STREQ(before, after);
}

TEST(MapiLibrary, TheFallbackIsTheSystemsOwnNeverABareName)
{
    // Loading it here would reach Wine's own mail client: the name is checked.
    char folder[MAX_PATH] = {};
    ::GetSystemDirectoryA(folder, MAX_PATH);
    // The fallback library must sit in the system directory. Character 1 and character 2 must be
    // ":\": for "C:\Windows\system32\mapi32.dll", substr(1, 2) is ":\". A bare "mapi32.dll" would
    // fail both checks.
    EXPECT_EQ(SystemMapiLibraryPath(), std::string(folder) + "\\mapi32.dll");
    EXPECT_EQ(SystemMapiLibraryPath().substr(1, 2), ":\\");
}

// The default value of HKEY_CLASSES_ROOT mailto\shell\open\command names the test handler, with
// the URL passed as a quoted "%1". The handler writes its command line to the file named by
// KV_TEST_MAILTO_RECORD.
class MailtoHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = kvtest::ScratchFolder(L"mailto-" + kv::AnsiToWide(
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ClearLastWarning();
        // SendMailShell appends the current report after the body, so a short, known report is put
        // in place for every test.
        CurrentReport().LogText = "OspreyLog 6.0.23\r\n\r\nApplication:\r\n-----\r\n  1.1 Start Date: today";
    }
    // CurrentReport() is shared by every test in the program, so the text set in SetUp is removed
    // here.
    void TearDown() override { CurrentReport().LogText.clear(); }

    // The URL the handler was started with.
    std::string RecordedURL()
    {
        const std::string line = kvtest::ReadBytes(folder_ + L"mailto.txt");
        // The URL runs from the first `"mailto:` to the last quote in the file. In `"x.exe"
        // "mailto:a@b?Subject=s"`, start points at that quote, and substr(start + 1, rfind - start
        // - 1) gives `mailto:a@b?Subject=s`. If no mailto is found, the whole file is returned so
        // that a failing expectation shows it.
        const std::size_t start = line.find("\"mailto:");
        return start == std::string::npos ? line : line.substr(start + 1, line.rfind('"') - start - 1);
    }

    std::wstring folder_;
    ScopedRegistryValue command_{HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr,
                                 L"\"" + kvtest::ExecutableFolder() + L"kv_mailto_handler.exe\" \"%1\""};
};

TEST_F(MailtoHandler, TheHandlerGetsRecipientsSubjectAndTheReportAfterTheBody)
{
    ScopedEnvironment record(L"KV_TEST_MAILTO_RECORD", folder_ + L"mailto.txt");
    ASSERT_TRUE(SendMailShell("dev@kv.test", "Two words", "Body line")) << LastWarningMessage();
    // Spaces become %20. The body is followed by three escaped CR LF pairs and then by the report,
    // escaped the same way.
    EXPECT_EQ(RecordedURL(), "mailto:dev@kv.test?Subject=Two%20words&Body=Body%20line%0D%0A%0D%0A%0D%0A" +
                                 EscapeMailtoText(CurrentReport().LogText));
}

TEST_F(MailtoHandler, AReportOf200KBStillLaunchesCutAtALineEnd)
{
    ScopedEnvironment record(L"KV_TEST_MAILTO_RECORD", folder_ + L"mailto.txt");
    std::string report;
    // The lines run "  0 Line of the report\r\n", "  1 ...", and so on, until the text holds at
    // least 200 KiB, far more than any command line can carry.
    for (int line = 0; report.size() < 200 * 1024; ++line) report += "  " + std::to_string(line) + " Line of the report\r\n";
    CurrentReport().LogText = report;
    ASSERT_TRUE(SendMailShell("dev@kv.test", "Big", "Body")) << LastWarningMessage();
    const std::string commandLine = kvtest::ReadBytes(folder_ + L"mailto.txt");
    // The recorded command line must fit within MaxCommandLine, yet come within 200 characters of
    // it, so the report is cut only as far as needed.
    EXPECT_LE(commandLine.size(), MaxCommandLine);
    EXPECT_GT(commandLine.size(), MaxCommandLine - 200) << "as much of the report as fits";
    const std::string url = RecordedURL();
    const std::string prefix = "mailto:dev@kv.test?Subject=Big&Body=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    // Only the escaped body after the fixed prefix is decoded, which gives back the body text, the
    // line breaks and the report as the handler received them.
    const std::string text = PercentDecoded(url.substr(prefix.size()));
    ASSERT_EQ(text.rfind("Body\r\n\r\n\r\n  0 Line of the report\r\n", 0), 0u);
    // The notice is looked for from the end, so everything before it is the part of the report
    // that was kept.
    const std::size_t notice = text.rfind("\r\n(The report is cut here: the whole report is in the log file");
    ASSERT_NE(notice, std::string::npos) << text.substr(text.size() - 200);
    const std::string kept = text.substr(0, notice);
    // "Line of the report" is 18 characters long. If the kept text ends with all 18, no line was
    // cut in the middle.
    EXPECT_EQ(kept.substr(kept.size() - 18), "Line of the report") << "the last line kept is whole";
    // substr(10) drops "Body" plus three CR LF pairs, which is 4 + 6 characters. What remains must
    // be found at position 0 of the report, so the kept lines are its first ones, in order.
    EXPECT_EQ(report.find(kept.substr(10)), 0u) << "the kept lines are the report's first";
}

TEST_F(MailtoHandler, AClientLeftOpenCountsAsStartedOnceTheWaitIsOver)
{
    ScopedEnvironment record(L"KV_TEST_MAILTO_RECORD", folder_ + L"mailto.txt");
    // The handler is asked to stay up for 120000 ms. The send must still return after at least 10
    // s and in under 60 s, long before the handler would end by itself.
    ScopedEnvironment stay(L"KV_TEST_MAILTO_STAY_MS", L"120000");
    const DWORD start = ::GetTickCount();
    EXPECT_TRUE(SendMailShell("dev@kv.test", "s", "b")) << LastWarningMessage();
    const DWORD waited = ::GetTickCount() - start;
    EXPECT_GE(waited, 10000u);
    EXPECT_LT(waited, 60000u) << "the send waited for the user's mail client to close";
    // The client the reporter started for this test ends with it.
    const std::string pid = kvtest::ReadBytes(folder_ + L"mailto.txt.pid");
    ASSERT_FALSE(pid.empty());
    const kv::KernelHandle client(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(pid)));
    ASSERT_TRUE(client.IsValid());
    ::TerminateProcess(client.Get(), 0);
    ::WaitForSingleObject(client.Get(), 10000);
}

TEST_F(MailtoHandler, NoHandlerIsAFailureWithTheSystemsReason)
{
    // An empty command value leaves mailto with no handler. The send must fail with
    // eeEmailShellError and carry a non-empty reason.
    ScopedRegistryValue none(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr, L"");
    EXPECT_FALSE(SendMailShell("dev@kv.test", "s", "b"));
    EXPECT_EQ(LastWarningCode(), eeEmailShellError);
    EXPECT_NE(LastWarningMessage(), "");
}

TEST(MailtoText, OnlyLettersDigitsAndDashesStandAsTheyAre)
{
    // Only ASCII letters and digits, and '-' as the test name says, are kept as they are. Every
    // other byte becomes '%' and two uppercase hex digits, so '_' gives %5F, '.' gives %2E, CR LF
    // gives %0D%0A, and the byte \xE9 gives %E9.
    EXPECT_EQ(EscapeMailtoText("Two words"), "Two%20words");
    EXPECT_EQ(EscapeMailtoText("a-b_c.d\r\n"), "a-b%5Fc%2Ed%0D%0A");
    EXPECT_EQ(EscapeMailtoText("R\xE9sum\xE9"), "R%E9sum%E9");
    EXPECT_EQ(EscapeMailtoText("09AZaz"), "09AZaz");
}

TEST(MailtoText, AURLThatFitsIsNotCut)
{
    // The first argument is the handler's command template. A body this short fits, so the URL
    // holds it whole, with no cut notice.
    const std::string url = BuildMailtoURL("handler %1", "a@kv.test", "s", "line 1\r\nline 2");
    EXPECT_EQ(url, "mailto:a@kv.test?Subject=s&Body=line%201%0D%0Aline%202");
}

} // namespace
