// The three bug-tracker dialogues against the fake trackers of
// tools/web-peers/, whose pages hold only the markers and fields the
// dialogues look for. Every posted field list is compared with the order the
// dialogue must send.
#include "crashreport/delivery/EBugTrackers.h"

#include <gtest/gtest.h>

#include <vector>

#include "WebPeers.h"
#include "common/TestSupport.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

using Names = std::vector<std::string>;

// The connection of the tests: records its states.
std::vector<TSendState>& RecordedStates()
{
    // The function-local static outlives every connection the dialogue creates and destroys, so a
    // test can read the states after PostBugToTracker returns; SetUp clears it, because otherwise
    // one test's states would run into the next test's.
    static std::vector<TSendState> states;
    return states;
}

// Handed to PostBugToTracker as the factory THTTPConnectionBase::Create<StateRecordingConnection>,
// so every connection a dialogue opens reports its states into RecordedStates().
class StateRecordingConnection : public THTTPConnectionBase {
public:
    using THTTPConnectionBase::THTTPConnectionBase;
    // The int argument is ignored; only the sequence of states is compared.
    void SetSendState(TSendState state, int) override
    {
        // Only a repeat of ssSending is dropped, so progress reports during an upload collapse
        // into one entry: ssSending, ssSending, ssSent records as ssSending, ssSent. Any other
        // state is recorded each time it is set, even when repeated.
        if (RecordedStates().empty() || RecordedStates().back() != state || state != ssSending) {
            RecordedStates().push_back(state);
        }
    }
};

// The literal holds an embedded \x00, so the length 19 is given explicitly (4 bytes, 13 of text, 2
// more); without it the string would end at the null. Uploads are compared byte for byte with this
// value.
const std::string Zip = std::string("PK\x03\x04zipped report\x00\x01", 19);

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_WEB_PEERS();
        // RecordedStates() is shared by every test in the process, so it is emptied before each
        // one.
        RecordedStates().clear();
        // The scratch path is joined directly to "BugReport.zip" both here and in AttachedFile, so
        // the written file and the posted file are the same.
        scratch_ = kvtest::ScratchFolder(L"trackers");
        kvtest::WriteBytes(scratch_ + L"BugReport.zip", Zip);
        // These values feed the expectations below: Version, BugType and BugID make up Title, and
        // UserName doubles as the assignee when AssignTo is empty.
        post_.Version = "2.4.1";
        post_.BugType = "EAccessViolation";
        post_.BugText = "Access violation at address 00401234.";
        post_.BugID = "1A2B";
        post_.UserName = "reporter";
        post_.Password = "s3cret";
        post_.ProjectName = "Kestrelvane";
        post_.Category = "Crashes";
        post_.AssignTo = "developer";
        post_.AttachedFile = kv::WideToAnsi(scratch_) + "BugReport.zip";
        // The order matters: one FogBugz test overwrites index 1, the FogBugzTrialID line. The
        // tests show the EL_ lines feeding os, os_build and the reproduce text, while "Customer"
        // is the one custom line that appears as a posted field, always as the last one.
        for (const char* line : {"Customer=Orbelune", "FogBugzTrialID=", "EL_OSType=Windows 7 Service Pack 1",
                                 "EL_OSBuild=7601", "EL_ReproduceText=Clicked Scan."}) {
            post_.CustomFields.Add(line);
        }
    }
    void TearDown() override { kvtest::RemoveScratchTree(scratch_); }

    // Dialogue picks the tracker class and scenario picks how the fake tracker behaves. token_
    // sits in the path, so Requests() later reads back exactly the requests of this post.
    template <class Dialogue>
    TSendResult Post(const std::string& tracker, const std::string& scenario, const std::string& scheme = "http")
    {
        // Only the https scheme uses the "https" peer; every other scheme uses "web". For example,
        // Post<THTTPMantisSendReport>("mantis", "new") builds PeerURL("http", "web",
        // "mantis/<token>/new").
        post_.BaseURL = kvtest::PeerURL(scheme, scheme == "https" ? "https" : "web",
                                        tracker + "/" + token_ + "/" + scenario);
        // response_ is a fixture member, so assertion messages can print its ErrorMessage or
        // ErrorCode after the call.
        return PostBugToTracker(&THTTPConnectionBase::Create<StateRecordingConnection>, &MakeSendReport<Dialogue>,
                                post_, response_);
    }

    // Each call fetches the record again, so it reflects every request made so far under the
    // current token_.
    std::vector<kvtest::RecordedRequest> Requests() const { return kvtest::RecordedRequests(token_); }
    // "METHOD page" of each request, in order.
    Names Pages() const
    {
        // The query is cut off first, then everything up to the last '/'. For example, GET
        // .../login_select_proj_page.php?x=1 becomes "GET login_select_proj_page.php".
        Names pages;
        for (const auto& request : Requests()) {
            const std::string path = request.Path.substr(0, request.Path.find('?'));
            pages.push_back(request.Method + " " + path.substr(path.rfind('/') + 1));
        }
        return pages;
    }
    // An empty request is returned when nothing was recorded, so a failed post makes the checks
    // fail rather than read past the end.
    kvtest::RecordedRequest Last() const
    {
        const auto requests = Requests();
        return requests.empty() ? kvtest::RecordedRequest{} : requests.back();
    }

    std::wstring scratch_;
    // A fresh token per fixture keeps each test's requests apart. Tests that post twice assign a
    // new one in between, so the second post's pages are read on their own.
    std::string token_ = kvtest::NewWebToken();
    TBugPost post_;
    THTTPResponse response_;
};

