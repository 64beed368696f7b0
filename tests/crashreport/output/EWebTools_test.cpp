/*
 * Checks the web side of error reporting: HTML error pages built from a layout with a title and a
 * trailing random identifier comment, how the running program is classified (console, CGI, WinCGI,
 * ISAPI, IntraWeb), and how the error response goes out on each channel. CGI output is checked by
 * starting a probe executable with its standard output on a pipe and comparing the raw bytes.
 * WinCGI is checked with INI and output files in a scratch folder, and ISAPI with a fake extension
 * control block whose callbacks record into globals. Several tests change process-wide state (the
 * REQUEST_METHOD variable, the current log options, reporter services) and set it back before they
 * end.
 */
#include "crashreport/output/EWebTools.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EReporterServices.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

// The `$` anchor requires the identifier comment to be the very last thing on the page, with
// exactly eight uppercase hex digits.
const std::regex PageIDPattern("<!-- OspreyLog ID: [0-9A-F]{8} -->$");

// ---- Pages

TEST(WebErrorPage, DefaultLayoutGetsTheDialogCaptionAsTitleAndAnIdentifier)
{
    // No log options are current here, so the page takes the default caption "Error occurred" as
    // its title.
    const std::string page = BuildHtmlErrorPage("<b>boom</b>");
    std::string expected = std::string("<title>Error occurred</title>") + DefaultHTMLLayout;
    // 12 is the length of "<%HTML_TAG%>", and replace() swaps only the first occurrence.
    expected.replace(expected.find("<%HTML_TAG%>"), 12, "<b>boom</b>");
    // WebErrorPageID() is read after the build and must return the identifier of the page just
    // built, because the expectation is assembled from it.
    EXPECT_EQ(page, expected + WebErrorPageID());
    EXPECT_TRUE(std::regex_search(page, PageIDPattern));
}

// Both pages get the same body, so they can differ only through their identifiers, which are drawn
// anew on each build.
TEST(WebErrorPage, TwoPagesCarryDifferentIdentifiers)
{
    const std::string first = BuildHtmlErrorPage("x");
    const std::string firstID = WebErrorPageID();
    const std::string second = BuildHtmlErrorPage("x");
    EXPECT_NE(firstID, WebErrorPageID());
    EXPECT_NE(first, second);
}

// One layout scenario. A null `page` means the expected text is built from DefaultHTMLLayout with
// the custom caption as title.
struct LayoutCase {
    const char* name;
    const char* layout;
    const char* page; // without the identifier
};

// The cases show that a title is found in any letter case, that a closing title tag before an
// opening one does not count as a title, that the tag is matched in any case with each occurrence
// replaced, and that a layout of only whitespace counts as blank.
const LayoutCase LayoutCases[] = {
    {"OwnTitleInCapitalsIsKept", "<HTML><TITLE>Mine</TITLE><%HTML_TAG%></HTML>",
     "<HTML><TITLE>Mine</TITLE>BODY</HTML>"},
    {"NoTitleGetsTheCaption", "<p><%HTML_TAG%></p>", "<title>Custom caption</title><p>BODY</p>"},
    {"ClosingTitleBeforeOpeningGetsTheCaption", "</title><title><%HTML_TAG%>",
     "<title>Custom caption</title></title><title>BODY"},
    {"TagInAnyCaseIsReplacedOnceRewritten", "<title>t</title><%html_tag%>|<%HTML_TAG%>",
     "<title>t</title>BODY|BODY"},
    {"BlankLayoutFallsBackToTheDefault", " \r\n\t ", nullptr},
};

// The fixture carries no state; its name is also the suite name used by INSTANTIATE_TEST_SUITE_P
// below.
class LayoutCases_ : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutCases_, BuildsThePage)
{
    // A local options object is made current only around the build and cleared before the checks,
    // so no pointer to it stays registered once the test returns.
    TOspreyModuleOptions options("");
    options.SetHTMLLayout(GetParam().layout);
    options.SetCustomizedTexts(mtDialog_Caption, "Custom caption");
    SetCurrentOspreyLogOptions(&options);
    const std::string page = BuildHtmlErrorPage("BODY");
    SetCurrentOspreyLogOptions(nullptr);
    std::string expected;
    if (GetParam().page != nullptr) {
        expected = GetParam().page;
    } else {
        expected = std::string("<title>Custom caption</title>") + DefaultHTMLLayout;
        expected.replace(expected.find("<%HTML_TAG%>"), 12, "BODY");
    }
    EXPECT_EQ(page, expected + WebErrorPageID());
}

