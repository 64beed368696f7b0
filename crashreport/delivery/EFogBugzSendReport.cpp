// The FogBugz dialogue, every page on default.asp: login, search, then a new
// case with the zip attached or the found case's count raised.
#include "crashreport/delivery/EBugTrackers.h"
#include "crashreport/delivery/EHTMLFields.h"
#include "crashreport/delivery/EWebURL.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

// Every request of this dialogue, login, search, entry and edit, goes to this one page with
// different parameters.
constexpr std::string_view Page = "default.asp";

// An action token is a short opaque word; anything longer is a broken or
// hostile page, not a token to put into the next request's address.
constexpr std::size_t MaxActionTokenLength = 256;

// The edit page's form is posted with the action token it carries, when it
// has one. The token ends where a URL parameter, an attribute or the tag
// would; it goes into the address decoded and escaped again. False, with the
// reason in the response, when the page's token cannot be one.
bool PrepareSubmit(THTTPConnectionBase& connection, THTTPResponse& response)
{
    const std::string& html = connection.LastResponse().HTML;
    constexpr std::string_view Marker = "sActionToken=";
    std::string page = "default.asp?pre=preSubmitBug";
    // Without a marker the form is posted to the plain preSubmitBug address.
    const std::size_t at = html.find(Marker);
    if (at != std::string::npos) {
        const std::size_t start = at + Marker.size();
        // The token runs to the first '&', quote, '<', '>' or blank after the marker, or to the
        // page's end when none follows.
        const std::size_t end = html.find_first_of("&\"'<> \t\r\n", start);
        const std::string token =
            DecodeHTMLEntities(std::string_view(html).substr(start, end == std::string::npos ? end : end - start));
        // The length is checked after decoding. A failure is reported with error code 0 and the
        // message, and the caller returns its insert or modify failure.
        if (token.size() > MaxActionTokenLength) {
            response.ErrorCode = 0;
            response.ErrorMessage = Format("The page's action token is longer than %d characters.",
                                           {static_cast<int>(MaxActionTokenLength)});
            return false;
        }
        // Escaped so that no character of the token can add a parameter to the address.
        page += "&sActionToken=" + URLEncode(token);
    }
    connection.SetRequest(page, rmBinaryPOST);
    return true;
}

TSendResult FileNewCase(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response)
{
    connection.SetSendState(ssSelectProject, 0);
    // Opens a blank case form; its hidden inputs and lists are what the submit below copies.
    connection.SetRequest(Page, rmGET);
    connection.AddField("command", "new");
    connection.AddField("pg", "pgEditBug");
    if (!connection.SendRequest(response, false) || !connection.IsSuccessfulSend(Page, "", "")) return srInvalidInsert;

    // PrepareSubmit must run after the edit page has arrived, since it reads that page's token and
    // sets the request that the fields below are added to.
    if (!PrepareSubmit(connection, response)) return srInvalidInsert;
    for (const char* input : {"command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner",
                              "ixDiscussTopic", "ixScreenshot", "sOriginalTitle"}) {
        connection.AddFieldValue(input);
    }
    connection.AddField("sTitle", BugTitle(post));
    connection.AddField("sEvent", AddOptionalField(post.BugText, FixedCustomLine(post.CustomFields, "EL_ReproduceText")));
    // Project and area are chosen by their shown titles. For example, project "Editor" with
    // category "Crash" selects the area titled "Editor: Crash".
    connection.AddFieldByListTitle("ixProject", post.ProjectName);
    connection.AddFieldByListTitle("ixArea", post.ProjectName + ": " + post.Category);
    // With no assignee given, the list's default person is taken.
    if (post.AssignTo.empty()) {
        connection.AddFieldByDefaultList("ixPersonAssignedTo");
    } else {
        connection.AddFieldByListTitle("ixPersonAssignedTo", post.AssignTo);
    }
    connection.AddFieldByDefaultList("ixCategory");
    connection.AddFieldByDefaultList("ixFixFor");
    connection.AddField("ixPriority", "1");
    connection.AddFieldValue("sDueDate");
    connection.AddFieldValue("sDueTime");
    connection.AddField("hrsCurrEstNew", "");
    for (const char* input : {"hrsElapsedNew", "omitAtt", "fIEFileBrowse"}) connection.AddFieldValue(input);
    connection.AddField("sVersion", post.Version);
    connection.AddFieldValue("sComputer");
    connection.AddFieldValue("dblTimeStamp");
    connection.AddCustomFields(post.CustomFields);
    // nFileCount tells the page how many File parts follow: 1 with the attachment, 0 without it.
    if (!post.AttachedFile.empty()) {
        connection.AddField("nFileCount", "1");
        connection.AddFile("File1", post.AttachedFile);
    } else {
        connection.AddField("nFileCount", "0");
    }
    // The case counts as saved only when the reply offers a command=resolve link.
    if (!connection.SendRequest(response, true) || !connection.IsSuccessfulSend(Page, "command=resolve", "")) {
        return srInvalidInsert;
    }
    return srOK;
}