// The "1" is the count of a newly filed bug. Updates of the "count3" scenarios expect the same
// title with "4", the found count plus one.
const std::string Title = "[v2.4.1 - 1]: EAccessViolation (1A2B)";
// This is BugText, then a CRLF-framed "---" separator, then the EL_ReproduceText value. Bugzilla
// and FogBugz send it as one text, while Mantis sends the steps in their own field.
const std::string BugTextWithSteps = "Access violation at address 00401234.\r\n\r\n---\r\n\r\nClicked Scan.";

// ---- Mantis

TEST_F(TrackerTest, MantisFilesANewBugWithTheZip)
{
    // ASSERT rather than EXPECT, so the indexing into Requests() below runs only after a
    // successful dialogue.
    ASSERT_EQ(Post<THTTPMantisSendReport>("mantis", "new"), srOK) << response_.ErrorMessage;
    // A new bug takes eight pages: login, project selection, setting the view filter, the search,
    // the advanced report page, and the report post.
    EXPECT_EQ(Pages(), (Names{"POST login.php", "GET login_select_proj_page.php", "POST set_project.php",
                              "GET my_view_page.php", "POST view_all_set.php", "GET view_all_bug_page.php",
                              "GET bug_report_advanced_page.php", "POST bug_report.php"}));
    const auto requests = Requests();
    // Fields is compared as an ordered list of pairs, so both the order and the values of the
    // login form matter.
    EXPECT_EQ(requests[0].Fields, (std::vector<std::pair<std::string, std::string>>{
                                      {"return", "login_select_proj_page.php"}, {"username", "reporter"},
                                      {"password", "s3cret"}}));
    // An empty project_id here means the project name was not found; another test checks that
    // case.
    EXPECT_EQ(requests[2].Fields, (std::vector<std::pair<std::string, std::string>>{{"project_id", "7"}}));
    // The search text is BugSearchText: the BugType, then the BugID in parentheses.
    EXPECT_EQ(requests[4].Field("search"), "EAccessViolation (1A2B)");
    EXPECT_EQ(requests[4].FieldNames(), (Names{"type", "page_number", "view_type", "search"}));

    const auto report = Last();
    // FieldNames keeps the posted order, so adding, dropping or moving any field in the dialogue
    // breaks this check.
    EXPECT_EQ(report.FieldNames(),
              (Names{"m_id", "project_id", "handler_id", "category", "reproducibility", "severity", "priority",
                     "platform", "os", "os_build", "build", "summary", "description", "steps_to_reproduce",
                     "additional_info", "view_state", "report_stay", "bug_report_token", "category_id", "Customer"}));
    // These fields carry ids rather than the names "developer" and "Crashes" held in post_.
    EXPECT_EQ(report.Field("handler_id"), "12");
    EXPECT_EQ(report.Field("category"), "2");
    EXPECT_EQ(report.Field("severity"), "50");
    // os and os_build come from the EL_OSType and EL_OSBuild custom lines, and build comes from
    // Version.
    EXPECT_EQ(report.Field("os"), "Windows 7 Service Pack 1");
    EXPECT_EQ(report.Field("os_build"), "7601");
    EXPECT_EQ(report.Field("build"), "2.4.1");
    EXPECT_EQ(report.Field("summary"), Title);
    EXPECT_EQ(report.Field("steps_to_reproduce"), "Clicked Scan.");
    // This token is not in post_; it has to be taken from the report page the dialogue fetched
    // before posting.
    EXPECT_EQ(report.Field("bug_report_token"), "report-token-5150");
    ASSERT_EQ(report.Files.size(), 1u);
    EXPECT_EQ(report.Files[0].Name, "file");
    EXPECT_EQ(report.Files[0].FileName, "BugReport.zip");
    // The saved part must equal Zip byte for byte, including the null after the text.
    EXPECT_EQ(report.Files[0].Saved, Zip);
    // A new bug has no ssModifying step. The run ends with ssDisconnecting and ssDisconnected.
    EXPECT_EQ(RecordedStates(), (std::vector<TSendState>{ssConnecting, ssConnected, ssLogin, ssSelectProject,
                                                         ssSearching, ssSending, ssSent, ssDisconnecting,
                                                         ssDisconnected}));
}

