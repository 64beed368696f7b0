"""Web peers that stop, for the delivery's deadlines. Each runs on
threads of its own (daemons: they end with the peers' process).

  stalled_upload_server  reads a request's headers, then never reads again;
                         its receive buffer is small, so a large body stops
                         the sender once the loopback buffers are full. It
                         writes the body bytes it read to
                         <root>/stalled-upload.txt.
"""
import os
import socket
import threading

HOST = "127.0.0.1"
SMALL_BUFFER = 4096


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