// The generator uses each case's `name` as the test name, so every name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutCases_, ::testing::ValuesIn(LayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(WebErrorPage, PlainTextIsEscapedAndMayGetTheOkButton)
{
    // Plain text is escaped: two spaces become two &nbsp;, angle brackets become entities, and
    // CRLF becomes <br> followed by the original CRLF. With `true`, the OK button follows the text
    // directly.
    const std::string page = BuildErrorPage("a  <b>\r\nc", true);
    EXPECT_NE(page.find(std::string("a&nbsp;&nbsp;&lt;b&gt;<br>\r\nc") + WebErrorPageOkButton), std::string::npos);
    // With `false`, no input element (and so no button) appears anywhere in the page.
    EXPECT_EQ(BuildErrorPage("x", false).find("<input"), std::string::npos);
}

// ---- Kinds

TEST(ApplicationKind, ConsoleTestProgramWithoutARequestIsNoWebProgram)
{
    ::SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
    // REQUEST_METHOD is removed first because CGI detection reads it, and the test runner itself
    // is a console program.
    EXPECT_TRUE(IsConsoleApplication());
    EXPECT_FALSE(IsCGIApplication());
    EXPECT_FALSE(IsWinCGIApplication()); // a console program never is
    EXPECT_FALSE(IsISAPIApplication());  // an executable, no HttpExtensionProc
    EXPECT_FALSE(IsIntraWebApplication());
    EXPECT_FALSE(IsWebApplication());
    EXPECT_FALSE(IsGUIApplication());
    // No web kind applies, so the classification falls back to None.
    EXPECT_EQ(CurrentWebApplicationKind(), TWebApplicationKind::None);
}

// Setting REQUEST_METHOD alone turns the console test program into a CGI program. The variable is
// removed at the end; EXPECT failures do not return early, so the removal always runs.
TEST(ApplicationKind, RequestMethodMakesAConsoleProgramACGIProgram)
{
    ::SetEnvironmentVariableA("REQUEST_METHOD", "GET");
    EXPECT_TRUE(IsCGIApplication());
    EXPECT_TRUE(IsWebApplication());
    EXPECT_EQ(CurrentWebApplicationKind(), TWebApplicationKind::CGI);
    ::SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
}

// Runs the probe with its standard output on a pipe; its exit code and what it wrote.
struct ProbeRun {
    // This value stays in place if the pipe or the process cannot be created, so a failed launch
    // never passes a check for exit code 0.
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

ProbeRun RunProbeCapturingOutput(const std::wstring& arguments)
{
    ProbeRun run;
    // The pipe handles are created inheritable so the child can receive the write end as its
    // standard output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    kv::KernelHandle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.Receive(), writeEnd.Receive(), &inherit, 0)) return run;
    ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();
    startup.hStdInput = nullptr;
    // The probe path is quoted so a path with spaces stays a single argument.
    std::wstring commandLine = L"\"" + kvtest::ProbePath() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    // Inheriting handles (TRUE) is required for STARTF_USESTDHANDLES to work. CreateProcessW needs
    // a writable command line, hence `data()`.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return run;
    }
    // Both handles are wrapped so they close on every return path from here on.
    kv::KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    // Without dropping the parent's copy of the write end, ReadFile would never see the pipe close
    // and the loop would block forever.
    writeEnd.Reset(); // the pipe ends when the child's copy goes
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    ::WaitForSingleObject(processHandle.Get(), 30000);
    ::GetExitCodeProcess(processHandle.Get(), &run.exitCode);
    return run;
}

