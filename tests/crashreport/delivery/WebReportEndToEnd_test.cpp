// A fault in a program with reporter data whose reports go over the web
// (kv_web_report_probe, a child process): the program's report procedure
// writes the report to its log and hands it to the send procedure, which
// uploads the zip to the loopback web peer. The upload is read back with
// Python's zipfile and compared with the log the child wrote.
#include <windows.h>

#include <gtest/gtest.h>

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

} // namespace
