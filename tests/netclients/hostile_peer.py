#!/usr/bin/env python3
"""Misbehaving SMTP and FTP servers for the client tests, on a port the system chooses ("READY <port>").

  hostile_peer.py smtp SCENARIO [--tls CERT KEY]   SCENARIO names what goes wrong (see SmtpSession)
  hostile_peer.py ftp SCENARIO                     the same for a blocking FTP download

With --tls the SMTP session offers STARTTLS (or, for scenarios starting with "implicit-", speaks TLS
from the first byte). Every session reports what it saw as lines on standard output. Nothing waits
or sends for long: floods stop after a bounded count, stalls after a bounded time.
"""
import socket
import ssl
import struct
import sys
import threading
import time


def report(text):
    print(text, flush=True)


def reset(sock, what=None):
    """Closes with a reset instead of an orderly close, and reports what was cut when told."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()
    if what:
        report("RESET " + what)


class Lines:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            try:
                chunk = self.sock.recv(65536)
            except (OSError, ssl.SSLError):
                return None
            if not chunk:
                return None
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\n", 1)
        return raw.rstrip(b"\r").decode("utf-8", "replace")

    def command(self, note=""):
        """The next command line and its verb, reported; (None, None) once the client has gone."""
        line = self.line()
        if line is None:
            report("CLOSED by client")
            return None, None
        report("CMD " + line + note)
        return line, line.split(" ")[0].upper()


class SmtpSession:
    def __init__(self, conn, scenario, ctx):
        self.c = conn
        self.s = scenario
        self.ctx = ctx
        self.tls = False

    def send(self, data):
        self.c.sendall(data)

    def go_tls(self):
        self.c = self.ctx.wrap_socket(self.c, server_side=True)
        self.tls = True
        report("TLS up")

    def flood(self, names):
        # Continuation lines without end (each naming new login mechanisms when names is set),
        # bounded in count and time.
        sent = 0
        end = time.monotonic() + 60
        try:
            for i in range(2000000):
                if time.monotonic() > end:
                    break
                if names:
                    self.send(b"".join(b"250-AUTH M%07d N%07d\r\n" % (i * 64 + k, i * 64 + k) for k in range(64)))
                else:
                    self.send(b"250-more of the same\r\n" * 64)
                sent += 64
        except (OSError, ssl.SSLError):
            pass
        report("FLOOD stopped after %d lines" % sent)

    def run(self):
        s = self.s
        if s == "implicit-garbage":
            self.c.recv(4096)  # the ClientHello
            self.send(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n" + b"\x00junk" * 100)
            time.sleep(1)
            self.c.close()
            return
        if s == "implicit-reset-handshake":
            self.c.recv(10)  # a part of the ClientHello, then gone
            return reset(self.c, "in handshake")
        if s.startswith("implicit-"):
            self.go_tls()
        self.send(b"220 hostile peer ESMTP\r\n")
        lines = Lines(self.c)
        while True:
            line, verb = lines.command(" (tls)" if self.tls else "")
            if line is None:
                return
            if verb == "EHLO":
                if "flood" in s:
                    self.flood(s.endswith("names"))
                    return
                if s.endswith("reset-mid-reply"):
                    self.send(b"250-hostile.test greets you\r\n250-SIZE 1000")
                    time.sleep(0.2)
                    return reset(self.c, "mid reply")
                offer = b"250-STARTTLS\r\n" if self.ctx is not None and not self.tls else b""
                self.send(b"250-hostile.test\r\n" + offer + b"250 8BITMIME\r\n")
            elif verb == "STARTTLS":
                self.send(b"220 go ahead\r\n")
                if s == "stall-after-starttls":
                    time.sleep(30)  # neither reads the ClientHello nor answers it
                    return
                if s == "starttls-reset-handshake":
                    self.c.recv(10)
                    return reset(self.c, "in handshake")
                if s == "starttls-garbage":
                    self.c.recv(4096)
                    self.send(b"250 this is no TLS record\r\n" * 20)
                    time.sleep(1)
                    self.c.close()
                    return
                self.go_tls()
                lines = Lines(self.c)
            elif verb in ("MAIL", "RCPT", "RSET", "HELO"):
                self.send(b"250 ok\r\n")
            elif verb == "DATA":
                self.send(b"354 go on\r\n")
                count = 0
                while True:
                    body = lines.line()
                    if body is None:
                        return
                    count += 1
                    if s.endswith("drop-mid-body") and count == 3:
                        return reset(self.c, "mid body")
                    if body == ".":
                        break
                report("BODY %d lines" % count)
                if s.endswith("drop-before-reply"):
                    self.c.close()
                    report("DROPPED before reply")
                    return
                if s.endswith("ok-then-drop"):
                    self.send(b"250 queued as 1\r\n")
                    time.sleep(0.1)
                    return reset(self.c, "after the reply")
                self.send(b"250 queued\r\n")
            elif verb == "QUIT":
                self.send(b"221 bye\r\n")
                self.c.close()
                return
            else:
                self.send(b"502 not here\r\n")


FTP_CANNED = {
    "USER": b"331 password please\r\n",
    "PASS": b"230 in\r\n",
    "TYPE": b"200 type set\r\n",
    "PWD": b'257 "/" is current\r\n',
    "QUIT": b"221 bye\r\n",
}


class FtpSession:
    def __init__(self, conn, scenario):
        self.c = conn
        self.s = scenario
        self.data = None

    def run(self):
        c = self.c
        c.sendall(b"220 hostile ftp\r\n")
        lines = Lines(c)
        while True:
            line, verb = lines.command()
            if line is None:
                return
            if verb == "PWD" and self.s == "flood-pwd":
                # Continuation lines without end, bounded in time.
                end = time.monotonic() + 60
                try:
                    while time.monotonic() < end:
                        c.sendall(b"257-and more\r\n" * 64)
                except OSError:
                    pass
                report("FLOOD stopped")
                return
            if verb in FTP_CANNED:
                c.sendall(FTP_CANNED[verb])
                if verb == "QUIT":
                    c.close()
                    return
            elif verb == "PASV":
                self.data = socket.socket()
                self.data.bind(("127.0.0.1", 0))
                self.data.listen(1)
                port = self.data.getsockname()[1]
                c.sendall(("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255)).encode())
            elif verb == "RETR":
                c.sendall(b"150 Opening BINARY mode data connection for f (100000 bytes)\r\n")
                self.data.settimeout(10)
                d, _ = self.data.accept()
                d.sendall(b"p" * 1000)
                time.sleep(0.3)
                if self.s == "reset-control-mid-get":
                    reset(c)
                else:
                    c.shutdown(socket.SHUT_RDWR)
                    c.close()
                report("CONTROL closed during transfer")
                # The data connection stays open and silent a while: the client must not wait on it.
                time.sleep(20)
                d.close()
                return
            else:
                c.sendall(b"502 not here\r\n")


def main():
    proto, scenario = sys.argv[1], sys.argv[2]
    ctx = None
    if "--tls" in sys.argv:
        i = sys.argv.index("--tls")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[i + 1], sys.argv[i + 2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    report("READY %d" % listener.getsockname()[1])

    def session(conn):
        try:
            if proto == "smtp":
                SmtpSession(conn, scenario, ctx).run()
            else:
                FtpSession(conn, scenario).run()
        except (OSError, ssl.SSLError) as e:
            report("SESSION ended: %s" % e)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=session, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
