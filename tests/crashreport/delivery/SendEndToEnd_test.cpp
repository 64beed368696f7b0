// A crash mailed end to end: kv_send_probe, a GUI program that carries
// reporter data naming the loopback SMTP peer and the reporter's composition
// root, faults in a worker thread. The report procedure makes the report and
// hands it to the send service, whose send thread mails it; the peer's copy
// is read by Python's email package and the zip in it by Python's zipfile and
// unzip, the XML copy by xmllint.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeliveryTestSupport.h"
#include "common/CrashReportLog.h"
#include "common/TestSupport.h"

namespace {

// A report, its screenshot and an SMTP session under the i386 emulation.
constexpr DWORD kProbeTimeoutMs = 300000;

// Run in the folder of the received zip: every entry reads back with its CRC,
// and the report copy, the screenshot and the XML copy are there.
constexpr char kZipCheck[] = R"(unzip -tq sent.zip
/usr/bin/python3 - <<'EOF'
import zipfile
with zipfile.ZipFile("sent.zip") as z:
    assert z.testzip() is None, z.testzip()
    names = z.namelist()
    print("\n".join(names))
    elf = [n for n in names if n.lower().endswith(".elf")]
    png = [n for n in names if n.lower().endswith(".png")]
    xml = [n for n in names if n.lower().endswith(".xml")]
    assert len(elf) == 1 and len(png) == 1 and len(xml) == 1, names
    assert all("/" not in n and "\\" not in n for n in names), names
    report = z.read(elf[0]).decode("latin-1")
    assert "Access violation" in report, report[:2000]
    assert z.read(png[0]).startswith(b"\x89PNG\r\n\x1a\n")
    open("report.elf", "w", encoding="latin-1").write(report)
    open("report.xml", "wb").write(z.read(xml[0]))
EOF
xmllint --noout report.xml
)";

TEST(SendEndToEnd, AFaultInAWorkerThreadIsMailedWithItsZippedReportScreenshotAndXMLCopy)
{
    KV_REQUIRE_MAIL_PEERS();
    const std::wstring folder = kvtest::ScratchFolder(L"send-end-to-end");
    const int before = deliverytest::MessageCount(L"smtp");

    const int code = kvtest::RunProbe(L"kv_send_probe.exe", L"worker-fault", folder + L"probe.log", kProbeTimeoutMs);
    const std::string probeLog = kvtest::ReadBytes(folder + L"probe.log");
    EXPECT_EQ(code, 0) << probeLog;
    EXPECT_NE(probeLog.find("worker-ended 1\n"), std::string::npos) << probeLog;
    EXPECT_NE(probeLog.find("send-ended 1\n"), std::string::npos) << probeLog;

    // The report went into the probe's log as well, once.
    const std::string reportLog = kvtest::ReadBytes(folder + L"kv_send_probe.elf");
    ASSERT_EQ(kvtest::SplitCrashReports(reportLog).size(), 1u) << reportLog;

    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before + 1, 60000)) << probeLog;
    deliverytest::MailSummary mail = deliverytest::ReadMessage(L"smtp", before + 1);
    EXPECT_EQ(mail["headers.Subject"], "A report from the send probe");
    EXPECT_EQ(mail["headers.To"], "<developer@kestrelvane.test>");
    EXPECT_EQ(mail["defects"], "");
    ASSERT_EQ(mail["parts.count"], "2");
    EXPECT_EQ(mail["parts.0.text_utf8"].rfind("The send probe's report is attached.", 0), 0u) << mail["parts.0.text_utf8"];
    EXPECT_EQ(mail["parts.1.filename"], "BugReport.zip");
    EXPECT_EQ(mail["parts.1.defects"], "");

    kvtest::WriteBytes(folder + L"sent.zip", mail["parts.1.payload"]);
    EXPECT_EQ(deliverytest::HostCheck(folder, L"zip", kZipCheck), "");
    // The mailed copy is the report the log holds: the same message, address included.
    const std::string message = kvtest::CrashReportItem(kvtest::SplitCrashReports(reportLog)[0], "2.6");
    EXPECT_NE(message.find("Access violation"), std::string::npos) << message;
    EXPECT_EQ(kvtest::CrashReportItem(kvtest::ReadBytes(folder + L"report.elf"), "2.6"), message);
}

// Run in the folder of a received zip: the report copy and the screenshot
// are there, each once, and the copy is written out for the test to read.
constexpr char kReportAndPictureCheck[] = R"(unzip -tq sent.zip
/usr/bin/python3 - <<'EOF'
import zipfile
with zipfile.ZipFile("sent.zip") as z:
    assert z.testzip() is None, z.testzip()
    names = z.namelist()
    elf = [n for n in names if n.lower().endswith(".elf")]
    png = [n for n in names if n.lower().endswith(".png")]
    assert len(elf) == 1 and len(png) == 1, names
    assert png[0] == "Screenshot.png", names
    assert z.read(png[0]).startswith(b"\x89PNG\r\n\x1a\n")
    open("report.elf", "wb").write(z.read(elf[0]))
