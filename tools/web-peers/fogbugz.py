"""A fake FogBugz at /fogbugz/<token>/<scenario>/default.asp: its pages hold
the markers and form fields the reporter's FogBugz dialogue reads, nothing
else.

Scenarios: "new" (the search finds nothing; the edit page carries an action
token), "newnotoken" (the same without a token), "count3", "count9999" (the
search finds case 42, whose title counts 3 or 9999) and "closed" (case 42 is
closed: its page links its release notes), with the switches of
sessions.switches(); "brokentoken" and "reservedtoken" give the edit page an
action token that runs on unclosed, or one holding characters an address
reserves. The user is "reporter" with the password "s3cret"; the project is
"Kestrelvane", its area "Crashes".
"""
import sessions
from pages import hidden, select

LOGIN_FAILED = "Incorrect password or username."
SEARCH_FAILED = "Sorry, the search could not be run."
TOKEN_REFUSED = "The action token has expired. Please reload the page and try again."
RESERVED_TOKEN = "a+b/c=d%e?f#g"


def title(count):
    return f"[v2.4.1 - {count}]: EAccessViolation (1A2B)"


def submit_action(scenario, switches=frozenset()):
    if scenario == "newnotoken":
        return "default.asp?pre=preSubmitBug"
    if "reservedtoken" in switches:
        return "default.asp?pre=preSubmitBug&amp;sActionToken=" + RESERVED_TOKEN
    return "default.asp?pre=preSubmitBug&sActionToken=action-token-31"


def broken_page():
    """A page cut inside its form's action: the token runs to the page's end."""
    return '<form method="post" action="default.asp?pre=preSubmitBug&sActionToken=' + "x" * 100000


def new_case_form(scenario, switches):
    return (f'<form method="post" enctype="multipart/form-data" action="{submit_action(scenario, switches)}">' +
            hidden("command", "new") + hidden("dtTimeStamp", "2026-12-12 10:00") + hidden("ixBug", "0") +
            hidden("ixBugEventLatest", "0") + hidden("ixPersonLastOwner", "1") + hidden("ixDiscussTopic", "0") +
            hidden("ixScreenshot", "0") + hidden("sOriginalTitle", "untitled") +
            select("ixProject", [("1", "Other"), ("2", "Kestrelvane")], "1") +
            select("ixArea", [("5", "Kestrelvane: Misc"), ("6", "Kestrelvane: Crashes")], "5") +
            select("ixPersonAssignedTo", [("1", "Up For Grabs"), ("3", "developer")], "1") +
            select("ixCategory", [("1", "Bug"), ("2", "Feature")], "1") +
            select("ixFixFor", [("1", "Undecided")], "1") +
            '<input name="sDueDate" value="1/31/2027"><input name="sDueTime" value="5:00 PM">' +
            hidden("hrsElapsedNew", "0") + hidden("omitAtt", "0") + hidden("fIEFileBrowse", "1") +
            hidden("sComputer", "desk") + hidden("dblTimeStamp", "46000.5") + "</form>")


def edit_case_form(scenario, switches):
    count = 9999 if scenario == "count9999" else 3
    notes = '<a href="default.asp?pg=pgEditReleaseNotes&amp;ixBug=42">Release Notes</a>' if scenario == "closed" else ""
    return (f'<form method="post" enctype="multipart/form-data" action="{submit_action(scenario, switches)}">' +
            hidden("command", "edit") + hidden("dtTimeStamp", "2026-12-12 10:00") + hidden("ixBugEventLatest", "9") +
            hidden("ixPersonLastOwner", "3") + hidden("ixDiscussTopic", "0") + hidden("ixScreenshot", "0") +
            hidden("sOriginalTitle", title(count)) + hidden("sEvent", "event") +
            select("ixProject", [("2", "Kestrelvane")], "2") + select("ixArea", [("6", "Kestrelvane: Crashes")], "6") +
            select("ixPersonAssignedTo", [("3", "developer")], "3") + select("ixCategory", [("1", "Bug")], "1") +
            select("ixFixFor", [("1", "Undecided")], "1") + select("ixPriority", [("3", "Must Fix")], "3") +
            '<input name="sDueDate" value="1/31/2027"><input name="sDueTime" value="5:00 PM">' +
            hidden("hrsCurrEstNew", "2") + hidden("hrsElapsedNew", "1") + hidden("dblTimeStamp", "46000.5") +
            hidden("fIEFileBrowse", "1") + hidden("idSubscriptionState", "0") + hidden("nFileCount", "0") +
            hidden("omitAtt", "0") + hidden("sComputer", "desk") +
            f'<input name="sTitle" value="{title(count)}">' +
            '<textarea name="sEvent">seen again</textarea>'
            '<input type="submit" name="OK" value="OK">' + notes + "</form>")


def serve(request):
    scenario = sessions.scenario(request)
    switches = sessions.switches(request)
    if request.page != "default.asp":
        request.send(404, "no such page", reason="Not Found")
        return
    if request.method == "POST" and request.field("pre") == "preLogon":
        sessions.log_in(request, request.field("sPerson"), request.field("sPassword"),
                        lambda cookie: request.page_reply('<a href="default.asp?pre=preLogOff">Log Off</a>', [cookie]),
                        LOGIN_FAILED)
        return
    if not sessions.admitted(request, LOGIN_FAILED):
        return

    if request.parameter("pre") == "preSearch" and "refuse-search" in switches:
        request.page_reply(SEARCH_FAILED)
    elif request.parameter("pre") == "preSearch":
        link = "default.asp?pg=pgEditBug&amp;ixBug=42" if "alternate" in switches else "default.asp?pgx=EV&amp;ixBug=42"
        found = f'<a href="{link}">Case 42</a>' if not scenario.startswith("new") else ""
        request.page_reply('<a href="default.asp?pg=pgList&amp;searchFor=1A2B">Search again</a>' + found)
    elif request.parameter("pg") == "pgEditBug" and "brokentoken" in switches:
        request.page_reply(broken_page())
    elif request.parameter("pg") == "pgEditBug" and request.parameter("command") == "new":
        request.page_reply(new_case_form(scenario, switches))
    elif request.parameter("pg") == "pgEditBug" and request.parameter("command") == "edit":
        if request.parameter("ixBug") == "42":
            request.page_reply(edit_case_form(scenario, switches))
        else:
            request.page_reply("No such case.")
    elif request.parameter("pre") == "preSubmitBug" and ("refuse-insert" in switches or "refuse-modify" in switches):
        request.page_reply(TOKEN_REFUSED)
    elif request.parameter("pre") == "preSubmitBug":
        request.page_reply('Case saved. <a href="default.asp?command=resolve&amp;ixBug=42">Resolve</a>')
    else:
        request.page_reply("Unknown request.")