TSendResult UpdateCase(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response)
{
    connection.SetSendState(ssModifying, 0);
    // The case number is the text after the first "ixBug=" in the search results, lowercased and
    // cut at a blank, quote, '&', '<', '>' or backslash.
    const std::string caseID = ExtractValueAfterMarker(connection.LastResponse().HTML, "ixBug=");
    connection.SetRequest(Page, rmGET);
    connection.AddField("pg", "pgEditBug");
    connection.AddField("command", "edit");
    connection.AddField("ixBug", caseID);
    // The edit page is recognised by its button named "OK".
    if (!connection.SendRequest(response, false) || !connection.IsSuccessfulSend(Page, "name=\"OK\"", "")) {
        return srInvalidModify;
    }

    if (!PrepareSubmit(connection, response)) return srInvalidModify;
    // When the title with its count raised cannot be added, the dialogue ends as srOK with nothing
    // posted.
    if (!connection.AddFieldIncrementedCount("sTitle")) return srOK;
    // A link to release notes on the edit page is taken as a closed case, reported as srBugClosed
    // without posting.
    if (ContainsTextIgnoreCase(connection.LastResponse().HTML, "default.asp?pg=pgEditReleaseNotes")) return srBugClosed;
    connection.AddFieldValue("command");
    connection.AddFieldValue("dtTimeStamp");
    // The case number is sent from the search result, not from the form.
    connection.AddField("ixBug", caseID);
    for (const char* input : {"ixBugEventLatest", "ixPersonLastOwner", "ixDiscussTopic", "ixScreenshot",
                              "sOriginalTitle", "sEvent"}) {
        connection.AddFieldValue(input);
    }
    for (const char* list : {"ixProject", "ixArea", "ixPersonAssignedTo", "ixCategory", "ixFixFor", "ixPriority"}) {
        connection.AddFieldByDefaultList(list);
    }
    for (const char* input : {"sDueDate", "sDueTime", "hrsCurrEstNew", "hrsElapsedNew", "dblTimeStamp",
                              "fIEFileBrowse", "fIEFileBrowse", "hrsCurrEstNew", "idSubscriptionState",
                              "ixDiscussTopic", "ixPersonLastOwner", "nFileCount", "omitAtt", "sComputer"}) {
        connection.AddFieldValue(input);
    }
    connection.AddFieldByTextArea("sEvent");
    connection.AddFieldValue("sOriginalTitle");
    connection.AddField("sVersion", post.Version);
    connection.AddCustomFields(post.CustomFields);
    if (!connection.SendRequest(response, true) || !connection.IsSuccessfulSend(Page, "command=resolve", "")) {
        return srInvalidModify;
    }
    return srOK;
}

} // namespace

TSendResult THTTPFogBugzSendReport::Converse(THTTPConnectionBase& connection, const TBugPost& post,
                                             THTTPResponse& response)
{
    connection.SetSendState(ssLogin, 0);
    connection.SetRequest(Page, rmPOST);
    connection.AddField("pre", "preLogon");
    connection.AddField("dest", "");
    connection.AddField("sPerson", post.UserName);
    connection.AddField("sPassword", post.Password);
    connection.AddField("fRememberPassword", "0");
    // The trial ID comes from the report's custom fields and is sent only when it is non-empty.
    const std::string trialID = FixedCustomLine(post.CustomFields, "FogBugzTrialID");
    if (!trialID.empty()) connection.AddField("ID", trialID);
    // Login succeeded only when the reply offers a preLogOff link.
    if (!connection.SendRequest(response, false) || !connection.IsSuccessfulSend(Page, "pre=preLogOff", "")) {
        return srInvalidLogin;
    }

    connection.SetSendState(ssSearching, 0);
    connection.SetRequest(Page, rmGET);
    connection.AddField("pre", "preSearch");
    connection.AddField("pg", "pgList");
    connection.AddField("pgBack", "pgSearch");
    connection.AddField("search", "1");
    connection.AddField("bAlsoSearchClosedBugs", "ON");
    connection.AddField("searchFor", BugSearchText(post));
    if (!connection.SendRequest(response, false) || !connection.IsSuccessfulSend(Page, "searchFor=", "")) {
        return srInvalidSearch;
    }

    const std::string& found = connection.LastResponse().HTML;
    // Either kind of case link in the results, matched ignoring case, means a matching case exists
    // and is updated; with neither, a new case is filed.
    if (!ContainsTextIgnoreCase(found, "default.asp?pg=pgeditbug") &&
        !ContainsTextIgnoreCase(found, "default.asp?pgx=EV&amp;ixBug=")) {
        return FileNewCase(connection, post, response);
    }
    return UpdateCase(connection, post, response);
}

} // namespace kv::crashreport
