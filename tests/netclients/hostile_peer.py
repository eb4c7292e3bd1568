#!/usr/bin/env python3
"""Misbehaving SMTP and FTP servers for the client tests, on a port the system chooses ("READY <port>").

  hostile_peer.py smtp SCENARIO [--tls CERT KEY]   SCENARIO names what goes wrong (see SmtpSession)
  hostile_peer.py ftp SCENARIO [--tls CERT KEY]    the same for an FTP session (see FtpSession)

With --tls the SMTP session offers STARTTLS (or, for scenarios starting with "implicit-", speaks TLS
from the first byte), and the FTP session takes AUTH TLS, PBSZ and PROT, its data connections
speaking TLS after PROT P. Every session reports what it saw as lines on standard output. Nothing waits
or sends for long: floods stop after a bounded count, stalls after a bounded time.
"""
import base64
import socket
import ssl
import struct
import sys
import threading
import time


_report_lock = threading.Lock()


def report(text):
    # Sessions run in threads of their own: each line goes out whole (print writes the text and its
    # line end separately, so two sessions could interleave into a joined line and an empty one).
    with _report_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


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
        if self.s.endswith("dribble"):
            # One byte at a time: replies arrive cut everywhere (inside the code, between CR and LF).
            for i in range(len(data)):
                self.c.sendall(data[i:i + 1])
                time.sleep(0.002)
            return
        self.c.sendall(data)

    def refusal(self, step):
        """The multi-line refusal that "refuse-STEP-CODE" gives at STEP; None at other steps."""
        parts = self.s.split("-")
        if len(parts) != 3 or parts[0] != "refuse" or parts[1] != step:
            return None
        code = parts[2].encode()
        return code + b"-first line of the refusal\r\n" + code + b" refused by hostile peer\r\n"

    def stall(self, lines, step):
        """For "stall-STEP": says nothing more at STEP and reads until the client goes."""
        if self.s != "stall-" + step:
            return False
        report("STALLING at " + step)
        while lines.line() is not None:
            pass
        report("CLOSED by client")
        return True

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

    def auth(self, lines, command):
        """An AUTH exchange that goes wrong as "auth-KIND" says ("forever" asks for one more answer
        after every answer); every line the client answers with is reported ("ANSWER <line>"), and a
        "*" cancels the exchange. False once the client has gone."""
        kind = self.s[5:]
        if kind == "none":
            self.send(b"504 5.5.4 Unrecognized authentication type\r\n")
            return True
        challenge = {
            "badb64": b"334 !!not*base64 at all~~\r\n",
            "empty": b"334\r\n",
            "blank": b"334 \r\n",
            "long": b"334 " + base64.b64encode(bytes(range(256)) * 1200) + b"\r\n",
            "odd-ntlm": b"334 " + base64.b64encode(odd_ntlm_challenge()) + b"\r\n",
            "short-ntlm": b"334 TlRMTVNTUAAC\r\n",
            "forever": b"334 VXNlcm5hbWU6\r\n",
        }[kind]
        mech = command.split(" ")[1].upper() if " " in command else ""
        if kind.endswith("-ntlm") and mech != "NTLM":
            self.send(b"504 5.5.4 only NTLM here\r\n")
            return True
        rounds = 0
        while True:
            self.send(challenge)
            rounds += 1
            answer = lines.line()
            if answer is None:
                report("CLOSED by client after %d challenges" % rounds)
                return False
            report("ANSWER " + answer)
            if answer == "*":
                self.send(b"501 5.7.0 Authentication cancelled\r\n")
                return True
            if kind != "forever" or rounds >= 1000:
                break
        self.send(b"535-5.7.8 Authentication credentials invalid\r\n535 5.7.8 try again later\r\n")
        return True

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
        if s == "no-digits-banner":
            self.send(b"welcome, no code here\r\n")
            time.sleep(1)
            self.c.close()
            return
        if s == "slow-banner":
            time.sleep(2.5)
        self.send(b"220 hostile peer ESMTP\r\n")
        lines = Lines(self.c)
        while True:
            line, verb = lines.command(" (tls)" if self.tls else "")
            if line is None:
                return
            if s == "no-digits-" + verb.lower():
                self.send(b"fine, thanks\r\n")
                continue
            refusal = self.refusal(verb.lower())
            if refusal is not None:
                self.send(refusal)
                continue
            if self.stall(lines, verb.lower()):
                return
            if s == "rset-refused" and verb in ("RCPT", "RSET"):
                self.send(b"550 5.1.1 no such user\r\n" if verb == "RCPT" else b"502 5.5.1 RSET not here\r\n")
                continue
            if verb == "EHLO":
                if s == "endless-line":
                    # One reply line without end (bounded in time).
                    end = time.monotonic() + 60
                    sent = 0
                    try:
                        self.send(b"250-")
                        while time.monotonic() < end:
                            self.send(b"x" * 65536)
                            sent += 65536
                    except (OSError, ssl.SSLError):
                        pass
                    report("FLOOD stopped after %d bytes of one line" % sent)
                    return
                if "flood" in s:
                    self.flood(s.endswith("names"))
                    return
                if s.endswith("reset-mid-reply") or s == "close-mid-reply":
                    self.send(b"250-hostile.test greets you\r\n250-SIZE 1000")
                    time.sleep(0.2)
                    if s == "close-mid-reply":
                        self.c.close()
                        report("CLOSED mid reply")
                        return
                    return reset(self.c, "mid reply")
                if s == "mixed-codes":
                    # The last line's code is not the first's: the reply, as the client reads it,
                    # never ends; this side then waits for the next command.
                    self.send(b"250-hostile.test\r\n550 a code of its own\r\n")
                    continue
                if s in ("huge-reply", "huge-line"):
                    # 10 MB before the reply's last line: many lines, or one.
                    if s == "huge-reply":
                        chunk = b"".join(b"250-line %06d %s\r\n" % (i, b"y" * 48) for i in range(1024))
                    else:
                        chunk = b"x" * 65536
                        self.send(b"250-")
                    for i in range(10 * 1024 * 1024 // len(chunk)):
                        self.send(chunk)
                    self.send(b"\r\n250 8BITMIME\r\n" if s == "huge-line" else b"250 8BITMIME\r\n")
                    report("SENT 10 MB")
                    continue
                offer = b"250-STARTTLS\r\n" if self.ctx is not None and not self.tls else b""
                if s.startswith("auth-"):
                    offer += b"250-AUTH XOAUTH2 GSSAPI\r\n" if s == "auth-none" else b"250-AUTH PLAIN LOGIN CRAM-MD5 NTLM\r\n"
                self.send(b"250-hostile.test\r\n" + offer + b"250 8BITMIME\r\n")
                if s.endswith("reset-after-ehlo"):
                    time.sleep(0.1)
                    return reset(self.c, "after EHLO")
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
            elif verb == "AUTH" and s.startswith("auth-"):
                if not self.auth(lines, line):
                    return
            elif verb in ("MAIL", "RCPT", "RSET", "HELO"):
                self.send(b"250 ok\r\n")
            elif verb == "DATA":
                self.send(b"354 go on\r\n")
                if s.endswith("reset-with-354"):
                    # The reset follows the 354 at once: the client's first write meets it.
                    return reset(self.c, "with 354")
                if s in ("close-after-354", "reset-after-354"):
                    time.sleep(0.1)
                    if s == "reset-after-354":
                        return reset(self.c, "after 354")
                    self.c.close()
                    report("DROPPED after 354")
                    return
                if s.endswith("dribble"):
                    # The message exactly as it came (after the header), for dot-stuffing and line ends.
                    raw, lines.buf = lines.buf, b""
                    while not raw.endswith(b"\r\n.\r\n"):
                        chunk = self.c.recv(65536)
                        if not chunk:
                            return
                        raw += chunk
                    report("RAW %r" % raw.split(b"\r\n\r\n", 1)[1])
                    self.send(b"250-queued\r\n250 as 7\r\n")
                    continue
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
                refusal = self.refusal("end")
                if refusal is not None:
                    self.send(refusal)
                    continue
                if self.stall(lines, "end"):
                    return
                if s == "no-digits-end":
                    self.send(b"queued, thanks\r\n")
                    continue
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


def odd_ntlm_challenge():
    """A type-2 message whose target name has an odd length (5 bytes though Unicode is set) and whose
    target information runs past the message's end."""
    target = b"DOMAI"
    head = b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48)
    head += struct.pack("<I", 0x00000201) + bytes(range(1, 9)) + b"\0" * 8 + struct.pack("<HHI", 400, 400, 53)
    return head + target + b"\x01\x00\x10\x00ab"


