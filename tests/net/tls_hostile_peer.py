#!/usr/bin/env python3
"""Misbehaving TLS peers for the TLS socket tests, on loopback only.

  tls_hostile_peer.py server SCENARIO CERT KEY   listens on a port the system chooses ("READY <port>")
                                                 and treats one client as SCENARIO says
  tls_hostile_peer.py client SCENARIO PORT       connects to 127.0.0.1:PORT and does what SCENARIO says

Server scenarios: stall (reads the hello, then says nothing), http (answers with an HTTP line and
keeps the connection open), bigmsg (a handshake message announcing 16 MiB), bigrecord (a record
header announcing 64 KiB), truncate12 / truncate13 (TLS, 2000000 bytes of data, then the end of
the stream without close-notify), badrecord13 (TLS, 2000000 bytes of data, then a record header
announcing 64 KiB), flood (TLS, application data without pause for 2 seconds, at
most 256 MiB, then close-notify), injectline / injectpart (a plain "220 go ahead" line with a
line, or the start of one, behind it in the same write, as a man in the middle would add; then
TLS, reads one line and answers "250 real answer" over TLS).
Client scenarios: idle (connects, sends nothing), slowhello (a real hello sent one byte at a time,
then the handshake completes and "ping" is echoed back), garbage (an HTTP request and random bytes).
Scenarios of both roles, after a TLS handshake:
  sink         reads everything, then reports "END <how> <bytes> <sha256>", how being "notify" (the
               stream ended with a close-notify), "eof" (a bare end of the TCP stream) or
               "error:<text>"; after a close-notify it reports "FIN" when the TCP stream ends too
               ("NOFIN" otherwise, "EXTRA <n>" when bytes follow), then sends "reply <bytes>" over
               TLS and ends with its own close-notify
  sinkplain    reads everything as sink does; after a close-notify it answers with its own, sends
               "plain <bytes>" without TLS and closes
  stopreading  reports "STALLED" and reads nothing more
  resetmidway  reads about 1 MB, then resets the connection ("RESET <bytes>")
Every scenario reports what happened as lines on standard output and ends by itself within
seconds once the other side has gone; nothing waits longer than 30 seconds.
"""
import hashlib
import os
import socket
import ssl
import struct
import sys
import time


def report(text):
    print(text, flush=True)


def wait_for_end(sock, limit=30.0):
    """Reads and drops everything until the other side has gone (or the limit passes)."""
    sock.settimeout(0.5)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        except (OSError, ssl.SSLError):
            break
        if not chunk:
            break
    report("GONE")


def tls_server_context(cert, key, version):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.minimum_version = version
    ctx.maximum_version = version
    return ctx


SINK_SCENARIOS = ("sink", "sinkplain", "stopreading", "resetmidway")


def sink(scenario, tls):
    """Takes what the other side sends and tells how its stream ended."""
    report("HANDSHAKE")
    if scenario == "stopreading":
        report("STALLED")
        time.sleep(30)
        return
    digest = hashlib.sha256()
    total = 0
    how = "eof"
    try:
        while True:
            chunk = tls.recv(262144)
            if not chunk:
                how = "notify"
                break
            digest.update(chunk)
            total += len(chunk)
            if scenario == "resetmidway" and total >= 1000000:
                tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                report("RESET %d" % total)
                os.close(tls.detach())
                return
    except ssl.SSLEOFError:
        how = "eof"
    except (OSError, ssl.SSLError) as e:
        how = "error:%s" % e
    report("END %s %d %s" % (how, total, digest.hexdigest()))
    if how != "notify":
        return
    if scenario == "sinkplain":
        raw = tls.unwrap()
        raw.sendall(b"plain %d" % total)
        raw.close()
        report("DONE")
        return
    raw = socket.socket(fileno=os.dup(tls.fileno()))
    raw.settimeout(10)
    try:
        extra = raw.recv(65536)
        report("FIN" if not extra else "EXTRA %d" % len(extra))
    except socket.timeout:
        report("NOFIN")
    raw.close()
    tls.sendall(b"reply %d" % total)
    tls.unwrap()
    report("DONE")


