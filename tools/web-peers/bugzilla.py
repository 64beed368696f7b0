"""A fake Bugzilla at /bugzilla/<token>/<scenario>/: its pages hold the
markers and form fields the reporter's Bugzilla dialogue reads, nothing else.

Scenarios: "new" (the search finds nothing; the product offers version
2.4.1), "newdefaultversion" (no version 2.4.1: "unspecified" is the
default), "newscript" (the component list has no default; the page's script
names the first one), "count3", "count9999" (the search finds bug 42 whose
title counts 3 or 9999) and "closed" (bug 42 can only be reopened), with the
switches of sessions.switches(); "alternate" makes the bug's page carry each
of the other component markers in turn ("alternate1" to "alternate3"). The
user is "reporter" with the password "s3cret"; the product is "Kestrelvane".
"""
import sessions
from pages import hidden, select

LOGIN_FAILED = "The username or password you entered is not valid."
BAD_SEARCH = "The product name Kestrelvane does not exist."
NO_SUMMARY = "You must enter a summary for this bug."
MID_AIR = "Mid-air collision! Someone else has made changes to bug 42 at the same time you were trying to."

# The other markers a bug's page may carry in place of the form_name input.
COMPONENT_MARKERS = {
    "alternate1": '<input type="hidden" id="component" value="Reporter">',
    "alternate2": '<select id="component" name="component"><option value="Reporter" selected>Reporter</option></select>',
    "alternate3": '<label for="component" accesskey="m">Component:</label>',
}


def title(count):
    return f"[v2.4.1 - {count}]: EAccessViolation (1A2B)"


def enter_bug_form(scenario):
    versions = [("1.0", "1.0"), ("unspecified", "unspecified")]
    if scenario != "newdefaultversion":
        versions.insert(1, ("2.4.1", "2.4.1"))
    if scenario == "newscript":
        component = select("component", [("Reporter", "Reporter"), ("Cleaner", "Cleaner")]) + \
            '<script>var components = new Array(2); components[0] = "Reporter"; components[1] = "Cleaner";</script>'
    else:
        component = select("component", [("Cleaner", "Cleaner"), ("Reporter", "Reporter")], "Reporter")
    return ('<form name="Create" method="post" action="post_bug.cgi">' +
            hidden("product", "Kestrelvane") +
            select("version", versions, "unspecified") + component +
            select("rep_platform", [("PC", "PC"), ("Other", "Other")], "PC") +
            select("op_sys", [("Windows", "Windows"), ("Linux", "Linux")], "Windows") +
            select("priority", [("P1", "P1"), ("P3", "P3")], "P3") +
            select("bug_severity", [("critical", "critical"), ("normal", "normal")], "critical") +
            select("target_milestone", [("---", "---")], "---") +
            hidden("bug_status", "NEW") +
            '<input name="qa_contact" value="qa-lead"><input name="cc" value="watcher">'
            '<input name="estimated_time" value="0.0"><input name="deadline" value="2027-01-31">'
            '<input name="bug_file_loc" value="http://"><input name="keywords" value="crash">'
            '<input name="dependson" value="7"><input name="blocked" value="9"></form>')


def show_bug_form(scenario, switches):
    count = 9999 if scenario == "count9999" else 3
    markers = [COMPONENT_MARKERS[name] for name in sorted(switches) if name in COMPONENT_MARKERS]
    form_name = markers[0] if markers else hidden("form_name", "process_bug")
    reopen = '<select name="knob"><option value="reopen">Reopen bug</option></select>' if scenario == "closed" else ""
    return ('<form name="changeform" method="post" action="process_bug.cgi">' +
            hidden("delta_ts", "2026-12-01 10:00:00") + hidden("longdesclength", "2") + hidden("id", "42") +
            hidden("token", "change-token-9") + hidden("alias", "crash-42") +
            select("product", [("Kestrelvane", "Kestrelvane")], "Kestrelvane") +
            select("component", [("Reporter", "Reporter")], "Reporter") +
            select("rep_platform", [("PC", "PC")], "PC") + select("op_sys", [("Windows", "Windows")], "Windows") +
            select("version", [("1.0", "1.0"), ("2.4.1", "2.4.1")], "1.0") +
            select("priority", [("P3", "P3")], "P3") + select("bug_severity", [("critical", "critical")], "critical") +
            select("target_milestone", [("---", "---")], "---") +
            '<input name="newcc" value="newcomer"><input name="cc" value="watcher">'
            '<input name="qa_contact" value="qa-lead"><input name="status_whiteboard" value="board">'
            '<input name="keywords" value="crash"><input name="requestee_type-6" value="lead">'
            '<input name="dependson" value="7"><input name="blocked" value="9">'
            f'<input name="short_desc" value="{title(count)}">'
            '<textarea name="comment"></textarea>' + reopen +
            select("resolution", [("FIXED", "FIXED"), ("INVALID", "INVALID")], "FIXED") +
            '<input name="dup_id" value="0"><input name="assigned_to" value="developer">' +
            form_name + "</form>")


def serve(request):
    page = request.page
    scenario = sessions.scenario(request)
    switches = sessions.switches(request)
    if page == "enter_bug.cgi" and request.method == "POST":
        logged_in = ('<a href="relogin.cgi">Log in as someone else</a>' if "alternate" in switches
                     else '<a href="index.cgi?logout=1">Log out</a>') + " Select a product."
        sessions.log_in(request, request.field("Bugzilla_login"), request.field("Bugzilla_password"),
                        lambda cookie: request.page_reply(logged_in, [cookie]), LOGIN_FAILED)
        return
    if not sessions.admitted(request, LOGIN_FAILED):
        return

    if page == "buglist.cgi" and "refuse-search" in switches:
        request.page_reply(BAD_SEARCH)
    elif page == "buglist.cgi":
        found = '<a href="show_bug.cgi?id=42">42</a>' if not scenario.startswith("new") else "Zarro Boogs found."
        request.page_reply('<a href="query.cgi?format=specific">Edit Search</a>' + found)
    elif page == "enter_bug.cgi":
        if request.parameter("product") == "Kestrelvane":
            request.page_reply(enter_bug_form(scenario))
        else:
            request.page_reply("Sorry, either the product does not exist or you are not allowed to enter a bug.")
    elif page == "post_bug.cgi" and "refuse-insert" in switches:
        request.page_reply(NO_SUMMARY)
    elif page == "post_bug.cgi":
        request.page_reply('Bug 43 Submitted <a href="show_bug.cgi?id=43">Bug 43</a>' + hidden("id", "43"))
    elif page == "attachment.cgi":
        request.page_reply('Attachment <a href="attachment.cgi?id=5">#5</a> to bug 43 created')
    elif page == "show_bug.cgi":
        request.page_reply(show_bug_form(scenario, switches))
    elif page == "process_bug.cgi" and "refuse-modify" in switches:
        request.page_reply(MID_AIR)
    elif page == "process_bug.cgi":
        request.page_reply('Changes submitted for <a href="show_bug.cgi?id=42">bug 42</a>')
    else:
        request.send(404, "no such page", reason="Not Found")
