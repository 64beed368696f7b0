"""A fake Mantis at /mantis/<token>/<scenario>/: its pages hold the markers
and form fields the reporter's Mantis dialogue reads, nothing else.

Scenarios: "new" (the search finds nothing), "count3" and "count9999" (the
search finds bug 42, whose title counts 3 or 9999), "closed" (bug 42 is
closed), with the switches of sessions.switches(). The user is "reporter"
with the password "s3cret"; project 7 is "Kestrelvane".
"""
import sessions
from pages import select

LOGIN_FAILED = "Your account may be disabled or the username/password you entered is incorrect."
ACCESS_DENIED = "Access Denied."
EMPTY_SUMMARY = 'APPLICATION ERROR #11 A necessary field "Summary" was empty. Please recheck your inputs.'
STALE_TOKEN = "APPLICATION ERROR #2800 Invalid form security token. This could be caused by a session timeout."

# A description of several lines: a raised count must post it back as it is.
DESCRIPTION = "Access violation at address 00401234 &amp; more.\r\nSeen twice:\r\n  after a scan\r\n  after a clean"


def title(count):
    return f"[v2.4.1 - {count}]: EAccessViolation (1A2B)"




def serve(request):
    page = request.page
    scenario = sessions.scenario(request)
    switches = sessions.switches(request)
    alternate = "alternate" in switches
    if page == "login.php":
        # The form must ask to come back to the project choice.
        password = request.field("password") if request.field("return") == "login_select_proj_page.php" else None
        sessions.log_in(request, request.field("username"), password,
                        lambda cookie: request.redirect("login_select_proj_page.php", headers=[cookie]), LOGIN_FAILED)
        return
    if not sessions.admitted(request, LOGIN_FAILED):
        return

    if page == "login_select_proj_page.php":
        request.page_reply('<form method="post" action="set_project.php">' +
                           select("project_id", [("0", "All Projects"), ("3", "Other"), ("7", "Kestrelvane")]) +
                           "</form>")
    elif page == "set_project.php":
        chosen = request.field("project_id")
        host = request.headers.get("Host")
        folder = "/".join(request.segments[:-1])
        request.redirect(f"http://{host}/{folder}/my_view_page.php?project={chosen}")
    elif page == "my_view_page.php":
        if request.parameter("project") == "7" and alternate:
            request.page_reply('<select name="project_id"><option value="7" selected="selected"> Kestrelvane</option></select>')
        elif request.parameter("project") == "7":
            request.page_reply(select("project_id", [("7", "Kestrelvane")], "7"))
        else:
            request.page_reply("No project selected.")
    elif page == "view_all_set.php":
        request.redirect("view_all_bug_page.php")
    elif page == "view_all_bug_page.php" and "refuse-search" in switches:
        request.page_reply(ACCESS_DENIED)
    elif page == "view_all_bug_page.php":
        edit_page = "bug_update_advanced_page.php" if alternate else "bug_update_page.php"
        found = f'<a href="{edit_page}?bug_id=42">Edit</a>' if scenario != "new" else ""
        button = "source_query_id" if alternate else "reset_query_button"
        request.page_reply(f'<form><input type="hidden" name="{button}" value="1"></form>' + found)
    elif page == "bug_report_advanced_page.php":
        request.page_reply(
            '<form method="post" enctype="multipart/form-data" action="bug_report.php">'
            '<input type="hidden" name="m_id" value="0">'
            '<input type="hidden" name="project_id" value="7">' +
            select("handler_id", [("0", ""), ("12", "developer"), ("13", "tester")]) +
            select("category", [("1", "General"), ("2", "Crashes")]) +
            select("severity", [("10", "feature"), ("50", "minor"), ("80", "crash")], "50") +
            select("priority", [("20", "low"), ("30", "normal")], "30") +
            '<input type="text" name="platform" value="Desktop">'
            '<input type="hidden" name="report_stay" value="1">'
            '<input type="hidden" name="bug_report_token" value="report-token-5150">' +
            select("category_id", [("1", "General"), ("2", "Crashes")]) +
            '<input name="file" type="file"></form>')
    elif page == "bug_report.php" and "refuse-insert" in switches:
        request.page_reply(EMPTY_SUMMARY)
    elif page == "bug_report.php":
        request.page_reply('Operation successful. <a href="view.php?id=43">View Submitted Issue 43</a>')
    elif page == "bug_update_page.php":
        count = 9999 if scenario == "count9999" else 3
        status = "90" if scenario == "closed" else "50"
        request.page_reply(
            '<form method="post" action="bug_update.php">'
            '<input type="hidden" name="bug_id" value="42">'
            '<input type="hidden" name="update_mode" value="1">' +
            select("category", [("1", "General"), ("2", "Crashes")], "2") +
            select("severity", [("50", "minor"), ("80", "crash")], "80") +
            select("reproducibility", [("10", "always"), ("70", "have not tried")], "70") +
            select("reporter_id", [("11", "reporter")], "11") +
            select("view_state", [("10", "public")], "10") +
            select("handler_id", [("0", ""), ("12", "developer")], "12") +
            select("priority", [("30", "normal")], "30") +
            select("status", [("50", "assigned"), ("80", "resolved"), ("90", "closed")], status) +
            select("resolution", [("10", "open"), ("20", "fixed")], "10") +
            f'<input type="text" name="summary" value="{title(count)}">'
            f'<textarea name="description">{DESCRIPTION}</textarea>'
            '<textarea name="additional_information"></textarea>'
            '<textarea name="bugnote_text"></textarea>'
            '<input type="hidden" name="bug_update_token" value="update-token-77">' +
            select("category_id", [("1", "General"), ("2", "Crashes")], "2") +
            "</form>")
    elif page == "bug_update.php" and "refuse-modify" in switches:
        request.page_reply(STALE_TOKEN)
    elif page == "bug_update.php" and alternate:
        request.page_reply('Operation successful. <a href="view.php?id=42">View Issue 42</a>')
    elif page == "bug_update.php":
        request.redirect("view.php?id=42")
    elif page == "view.php":
        request.page_reply('<a href="view.php?id=42">Issue 42</a>')
    else:
        request.send(404, "no such page", reason="Not Found")