// The child inherits this process's environment (no environment block is passed), so setting
// REQUEST_METHOD here makes the probe see a web request.
TEST(CGIResponse, ProbeStartedForAWebRequestWritesTheErrorPageToItsOutput)
{
    ::SetEnvironmentVariableA("REQUEST_METHOD", "POST");
    // The text carries angle brackets, and the expected page shows them inserted unescaped, as in
    // BuildHtmlErrorPage.
    const ProbeRun run = RunProbeCapturingOutput(L"web-error \"Disk <full>\"");
    ::SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
    EXPECT_EQ(run.exitCode, 0u);

    // The page: the layout with its title, the text as it came, the identifier
    // (random, read back) and the button behind it.
    std::smatch idInside;
    // There is no `$` anchor here because the OK button follows the identifier. ASSERT stops the
    // test because `idInside` is needed below.
    ASSERT_TRUE(std::regex_search(run.output, idInside, std::regex("<!-- OspreyLog ID: [0-9A-F]{8} -->")))
        << run.output;
    std::string page = std::string("<title>Error occurred</title>") + DefaultHTMLLayout;
    page.replace(page.find("<%HTML_TAG%>"), 12, "Disk <full>");
    // The identifier is random, so it is copied from the output rather than predicted.
    page += idInside.str() + WebErrorPageOkButton;
    // Content-Length counts only the page bytes after the blank line, not the header lines.
    EXPECT_EQ(run.output, "Status: 200 Error\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nContent:\r\n\r\n" + page);
}

// Without a web request the probe writes nothing to standard output, but it still exits with 0.
TEST(CGIResponse, ProbeWithoutAWebRequestWritesNothing)
{
    ::SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
    const ProbeRun run = RunProbeCapturingOutput(L"web-error \"Disk full\"");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "");
}

// ---- WinCGI

class WinCGI : public ::testing::Test {
protected:
    // Path() appends names to `folder_` directly, with no separator added.
    void SetUp() override { folder_ = kv::WideToAnsi(kvtest::ScratchFolder(L"wincgi")); }
    std::string Path(const char* name) const { return folder_ + name; }
    void Write(const std::string& path, const std::string& bytes) const
    {
        kvtest::WriteBytes(kv::AnsiToWide(path), bytes);
    }
    // An INI file of exactly `size` bytes naming the output file.
    std::string IniOfSize(std::size_t size, const std::string& output) const
    {
        // The trailing ";" starts a comment line that the 'x' padding fills out to `size` bytes in
        // total. `size` must be at least the length of this header.
        std::string text = "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n;";
        text.append(size - text.size(), 'x');
        return text;
    }
    std::string folder_;
};

// The output file has to exist for detection to succeed, so it is created first. 102400 bytes is
// accepted and one byte more is rejected.
TEST_F(WinCGI, IniFileOfAtMost102400BytesMakesAWinCGIRequest)
{
    const std::string output = Path("out.htm");
    Write(output, "");
    Write(Path("exact.ini"), IniOfSize(102400, output));
    Write(Path("over.ini"), IniOfSize(102401, output));
    // The list mirrors the program's arguments, with the INI path right after the program name.
    EXPECT_TRUE(DetectWinCGIRequest({"prog.exe", Path("exact.ini")}));
    // WinCGIOutputFile() reports the output file found by the last successful detection.
    EXPECT_EQ(WinCGIOutputFile(), output);
    EXPECT_FALSE(DetectWinCGIRequest({"prog.exe", Path("over.ini")}));
}

