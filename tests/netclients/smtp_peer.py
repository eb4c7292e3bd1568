#!/usr/bin/python3
"""SMTP server for the mail client tests, on a port the system chooses (printed after READY).

Every message received is saved raw and parsed back with the email package; a line
"MSG <json>" tells what it holds (headers, every leaf part with its decoded bytes' digest,
charset, file name, content id) and any defects the parser found. Logins print "AUTH <mech> ok"
or "AUTH <mech> bad"; every command line that reaches the server prints "CMD <verb>"; EHLO, AUTH
and MAIL also print "TLS <verb> 0|1" (whether the connection was protected).
"""
import argparse, asyncio, base64, email, email.policy, hashlib, hmac, json, os, re, signal, ssl, struct, sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

signal.alarm(120)  # never outlive a test

ap = argparse.ArgumentParser()
ap.add_argument("--mode", default="normal")
ap.add_argument("--mechs", default="PLAIN,LOGIN,CRAM-MD5,NTLM")
ap.add_argument("--refuse504", default="")  # offered, but answered 504
ap.add_argument("--user", default="user")
ap.add_argument("--password", default="secret")
ap.add_argument("--outdir", default="")
ap.add_argument("--starttls", action="store_true")  # offer STARTTLS in the EHLO reply, refuse it when asked
ap.add_argument("--tls", default="")  # "starttls" (real STARTTLS, logins only over TLS) or "implicit"
ap.add_argument("--cert", default="")
ap.add_argument("--key", default="")
args = ap.parse_args()
mechs = [m for m in args.mechs.split(",") if m]
refuse = [m for m in args.refuse504.split(",") if m]
USER, PASSWORD = args.user.encode(), args.password.encode()


def out(*words):
    print(*words, flush=True)


def tls_line(server, verb):
    out("TLS", verb, 1 if server.transport.get_extra_info("ssl_object") is not None else 0)


