#!/usr/bin/python3
"""The crash reporter's web peers for the tests, all on 127.0.0.1 with ports
the system gives out, in one process (stopped by its PID; it also ends when
its parent does):

  web            HTTP (http.server): uploads, form posts, redirects, the
                 fake bug trackers (tools/web-peers/)
  https          the same over TLS, with a certificate of the test authority
                 that the tests make the test prefix trust
  https-untrusted  the same with a certificate of an authority nobody trusts
  https-wrong-name the test authority's certificate for another host name
  silent         accepts connections and never says a word
  ftp            pyftpdlib: user "reporter", password "s3cret", passive mode,
                 writable home <root>/ftp
  ftp-stalled    the same, but a file's data connection reads one block and
                 then never again (with a small receive buffer)
  stalled-upload reads a request's headers and never its body
                 (tools/web-peers/stalling.py)
  drip           drips its reply's headers or body a byte at a time

Every request the web servers receive is written to
<root>/requests/<token>.txt, the token being the path's second segment
("/upload/<token>/...", "/mantis/<token>/<scenario>/...").

  test-web-peers.py ROOT PORTS-FILE CERTIFICATE-FOLDER PARENT-PID
writes "NAME=PORT" lines to PORTS-FILE once everything listens.
"""
import http.server
import os
import signal
import socket
import ssl
import sys
import threading
import time

# The peers run from the source tree: it gets no compiled leftovers.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "web-peers"))

import peer_requests  # noqa: E402
import uploads  # noqa: E402
import mantis  # noqa: E402
import stalling  # noqa: E402
import bugzilla  # noqa: E402
import fogbugz  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import DTPHandler, FTPHandler  # noqa: E402
from pyftpdlib.ioloop import IOLoop  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # noqa: E402

HOST = "127.0.0.1"
SERVICES = {"mantis": mantis, "bugzilla": bugzilla, "fogbugz": fogbugz}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None

    def log_message(self, format, *args):
        pass

    def handle_any(self):
        request = peer_requests.Request(self, self.root)
        segments = request.segments
        service = segments[0] if segments else ""
        if service in SERVICES:
            SERVICES[service].serve(request)
        else:
            uploads.serve(request)

    do_GET = handle_any
    do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def web_server(context=None):
    server = Server((HOST, 0), Handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def tls_context(certificates, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certificates, name + ".pem"), os.path.join(certificates, name + ".key"))
    return context


def silent_server():
    """Accepts and holds every connection without a word."""
    listener = socket.socket()
    listener.bind((HOST, 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


class StalledDTPHandler(DTPHandler):
    """Reads one block of a file, then holds its session's thread: the data
    connection is never read again."""

    def __init__(self, sock, cmd_channel):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, stalling.SMALL_BUFFER)
        super().__init__(sock, cmd_channel)

    def handle_read(self):
        self.recv(stalling.SMALL_BUFFER)
        threading.Event().wait()

    # The base class names its reader twice; the loop calls this name.
    handle_read_event = handle_read


def ftp_server(root, folder="ftp", dtp_handler=None):
    home = os.path.join(root, folder)
    os.makedirs(home, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user("reporter", "s3cret", home, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    if dtp_handler is not None:
        Handler.dtp_handler = dtp_handler

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    # A loop of its own: two servers on the shared one close each other's sockets.
    server = ThreadedFTPServer((HOST, 0), Handler, ioloop=IOLoop())
    port = server.socket.getsockname()[1]
    threading.Thread(target=server.serve_forever, kwargs={"handle_exit": False}, daemon=True).start()
    return port


def main(root, ports_file, certificates, parent):
    Handler.root = root
    os.makedirs(os.path.join(root, "requests"), exist_ok=True)
    ports = {
        "web": web_server().server_address[1],
        "https": web_server(tls_context(certificates, "server")).server_address[1],
        "https-untrusted": web_server(tls_context(certificates, "untrusted")).server_address[1],
        "https-wrong-name": web_server(tls_context(certificates, "wrong-name")).server_address[1],
        "silent": silent_server(),
        "ftp": ftp_server(root),
        "ftp-stalled": ftp_server(root, "ftp-stalled", StalledDTPHandler),
        "stalled-upload": stalling.stalled_upload_server(root),
        "drip": stalling.drip_server(),
    }
    temporary = ports_file + ".tmp"
    with open(temporary, "w") as out:
        for name, port in ports.items():
            out.write(f"{name}={port}\n")
    os.replace(temporary, ports_file)

    stop = threading.Event()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signal_number, lambda *_: stop.set())
    while not stop.wait(0.5):
        try:
            os.kill(parent, 0)
        except OSError:
            break


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
