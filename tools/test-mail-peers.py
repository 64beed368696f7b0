#!/usr/bin/python3
"""The crash reporter's mail peers for the tests, all on 127.0.0.1 with
ports the system gives out, in one process (stopped by its PID; it also ends
when its parent does):

  smtp         aiosmtpd with an authenticator (user "reporter", password
               "s3cret"), TLS not required; every message goes into a Maildir
               and is parsed by Python's email package into a JSON summary
  smtp-noauth  aiosmtpd that answers AUTH with 502
  silent       accepts and never says a word
  chatty       greets and never stops talking
  stalled-smtp answers every command until DATA, answers 354 and never reads
               again (a small receive buffer); <root>/stalled-smtp.txt holds
               how many bytes of the message it read
  full-backlog a listener whose backlog is full: a connect to it never
               completes
  dns          dnsmasq with MX hosts of its own (a child of this process)
  crafted-dns  dnslib replies made to measure, chosen by the name asked for
  silent-dns   name servers on 127.0.0.1, 127.0.0.2 and 127.0.0.3 (one port)
               that take every query and never answer

Every line each SMTP peer receives is written to <root>/<peer>/lines.txt.

  test-mail-peers.py ROOT PORTS-FILE PARENT-PID
writes "NAME=PORT" lines to PORTS-FILE once everything listens.
"""
import asyncio
import base64
import email
import email.policy
import json
import mailbox
import os
import signal
import socket
import subprocess
import sys
import select
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
from dnslib import DNSRecord, DNSHeader, RR, QTYPE, MX, SOA, RCODE, DNSLabel

HOST = "127.0.0.1"
USER, PASSWORD = b"reporter", b"s3cret"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def summary_of(content):
    """What a reader of the message sees, by Python's email package."""
    message = email.message_from_bytes(content, policy=email.policy.compat32)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
            "filename": part.get_filename(),
            "name_param": part.get_param("name"),
            "payload_base64": base64.b64encode(payload).decode("ascii"),
            "text": payload.decode(part.get_content_charset() or "ascii", "replace")
            if part.get_content_maintype() == "text" else None,
            "defects": [type(d).__name__ for d in part.defects],
        })
    headers = {}
    for name in ("From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type"):
        value = message.get(name)
        if value is not None:
            decoded = email.header.decode_header(value)
            headers[name] = "".join(
                text.decode(charset or "ascii", "replace") if isinstance(text, bytes) else text
                for text, charset in decoded)
    lines = content.split(b"\r\n")
    return {
        "headers": headers,
        "is_multipart": message.is_multipart(),
        "boundary": message.get_boundary(),
        "defects": [type(d).__name__ for d in message.defects],
        "parts": parts,
        "longest_line": max((len(line) for line in lines), default=0),
        "bare_line_feeds": content.replace(b"\r\n", b"").count(b"\n"),
    }