TEST_F(TrackerTest, MantisRaisesTheCountOfTheBugFound)
{
    ASSERT_EQ(Post<THTTPMantisSendReport>("mantis", "count3"), srOK) << response_.ErrorMessage;
    // When the search finds a bug, the report page is replaced by the update page, the update post
    // and a final GET of view.php.
    EXPECT_EQ(Pages(), (Names{"POST login.php", "GET login_select_proj_page.php", "POST set_project.php",
                              "GET my_view_page.php", "POST view_all_set.php", "GET view_all_bug_page.php",
                              "GET bug_update_page.php", "POST bug_update.php", "GET view.php"}));
    const auto requests = Requests();
    // bug_id 42 is the id the search page of this scenario returns.
    EXPECT_EQ(requests[6].Query, (std::vector<std::pair<std::string, std::string>>{{"bug_id", "42"}}));
    const auto update = requests[7];
    EXPECT_EQ(update.FieldNames(),
              (Names{"summary", "bug_id", "update_mode", "category", "severity", "reproducibility", "reporter_id",
                     "view_state", "handler_id", "priority", "resolution", "description", "additional_information",
                     "bugnote_text", "build", "bug_update_token", "category_id", "Customer"}));
    EXPECT_EQ(update.Field("summary"), "[v2.4.1 - 4]: EAccessViolation (1A2B)");
    EXPECT_EQ(update.Field("bug_id"), "42");
    // The text area's multi-line text is posted back with its CRLF line breaks, and the '&'
    // arrives as a plain character.
    EXPECT_EQ(update.Field("description"),
              "Access violation at address 00401234 & more.\r\nSeen twice:\r\n  after a scan\r\n  after a clean")
        << "the text area goes back with its lines";
    EXPECT_EQ(update.Field("resolution"), "10");
    EXPECT_EQ(update.Field("build"), "2.4.1");
    // An update carries no attachment, only the raised count.
    EXPECT_TRUE(update.Files.empty());
    // ssModifying comes between the search and the send, and only when an existing bug is updated.
    EXPECT_EQ(RecordedStates(), (std::vector<TSendState>{ssConnecting, ssConnected, ssLogin, ssSelectProject,
                                                         ssSearching, ssModifying, ssSending, ssSent,
                                                         ssDisconnecting, ssDisconnected}));
}

TEST_F(TrackerTest, MantisLeavesABugCounted9999AloneAndClosedBugsUnchanged)
{
    // At a count of 9999 the dialogue still returns srOK but posts nothing after reading the
    // update page.
    ASSERT_EQ(Post<THTTPMantisSendReport>("mantis", "count9999"), srOK);
    EXPECT_EQ(Pages().back(), "GET bug_update_page.php") << "nothing is posted";

    // A new token keeps the first post's requests out of Pages() for the second.
    token_ = kvtest::NewWebToken();
    // A closed bug is reported as srBugClosed, again without posting an update.
    ASSERT_EQ(Post<THTTPMantisSendReport>("mantis", "closed"), srBugClosed);
    EXPECT_EQ(Pages().back(), "GET bug_update_page.php") << "no update for a closed bug";
}

TEST_F(TrackerTest, MantisWithAWrongPasswordStopsAtTheLogin)
{
    post_.Password = "wrong";
    EXPECT_EQ(Post<THTTPMantisSendReport>("mantis", "new"), srInvalidLogin);
    // A refused login ends the dialogue after its first request, and the states go straight from
    // ssLogin to the disconnect.
    EXPECT_EQ(Pages(), (Names{"POST login.php"}));
    EXPECT_EQ(RecordedStates(), (std::vector<TSendState>{ssConnecting, ssConnected, ssLogin, ssDisconnecting,
                                                         ssDisconnected}));
}

TEST_F(TrackerTest, MantisWithAnUnknownProjectStopsAtTheSelection)
{
    post_.ProjectName = "Elsewhere";
    EXPECT_EQ(Post<THTTPMantisSendReport>("mantis", "new"), srInvalidSelection);
    // The unknown project is still posted, with an empty project_id, and the result is
    // srInvalidSelection.
    EXPECT_EQ(Requests()[2].Fields, (std::vector<std::pair<std::string, std::string>>{{"project_id", ""}}));
}

