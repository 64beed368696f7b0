// The Bugzilla dialogue: login, search, then a new bug with the zip as its
// attachment or the found bug's count raised.
#include "crashreport/delivery/EBugTrackers.h"
#include "crashreport/delivery/EHTMLFields.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

constexpr std::string_view BugMarker = "show_bug.cgi?id=";

// The product's version when the list offers it, else the list's default.
void AddVersion(THTTPConnectionBase& connection, const TBugPost& post)
{
    // The version is sent only when the last page offers it as an exact `<option value="...">`
    // tag, matched ignoring case. For example, Version "2.1" needs `<option value="2.1">`
    // literally, so an option tag with extra attributes before the '>' does not match and the
    // list's default is sent instead.
    if (ContainsTextIgnoreCase(connection.LastResponse().HTML, "<option value=\"" + post.Version + "\">")) {
        connection.AddField("version", post.Version);
    } else {
        connection.AddFieldByDefaultList("version");
    }
}

// The default component; a page that fills the list by script names the
// first one as components[0] = "...".
void AddComponent(THTTPConnectionBase& connection)
{
    // An absent or empty default falls back to the script text. When the script has no such line
    // either, an empty default is still sent as an empty component, and an absent one sends no
    // component field at all.
    std::optional<std::string> component = connection.DefaultListValue("component");
    if (!component || component->empty()) {
        const std::string& html = connection.LastResponse().HTML;
        constexpr std::string_view Script = "components[0] = \"";
        const std::size_t marker = html.find(Script);
        // When the marker is missing, `end` stays npos so nothing is taken. Otherwise the name
        // runs to the next quote, e.g. `components[0] = "Core";` gives "Core".
        const std::size_t end = marker == std::string::npos ? marker : html.find('"', marker + Script.size());
        if (end != std::string::npos) component = html.substr(marker + Script.size(), end - marker - Script.size());
    }
    if (component) connection.AddField("component", *component);
}

TSendResult FileNewBug(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response)
{
    // Asks for the product's entry form. Its reply is the page that the following AddFieldValue
    // and AddFieldByDefaultList calls read their values from.
    connection.SetSendState(ssSelectProject, 0);
    connection.SetRequest("enter_bug.cgi", rmGET);
    connection.AddField("product", post.ProjectName);
    // The product counts as selected only when the reply carries the form that posts to
    // post_bug.cgi.
    if (!connection.SendRequest(response, false) ||
        !connection.IsSuccessfulSend("enter_bug.cgi", "action=\"post_bug.cgi\"", "")) {
        return srInvalidSelection;
    }

    connection.SetRequest("post_bug.cgi", rmPOST);
    connection.AddFieldValue("product");
    AddVersion(connection, post);
    AddComponent(connection);
    for (const char* list : {"rep_platform", "op_sys", "priority", "bug_severity", "target_milestone"}) {
        connection.AddFieldByDefaultList(list);
    }
    connection.AddFieldValue("bug_status");
    // With no assignee given, the bug is assigned to the reporting user.
    connection.AddField("assigned_to", post.AssignTo.empty() ? post.UserName : post.AssignTo);
    for (const char* input : {"qa_contact", "cc", "estimated_time", "deadline", "bug_file_loc"}) {
        connection.AddFieldValue(input);
    }
    connection.AddField("short_desc", BugTitle(post));
    connection.AddField("comment", AddOptionalField(post.BugText, FixedCustomLine(post.CustomFields, "EL_ReproduceText")));
    for (const char* input : {"keywords", "dependson", "blocked"}) connection.AddFieldValue(input);
    connection.AddField("form_name", "enter_bug");
    connection.AddFieldByDefaultList("bug_status");
    connection.AddCustomFields(post.CustomFields);
    // The bug counts as filed only when the reply links to a show_bug.cgi page.
    if (!connection.SendRequest(response, false) || !connection.IsSuccessfulSend("post_bug.cgi", BugMarker, "")) {
        return srInvalidInsert;
    }

    // The new bug's number is read from the reply's input named "id". It is empty when the page
    // has none.
    const std::string bugID = FindInputValue(connection.LastResponse().HTML, "id").value_or(std::string());
    connection.SetRequest("attachment.cgi", rmBinaryPOST);
    connection.AddField("bugid", bugID);
    connection.AddField("action", "insert");
    connection.AddField("description", "FILE");
    connection.AddField("contenttypemethod", "list");
    connection.AddField("contenttypeselection", "application/octet-stream");
    connection.AddField("contenttypeentry", "");
    // Sets the four flag fields flag_type-1 to flag_type-4, each to "X".
    for (int flag = 1; flag <= 4; ++flag) connection.AddField(Format("flag_type-%d", {flag}), "X");
    connection.AddField("comment", "");
    // The form is posted even without a file; only the "data" part is left out.
    if (!post.AttachedFile.empty()) connection.AddFile("data", post.AttachedFile);
    if (!connection.SendRequest(response, true) ||
        !connection.IsSuccessfulSend("attachment.cgi", "attachment.cgi", "")) {
        return srInvalidInsert;
    }
    return srOK;
}