EOF
)";

// The report a mailed zip carries, as its copy in the zip reads.
std::string MailedReport(const std::wstring& folder, const deliverytest::MailSummary& mail, std::string& error)
{
    kvtest::WriteBytes(folder + L"sent.zip", mail.at("parts.1.payload"));
    error = deliverytest::HostCheck(folder, L"zip", kReportAndPictureCheck);
    const std::vector<std::string> reports = kvtest::SplitCrashReports(kvtest::ReadBytes(folder + L"report.elf"));
    return reports.size() == 1 ? reports[0] : std::string();
}

// The second fault comes while the first report is still being made: its
// report is made before the first one's send thread gets the lock. Each
// report is still mailed once, with its own text and its own screenshot.
TEST(SendEndToEnd, TwoFaultsCloseTogetherAreMailedOnceEachWithTheirOwnReportAndScreenshot)
{
    KV_REQUIRE_MAIL_PEERS();
    const std::wstring folder = kvtest::ScratchFolder(L"send-two-faults");
    const int before = deliverytest::MessageCount(L"smtp");

    const int code =
        kvtest::RunProbe(L"kv_send_probe.exe", L"two-worker-faults", folder + L"probe.log", 2 * kProbeTimeoutMs);
    const std::string probeLog = kvtest::ReadBytes(folder + L"probe.log");
    ASSERT_EQ(code, 0) << probeLog;
    EXPECT_NE(probeLog.find("send-ended 1\n"), std::string::npos) << probeLog;

    const std::vector<std::string> logged = kvtest::SplitCrashReports(kvtest::ReadBytes(folder + L"kv_send_probe.elf"));
    ASSERT_EQ(logged.size(), 2u);
    std::vector<std::string> loggedMessages{kvtest::CrashReportItem(logged[0], "2.6"),
                                            kvtest::CrashReportItem(logged[1], "2.6")};
    ASSERT_NE(loggedMessages[0], loggedMessages[1]) << "two faults at two addresses";

    // Every send thread had ended with the probe: what came is all that comes.
    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before + 2, 60000)) << probeLog;
    ASSERT_EQ(deliverytest::MessageCount(L"smtp"), before + 2) << "each report once";
    std::vector<std::string> mailedMessages;
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("message " + std::to_string(n));
        const deliverytest::MailSummary mail = deliverytest::ReadMessage(L"smtp", before + n);
        ASSERT_EQ(mail.at("parts.count"), "2");
        EXPECT_EQ(mail.at("parts.1.filename"), "BugReport.zip");
        std::string error;
        const std::string report = MailedReport(folder, mail, error);
        EXPECT_EQ(error, "");
        mailedMessages.push_back(kvtest::CrashReportItem(report, "2.6"));
    }
    std::sort(loggedMessages.begin(), loggedMessages.end());
    std::sort(mailedMessages.begin(), mailedMessages.end());
    EXPECT_EQ(mailedMessages, loggedMessages) << "each mail carries one of the two reports, not the same one twice";
}

// The leak report runs after the program's last destructor, when the
// reporter's own end has cleaned up the sockets' library: it is mailed all
// the same, with the leak in its report.
TEST(SendEndToEnd, TheLeakReportOfTheProgramsEndIsMailed)
{
    KV_REQUIRE_MAIL_PEERS();
    const std::wstring folder = kvtest::ScratchFolder(L"send-leak-at-end");
    const int before = deliverytest::MessageCount(L"smtp");

    const int code = kvtest::RunProbe(L"kv_send_leak_probe.exe", L"leak-at-end", folder + L"probe.log", kProbeTimeoutMs);
    const std::string probeLog = kvtest::ReadBytes(folder + L"probe.log");
    EXPECT_EQ(code, 0) << probeLog;

    const std::string reportLog = kvtest::PathExists(folder + L"kv_send_leak_probe.elf")
                                      ? kvtest::ReadBytes(folder + L"kv_send_leak_probe.elf")
                                      : std::string();
    const std::vector<std::string> reports = kvtest::SplitCrashReports(reportLog);
    ASSERT_EQ(reports.size(), 1u) << reportLog;
    EXPECT_EQ(kvtest::CrashReportItem(reports[0], "2.5"), "kv::crashreport::EMemoryLeak") << reports[0];

    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before + 1, 60000)) << probeLog;
    deliverytest::MailSummary mail = deliverytest::ReadMessage(L"smtp", before + 1);
    EXPECT_EQ(mail["headers.Subject"], "A leak report from the send probe");
    EXPECT_EQ(mail["headers.To"], "<developer@kestrelvane.test>");
    ASSERT_EQ(mail["parts.count"], "2");
    EXPECT_EQ(mail["parts.1.filename"], "BugReport.zip");
}

