"""Web peers that stop or crawl, for the delivery's deadlines. Each runs on
threads of its own (daemons: they end with the peers' process).

  stalled_upload_server  reads a request's headers, then never reads again;
                         its receive buffer is small, so a large body stops
                         the sender once the loopback buffers are full. It
                         writes the body bytes it read to
                         <root>/stalled-upload.txt.
  drip_server            answers at one byte every DRIP_SECONDS: the path
                         "/headers/..." drips its headers, any other its body
                         (the headers come at once).
"""
import os
import socket
import threading
import time

HOST = "127.0.0.1"
SMALL_BUFFER = 4096
DRIP_SECONDS = 0.25
DRIP_BODY = 4000


def listener(small_buffer=False):
    server = socket.socket()
    if small_buffer:
        # Set before listen: accepted sockets inherit it.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_BUFFER)
    server.bind((HOST, 0))
    server.listen(16)
    return server


def serve_forever(server, handle):
    def accept():
        while True:
            connection, _ = server.accept()
            threading.Thread(target=handle, args=(connection,), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    return server.getsockname()[1]


def read_headers(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(1024)
        if not chunk:
            return None, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def stalled_upload_server(root):
    record = os.path.join(root, "stalled-upload.txt")

    def handle(connection):
        head, rest = read_headers(connection)
        if head is None:
            return
        with open(record, "w") as out:
            out.write("%d\n" % len(rest))
        # Held, never read: the sender's deadline must end it.
        threading.Event().wait()
    return serve_forever(listener(small_buffer=True), handle)


def drip(connection, data):
    for byte in data:
        connection.sendall(bytes([byte]))
        time.sleep(DRIP_SECONDS)


def drip_server():
    def handle(connection):
        try:
            head, _ = read_headers(connection)
            if head is None:
                return
            path = head.split(b"\r\n", 1)[0].split(b" ")[1]
            body = b"d" * DRIP_BODY
            headers = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n" % len(body)
            if b"/headers/" in path:
                drip(connection, headers + b"X-Drip: " + b"h" * DRIP_BODY + b"\r\n\r\n")
                connection.sendall(body)
            else:
                connection.sendall(headers + b"\r\n")
                drip(connection, body)
        except OSError:
            pass
        finally:
            connection.close()
    return serve_forever(listener(), handle)