def flatten(record):
    """("headers.From", bytes), ("parts.0.payload", bytes), ...: the decoded
    payload as bytes, its text (by the declared charset) as UTF-8."""
    for name, value in record["headers"].items():
        yield "headers." + name, value.encode("utf-8")
    yield "parts.count", str(len(record["parts"])).encode()
    for index, part in enumerate(record["parts"]):
        prefix = "parts.%d." % index
        for key in ("content_type", "charset", "transfer_encoding", "filename", "name_param"):
            yield prefix + key, (part[key] or "").encode("utf-8")
        yield prefix + "payload", base64.b64decode(part["payload_base64"])
        yield prefix + "text_utf8", (part["text"] or "").encode("utf-8")
        yield prefix + "defects", " ".join(part["defects"]).encode()
    yield "defects", " ".join(record["defects"]).encode()
    yield "is_multipart", str(record["is_multipart"]).encode()
    yield "boundary", (record["boundary"] or "").encode()
    yield "longest_line", str(record["longest_line"]).encode()
    yield "bare_line_feeds", str(record["bare_line_feeds"]).encode()
    yield "mail_from", (record["mail_from"] or "").encode()
    yield "rcpt_tos", ";".join(record["rcpt_tos"]).encode()
    yield "login", (record["login"] or "").encode()


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "messages"), exist_ok=True)
        self.maildir = mailbox.Maildir(os.path.join(folder, "Maildir"), create=True)
        self.lines = open(os.path.join(folder, "lines.txt"), "ab", buffering=0)
        self.count = 0

    def line(self, data):
        self.lines.write(data if data.endswith(b"\n") else data + b"\n")

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or envelope.content
        self.maildir.add(content)
        self.count += 1
        record = summary_of(content)
        record["mail_from"] = envelope.mail_from
        record["rcpt_tos"] = envelope.rcpt_tos
        login = session.login_data
        record["login"] = login.decode() if isinstance(login, bytes) else login
        stem = os.path.join(self.folder, "messages", "%04d" % self.count)
        with open(stem + ".eml", "wb") as raw:
            raw.write(content)
        with open(stem + ".json", "w") as out:
            json.dump(record, out, indent=1)
        # The same as "key=Base64 of the value" lines, for the tests to read;
        # written last, so a message counts once it is whole.
        with open(stem + ".txt.tmp", "w") as out:
            for key, value in flatten(record):
                out.write("%s=%s\n" % (key, base64.b64encode(value).decode("ascii")))
        os.replace(stem + ".txt.tmp", stem + ".txt")
        return "250 Message accepted for delivery"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith("reject"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"


class NoAuthRecorder(Recorder):
    async def handle_AUTH(self, server, session, envelope, args):
        return "502 5.5.1 AUTH not supported here"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    # handled=False: a refusal is answered with 535 by the server itself.
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class RecordingSMTP(SMTP):
    """Writes every line it reads to its recorder before handling it."""

    def __init__(self, handler, **kwargs):
        super().__init__(handler, **kwargs)
        self._recorder = handler

    def connection_made(self, transport):
        super().connection_made(transport)
        reader, recorder = self._reader, self._recorder
        original = reader.readuntil

        async def readuntil(separator=b"\n"):
            data = await original(separator)
            recorder.line(data)
            return data
        reader.readuntil = readuntil


async def silent(reader, writer):
    await reader.read()


async def chatty(reader, writer):
    try:
        while True:
            writer.write(b"220-" + b"x" * 1000 + b"\r\n")
            await writer.drain()
    except (ConnectionError, OSError):
        pass


SMALL_BUFFER = 4096


def stalled_smtp_server(root):
    listener = socket.socket()
    # Set before listen: accepted sockets inherit it.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_BUFFER)
    listener.bind((HOST, 0))
    listener.listen(16)
    record = os.path.join(root, "stalled-smtp.txt")

    def handle(connection):
        try:
            connection.sendall(b"220 kv-test-peer stalls at DATA\r\n")
            data = b""
            while True:
                chunk = connection.recv(1024)
                if not chunk:
                    return
                data += chunk
                while b"\r\n" in data:
                    line, data = data.split(b"\r\n", 1)
                    if line.upper() == b"DATA":
                        connection.sendall(b"354 End data with <CR><LF>.<CR><LF>\r\n")
                        with open(record, "w") as out:
                            out.write("%d\n" % len(data))
                        # Held, never read again: the sender's deadline must end it.
                        threading.Event().wait()
                    connection.sendall(b"250 OK\r\n")
        except OSError:
            pass

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=handle, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def full_backlog_listener(keep):
    """A listener that never accepts, its backlog filled by connections of
    its own: the kernel drops any further SYN, so a connect waits."""
    listener = socket.socket()
    listener.bind((HOST, 0))
    listener.listen(0)
    keep.append(listener)
    for _ in range(4):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(listener.getsockname())
        keep.append(filler)
    # Ready once a connect no longer completes.
    for _ in range(20):
        probe = socket.socket()
        probe.setblocking(False)
        probe.connect_ex(listener.getsockname())
        keep.append(probe)
        _, writable, _ = select.select([], [probe], [], 0.2)
        if not writable:
            break
    return listener.getsockname()[1]


SILENT_DNS_ADDRESSES = ("127.0.0.1", "127.0.0.2", "127.0.0.3")


def silent_dns_servers(keep):
    """UDP sockets on one port of several loopback addresses, never read: a
    lookup that asks each in turn hears from none."""
    for _ in range(20):
        bound = []
        try:
            for address in SILENT_DNS_ADDRESSES:
                server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                bound.append(server)
                server.bind((address, bound[0].getsockname()[1] if len(bound) > 1 else 0))
        except OSError:
            # The first address's port was taken on another: another port.
            for server in bound:
                server.close()
            continue
        keep.extend(bound)
        return bound[0].getsockname()[1]
    raise RuntimeError("no port free on every silent name server's address")


def crafted_reply(data):
    query = DNSRecord.parse(data)
    name = str(query.q.qname).rstrip(".")
    reply = query.reply()
    if name == "refused.test":
        reply.header.rcode = RCODE.REFUSED
        return reply.pack()
    if name == "soa-only.test":
        reply.add_auth(RR(name, QTYPE.SOA, rdata=SOA("ns.test", "admin.test", (1, 3600, 600, 86400, 60))))
        return reply.pack()
    if name == "order.test":
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("second.example", 20)))
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("first.example", 10)))
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("third.example", 30)))
        return reply.pack()
    if name == "truncated.test":
        reply.header.tc = 1
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("cut.example", 10)))
        packed = reply.pack()
        return packed[:len(packed) - 6]
    if name == "wrong-id.test":
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("wrong.example", 10)))
        reply.header.id = (query.header.id + 1) & 0xFFFF
        return reply.pack()
    if name == "loop.test":
        # One answer whose exchanger is a pointer to itself.
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("placeholder.example", 10)))
        packed = bytearray(reply.pack())
        at = packed.rfind(b"\x0bplaceholder")
        packed[at:at + 2] = bytes([0xC0 | (at >> 8), at & 0xFF])
        del packed[at + 2:]
        rdlength_at = at - 2 - 2
        packed[rdlength_at:rdlength_at + 2] = (4).to_bytes(2, "big")
        return bytes(packed)
    if name == "pointer-past-end.test":
        reply.add_answer(RR(name, QTYPE.MX, rdata=MX("placeholder.example", 10)))
        packed = bytearray(reply.pack())
        at = packed.rfind(b"\x0bplaceholder")
        packed[at:at + 2] = b"\xff\xff"
        del packed[at + 2:]
        packed[at - 4:at - 2] = (4).to_bytes(2, "big")
        return bytes(packed)
    reply.header.rcode = RCODE.NXDOMAIN
    return reply.pack()