# ---- NTLM (version 1) for checking the client's answer ----
def md4(data):
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s): v &= 0xFFFFFFFF; return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg += b"\0"
    msg += struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        X = list(struct.unpack("<16I", msg[off:off + 64]))
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, [3, 7, 11, 19][i % 4]
            if i % 4 == 0: a = rol(a + f(b, c, d) + X[k], s)
            elif i % 4 == 1: d = rol(d + f(a, b, c) + X[k], s)
            elif i % 4 == 2: c = rol(c + f(d, a, b) + X[k], s)
            else: b = rol(b + f(c, d, a) + X[k], s)
        for i in range(16):
            k, s = [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15][i], [3, 5, 9, 13][i % 4]
            t = 0x5A827999
            if i % 4 == 0: a = rol(a + g(b, c, d) + X[k] + t, s)
            elif i % 4 == 1: d = rol(d + g(a, b, c) + X[k] + t, s)
            elif i % 4 == 2: c = rol(c + g(d, a, b) + X[k] + t, s)
            else: b = rol(b + g(c, d, a) + X[k] + t, s)
        for i in range(16):
            k, s = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15][i], [3, 9, 11, 15][i % 4]
            t = 0x6ED9EBA1
            if i % 4 == 0: a = rol(a + h(b, c, d) + X[k] + t, s)
            elif i % 4 == 1: d = rol(d + h(a, b, c) + X[k] + t, s)
            elif i % 4 == 2: c = rol(c + h(d, a, b) + X[k] + t, s)
            else: b = rol(b + h(c, d, a) + X[k] + t, s)
        a, b, c, d = [(x + y) & 0xFFFFFFFF for x, y in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


def des_key(k7):
    bits = int.from_bytes(k7, "big")
    out_ = bytearray()
    for i in range(8):
        b = ((bits >> (56 - 7 * (i + 1))) & 0x7F) << 1
        out_.append(b)
    return bytes(out_)


def des_ecb(key8, block):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    e = Cipher(algorithms.TripleDES(key8), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()


def nt_response(password, challenge):
    k = md4(password.decode("utf-8").encode("utf-16-le")) + b"\0" * 5
    return b"".join(des_ecb(des_key(k[i:i + 7]), challenge) for i in (0, 7, 14))


CHALLENGE = bytes(range(1, 9))


def ntlm_type2():
    target = "DOMAIN".encode("utf-16-le")
    flags = 0x00000201 | 0x00010000  # unicode, NTLM, target type domain
    head = b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48)
    head += struct.pack("<I", flags) + CHALLENGE + b"\0" * 8 + struct.pack("<HHI", 0, 0, 48 + len(target))
    return head + target


class Handler:
    def __init__(self):
        self.count = 0
        self.flaky = set()

    async def handle_AUTH(self, server, session, envelope, argv):
        out("CMD AUTH", argv[0])
        tls_line(server, "AUTH")
        if argv[0] in refuse:
            await server.push("504 5.5.4 Unrecognized authentication type")
            return None
        if argv[0] == "PLAIN" and len(argv) > 1:
            ok = base64.b64decode(argv[1]) == b"\0" + USER + b"\0" + PASSWORD
            out("AUTH PLAIN", "ok" if ok else "bad")
            return "235 2.7.0 Authentication successful" if ok else "535 5.7.8 Authentication credentials invalid"
        return MISSING

    async def auth_CRAM__MD5(self, server, argv):
        challenge = b"<12345.6789@peer.test>"
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        key = PASSWORD if len(PASSWORD) <= 64 else hashlib.md5(PASSWORD).digest()
        want = USER + b" " + hmac.new(key, challenge, hashlib.md5).hexdigest().encode()
        ok = answer == want
        out("AUTH CRAM-MD5", "ok" if ok else "bad")
        return AuthResult(success=ok, handled=False)

    async def auth_NTLM(self, server, argv):
        if len(argv) < 2:
            return AuthResult(success=False, handled=False)
        t1 = base64.b64decode(argv[1])
        if t1[:8] != b"NTLMSSP\0" or struct.unpack("<I", t1[8:12])[0] != 1:
            out("AUTH NTLM bad")
            return AuthResult(success=False, handled=False)
        t3 = await server.challenge_auth(ntlm_type2())
        if t3 is MISSING:
            return AuthResult(success=False, handled=True)
        def field(off):
            ln, _, o = struct.unpack("<HHI", t3[off:off + 8])
            return t3[o:o + ln]
        ok = (t3[:8] == b"NTLMSSP\0" and struct.unpack("<I", t3[8:12])[0] == 3
              and field(20) == nt_response(PASSWORD, CHALLENGE)
              and field(36).decode("utf-16-le") == USER.decode())
        out("AUTH NTLM", "ok" if ok else "bad")
        return AuthResult(success=ok, handled=False)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # "bad..." is always refused; "flaky..." is refused the first time it is asked for.
        out("CMD RCPT", address)
        if address.startswith("bad"):
            return "550 5.1.1 No such user"
        if address.startswith("flaky") and address not in self.flaky:
            self.flaky.add(address)
            return "451 4.3.0 Try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content
        path = ""
        if args.outdir and len(raw) <= 10 * 1024 * 1024:
            path = os.path.join(args.outdir, "msg%d.eml" % self.count)
            with open(path, "wb") as f:
                f.write(raw)
        out("MSG " + json.dumps(describe(envelope, raw, path)))
        return "250 OK"


def describe_big(envelope, raw, path):
    """A quick look at a large multipart message: each part's decoded size and digest."""
    head, _, body = raw.partition(b"\r\n\r\n")
    boundary = re.search(rb'boundary="([^"]+)"', head).group(1)
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        phead, _, pbody = chunk.partition(b"\r\n\r\n")
        if b"base64" in phead.lower():
            data = base64.b64decode(pbody.replace(b"\r\n", b""))
        else:
            data = pbody[:-2] if pbody.endswith(b"\r\n") else pbody
        name = re.search(rb'filename="([^"]*)"', phead)
        parts.append({"filename": name.group(1).decode() if name else None, "size": len(data),
                      "sha256": hashlib.sha256(data).hexdigest()})
    return {"from": envelope.mail_from, "rcpt": envelope.rcpt_tos, "parts": parts, "size": len(raw),
            "raw": path, "closed": body.rstrip().endswith(b"--" + boundary + b"--")}


def describe(envelope, raw, path):
    if len(raw) > 10 * 1024 * 1024:
        return describe_big(envelope, raw, path)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    parts = []
    for p in msg.walk():
        defects += [type(d).__name__ for d in p.defects]
        if p.is_multipart():
            parts.append({"type": p.get_content_type(), "boundary": p.get_boundary()})
            continue
        data = p.get_payload(decode=True) or b""
        d = {"type": p.get_content_type(), "charset": p.get_content_charset(), "filename": p.get_filename(),
             "cid": p.get("Content-ID"), "disposition": p.get_content_disposition(),
             "cte": p.get("Content-Transfer-Encoding"), "size": len(data),
             "sha256": hashlib.sha256(data).hexdigest()}
        if p.get_content_maintype() == "text" and len(data) < 100000:
            d["text"] = data.decode(p.get_content_charset() or "latin-1", errors="replace")
        parts.append(d)
    hdr = {k: str(msg[k]) for k in ("From", "To", "Cc", "Subject", "Reply-To", "Sender", "Message-ID",
                                     "X-Priority", "Content-Type", "Date") if msg[k] is not None}
    longest = max((len(l) for l in raw.split(b"\r\n")), default=0)
    return {"from": envelope.mail_from, "rcpt": envelope.rcpt_tos, "headers": hdr, "parts": parts,
            "defects": defects, "raw": path, "size": len(raw), "longest": longest,
            "sha256": hashlib.sha256(raw).hexdigest()}


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    out("AUTH", mechanism, "ok" if ok else "bad")
    return AuthResult(success=ok, handled=False)


class PeerSMTP(SMTP):
    async def smtp_EHLO(self, arg):
        out("CMD EHLO")
        tls_line(self, "EHLO")
        if args.mode == "ehlo-refused":
            return await self.push("502 5.5.1 EHLO not here")
        if args.starttls:
            # Offer STARTTLS without being able to run it: the client must not go on in clear.
            hostname = self.hostname
            self.session.host_name = arg
            self.session.extended_smtp = True
            await self.push("250-" + hostname)
            await self.push("250-STARTTLS")
            return await self.push("250 HELP")
        return await super().smtp_EHLO(arg)

    async def smtp_STARTTLS(self, arg):
        out("CMD STARTTLS")
        if args.mode == "starttls-inject":
            # Lines in clear behind the 220, in the same write: a client must not take them as
            # replies once TLS runs.
            push = self.push

            async def inject(status):
                if status.startswith("220"):
                    self.transport.write(b"220 Ready to start TLS\r\n250-injected\r\n250 AUTH PLAIN\r\n")
                    return
                await push(status)
            self.push = inject
        return await super().smtp_STARTTLS(arg)

    async def smtp_HELO(self, arg):
        out("CMD HELO")
        return await super().smtp_HELO(arg)

    async def smtp_MAIL(self, arg):
        out("CMD MAIL")
        tls_line(self, "MAIL")
        return await super().smtp_MAIL(arg)

    async def smtp_DATA(self, arg):
        out("CMD DATA")
        if args.mode == "drop-after-354":
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readline()
            self.transport.close()
            return
        return await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        out("CMD QUIT")
        if args.mode == "no-quit-reply":
            await asyncio.sleep(3600)
            return
        return await super().smtp_QUIT(arg)


async def raw_server(reader, writer):
    if args.mode == "banner554":
        writer.write(b"554-go away\r\n554 really\r\n")
        await writer.drain()
        await reader.read(100)
    else:  # silent: accepts and never answers
        await reader.read()
    writer.close()


async def main():
    loop = asyncio.get_running_loop()
    if args.mode in ("silent", "banner554"):
        srv = await asyncio.start_server(raw_server, "127.0.0.1", 0)
    else:
        handler = Handler()
        exclude = [m for m in ("PLAIN", "LOGIN", "CRAM-MD5", "NTLM") if m not in mechs]
        ctx = None
        if args.tls:
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(args.cert, args.key)
        starttls = args.tls == "starttls"
        srv = await loop.create_server(
            lambda: PeerSMTP(handler, hostname="peer.test", data_size_limit=None, authenticator=authenticator,
                             auth_require_tls=starttls, auth_exclude_mechanism=exclude,
                             tls_context=ctx if starttls else None),
            "127.0.0.1", 0, ssl=ctx if args.tls == "implicit" else None)
    out("READY", srv.sockets[0].getsockname()[1])
    await asyncio.Event().wait()


asyncio.run(main())