TEST_F(TrackerTest, MantisOverHTTPSWithTheTrustedAuthority)
{
    // The https peer is reached only after the test authority is trusted. Both ErrorCode and
    // ErrorMessage are printed, since a certificate failure may show mainly in the code.
    ASSERT_TRUE(kvtest::TrustTestAuthority());
    ASSERT_EQ(Post<THTTPMantisSendReport>("mantis", "new", "https"), srOK)
        << response_.ErrorCode << " " << response_.ErrorMessage;
    EXPECT_EQ(Last().Files.size(), 1u);
}

// ---- Bugzilla

const Names BugzillaNewBugFields{"product", "version", "component", "rep_platform", "op_sys", "priority",
                                 "bug_severity", "target_milestone", "bug_status", "assigned_to", "qa_contact", "cc",
                                 "estimated_time", "deadline", "bug_file_loc", "short_desc", "comment", "keywords",
                                 "dependson", "blocked", "form_name", "bug_status", "Customer"};

TEST_F(TrackerTest, BugzillaFilesANewBugAndAttachesTheZip)
{
    ASSERT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "new"), srOK) << response_.ErrorMessage;
    // Bugzilla logs in through a POST to enter_bug.cgi, searches, reads the entry page, posts the
    // bug, then attaches the file in a separate request.
    EXPECT_EQ(Pages(), (Names{"POST enter_bug.cgi", "GET buglist.cgi", "GET enter_bug.cgi", "POST post_bug.cgi",
                              "POST attachment.cgi"}));
    const auto requests = Requests();
    EXPECT_EQ(requests[0].FieldNames(), (Names{"project", "Bugzilla_login", "Bugzilla_password"}));
    // Unlike Mantis and FogBugz, the content searched for is only " (1A2B)": a leading space and
    // the BugID in parentheses, without the type.
    EXPECT_EQ(requests[1].Query, (std::vector<std::pair<std::string, std::string>>{
                                     {"query_format", "specific"}, {"order", "relevance desc"},
                                     {"bug_status", "__all__"}, {"product", "Kestrelvane"}, {"content", " (1A2B)"}}));
    EXPECT_EQ(requests[2].Query, (std::vector<std::pair<std::string, std::string>>{{"product", "Kestrelvane"}}));
    const auto bug = requests[3];
    // The expected list names bug_status twice, so the dialogue has to post both occurrences in
    // those positions.
    EXPECT_EQ(bug.FieldNames(), BugzillaNewBugFields);
    EXPECT_EQ(bug.Field("version"), "2.4.1");
    EXPECT_EQ(bug.Field("component"), "Reporter");
    EXPECT_EQ(bug.Field("assigned_to"), "developer");
    EXPECT_EQ(bug.Field("short_desc"), Title);
    EXPECT_EQ(bug.Field("comment"), BugTextWithSteps);
    EXPECT_EQ(bug.Field("form_name"), "enter_bug");
    const auto attachment = requests[4];
    // bugid 43 is the id the fake post_bug.cgi reply gives the new bug, so the attachment depends
    // on reading that reply.
    EXPECT_EQ(attachment.Fields, (std::vector<std::pair<std::string, std::string>>{
                                     {"bugid", "43"}, {"action", "insert"}, {"description", "FILE"},
                                     {"contenttypemethod", "list"}, {"contenttypeselection", "application/octet-stream"},
                                     {"contenttypeentry", ""}, {"flag_type-1", "X"}, {"flag_type-2", "X"},
                                     {"flag_type-3", "X"}, {"flag_type-4", "X"}, {"comment", ""}}));
    ASSERT_EQ(attachment.Files.size(), 1u);
    // The part is named "data" here, against "file" in Mantis and "File1" in FogBugz.
    EXPECT_EQ(attachment.Files[0].Name, "data");
    EXPECT_EQ(attachment.Files[0].Saved, Zip);
}

TEST_F(TrackerTest, BugzillaPostsTheDefaultVersionWhenTheProductLacksOurs)
{
    // With AssignTo empty, assigned_to falls back to UserName, as the expectation below shows.
    post_.AssignTo.clear();
    ASSERT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "newdefaultversion"), srOK) << response_.ErrorMessage;
    const auto bug = Requests()[3];
    EXPECT_EQ(bug.FieldNames(), BugzillaNewBugFields);
    // "unspecified" is what the dialogue posts when the product's version list lacks 2.4.1.
    EXPECT_EQ(bug.Field("version"), "unspecified");
    EXPECT_EQ(bug.Field("assigned_to"), "reporter") << "no one to assign to: the reporter";
}

