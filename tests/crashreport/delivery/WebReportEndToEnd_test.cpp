// A fault in a program with reporter data whose reports go over the web
// (kv_web_report_probe, a child process): the program's report procedure
// writes the report to its log and hands it to the send procedure, which
// uploads the zip to the loopback web peer. The upload is read back with
// Python's zipfile and compared with the log the child wrote.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeliveryTestSupport.h"
#include "WebPeers.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

namespace {

struct WebProbeRun {
    int ExitCode = -1;
    std::string Events;
    std::vector<std::string> Reports;   // of the child's own log
    std::vector<kvtest::RecordedRequest> Requests;
    std::wstring Folder;
};

WebProbeRun RunWebProbe(const wchar_t* name, const std::string& token)
{
    WebProbeRun run;
    run.Folder = kvtest::ScratchFolder(std::wstring(L"web-report-") + name);
    deliverytest::ScopedEnvironment tokenVariable(L"KV_TEST_WEB_TOKEN", kv::AnsiToWide(token));
    run.ExitCode = kvtest::RunProbe(L"kv_web_report_probe.exe", name, run.Folder + L"events.log", 240000);
    run.Events = kvtest::ReadBytes(run.Folder + L"events.log");
    run.Reports = kvtest::SplitCrashReports(kvtest::ReadBytes(run.Folder + L"kv_web_report_probe.elf"));
    run.Requests = kvtest::RecordedRequests(token);
    return run;
}

// The zip's entries and the text of its one log copy, as Python's zipfile reads them.
std::string UnpackLogCopy(const std::wstring& folder, const std::string& zipBytes, std::string& listing)
{
    kvtest::WriteBytes(folder + L"uploaded.zip", zipBytes);
    const std::string error = deliverytest::HostCheck(
        folder, L"unpack",
        "/usr/bin/python3 - <<'EOF'\n"
        "import zipfile\n"
        "z = zipfile.ZipFile('uploaded.zip')\n"
        "open('listing.txt', 'w').write('|'.join(i.filename for i in z.infolist()))\n"
        "logs = [i for i in z.infolist() if i.filename.endswith('.elf')]\n"
        "open('log-copy.txt', 'wb').write(z.read(logs[0]) if len(logs) == 1 else b'')\n"
        "EOF\n");
    if (!error.empty()) return error;
    listing = kvtest::ReadBytes(folder + L"listing.txt");
    return kvtest::ReadBytes(folder + L"log-copy.txt");
}

void ExpectTheReportArrived(const WebProbeRun& run)
{
    ASSERT_EQ(run.Reports.size(), 1u) << run.Events;
    EXPECT_EQ(kvtest::CrashReportItem(run.Reports[0], "2.5"), "kv::EAccessViolation");
    ASSERT_EQ(run.Requests.size(), 1u) << "one upload: " << run.Events;
    EXPECT_EQ(run.Requests[0].Method, "POST");
    ASSERT_EQ(run.Requests[0].Files.size(), 1u);
    EXPECT_EQ(run.Requests[0].Files[0].Name, "el_upload_file_0");
    EXPECT_EQ(run.Requests[0].Files[0].FileName, "BugReport.zip");
    std::string listing;
    const std::string logCopy = UnpackLogCopy(run.Folder, run.Requests[0].Files[0].Saved, listing);
    EXPECT_EQ(listing.find('|'), std::string::npos) << "the log copy alone: " << listing;
    const std::vector<std::string> sent = kvtest::SplitCrashReports(logCopy);
    ASSERT_EQ(sent.size(), 1u) << logCopy;
    EXPECT_EQ(sent[0], run.Reports[0]) << "the report sent is the report logged";
    const std::vector<kvtest::CallStackRow> rows = kvtest::ExceptionThreadRows(sent[0]);
    ASSERT_FALSE(rows.empty()) << sent[0];
    EXPECT_EQ(rows[0].Procedure, "WebProbeFault");
}

TEST(WebReportEndToEnd, AFaultInAWindowProcedureIsReportedAndUploaded)
{
    KV_REQUIRE_WEB_PEERS();
    const WebProbeRun run = RunWebProbe(L"window-fault", kvtest::NewWebToken());
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("fault served\ndone\n"), std::string::npos) << run.Events;
    ExpectTheReportArrived(run);
}

TEST(WebReportEndToEnd, AReportSentOnTheSendThreadIsUploadedToo)
{
    KV_REQUIRE_WEB_PEERS();
    const WebProbeRun run = RunWebProbe(L"window-fault-thread", kvtest::NewWebToken());
    EXPECT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("send threads ended 1\n"), std::string::npos) << run.Events;
    ExpectTheReportArrived(run);
}

// The report copy and the screenshot of an uploaded zip, as Python's
// zipfile reads them; the copy is written out for the test to read.
std::string UnpackReportAndPicture(const std::wstring& folder, const std::string& zipBytes, std::string& error)
{
    kvtest::WriteBytes(folder + L"uploaded.zip", zipBytes);
    error = deliverytest::HostCheck(
        folder, L"unpack-pair",
        "/usr/bin/python3 - <<'EOF'\n"
        "import zipfile\n"
        "z = zipfile.ZipFile('uploaded.zip')\n"
        "assert z.testzip() is None\n"
        "names = sorted(z.namelist())\n"
        "assert len(names) == 2 and names[0] == 'Screenshot.png' and names[1].endswith('.elf'), names\n"
        "assert z.read('Screenshot.png').startswith(b'\\x89PNG\\r\\n\\x1a\\n')\n"
        "open('log-copy.txt', 'wb').write(z.read(names[1]))\n"
        "EOF\n");
    return kvtest::ReadBytes(folder + L"log-copy.txt");
}

// The second fault's report is made before the first one's send thread gets
// the lock: each report is still uploaded once, with its own screenshot.
TEST(WebReportEndToEnd, TwoFaultsCloseTogetherAreUploadedOnceEachWithTheirOwnReportAndScreenshot)
{
    KV_REQUIRE_WEB_PEERS();
    const WebProbeRun run = RunWebProbe(L"two-worker-faults-thread", kvtest::NewWebToken());
    ASSERT_EQ(run.ExitCode, 0) << run.Events;
    EXPECT_NE(run.Events.find("send threads ended 1\n"), std::string::npos) << run.Events;
    ASSERT_EQ(run.Reports.size(), 2u) << run.Events;
    ASSERT_NE(kvtest::CrashReportItem(run.Reports[0], "2.6"), kvtest::CrashReportItem(run.Reports[1], "2.6"))
        << "two faults at two addresses";

    // Every send thread had ended with the probe: what was recorded is all.
    ASSERT_EQ(run.Requests.size(), 2u) << "each report once: " << run.Events;
    std::vector<std::string> uploaded;
    for (const kvtest::RecordedRequest& request : run.Requests) {
        ASSERT_EQ(request.Files.size(), 1u);
        EXPECT_EQ(request.Files[0].FileName, "BugReport.zip");
        std::string error;
        const std::vector<std::string> sent =
            kvtest::SplitCrashReports(UnpackReportAndPicture(run.Folder, request.Files[0].Saved, error));
        EXPECT_EQ(error, "");
        ASSERT_EQ(sent.size(), 1u);
        uploaded.push_back(sent[0]);
    }
    std::vector<std::string> logged = run.Reports;
    std::sort(logged.begin(), logged.end());
    std::sort(uploaded.begin(), uploaded.end());
    EXPECT_EQ(uploaded, logged) << "each upload is one of the two reports logged, not the same one twice";
}

} // namespace
