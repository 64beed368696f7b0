// The Mantis dialogue: login, project, search, then a new bug with the zip
// attached or the found bug's count raised.
#include "crashreport/core/ECommon.h"
#include "crashreport/delivery/EBugTrackers.h"
#include "crashreport/delivery/EHTMLFields.h"

namespace kv::crashreport {
namespace {

// The bug page link that a search result shows for a bug the user may edit. Converse treats a
// search page that contains either marker as "bug found". UpdateBug reads the ID that follows the
// plain marker, and falls back to the advanced one.
constexpr std::string_view UpdateMarker = "bug_update_page.php?bug_id=";
constexpr std::string_view AdvancedUpdateMarker = "bug_update_advanced_page.php?bug_id=";

// Mantis reads its forms as UTF-8.
struct MantisTexts {
    // Project and Category are matched against option titles on the Mantis pages, and so is
    // AssignTo. Reproduce fills steps_to_reproduce. Converse converts all four from ANSI before
    // the first request.
    std::string Project, Category, AssignTo, Reproduce;
};

// Runs when the search found no bug. The advanced report page is fetched first, because the
// AddFieldValue and list calls below take their values from the page just fetched. The page counts
// only if it has a file input. Any failed step gives srInvalidInsert.
TSendResult FileNewBug(THTTPConnectionBase& connection, const TBugPost& post, const MantisTexts& texts,
                       THTTPResponse& response)
{
    connection.SetRequest("bug_report_advanced_page.php", rmGET);
    if (!connection.SendRequest(response, false) ||
        !connection.IsSuccessfulSend("bug_report_advanced_page.php", "name=\"file\" type=\"file\"", "")) {
        return srInvalidInsert;
    }
    // A binary POST, so the zip can go along. The "file" field is added only when a file is set,
    // so a report without an attachment still files a bug.
    connection.SetRequest("bug_report.php", rmBinaryPOST);
    connection.AddFieldValue("m_id");
    connection.AddFieldValue("project_id");
    connection.AddFieldByListTitle("handler_id", texts.AssignTo);
    connection.AddFieldByListTitle("category", texts.Category);
    connection.AddField("reproducibility", "10");
    connection.AddFieldByDefaultList("severity");
    connection.AddFieldByDefaultList("priority");
    connection.AddFieldValue("platform");
    // The operating system's type and build come from the report's custom fields, not from the
    // page.
    connection.AddField("os", FixedCustomLine(post.CustomFields, "EL_OSType"));
    connection.AddField("os_build", FixedCustomLine(post.CustomFields, "EL_OSBuild"));
    connection.AddField("build", post.Version);
    connection.AddField("summary", BugTitle(post));
    connection.AddField("description", post.BugText);
    connection.AddField("steps_to_reproduce", texts.Reproduce);
    connection.AddField("additional_info", "");
    connection.AddField("view_state", "10");
    connection.AddFieldValue("report_stay");
    connection.AddFieldValue("bug_report_token");
    // The category is chosen by the same title a second time, under the field name category_id.
    connection.AddFieldByListTitle("category_id", texts.Category);
    connection.AddCustomFields(post.CustomFields);
    if (!post.AttachedFile.empty()) connection.AddFile("file", post.AttachedFile);
    // Success means the answer comes from bug_report.php and links to a view.php?id= page.
    if (!connection.SendRequest(response, true) ||
        !connection.IsSuccessfulSend("bug_report.php", "href=\"view.php?id=", "")) {
        return srInvalidInsert;
    }
    return srOK;
}

// The bug ID is read from the search result page first, while it is still the last response,
// because the GET below replaces it.
TSendResult UpdateBug(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response)
{
    std::string bugID = ExtractValueAfterMarker(connection.LastResponse().HTML, UpdateMarker);
    if (bugID.empty()) bugID = ExtractValueAfterMarker(connection.LastResponse().HTML, AdvancedUpdateMarker);
    connection.SetRequest("bug_update_page.php", rmGET);
    connection.AddField("bug_id", bugID);
    if (!connection.SendRequest(response, false) ||
        !connection.IsSuccessfulSend("bug_update_page.php", "name=\"severity\"", "")) {
        return srInvalidModify;
    }
    // If AddFieldIncrementedCount fails for summary, the function returns srOK and posts nothing.
    connection.SetRequest("bug_update.php", rmPOST);
    if (!connection.AddFieldIncrementedCount("summary")) return srOK;
    // Only the first selected status option is checked. If its value is 80 or 90, the bug is left
    // as it is and srBugClosed is returned. A page without a status list goes on to the update.
    const auto status = FindSelectOptions(connection.LastResponse().HTML, "status");
    if (status) {
        for (const THTMLOption& option : *status) {
            if (option.Selected) {
                if (option.Value == "80" || option.Value == "90") return srBugClosed;
                break;
            }
        }
    }
    // AddFieldValue adds nothing when the page has no bug_id field. In that case the field count
    // is unchanged, and the ID from the search page is added, so the post always names the bug.
    const std::size_t before = connection.Fields().Count();
    connection.AddFieldValue("bug_id");
    if (connection.Fields().Count() == before) connection.AddField("bug_id", bugID);
    connection.AddFieldValue("update_mode");
    // Each list is sent with the page's preselected option. Each text area is sent with its
    // current text.
    for (const char* list : {"category", "severity", "reproducibility", "reporter_id", "view_state", "handler_id",
                             "priority"}) {
        connection.AddFieldByDefaultList(list);
    }
    connection.AddFieldByDefaultList2("resolution");
    for (const char* area : {"description", "additional_information", "bugnote_text"}) {
        connection.AddFieldByTextArea(area);
    }
    connection.AddField("build", post.Version);
    connection.AddFieldValue("bug_update_token");
    connection.AddFieldByDefaultList("category_id");
    connection.AddCustomFields(post.CustomFields);
    // The update also counts as done when the answer comes back as view.php, as long as it links a
    // bug page.
    if (!connection.SendRequest(response, true) ||
        !(connection.IsSuccessfulSend("bug_update.php", "href=\"view.php?id=", "") ||
          connection.IsSuccessfulSend("view.php", "href=\"view.php?id=", ""))) {
        return srInvalidModify;
    }
    return srOK;
}

} // namespace

// The steps run in a fixed order: login, project, search, then insert or update. Each step relies
// on the page the previous one left as the last response. A failed step returns its own result
// code.
TSendResult THTTPMantisSendReport::Converse(THTTPConnectionBase& connection, const TBugPost& post,
                                            THTTPResponse& response)
{
    // The reproduce text is a custom field, converted like the rest.
    const MantisTexts texts{AnsiToUTF8(post.ProjectName), AnsiToUTF8(post.Category), AnsiToUTF8(post.AssignTo),
                            AnsiToUTF8(FixedCustomLine(post.CustomFields, "EL_ReproduceText"))};

    connection.SetSendState(ssLogin, 0);
    connection.SetRequest("login.php", rmPOST);
    // "return" makes a successful login lead to the project selection page. That page is
    // recognised by its project_id field.
    connection.AddField("return", "login_select_proj_page.php");
    connection.AddField("username", post.UserName);
    connection.AddField("password", post.Password);
    if (!connection.SendRequest(response, false) ||
        !connection.IsSuccessfulSend("login_select_proj_page.php", "name=\"project_id\"", "")) {
        return srInvalidLogin;
    }

    connection.SetSendState(ssSelectProject, 0);
    connection.SetRequest("set_project.php", rmPOST);
    // The project is chosen by title. The selection counts when my_view_page shows that title as
    // option text, preceded by ">" or by a space.
    connection.AddFieldByListTitle("project_id", texts.Project);
    if (!connection.SendRequest(response, false) ||
        !(connection.IsSuccessfulSend("my_view_page.php", ">" + texts.Project + "</option>", "") ||
          connection.IsSuccessfulSend("my_view_page.php", " " + texts.Project + "</option>", ""))) {
        return srInvalidSelection;
    }

    connection.SetSendState(ssSearching, 0);
    // A search for BugSearchText. The result counts if view_all_bug_page carries either of the two
    // query form fields.
    connection.SetRequest("view_all_set.php?f=3", rmPOST);
    connection.AddField("type", "1");
    connection.AddField("page_number", "1");
    connection.AddField("view_type", "simple");
    connection.AddField("search", BugSearchText(post));
    if (!connection.SendRequest(response, false) ||
        !(connection.IsSuccessfulSend("view_all_bug_page.php", "name=\"reset_query_button\"", "") ||
          connection.IsSuccessfulSend("view_all_bug_page.php", "name=\"source_query_id\"", ""))) {
        return srInvalidSearch;
    }

    // The markers are matched without regard to case. Without one, a new bug is filed while the
    // state stays at ssSearching; ssModifying is set only for an update.
    const std::string& found = connection.LastResponse().HTML;
    if (!ContainsTextIgnoreCase(found, UpdateMarker) && !ContainsTextIgnoreCase(found, AdvancedUpdateMarker)) {
        return FileNewBug(connection, post, texts, response);
    }
    connection.SetSendState(ssModifying, 0);
    return UpdateBug(connection, post, response);
}

} // namespace kv::crashreport