TSendResult UpdateBug(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response)
{
    connection.SetSendState(ssModifying, 0);
    // The found bug's number is the text after the first "show_bug.cgi?id=" in the search results,
    // lowercased and ending at a blank, quote, '&', '<', '>' or backslash. For example,
    // `show_bug.cgi?id=42">` gives "42".
    const std::string bugID = ExtractValueAfterMarker(connection.LastResponse().HTML, BugMarker);
    connection.SetRequest("show_bug.cgi", rmGET);
    connection.AddField("id", bugID);
    // Any one of the four markers is enough to take the reply as the bug's edit page.
    if (!connection.SendRequest(response, false) ||
        !(connection.IsSuccessfulSend("show_bug.cgi", "name=\"form_name\"", "") ||
          connection.IsSuccessfulSend("show_bug.cgi", "type=\"hidden\" id=\"component\"", "") ||
          connection.IsSuccessfulSend("show_bug.cgi", "select id=\"component\" name=\"component\"", "") ||
          connection.IsSuccessfulSend("show_bug.cgi", "<label for=\"component\" accesskey=\"", ""))) {
        return srInvalidModify;
    }

    connection.SetRequest("process_bug.cgi", rmPOST);
    // When the title with its count raised cannot be added, the dialogue ends as srOK without
    // posting anything.
    if (!connection.AddFieldIncrementedCount("short_desc")) return srOK;
    const std::string& html = connection.LastResponse().HTML;
    // A page that offers to reopen the bug means it is closed. It is reported as srBugClosed
    // rather than modified.
    if (ContainsTextIgnoreCase(html, "value=\"reopen\"") || ContainsTextIgnoreCase(html, "value=\"reopened\"")) {
        return srBugClosed;
    }
    for (const char* input : {"delta_ts", "longdesclength", "id", "token", "alias"}) connection.AddFieldValue(input);
    // Counts the fields before the next call so it can tell whether the page had a bug_file_loc
    // input.
    const std::size_t before = connection.Fields().Count();
    connection.AddFieldValue("bug_file_loc");
    // Nothing was added, so an empty bug_file_loc is sent instead; the field is always present in
    // the post.
    if (connection.Fields().Count() == before) connection.AddField("bug_file_loc", "");
    for (const char* list : {"product", "component", "rep_platform", "op_sys"}) connection.AddFieldByDefaultList(list);
    AddVersion(connection, post);
    for (const char* list : {"priority", "bug_severity", "target_milestone"}) connection.AddFieldByDefaultList(list);
    for (const char* input : {"newcc", "cc", "qa_contact", "bug_file_loc", "status_whiteboard", "keywords"}) {
        connection.AddFieldValue(input);
    }
    connection.AddField("flag_type-6", "X");
    for (const char* input : {"requestee_type-6", "dependson", "blocked"}) connection.AddFieldValue(input);
    connection.AddFieldByTextArea("comment");
    connection.AddField("knob", "none");
    connection.AddFieldByDefaultList2("resolution");
    for (const char* input : {"dup_id", "assigned_to", "form_name"}) connection.AddFieldValue(input);
    connection.AddCustomFields(post.CustomFields);
    if (!connection.SendRequest(response, true) || !connection.IsSuccessfulSend("process_bug.cgi", BugMarker, "")) {
        return srInvalidModify;
    }
    return srOK;
}

} // namespace

TSendResult THTTPBugzillaSendReport::Converse(THTTPConnectionBase& connection, const TBugPost& post,
                                              THTTPResponse& response)
{
    // Logs in by posting the credentials with the product to enter_bug.cgi. A reply showing a
    // relogin or logout link means the session is signed in.
    connection.SetSendState(ssLogin, 0);
    connection.SetRequest("enter_bug.cgi", rmPOST);
    connection.AddField("project", post.ProjectName);
    connection.AddField("Bugzilla_login", post.UserName);
    connection.AddField("Bugzilla_password", post.Password);
    if (!connection.SendRequest(response, false) ||
        !(connection.IsSuccessfulSend("enter_bug.cgi", "relogin.cgi", "") ||
          connection.IsSuccessfulSend("enter_bug.cgi", "index.cgi?logout=1", ""))) {
        return srInvalidLogin;
    }

    connection.SetSendState(ssSearching, 0);
    connection.SetRequest("buglist.cgi", rmGET);
    connection.AddField("query_format", "specific");
    connection.AddField("order", "relevance desc");
    connection.AddField("bug_status", "__all__");
    connection.AddField("product", post.ProjectName);
    // The search looks for the report's bug ID in parentheses within the bugs' text, across every
    // status of the product.
    connection.AddField("content", Format("%s (%s)", {"", post.BugID}));
    if (!connection.SendRequest(response, false) ||
        !connection.IsSuccessfulSend("buglist.cgi", "href=\"query.cgi?", "")) {
        return srInvalidSearch;
    }

    // With no bug link in the results a new bug is filed; otherwise the bug behind the first link
    // is updated.
    if (!ContainsTextIgnoreCase(connection.LastResponse().HTML, BugMarker)) {
        return FileNewBug(connection, post, response);
    }
    return UpdateBug(connection, post, response);
}

} // namespace kv::crashreport