TEST_F(TrackerTest, BugzillaTakesTheComponentFromThePagesScriptWhenTheListHasNoDefault)
{
    // In this scenario the component list has no default, so "Reporter" has to come from the
    // page's script, and the field list stays the same.
    ASSERT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "newscript"), srOK) << response_.ErrorMessage;
    const auto bug = Requests()[3];
    EXPECT_EQ(bug.FieldNames(), BugzillaNewBugFields);
    EXPECT_EQ(bug.Field("component"), "Reporter");
}

TEST_F(TrackerTest, BugzillaRaisesTheCountOfTheBugFound)
{
    ASSERT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "count3"), srOK) << response_.ErrorMessage;
    // Finding the bug swaps the entry and post pages for show_bug.cgi and process_bug.cgi, and no
    // attachment is sent.
    EXPECT_EQ(Pages(), (Names{"POST enter_bug.cgi", "GET buglist.cgi", "GET show_bug.cgi", "POST process_bug.cgi"}));
    const auto update = Requests()[3];
    EXPECT_EQ(update.FieldNames(),
              (Names{"short_desc", "delta_ts", "longdesclength", "id", "token", "alias", "bug_file_loc", "product",
                     "component", "rep_platform", "op_sys", "version", "priority", "bug_severity", "target_milestone",
                     "newcc", "cc", "qa_contact", "status_whiteboard", "keywords", "flag_type-6", "requestee_type-6",
                     "dependson", "blocked", "comment", "knob", "resolution", "dup_id", "assigned_to", "form_name",
                     "Customer"}));
    EXPECT_EQ(update.Field("short_desc"), "[v2.4.1 - 4]: EAccessViolation (1A2B)");
    EXPECT_EQ(update.Field("bug_file_loc"), "") << "added empty when the page has none";
    EXPECT_EQ(update.Field("version"), "2.4.1");
    // knob and resolution are checked as the dialogue must post them for this page.
    EXPECT_EQ(update.Field("knob"), "none");
    EXPECT_EQ(update.Field("resolution"), "FIXED");
}

TEST_F(TrackerTest, BugzillaLeavesCountedAndClosedBugsAlone)
{
    ASSERT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "count9999"), srOK);
    // As with Mantis, the last request is the read of the bug's page; nothing is posted for a
    // count of 9999 or for a closed bug.
    EXPECT_EQ(Pages().back(), "GET show_bug.cgi");
    token_ = kvtest::NewWebToken();
    ASSERT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "closed"), srBugClosed);
    EXPECT_EQ(Pages().back(), "GET show_bug.cgi");
}

TEST_F(TrackerTest, BugzillaWithAWrongPasswordStopsAtTheLogin)
{
    post_.Password = "wrong";
    EXPECT_EQ(Post<THTTPBugzillaSendReport>("bugzilla", "new"), srInvalidLogin);
    EXPECT_EQ(Pages(), (Names{"POST enter_bug.cgi"}));
}

// ---- FogBugz

const Names FogBugzNewCaseFields{"command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner",
                                 "ixDiscussTopic", "ixScreenshot", "sOriginalTitle", "sTitle", "sEvent", "ixProject",
                                 "ixArea", "ixPersonAssignedTo", "ixCategory", "ixFixFor", "ixPriority", "sDueDate",
                                 "sDueTime", "hrsCurrEstNew", "hrsElapsedNew", "omitAtt", "fIEFileBrowse", "sVersion",
                                 "sComputer", "dblTimeStamp", "Customer", "nFileCount"};