TEST_F(WinCGI, RequestNeedsAMethodAReadableNameAndAnExistingOutputFile)
{
    const std::string output = Path("out.htm");
    const std::string third = Path("third.htm");
    Write(output, "");
    Write(third, "");
    // An empty Request Method counts as no method.
    Write(Path("nomethod.ini"), "[CGI]\r\nRequest Method=\r\n[System]\r\nOutput File=" + output + "\r\n");
    // The INI names an output file that was never created.
    Write(Path("nooutput.ini"), "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + Path("none.htm") + "\r\n");
    Write(Path("ok.ini"), "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n");
    EXPECT_FALSE(DetectWinCGIRequest({"prog.exe"}));
    EXPECT_FALSE(DetectWinCGIRequest({"prog.exe", Path("nomethod.ini")}));
    EXPECT_FALSE(DetectWinCGIRequest({"prog.exe", Path("nooutput.ini")}));
    EXPECT_FALSE(DetectWinCGIRequest({"prog.exe", Path("missing.ini")}));
    // A wildcard name is rejected even though it would match the existing "ok.ini".
    EXPECT_FALSE(DetectWinCGIRequest({"prog.exe", folder_ + "o?.ini"}));
    // The third argument names the output file when it is given.
    EXPECT_TRUE(DetectWinCGIRequest({"prog.exe", Path("ok.ini"), "x", third}));
    EXPECT_EQ(WinCGIOutputFile(), third);
    // An empty fourth element does not override anything, so the INI's Output File is used again.
    EXPECT_TRUE(DetectWinCGIRequest({"prog.exe", Path("ok.ini"), "x", ""}));
    EXPECT_EQ(WinCGIOutputFile(), output);
}

// The old content (500 bytes) is longer than the response, so an exact match shows the file was
// truncated, not overwritten in place. 8 is the length of "<p>x</p>".
TEST_F(WinCGI, ResponseReplacesTheOutputFileFromItsStart)
{
    const std::string output = Path("out.htm");
    Write(output, std::string(500, 'z'));
    Write(Path("ok.ini"), "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n");
    ASSERT_TRUE(DetectWinCGIRequest({"prog.exe", Path("ok.ini")}));
    EXPECT_TRUE(WriteWebErrorResponse(TWebApplicationKind::WinCGI, "<p>x</p>"));
    EXPECT_EQ(kvtest::ReadBytes(kv::AnsiToWide(output)),
              "Status: 200 Error\r\nContent-Type: text/html\r\nContent-Length: 8\r\nContent:\r\n\r\n<p>x</p>");
}

TEST_F(WinCGI, OutputFileHeldByAnotherIsAWarningAndFalse)
{
    const std::string output = Path("out.htm");
    Write(output, "");
    Write(Path("ok.ini"), "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n");
    ASSERT_TRUE(DetectWinCGIRequest({"prog.exe", Path("ok.ini")}));
    // A share mode of 0 keeps any other open of the file from succeeding while `held` lives.
    kv::FileHandle held(::CreateFileA(output.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.IsValid());
    ClearLastWarning();
    EXPECT_FALSE(WriteWebErrorResponse(TWebApplicationKind::WinCGI, "<p>x</p>"));
    // `rfind(..., 0) == 0` checks that the warning starts with "[WinCGI]".
    EXPECT_EQ(LastWarningMessage().rfind("[WinCGI]", 0), 0u) << LastWarningMessage();
}

// ---- ISAPI through a fake extension control block

struct ServerRecord {
    // Requests are recorded in order, so the test can check that exactly one server-support call
    // was made.
    std::vector<DWORD> requests;
    std::string status, headers, body;
    DWORD bodyLength = 0;
    // This starts true and is only ever ANDed, so a single callback made while
    // WritingWebErrorPage() is false leaves it false.
    bool writingFlagSeen = true;
    HCONN connection = nullptr;
};
// The callbacks are plain function pointers with no context argument, so what they see is kept in
// these globals.
ServerRecord g_server;
EXTENSION_CONTROL_BLOCK g_ecb{};

// For HSE_REQ_SEND_RESPONSE_HEADER, `buffer` holds the status string and the data-type argument
// carries the header string, so both are captured as text.
BOOL WINAPI FakeServerSupportFunction(HCONN connection, DWORD request, LPVOID buffer, LPDWORD, LPDWORD dataType)
{
    g_server.connection = connection;
    g_server.requests.push_back(request);
    g_server.writingFlagSeen = g_server.writingFlagSeen && WritingWebErrorPage();
    if (request == HSE_REQ_SEND_RESPONSE_HEADER) {
        g_server.status = static_cast<const char*>(buffer);
        g_server.headers = reinterpret_cast<const char*>(dataType);
    }
    return TRUE;
}

BOOL WINAPI FakeWriteClient(HCONN connection, LPVOID buffer, LPDWORD length, DWORD)
{
    // This also checks that the page goes to the connection given in the control block.
    g_server.writingFlagSeen = g_server.writingFlagSeen && WritingWebErrorPage() && connection == g_ecb.ConnID;
    g_server.bodyLength = *length;
    g_server.body.assign(static_cast<const char*>(buffer), *length);
    return TRUE;
}

// Handed to the scoped reporter service as the ServerECB provider.
EXTENSION_CONTROL_BLOCK* FakeECB() { return &g_ecb; }

TEST(ISAPIResponse, HeaderGoesThroughTheServerAndThePageToTheClient)
{
    // The globals are reset so that no earlier test's records leak into this one.
    g_server = ServerRecord();
    g_ecb = EXTENSION_CONTROL_BLOCK{};
    g_ecb.cbSize = sizeof g_ecb;
    // An arbitrary non-null value, used only to check that the same connection reaches both
    // callbacks.
    g_ecb.ConnID = reinterpret_cast<HCONN>(0x1234);
    g_ecb.ServerSupportFunction = FakeServerSupportFunction;
    g_ecb.WriteClient = FakeWriteClient;
    {
        // The override is held only for the inner block, so the checks below run without it.
        const ScopedReporterService kept(&TReporterServices::ServerECB, FakeECB);
        EXPECT_TRUE(WriteWebErrorResponse(TWebApplicationKind::ISAPI, "<html>page</html>"));
    }

    // The writer sets the status code on the control block itself, besides sending it in the
    // header.
    EXPECT_EQ(g_ecb.dwHttpStatusCode, 200u);
    EXPECT_EQ(g_server.requests, std::vector<DWORD>{HSE_REQ_SEND_RESPONSE_HEADER});
    EXPECT_EQ(g_server.connection, g_ecb.ConnID);
    EXPECT_EQ(g_server.status, "200 Error");
    // The header string begins after the status text. 17 is the length of "<html>page</html>".
    EXPECT_EQ(g_server.headers, "Content-Type: text/html\r\nContent-Length: 17\r\nContent:\r\n\r\n");
    EXPECT_EQ(g_server.body, "<html>page</html>");
    EXPECT_EQ(g_server.bodyLength, 17u);
    EXPECT_TRUE(g_server.writingFlagSeen);
    // The writing flag is on during both callbacks and off again once the write is finished.
    EXPECT_FALSE(WritingWebErrorPage());
}

// Simulates a client that refuses the page, so WriteClient fails.
BOOL WINAPI RefusingWriteClient(HCONN, LPVOID, LPDWORD, DWORD) { return FALSE; }

TEST(ISAPIResponse, ClientThatTakesNoPageIsAFailure)
{
    g_server = ServerRecord();
    g_ecb = EXTENSION_CONTROL_BLOCK{};
    g_ecb.ServerSupportFunction = FakeServerSupportFunction;
    g_ecb.WriteClient = RefusingWriteClient;
    {
        const ScopedReporterService kept(&TReporterServices::ServerECB, FakeECB);
        EXPECT_FALSE(WriteWebErrorResponse(TWebApplicationKind::ISAPI, "<html/>"));
    }
    // The flag is cleared even when the write fails.
    EXPECT_FALSE(WritingWebErrorPage());
}

TEST(ISAPIResponse, WithoutARequestBlockNothingIsWritten)
{
    // A provider that returns null stands for a server with no control block.
    const ScopedReporterService none(&TReporterServices::ServerECB, nullptr);
    ClearLastWarning();
    EXPECT_FALSE(WriteWebErrorResponse(TWebApplicationKind::ISAPI, "<html/>"));
    EXPECT_EQ(LastWarningMessage(), "ISAPI: ServerECB = nil");
}

TEST(IntraWeb, TheFrameworkIsAbsentSoItsPageIsNeverShown)
{
    ClearLastWarning();
    EXPECT_FALSE(ShowIntraWebErrorPage());
    // The exact warning text is compared, so any change to its wording breaks this test.
    EXPECT_EQ(LastWarningMessage(), "IntraWeb: IntraWebApplication e/o IntraWebServerController are set to nil.");
}

// ---- Files

TEST(WriteTextFile, CreatesOneMissingFolderLevelAndReplacesTheFile)
{
    const std::string folder = kv::WideToAnsi(kvtest::ScratchFolder(L"textfile"));
    // Writing to the same path twice replaces the content, and the missing "new" folder is created
    // on the first call.
    EXPECT_TRUE(WriteTextFile("first text", folder + "new\\a.html"));
    EXPECT_TRUE(WriteTextFile("second", folder + "new\\a.html"));
    EXPECT_EQ(kvtest::ReadBytes(kv::AnsiToWide(folder + "new\\a.html")), "second");
    // Two missing folder levels make the write fail, and not even the first level is left behind.
    EXPECT_FALSE(WriteTextFile("x", folder + "two\\levels\\a.html"));
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(folder + "two")));
}

TEST(CodeOffsetToAddress, CodeStartsOnePageAboveTheBase)
{
    // Worked example: base 0x400000 plus one page (0x1000) plus offset 0x10 gives 0x401010.
    EXPECT_EQ(CodeOffsetToAddress(reinterpret_cast<HMODULE>(0x400000), 0x10), reinterpret_cast<const void*>(0x401010));
}

} // namespace
