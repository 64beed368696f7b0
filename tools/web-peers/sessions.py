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


def scenario(request):
    """The test's scenario: the path segment after the token."""
    return request.segments[2] if len(request.segments) > 3 else ""