TEST_F(TrackerTest, FogBugzFilesANewCaseWithItsActionToken)
{
    ASSERT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "new"), srOK) << response_.ErrorMessage;
    // Every FogBugz step goes to default.asp, so only the method and the query tell the four
    // requests apart.
    EXPECT_EQ(Pages(), (Names{"POST default.asp", "GET default.asp", "GET default.asp", "POST default.asp"}));
    const auto requests = Requests();
    EXPECT_EQ(requests[0].FieldNames(), (Names{"pre", "dest", "sPerson", "sPassword", "fRememberPassword"}));
    // The search also covers closed cases, which lets a closed case be recognised and left as
    // srBugClosed.
    EXPECT_EQ(requests[1].Query, (std::vector<std::pair<std::string, std::string>>{
                                     {"pre", "preSearch"}, {"pg", "pgList"}, {"pgBack", "pgSearch"}, {"search", "1"},
                                     {"bAlsoSearchClosedBugs", "ON"}, {"searchFor", "EAccessViolation (1A2B)"}}));
    EXPECT_EQ(requests[2].Query,
              (std::vector<std::pair<std::string, std::string>>{{"command", "new"}, {"pg", "pgEditBug"}}));
    const auto submitted = requests[3];
    // The action token is taken from the new-case page and sent in the query string, not among the
    // form fields.
    EXPECT_EQ(submitted.Query, (std::vector<std::pair<std::string, std::string>>{
                                   {"pre", "preSubmitBug"}, {"sActionToken", "action-token-31"}}));
    EXPECT_EQ(submitted.FieldNames(), FogBugzNewCaseFields);
    EXPECT_EQ(submitted.Field("sTitle"), Title);
    EXPECT_EQ(submitted.Field("sEvent"), BugTextWithSteps);
    // These are ids chosen from the lists on the fake new-case page.
    EXPECT_EQ(submitted.Field("ixProject"), "2");
    EXPECT_EQ(submitted.Field("ixArea"), "6");
    EXPECT_EQ(submitted.Field("ixPersonAssignedTo"), "3");
    EXPECT_EQ(submitted.Field("ixPriority"), "1");
    EXPECT_EQ(submitted.Field("sVersion"), "2.4.1");
    // nFileCount counts the attached files, which are named File1, File2 and so on; here there is
    // one.
    EXPECT_EQ(submitted.Field("nFileCount"), "1");
    ASSERT_EQ(submitted.Files.size(), 1u);
    EXPECT_EQ(submitted.Files[0].Name, "File1");
    EXPECT_EQ(submitted.Files[0].Saved, Zip);
}

TEST_F(TrackerTest, FogBugzWithoutAnActionTokenAndWithATrialID)
{
    // Index 1 is the FogBugzTrialID line set in SetUp. With a non-empty value, the login form
    // gains an "ID" field carrying it.
    post_.CustomFields[1] = "FogBugzTrialID=trial-99";
    post_.AttachedFile.clear();
    post_.AssignTo.clear();
    ASSERT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "newnotoken"), srOK) << response_.ErrorMessage;
    const auto requests = Requests();
    EXPECT_EQ(requests[0].FieldNames(), (Names{"pre", "dest", "sPerson", "sPassword", "fRememberPassword", "ID"}));
    EXPECT_EQ(requests[0].Field("ID"), "trial-99");
    const auto submitted = requests.back();
    // The page of this scenario has no token, so sActionToken is left out of the query entirely
    // instead of being sent empty.
    EXPECT_EQ(submitted.Query, (std::vector<std::pair<std::string, std::string>>{{"pre", "preSubmitBug"}}));
    EXPECT_EQ(submitted.FieldNames(), FogBugzNewCaseFields);
    // With AssignTo empty, FogBugz keeps the assignee list's default, where Bugzilla uses the
    // reporter.
    EXPECT_EQ(submitted.Field("ixPersonAssignedTo"), "1") << "the list's default";
    EXPECT_EQ(submitted.Field("nFileCount"), "0");
    EXPECT_TRUE(submitted.Files.empty());
}

TEST_F(TrackerTest, FogBugzRaisesTheCountOfTheCaseFound)
{
    ASSERT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "count3"), srOK) << response_.ErrorMessage;
    const auto requests = Requests();
    // A count of 3 means login, search, edit page and update post, with no new-case page.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].Query, (std::vector<std::pair<std::string, std::string>>{
                                     {"pg", "pgEditBug"}, {"command", "edit"}, {"ixBug", "42"}}));
    const auto update = requests[3];
    // Several names appear twice (fIEFileBrowse, hrsCurrEstNew, ixDiscussTopic, ixPersonLastOwner,
    // sEvent, sOriginalTitle), and all of them must be posted in this order.
    EXPECT_EQ(update.FieldNames(),
              (Names{"sTitle", "command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner",
                     "ixDiscussTopic", "ixScreenshot", "sOriginalTitle", "sEvent", "ixProject", "ixArea",
                     "ixPersonAssignedTo", "ixCategory", "ixFixFor", "ixPriority", "sDueDate", "sDueTime",
                     "hrsCurrEstNew", "hrsElapsedNew", "dblTimeStamp", "fIEFileBrowse", "fIEFileBrowse",
                     "hrsCurrEstNew", "idSubscriptionState", "ixDiscussTopic", "ixPersonLastOwner", "nFileCount",
                     "omitAtt", "sComputer", "sEvent", "sOriginalTitle", "sVersion", "Customer"}));
    EXPECT_EQ(update.Field("sTitle"), "[v2.4.1 - 4]: EAccessViolation (1A2B)");
    EXPECT_EQ(update.Field("ixBug"), "42");
    // Index 30 is the second of the two sEvent entries in the list above, so this check reads that
    // entry by position.
    EXPECT_EQ(update.Fields[30].second, "seen again") << "the text area's text";
}