// The peer answers 354 to DATA and never reads again: before the delivery
// had deadlines the first send held the main lock for ever, the second
// fault's report was never even logged and the program never ended.
TEST(SendEndToEnd, AFaultWhileAStalledPeerHoldsTheFirstSendIsLoggedAndTheProgramEnds)
{
    KV_REQUIRE_MAIL_PEERS();
    const std::wstring folder = kvtest::ScratchFolder(L"send-stalled-faults");
    const int code =
        kvtest::RunProbe(L"kv_send_probe.exe", L"stalled-faults", folder + L"probe.log", kProbeTimeoutMs);
    const std::string probeLog = kvtest::ReadBytes(folder + L"probe.log");
    EXPECT_EQ(code, 0) << probeLog;
    const auto value = [&](const std::string& key) -> long long {
        const std::size_t at = probeLog.find(key + " ");
        return at == std::string::npos ? -1 : std::stoll(probeLog.substr(at + key.size() + 1));
    };
    const long long first = value("first-ended"), second = value("second-ended");
    ASSERT_GE(first, 0) << probeLog;
    ASSERT_GE(second, 0) << "the second fault's report waited for ever" << probeLog;
    EXPECT_GE(value("sends-ended"), 0) << probeLog;
    // The first send's dialogue ends 2 s after the peer stops; the second
    // report takes what the first did, with the zipping and the mail's
    // making under the i386 emulation.
    EXPECT_LT(second, 2 * first + 60000) << probeLog;

    const std::string reportLog = kvtest::ReadBytes(folder + L"kv_send_probe.elf");
    EXPECT_EQ(kvtest::SplitCrashReports(reportLog).size(), 2u) << "both faults were logged";
    kvtest::RemoveScratchTree(folder);
}

// A fault in a library that carries reporter data of its own: the report is
// made with the library's options, goes to the library's log and is mailed
// as the library's options say, on the send thread; unless the library's
// options say that the program's are used, and then it is all the program's.
struct LibraryReportCase {
    const char* Name;
    const wchar_t* ProbeCase;
    const wchar_t* Log;      // where the report goes
    const wchar_t* OtherLog; // where it must not go
    const char* Subject;
    const char* To;
};

class LibraryReport : public ::testing::TestWithParam<LibraryReportCase> {};

TEST_P(LibraryReport, IsLoggedAndMailedWithTheOptionsItWasMadeWith)
{
    KV_REQUIRE_MAIL_PEERS();
    const LibraryReportCase& row = GetParam();
    const std::wstring folder = kvtest::ScratchFolder(std::wstring(L"send-library-") + row.ProbeCase);
    const int before = deliverytest::MessageCount(L"smtp");

    const int code = kvtest::RunProbe(L"kv_send_probe.exe", row.ProbeCase, folder + L"probe.log", kProbeTimeoutMs);
    const std::string probeLog = kvtest::ReadBytes(folder + L"probe.log");
    ASSERT_EQ(code, 0) << probeLog;

    const std::vector<std::string> logged = kvtest::SplitCrashReports(kvtest::ReadBytes(folder + row.Log));
    ASSERT_EQ(logged.size(), 1u) << probeLog;
    EXPECT_FALSE(kvtest::PathExists(folder + row.OtherLog));
    const std::string message = kvtest::CrashReportItem(logged[0], "2.6");
    EXPECT_NE(message.find("kv_send_probe_dll.dll"), std::string::npos) << message;

    ASSERT_TRUE(deliverytest::WaitForMessages(L"smtp", before + 1, 60000)) << probeLog;
    ASSERT_EQ(deliverytest::MessageCount(L"smtp"), before + 1);
    const deliverytest::MailSummary mail = deliverytest::ReadMessage(L"smtp", before + 1);
    EXPECT_EQ(mail.at("headers.Subject"), row.Subject);
    EXPECT_EQ(mail.at("headers.To"), row.To);
    ASSERT_EQ(mail.at("parts.count"), "2");
    std::string error;
    const std::string mailed = MailedReport(folder, mail, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(kvtest::CrashReportItem(mailed, "2.6"), message);
}

INSTANTIATE_TEST_SUITE_P(
    SendEndToEnd, LibraryReport,
    ::testing::Values(LibraryReportCase{"TheLibrarysOwnOptions", L"library-fault", L"kv_send_probe_dll.elf",
                                        L"kv_send_probe.elf", "A report from the send probe's library",
                                        "<library-developer@kestrelvane.test>"},
                      LibraryReportCase{"TheProgramsOptionsTheLibraryAsksFor", L"library-fault-main-options",
                                        L"kv_send_probe.elf", L"kv_send_probe_dll.elf", "A report from the send probe",
                                        "<developer@kestrelvane.test>"}),
    [](const ::testing::TestParamInfo<LibraryReportCase>& info) { return std::string(info.param.Name); });

} // namespace
