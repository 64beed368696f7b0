"""The fake trackers' log-in sessions: a cookie per token, scoped to the
token's own path, so one test's session never serves another."""
import secrets
import threading

LOCK = threading.Lock()
SESSIONS = {}

USER = "reporter"
PASSWORD = "s3cret"


def start(request):
    """The Set-Cookie header of a new session for the request's token."""
    value = secrets.token_hex(8)
    with LOCK:
        SESSIONS[request.token] = value
    service = request.segments[0]
    return ("Set-Cookie", f"session={value}; Path=/{service}/{request.token}/")


def active(request):
    with LOCK:
        expected = SESSIONS.get(request.token)
    return expected is not None and request.cookie("session") == expected


def log_in(request, user, password, admit, failed_page):
    """Answers a log-in form: the test's user gets a session, handed to
    admit(cookie_header) to answer with; anyone else the failure page."""
    if user == USER and password == PASSWORD:
        admit(start(request))
    else:
        request.page_reply(failed_page)


def admitted(request, failed_page):
    """Whether the request carries its session; without, the failure page goes back."""
    if active(request):
        return True
    request.page_reply(failed_page)
    return False


def _scenario_segment(request):
    return request.segments[2] if len(request.segments) > 3 else ""


def scenario(request):
    """The test's scenario: the path segment after the token, without its
    switches ("count3+refuse-modify" is scenario "count3")."""
    return _scenario_segment(request).split("+")[0]


def switches(request):
    """The scenario's switches, each after a '+': "refuse-search",
    "refuse-insert" and "refuse-modify" make that step's page refuse as the
    real tracker's page does (no marker the dialogue looks for); "alternate"
    makes the pages carry the other markers the dialogue accepts."""
    return set(_scenario_segment(request).split("+")[1:])