TEST_F(TrackerTest, FogBugzLeavesCountedAndClosedCasesAlone)
{
    ASSERT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "count9999"), srOK);
    // Only three requests: the dialogue stops after reading the found case's edit page.
    EXPECT_EQ(Requests().size(), 3u);
    token_ = kvtest::NewWebToken();
    ASSERT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "closed"), srBugClosed);
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(TrackerTest, FogBugzWithAWrongPasswordStopsAtTheLogin)
{
    post_.Password = "wrong";
    EXPECT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "new"), srInvalidLogin);
    // Only the login request is made.
    EXPECT_EQ(Requests().size(), 1u);
}

// ---- Refusals, the other markers, and a peer that never answers

enum class Tracker { Mantis, Bugzilla, FogBugz };

// One row of the parameterised test below; name becomes the test's name.
struct DialogueCase {
    const char* name;
    Tracker tracker;
    const char* scenario;
    TSendResult expected;
    const char* lastPage; // "METHOD page" of the last request sent
};

// Each step's page refusing as the tracker's own page does (no marker the
// dialogue looks for) ends the dialogue with that step's failure; the pages
// carrying the other markers the dialogue accepts end in success.
const DialogueCase DialogueCases[] = {
    {"MantisRefusesTheSearch", Tracker::Mantis, "new+refuse-search", srInvalidSearch, "GET view_all_bug_page.php"},
    {"MantisRefusesTheNewBug", Tracker::Mantis, "new+refuse-insert", srInvalidInsert, "POST bug_report.php"},
    {"MantisRefusesTheUpdate", Tracker::Mantis, "count3+refuse-modify", srInvalidModify, "POST bug_update.php"},
    {"BugzillaRefusesTheSearch", Tracker::Bugzilla, "new+refuse-search", srInvalidSearch, "GET buglist.cgi"},
    {"BugzillaRefusesTheNewBug", Tracker::Bugzilla, "new+refuse-insert", srInvalidInsert, "POST post_bug.cgi"},
    {"BugzillaRefusesTheUpdate", Tracker::Bugzilla, "count3+refuse-modify", srInvalidModify, "POST process_bug.cgi"},
    {"FogBugzRefusesTheSearch", Tracker::FogBugz, "new+refuse-search", srInvalidSearch, "GET default.asp"},
    {"FogBugzRefusesTheNewCase", Tracker::FogBugz, "new+refuse-insert", srInvalidInsert, "POST default.asp"},
    {"FogBugzRefusesTheUpdate", Tracker::FogBugz, "count3+refuse-modify", srInvalidModify, "POST default.asp"},
    {"MantisOtherProjectAndSearchMarkers", Tracker::Mantis, "new+alternate", srOK, "POST bug_report.php"},
    {"MantisAdvancedEditLinkAndUpdatePage", Tracker::Mantis, "count3+alternate", srOK, "POST bug_update.php"},
    {"BugzillaReloginMarkerAndHiddenComponent", Tracker::Bugzilla, "count3+alternate+alternate1", srOK,
     "POST process_bug.cgi"},
    {"BugzillaComponentList", Tracker::Bugzilla, "count3+alternate2", srOK, "POST process_bug.cgi"},
    {"BugzillaComponentLabel", Tracker::Bugzilla, "count3+alternate3", srOK, "POST process_bug.cgi"},
    {"FogBugzEditLink", Tracker::FogBugz, "count3+alternate", srOK, "POST default.asp"},
    {"FogBugzTokenThatNeverEndsOnANewCase", Tracker::FogBugz, "new+brokentoken", srInvalidInsert, "GET default.asp"},
    {"FogBugzTokenThatNeverEndsOnAnUpdate", Tracker::FogBugz, "count3+brokentoken", srInvalidModify,
     "GET default.asp"},
};

// Derives from TrackerTest, so every case gets the same SetUp, post_ and token.
class DialogueCases_ : public TrackerTest, public ::testing::WithParamInterface<DialogueCase> {
protected:
    TSendResult PostTo(Tracker tracker, const std::string& scenario)
    {
        switch (tracker) {
        case Tracker::Mantis: return Post<THTTPMantisSendReport>("mantis", scenario);
        case Tracker::Bugzilla: return Post<THTTPBugzillaSendReport>("bugzilla", scenario);
        case Tracker::FogBugz: return Post<THTTPFogBugzSendReport>("fogbugz", scenario);
        }
        // Reached only for a value outside the three enumerators, which the table does not
        // contain.
        return srUnknownError;
    }
};

