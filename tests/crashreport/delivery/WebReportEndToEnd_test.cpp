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
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace {

struct WebProbeRun {
    int ExitCode = -1;
    std::string Events;
    std::vector<std::string> Reports;   // of the child's own log
    std::vector<kvtest::RecordedRequest> Requests;
    std::wstring Folder;
};

WebProbeRun RunWebProbe(const wchar_t* name, const std::string& token, DWORD timeoutMs = 240000)
{
    WebProbeRun run;
    run.Folder = kvtest::ScratchFolder(std::wstring(L"web-report-") + name);
    deliverytest::ScopedEnvironment tokenVariable(L"KV_TEST_WEB_TOKEN", kv::AnsiToWide(token));
    run.ExitCode = kvtest::RunProbe(L"kv_web_report_probe.exe", name, run.Folder + L"events.log", timeoutMs);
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

// ---- Peers that misbehave: each send ends at its deadline

// The probe's bounds (WebReportProbe.cpp): what the peers are to meet.
constexpr long long ProbeStallMs = 2000;
constexpr long long ProbeCapMs = 3000;
// What reports under the i386 emulation, Wine and a loaded machine may add.
constexpr long long SlackMs = 60000;
// Two reports, each zipping its attachment, and each send's deadline.
constexpr DWORD DeadlineProbeTimeoutMs = 300000;

// The rest of the line the probe logged as "key ..."; "<absent>" when none.
std::string LoggedText(const std::string& events, const std::string& key)
{
    const std::string lines = "\n" + events;
    const std::size_t at = lines.find("\n" + key + " ");
    if (at == std::string::npos) return "<absent>";
    const std::size_t begin = at + key.size() + 2;
    return lines.substr(begin, lines.find('\n', begin) - begin);
}

// A number the probe logged as "key number"; -1 when it did not.
long long Logged(const std::string& events, const std::string& key)
{
    const std::string text = LoggedText(events, key);
    return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoll(text);
}

std::size_t UnsentCopies(const std::wstring& folder)
{
    std::size_t count = 0;
    WIN32_FIND_DATAW data{};
    kv::FindHandle find(::FindFirstFileW((folder + L"*.zip").c_str(), &data));
    if (!find.IsValid()) return 0;
    do {
        ++count;
    } while (::FindNextFileW(find.Get(), &data));
    return count;
}

struct StalledCase {
    const char* Name;
    const wchar_t* ProbeCase;
    const char* Channel; // how the warning names it
    // The peer's record that shows it holds the send, under the peers' root
    // ("%s": the token).
    const char* HeldWhen;
    bool IntoTokensFolder; // the FTP peer's, made by the test
};

constexpr StalledCase StalledCases[] = {
    {"an HTTP upload the peer stops reading", L"stalled-http-faults", "HTTP", "stalled-upload.txt", false},
    {"an FTP upload whose data connection stops", L"stalled-ftp-faults", "FTP", "ftp-stalled\\%s\\*.zip", true},
};

std::string HeldWhen(const StalledCase& c, const std::string& token)
{
    std::string record = c.HeldWhen;
    const std::size_t at = record.find("%s");
    if (at != std::string::npos) record.replace(at, 2, token);
    return kvtest::WebPeersRoot() + record;
}

// The peer stops reading the first report's upload: before the delivery had
// deadlines that send held the main lock for ever, the second fault's report
// was never logged and the program never ended. Now the first send fails at
// the stall bound, the second report follows, each failed send keeps its
// unsent copy beside the log, and the program ends by itself.
TEST(WebReportEndToEnd, AFaultWhileAStalledPeerHoldsTheFirstUploadIsLoggedAndTheProgramEnds)
{
    KV_REQUIRE_WEB_PEERS();
    for (const StalledCase& c : StalledCases) {
        SCOPED_TRACE(c.Name);
        const std::string token = kvtest::NewWebToken();
        ::DeleteFileA((kvtest::WebPeersRoot() + "stalled-upload.txt").c_str());
        if (c.IntoTokensFolder)
            ASSERT_TRUE(::CreateDirectoryA((kvtest::WebPeersRoot() + "ftp-stalled\\" + token).c_str(), nullptr));
        deliverytest::ScopedEnvironment held(L"KV_TEST_HELD_WHEN", kv::AnsiToWide(HeldWhen(c, token)));

        const WebProbeRun run = RunWebProbe(c.ProbeCase, token, DeadlineProbeTimeoutMs);
        EXPECT_EQ(run.ExitCode, 0) << run.Events;
        EXPECT_NE(run.Events.find("\ndone\n"), std::string::npos) << run.Events;
        EXPECT_NE(run.Events.find("\nheld 1\n"), std::string::npos) << "the peer had the first send" << run.Events;
        const long long first = Logged(run.Events, "first-ended"), second = Logged(run.Events, "second-ended");
        ASSERT_GE(first, 0) << run.Events;
        ASSERT_GE(second, 0) << "the second fault's report waited for ever" << run.Events;
        EXPECT_GE(Logged(run.Events, "sends-ended"), 0) << run.Events;
        // The second report waits for what is left of the first send (its
        // stall bound at most), then takes what the first report took.
        EXPECT_LT(second, first + ProbeStallMs + SlackMs) << run.Events;
        EXPECT_EQ(LoggedText(run.Events, "warning"),
                  std::string(c.Channel) + " error code: 12002 (The server stopped: no data moved for 2 s.)")
            << run.Events;
        EXPECT_EQ(run.Reports.size(), 2u) << "both faults were logged";
        EXPECT_EQ(UnsentCopies(run.Folder), 2u) << "each failed send kept its copy beside the log";
        kvtest::RemoveScratchTree(run.Folder);
    }
}

struct DripCase {
    const char* Name;
    const wchar_t* ProbeCase;
    const char* Warning; // a part of the channel's warning, each line end a blank
};

// An upload reads no more of its reply than the status: the body's drip
// meets the tracker, which reads its pages whole. Headers that never came
// whole are no reply.
constexpr DripCase DripCases[] = {
    {"an upload's reply headers dripped a byte at a time", L"drip-headers-fault",
     "HTTP error code: 12002 (The server sent no complete reply within "},
    {"a tracker's page dripped a byte at a time", L"drip-body-fault",
     "Error Code: 12002  Error Message: \"The exchange with the server did not end within "},
};

// The peer drips its reply a byte every quarter second (about a quarter of
// an hour in all): WinInet's own time-outs start again with every byte, so
// only the exchange's cap ends the send, and the program ends.
TEST(WebReportEndToEnd, AnUploadWhoseReplyDripsEndsAtItsCapAndTheProgramEnds)
{
    KV_REQUIRE_WEB_PEERS();
    for (const DripCase& c : DripCases) {
        SCOPED_TRACE(c.Name);
        const WebProbeRun run = RunWebProbe(c.ProbeCase, kvtest::NewWebToken(), DeadlineProbeTimeoutMs);
        EXPECT_EQ(run.ExitCode, 0) << run.Events;
        EXPECT_NE(run.Events.find("\ndone\n"), std::string::npos) << run.Events;
        const long long send = Logged(run.Events, "send-after-fault");
        ASSERT_GE(send, 0) << run.Events;
        EXPECT_LT(send, ProbeCapMs + SlackMs) << run.Events;
        EXPECT_NE(LoggedText(run.Events, "warning").find(c.Warning), std::string::npos) << run.Events;
        EXPECT_EQ(run.Reports.size(), 1u) << run.Events;
        EXPECT_EQ(UnsentCopies(run.Folder), 1u) << "the failed send kept its copy beside the log";
        kvtest::RemoveScratchTree(run.Folder);
    }
}

} // namespace