class CraftedDNS(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, address):
        try:
            self.transport.sendto(crafted_reply(data), address)
        except Exception as error:  # a query we cannot read gets no answer
            print("crafted-dns:", error, file=sys.stderr)


async def main(root, ports_file, parent):
    loop = asyncio.get_running_loop()
    ports = {}

    def smtp_factory(recorder, **options):
        return lambda: RecordingSMTP(recorder, hostname="kv-test-peer", auth_require_tls=False, **options)

    for name, recorder, options in (
            ("smtp", Recorder(os.path.join(root, "smtp")), {"authenticator": authenticator}),
            ("smtp-noauth", NoAuthRecorder(os.path.join(root, "smtp-noauth")), {})):
        server = await loop.create_server(smtp_factory(recorder, **options), HOST, 0)
        ports[name] = server.sockets[0].getsockname()[1]
    for name, handler in (("silent", silent), ("chatty", chatty)):
        server = await asyncio.start_server(handler, HOST, 0)
        ports[name] = server.sockets[0].getsockname()[1]
    ports["stalled-smtp"] = stalled_smtp_server(root)
    held = []
    ports["full-backlog"] = full_backlog_listener(held)
    transport, _ = await loop.create_datagram_endpoint(CraftedDNS, local_addr=(HOST, 0))
    ports["crafted-dns"] = transport.get_extra_info("sockname")[1]
    ports["silent-dns"] = silent_dns_servers(held)

    dns_port = free_udp_port()
    dnsmasq = subprocess.Popen(
        ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--no-poll",
         "--bind-interfaces", "--listen-address=" + HOST, "--port=%d" % dns_port, "--pid-file=",
         "--log-facility=-", "--quiet-dhcp",
         "--mx-host=kv-mx.test,127.0.0.1,10", "--mx-host=kv-two.test,second.test,20",
         "--mx-host=kv-two.test,first.test,5"] + (["--user=root"] if os.getuid() == 0 else []),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ports["dns"] = dns_port
    # dnsmasq answers once it listens.
    probe = DNSRecord.question("kv-mx.test", "MX").pack()
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.05)
            try:
                s.sendto(probe, (HOST, dns_port))
                s.recv(512)
                break
            except OSError:
                await asyncio.sleep(0.05)

    with open(ports_file + ".tmp", "w") as out:
        for name, port in ports.items():
            out.write("%s=%d\n" % (name, port))
    os.replace(ports_file + ".tmp", ports_file)

    stop = asyncio.Event()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signal_number, stop.set)
    try:
        while not stop.is_set():
            try:
                os.kill(parent, 0)
            except OSError:
                break
            try:
                await asyncio.wait_for(stop.wait(), 0.5)
            except asyncio.TimeoutError:
                pass
    finally:
        dnsmasq.terminate()
        try:
            dnsmasq.wait(5)
        except subprocess.TimeoutExpired:
            dnsmasq.kill()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))