TEST_P(DialogueCases_, EndsAsTheStepsPageSays)
{
    EXPECT_EQ(PostTo(GetParam().tracker, GetParam().scenario), GetParam().expected) << response_.ErrorMessage;
    // Pages().back() is only safe once at least one request is known to exist.
    ASSERT_FALSE(Pages().empty());
    EXPECT_EQ(Pages().back(), GetParam().lastPage);
    // The checks cover failures too: a refused step must still close the connection.
    EXPECT_EQ(RecordedStates().back(), ssDisconnected) << "the connection is closed whatever the end";
}

// gtest takes each row's name as the test name, so the names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Trackers, DialogueCases_, ::testing::ValuesIn(DialogueCases),
                         [](const ::testing::TestParamInfo<DialogueCase>& info) { return info.param.name; });

TEST_F(TrackerTest, FogBugzTokenThatNeverEndsIsNotPutIntoAnAddress)
{
    // The table expects the dialogue to stop at the GET of the new-case page, before any submit.
    EXPECT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "new+brokentoken"), srInvalidInsert);
    for (const auto& request : Requests()) {
        // A token whose end marker is missing would otherwise take the rest of the page into the
        // submit address.
        EXPECT_LT(request.Path.size(), 1000u) << "no request carries the page's rest";
    }
    // The error text must mention "action token", so the failure is explained, not just counted.
    EXPECT_NE(response_.ErrorMessage.find("action token"), std::string::npos) << response_.ErrorMessage;
}

TEST_F(TrackerTest, FogBugzTokenWithReservedCharactersArrivesAsThePageHadIt)
{
    ASSERT_EQ(Post<THTTPFogBugzSendReport>("fogbugz", "new+reservedtoken"), srOK) << response_.ErrorMessage;
    // The recorded query must equal the page's token character for character. '+', '/', '=', '%',
    // '?' and '#' therefore have to reach the peer without being read as separators or escapes.
    EXPECT_EQ(Last().Query, (std::vector<std::pair<std::string, std::string>>{
                                {"pre", "preSubmitBug"}, {"sActionToken", "a+b/c=d%e?f#g"}}));
}

TEST_F(TrackerTest, ATrackerThatNeverAnswersIsAFailure)
{
    // The URL is built directly with the "silent" peer kind, which Post() does not offer.
    post_.BaseURL = kvtest::PeerURL("http", "silent", "mantis/" + token_ + "/new");
    const TSendResult result = PostBugToTracker(&THTTPConnectionBase::Create<StateRecordingConnection>,
                                                &MakeSendReport<THTTPMantisSendReport>, post_, response_);
    // The first step to fail is the login, so a peer that never answers reports srInvalidLogin,
    // with a non-zero ErrorCode and a closed connection.
    EXPECT_EQ(result, srInvalidLogin);
    EXPECT_NE(response_.ErrorCode, 0u);
    EXPECT_EQ(RecordedStates().back(), ssDisconnected);
}

// ---- What every dialogue shares

TEST(TrackerTexts, TitleSearchAndTheFixedLines)
{
    TBugPost post;
    post.Version = "1.2";
    post.BugType = "EDivByZero";
    post.BugID = "00FF";
    // The count in a title from BugTitle is 1, and the search text is the same title without its
    // "[v... - n]: " prefix.
    EXPECT_EQ(BugTitle(post), "[v1.2 - 1]: EDivByZero (00FF)");
    EXPECT_EQ(BugSearchText(post), "EDivByZero (00FF)");
    kv::AnsiStringList fields;
    for (const char* line : {"EL_OSType=mine", "a=1", "FogBugzTrialID=t", "EL_OSType=Windows", "EL_OSBuild=7601",
                             "EL_ReproduceText=steps"}) {
        fields.Add(line);
    }
    // With two EL_OSType lines, the later value "Windows" is returned, not "mine". The unrelated
    // lines a=1 and FogBugzTrialID=t do not disturb the lookup.
    EXPECT_EQ(FixedCustomLine(fields, "EL_OSType"), "Windows") << "the host's own line of that name does not count";
    EXPECT_EQ(FixedCustomLine(fields, "EL_ReproduceText"), "steps");
    // An empty list gives an empty string rather than an error.
    EXPECT_EQ(FixedCustomLine(kv::AnsiStringList(), "EL_OSType"), "");
}

} // namespace