def serve(scenario, cert, key):
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    report("READY %d" % lsock.getsockname()[1])
    lsock.settimeout(30)
    conn, _ = lsock.accept()
    conn.settimeout(30)
    if scenario in SINK_SCENARIOS:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        sink(scenario, ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False))
        return
    if scenario in ("stall", "http", "bigmsg", "bigrecord"):
        hello = conn.recv(65536)
        report("HELLO %d" % len(hello))
        if scenario == "http":
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        elif scenario == "bigmsg":
            # A server hello whose handshake header announces 16 MiB; only its first bytes follow.
            conn.sendall(b"\x16\x03\x03\x00\x40" + b"\x02\xff\xff\xff" + b"\x03\x03" + os.urandom(58))
        elif scenario == "bigrecord":
            conn.sendall(b"\x16\x03\x03\xff\xff" + os.urandom(4096))
        wait_for_end(conn)
        return
    if scenario.startswith("truncate") or scenario.startswith("badrecord"):
        version = ssl.TLSVersion.TLSv1_3 if scenario.endswith("13") else ssl.TLSVersion.TLSv1_2
        tls = tls_server_context(cert, key, version).wrap_socket(conn, server_side=True)
        size = 2000000
        data = bytes((i * 7 + 3) % 251 for i in range(251)) * (size // 251 + 1)
        tls.sendall(data[:size])
        report("SENT %d" % size)
        raw = socket.socket(fileno=os.dup(tls.fileno()))
        if scenario.startswith("truncate"):
            # The end of the stream without close-notify: the TLS object is left as it stands.
            raw.shutdown(socket.SHUT_WR)
        else:
            # A record header announcing 64 KiB, more than any record may hold.
            raw.sendall(b"\x17\x03\x03\xff\xff" + os.urandom(4096))
        report("CUT")
        wait_for_end(raw)
        return
    if scenario == "flood":
        tls = tls_server_context(cert, key, ssl.TLSVersion.TLSv1_3).wrap_socket(conn, server_side=True)
        block = bytes(range(256)) * 64
        sent = 0
        end = time.monotonic() + 2
        try:
            while sent < 256 * 1024 * 1024 and time.monotonic() < end:
                tls.sendall(block)
                sent += len(block)
            report("SENT %d" % sent)
            tls.unwrap()
        except (OSError, ssl.SSLError) as e:
            report("SENT %d ERROR %s" % (sent, e))
        wait_for_end(conn)
        return
    if scenario in ("injectline", "injectpart"):
        injected = b"250 INJECTED\r\n" if scenario == "injectline" else b"250 INJ"
        conn.sendall(b"220 go ahead\r\n" + injected)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        tls = ctx.wrap_socket(conn, server_side=True)
        report("HANDSHAKE")
        report("GOT " + tls.makefile("rb").readline().decode("latin-1").strip())
        tls.sendall(b"250 real answer\r\n")
        wait_for_end(tls)
        return
    report("unknown scenario " + scenario)


def client(scenario, port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    if scenario in SINK_SCENARIOS:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        sink(scenario, ctx.wrap_socket(sock, server_hostname="localhost", suppress_ragged_eofs=False))
        return
    if scenario == "idle":
        report("CONNECTED")
        wait_for_end(sock)
        return
    if scenario == "garbage":
        sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n" + os.urandom(2000))
        report("SENT")
        wait_for_end(sock)
        return
    if scenario == "slowhello":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
        try:
            tls.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = outgoing.read()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(len(hello)):
            sock.sendall(hello[i:i + 1])
            time.sleep(0.002)
        report("HELLO SENT %d" % len(hello))
        done = False
        end = time.monotonic() + 30
        while not done and time.monotonic() < end:
            chunk = sock.recv(65536)
            if not chunk:
                break
            incoming.write(chunk)
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                pass
            out = outgoing.read()
            if out:
                sock.sendall(out)
        if not done:
            report("HANDSHAKE FAILED")
            return
        report("HANDSHAKE DONE")
        tls.write(b"ping")
        sock.sendall(outgoing.read())
        got = b""
        while len(got) < 4 and time.monotonic() < end:
            chunk = sock.recv(65536)
            if not chunk:
                break
            incoming.write(chunk)
            try:
                got += tls.read(65536)
            except ssl.SSLWantReadError:
                pass
            out = outgoing.read()
            if out:
                sock.sendall(out)
        report("ECHO " + got.decode("latin-1"))
        wait_for_end(sock)
        return
    report("unknown scenario " + scenario)


def main():
    role, scenario = sys.argv[1], sys.argv[2]
    try:
        if role == "server":
            serve(scenario, sys.argv[3], sys.argv[4])
        else:
            client(scenario, int(sys.argv[3]))
    except (OSError, ssl.SSLError) as e:
        report("ERROR %s" % e)


if __name__ == "__main__":
    main()
