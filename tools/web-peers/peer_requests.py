"""One request to the web peers: its path, query and posted fields (form or
multipart, parsed by Python's own urllib and email packages), written to the
token's record before anything answers it, and the ways to answer.

The record, <root>/requests/<token>.txt, one block per request:
  REQUEST <method> <path as sent>
  PROXY <absolute URL>             (a request sent through a proxy)
  HEADER <name>: <value>           (Authorization, Proxy-Authorization,
                                    Cookie, Content-Type)
  QUERY <name>=<value>
  FIELD <name>=<value>
  FILE <name> <size> <saved as> <file name>
  END
Values escape "\\" as "\\\\", CR as "\\r" and LF as "\\n". A file's bytes
are saved as <root>/requests/<saved as>.
"""
import email.parser
import email.policy
import os
import threading
import urllib.parse

RECORD_LOCK = threading.Lock()
MAX_BODY = 64 * 1024 * 1024


def escape(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


def parse_multipart(content_type, body):
    """(fields, files) in the order they were sent; files as (name, filename, bytes)."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields, files = [], []
    if not message.is_multipart():
        return fields, files
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_param("filename", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        if filename is None:
            fields.append((name or "", payload.decode("latin-1")))
        else:
            files.append((name or "", filename, payload))
    return fields, files


class Request:
    def __init__(self, handler, root):
        self.handler = handler
        self.root = root
        self.method = handler.command
        raw = handler.path
        self.proxied = raw if raw.startswith("http://") or raw.startswith("https://") else None
        parsed = urllib.parse.urlsplit(raw)
        self.path = parsed.path
        self.query = urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)
        self.segments = [s for s in self.path.split("/") if s]
        self.token = self.segments[1] if len(self.segments) > 1 else "none"
        self.page = self.segments[-1] if self.segments else ""
        self.headers = handler.headers
        length = int(self.headers.get("Content-Length") or 0)
        self.body = handler.rfile.read(min(length, MAX_BODY)) if length else b""
        content_type = self.headers.get("Content-Type", "")
        self.fields, self.files = [], []
        if content_type.startswith("multipart/form-data"):
            self.fields, self.files = parse_multipart(content_type, self.body)
        elif content_type.startswith("application/x-www-form-urlencoded"):
            self.fields = urllib.parse.parse_qsl(self.body.decode("latin-1"), keep_blank_values=True,
                                                 encoding="latin-1")
        self.record()

    # ---- what was sent

    def field(self, name, default=None):
        for key, value in self.fields:
            if key == name:
                return value
        return default

    def parameter(self, name, default=None):
        for key, value in self.query + self.fields:
            if key == name:
                return value
        return default

    def cookie(self, name):
        for piece in (self.headers.get("Cookie") or "").split(";"):
            key, _, value = piece.strip().partition("=")
            if key == name:
                return value
        return None

    def record(self):
        folder = os.path.join(self.root, "requests")
        lines = [f"REQUEST {self.method} {escape(self.handler.path)}"]
        if self.proxied:
            lines.append(f"PROXY {escape(self.proxied)}")
        for header in ("Authorization", "Proxy-Authorization", "Cookie", "Content-Type"):
            value = self.headers.get(header)
            if value is not None:
                lines.append(f"HEADER {header}: {escape(value)}")
        lines += [f"QUERY {escape(k)}={escape(v)}" for k, v in self.query]
        lines += [f"FIELD {escape(k)}={escape(v)}" for k, v in self.fields]
        with RECORD_LOCK:
            for name, filename, content in self.files:
                index = len(os.listdir(folder))
                saved = f"{self.token}-{index}.bin"
                with open(os.path.join(folder, saved), "wb") as out:
                    out.write(content)
                lines.append(f"FILE {escape(name)} {len(content)} {saved} {escape(filename)}")
            lines.append("END")
            with open(os.path.join(folder, self.token + ".txt"), "a", encoding="latin-1") as out:
                out.write("\n".join(lines) + "\n")

    # ---- answers

    def send(self, status, body=b"", headers=(), reason=None):
        if isinstance(body, str):
            body = body.encode("latin-1")
        self.handler.send_response(status, reason)
        for name, value in headers:
            self.handler.send_header(name, value)
        self.handler.send_header("Content-Type", "text/html")
        self.handler.send_header("Content-Length", str(len(body)))
        self.handler.end_headers()
        self.handler.wfile.write(body)

    def page_reply(self, html, headers=()):
        self.send(200, "<html><body>" + html + "</body></html>", headers)

    def redirect(self, location, status=302, headers=()):
        self.send(status, "<html><body>moved</body></html>", [("Location", location)] + list(headers))