FTP_CANNED = {
    "USER": b"331 password please\r\n",
    "PASS": b"230 in\r\n",
    "TYPE": b"200 type set\r\n",
    "PWD": b'257 "/" is current\r\n',
    "SYST": b"215 UNIX Type: L8\r\n",
    "NOOP": b"200 ok\r\n",
    "ABOR": b"225 No transfer to abort\r\n",
    "QUIT": b"221 bye\r\n",
}

# The file every download serves (and the size announced for it where a scenario announces one).
FTP_FILE = bytes(range(256)) * 1024


class Dribbler:
    """A connection whose replies leave one byte at a time: they arrive cut everywhere."""

    def __init__(self, sock):
        self.sock = sock

    def sendall(self, data):
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(0.001)

    def __getattr__(self, name):
        return getattr(self.sock, name)


class FtpSession:
    """One FTP session; the scenario names the lie. Passive (PASV/EPSV) and active (PORT/EPRT)."""

    def __init__(self, conn, scenario, ctx=None):
        self.c = conn
        self.s = scenario
        self.ctx = ctx
        self.prot = "C"  # the data connections' protection level PROT set
        self.data = None  # the passive listener
        self.active = None  # where PORT/EPRT said to connect
        self.held = []  # connections kept open (stalls)

    def send(self, data):
        self.c.sendall(data)

    def data_socket(self):
        """A socket for the data connection; a small receive buffer (from its start) where the
        scenario asks for a small window."""
        d = socket.socket()
        if self.s == "full-mid-upload":
            d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        return d

    def open_data(self):
        if self.active:
            d = self.data_socket()
            d.settimeout(10)
            d.connect(self.active)
        else:
            self.data.settimeout(10)
            d, _ = self.data.accept()
        report("DATA open")
        if self.prot == "P" and not self.s.startswith("tls-plain-data"):
            d = self.ctx.wrap_socket(d, server_side=True)
            report("DATA TLS up")
        return d

    def stall(self, lines, *keep):
        """Says nothing more, keeps what it holds open, and reads commands until the client goes."""
        self.held.extend(keep)
        report("STALLING")
        while lines.command()[0] is not None:
            pass

    def pasv(self, verb):
        self.active = None
        self.pasvs = getattr(self, "pasvs", 0) + 1
        if self.s == "pasv-200-again" and self.pasvs > 1:
            # A positive reply that carries no address: the client must not reuse the last one.
            self.send(b"200 Fine\r\n")
            report("PASV ANSWERED 200")
            return
        self.data = self.data_socket()
        self.data.bind(("127.0.0.1", 0))
        self.data.listen(1)
        port = self.data.getsockname()[1]
        bad = {
            "pasv-port-0": "(127,0,0,1,0,0)", "pasv-port-65536": "(127,0,0,1,256,0)",
            "pasv-negative": "(127,0,0,1,-1,-7)", "pasv-garbage": "(fe,fi,fo,fum)",
            "pasv-short": "(127,0,0,1,%d)" % (port >> 8), "pasv-huge": "(127,0,0,1,99999999999999999999,1)",
            "epsv-port-0": "(|||0|)", "epsv-port-65536": "(|||65536|)", "epsv-negative": "(|||-21|)",
            "epsv-garbage": "(|||x%dy|)" % port, "epsv-short": "(||%d)" % port, "epsv-empty": "(",
        }.get(self.s)
        if self.s == "pasv-garbage-once":
            # Only the first PASV of the session is unreadable.
            bad = "(fe,fi,fo,fum)" if self.pasvs == 1 else None
        if verb == "PASV":
            text = bad if bad and self.s.startswith("pasv") else "(127,0,0,1,%d,%d)" % (port >> 8, port & 255)
            self.send(("227 Entering Passive Mode %s\r\n" % text).encode())
        else:
            text = bad if bad and self.s.startswith("epsv") else "(|||%d|)" % port
            self.send(("229 Entering Extended Passive Mode %s\r\n" % text).encode())

    def refused(self, verb):
        """"refuse-VERB-CODE" answers VERB with CODE and a text of the server's own."""
        parts = self.s.split("-")
        if len(parts) != 3 or parts[0] != "refuse" or parts[1] != verb:
            return False
        self.send(("%s %s refused by the server\r\n" % (parts[2], verb)).encode())
        return True

    def run(self):
        if self.s == "dribble":
            self.c = Dribbler(self.c)
        c = self.c
        c.sendall(b"220 hostile ftp\r\n")
        lines = Lines(c)
        offset = 0
        while True:
            line, verb = lines.command()
            if line is None:
                return
            s = self.s
            if self.refused(verb):
                continue
            if verb == "AUTH" and self.ctx is not None:
                c.sendall(b"234 go ahead\r\n")
                c = self.c = self.ctx.wrap_socket(c, server_side=True)
                lines = Lines(c)
                report("TLS up")
                continue
            if verb == "PBSZ":
                self.send(b"200 PBSZ=0\r\n")
                continue
            if verb == "PROT":
                self.prot = line[5:].strip().upper()
                self.send(b"200 protection set\r\n")
                continue
            if verb == "PWD" and s == "flood-pwd":
                # Continuation lines without end, bounded in time.
                end = time.monotonic() + 60
                try:
                    while time.monotonic() < end:
                        c.sendall(b"257-and more\r\n" * 64)
                except OSError:
                    pass
                report("FLOOD stopped")
                return
            if verb == "PWD" and s == "close-at-pwd":
                c.close()
                report("CLOSED at PWD")
                return
            if verb == "PWD" and s == "long-reply":
                self.send(b"257 " + b"x" * (1 << 20) + b"\r\n")
            elif verb == "PWD" and s == "flood-1xx":
                # Preliminary replies by the ten thousand, then the real one.
                self.send(b"120 not yet\r\n" * 10000 + b'257 "/" is current\r\n')
            elif verb == "PWD" and s == "pwd-000":
                self.send(b"000 no such code\r\n")
            elif verb == "SIZE" and s == "size-huge":
                self.send(b"213 123456789012345678901234567890\r\n")
            elif verb in FTP_CANNED:
                c.sendall(FTP_CANNED[verb])
                if verb == "QUIT":
                    c.close()
                    return
            elif verb in ("PASV", "EPSV"):
                self.pasv(verb)
            elif verb in ("PORT", "EPRT"):
                if verb == "PORT":
                    n = [int(x) for x in line[5:].split(",")]
                    self.active = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
                else:
                    f = line[5:].split(line[5])
                    self.active = (f[2], int(f[3]))
                self.data = None
                if s == "port-early-reset":
                    # Connects at once, as some servers do, and resets that connection before the
                    # transfer's command comes.
                    early = socket.create_connection(self.active, timeout=10)
                    time.sleep(0.3)  # taken by the client by now
                    reset(early, "data before the transfer")
                    time.sleep(0.2)
                self.send(b"200 port ok\r\n")
            elif verb == "REST":
                offset = int(line[5:])
                if s == "slow-rest":
                    time.sleep(0.5)  # the client may send more before the reply
                self.send(b"350 restarting at %d\r\n" % offset)
            elif verb in ("RETR", "LIST", "NLST", "MLSD"):
                self.download(lines, offset)
                offset = 0
            elif verb in ("STOR", "APPE"):
                self.upload(lines)
            else:
                c.sendall(b"502 not here\r\n")

    def download(self, lines, offset):
        c, s = self.c, self.s
        if s == "port-early-reset":
            # The transfer's data connection has gone already; the replies say all went well.
            return self.send(b"150 Opening BINARY mode data connection\r\n226 Transfer complete\r\n")
        if s in ("close-control-mid-get", "reset-control-mid-get"):
            c.sendall(b"150 Opening BINARY mode data connection for f (100000 bytes)\r\n")
            d = self.open_data()
            d.sendall(b"p" * 1000)
            time.sleep(0.3)
            if s == "reset-control-mid-get":
                reset(c)
            else:
                c.shutdown(socket.SHUT_RDWR)
                c.close()
            report("CONTROL closed during transfer")
            # The data connection stays open and silent a while: the client must not wait on it.
            time.sleep(20)
            d.close()
            return
        if s == "code-000":
            return self.send(b"000 no such code\r\n")
        if s == "refuse":
            return self.send(b"550 No such file\r\n")
        if s in ("no-data", "no-data-226"):
            if self.data:
                self.data.close()  # passive: nobody will ever take the client's connection
            self.send(b"150 Opening BINARY mode data connection\r\n")
            if s == "no-data-226":
                self.send(b"226 Transfer complete\r\n")
            return self.stall(lines)
        if s == "endless-before-150":
            # Data without end (bounded) and never a reply: the client must stop reading at some
            # point rather than keep it all.
            d = self.open_data()
            d.settimeout(1)
            sent = 0
            end = time.monotonic() + 60
            try:
                while time.monotonic() < end:
                    sent += d.send(b"e" * 65536)
            except OSError:
                pass
            report("HELD after %d bytes" % sent)
            return self.stall(lines, d)
        self.send(b"150 Opening BINARY mode data connection for f (%d bytes)\r\n" % len(FTP_FILE)
                  if s.endswith("-sized") else b"150 Opening BINARY mode data connection\r\n")
        d = self.open_data()
        if s == "silent-data":
            return self.stall(lines, d)
        if s.startswith("early-226"):
            # The final reply first, then the data, slowly.
            self.send(b"226 Transfer complete\r\n")
            for i in range(0, len(FTP_FILE), 16384):
                d.sendall(FTP_FILE[i:i + 16384])
                time.sleep(0.01)
            d.close()
            return
        if s in ("tls-plain-data", "tls-plain-data-empty"):
            # PROT P was agreed, but the data comes in clear (or the connection closes without TLS).
            if s == "tls-plain-data":
                d.sendall(FTP_FILE)
            time.sleep(0.2)
            d.close()
            return self.send(b"226 Transfer complete\r\n")
        if s in ("tls-truncate-fin", "tls-truncate-reset"):
            # Part of the file, then the connection ends without TLS's close-notify: the data was cut.
            d.sendall(FTP_FILE[:100000])
            time.sleep(0.2)
            if s.endswith("reset"):
                reset(d, "data without close-notify")
            else:
                socket.socket.shutdown(d, socket.SHUT_RDWR)
                d.close()
                report("CLOSED data without close-notify")
            time.sleep(0.2)
            return self.send(b"226 Transfer complete\r\n")
        if s.startswith("reset-data"):
            d.sendall(FTP_FILE[:100000])
            time.sleep(0.2)
            reset(d, "data mid-transfer")
            time.sleep(0.2)
            return self.send(b"426 Connection reset\r\n" if s.endswith("426") else b"226 Transfer complete\r\n")
        if s == "close-control":
            d.sendall(FTP_FILE[:100000])
            time.sleep(0.2)
            reset(c, "control mid-transfer")
            time.sleep(20)
            d.close()
            return
        if s == "endless":
            # A listing without end (bounded), until the client goes away.
            sent = 0
            end = time.monotonic() + 60
            try:
                while time.monotonic() < end:
                    d.sendall(b"-rw-r--r-- 1 u g 0 Jan 1 2000 name%08d\r\n" % sent)
                    sent += 1
            except OSError:
                pass
            report("ENDLESS stopped after %d lines" % sent)
            return
        if s == "flood-1xx":
            self.send(b"150 still here\r\n" * 10000)
        if s == "final-000":
            d.sendall(FTP_FILE[:100000])
            d.close()
            return self.send(b"000 done, or so\r\n")
        # Behaves (rest-ignored: after REST, still the whole file from its start).
        d.sendall(FTP_FILE if s == "rest-ignored" else FTP_FILE[offset:])
        if isinstance(d, ssl.SSLSocket):
            d = d.unwrap()  # the close-notify ends the data
        d.close()
        self.send(b"226 Transfer complete\r\n")

    def upload(self, lines):
        c, s = self.c, self.s
        if s == "port-early-reset":
            return self.send(b"150 Ok to send data\r\n226 Transfer complete\r\n")
        if s == "no-data":
            if self.data:
                self.data.close()
            self.send(b"150 Ok to send data\r\n")
            return self.stall(lines)
        self.send(b"150 Ok to send data\r\n")
        d = self.open_data()
        if s == "full-mid-upload":
            # Refuses the upload once it has begun and reads none of it, keeping the data connection
            # open (with a small window, so the client's system still holds data it cannot send).
            d.recv(1, socket.MSG_PEEK)
            time.sleep(0.5)
            self.send(b"452 Insufficient storage space\r\n")
            self.held.append(d)
            report("REFUSED")
            return
        if s == "silent-data":
            # Takes the connection and reads nothing.
            return self.stall(lines, d)
        got = 0
        if s == "reset-data":
            while got < 100000:
                chunk = d.recv(65536)
                if not chunk:
                    break
                got += len(chunk)
            reset(d, "data mid-upload")
            time.sleep(0.2)
            return self.send(b"226 Transfer complete\r\n")
        if s == "early-226":
            self.send(b"226 Transfer complete\r\n")
        while True:
            chunk = d.recv(65536)
            if not chunk:
                break
            got += len(chunk)
        d.close()
        report("STORED %d bytes" % got)
        if s != "early-226":
            self.send(b"226 Transfer complete\r\n")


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
                FtpSession(conn, scenario, ctx).run()
        except (OSError, ssl.SSLError) as e:
            report("SESSION ended: %s" % e)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=session, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
