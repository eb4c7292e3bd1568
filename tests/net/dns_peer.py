#!/usr/bin/env python3
"""A scripted DNS server for the resolver tests: answers each query in one of a set of broken (or
sound) ways. Usage: dns_peer.py udp|tcp MODE. Listens on 127.0.0.1 at a port the system chooses,
prints READY and the port, answers queries until it is stopped; ends by itself after 30 s."""
import signal, socket, struct, sys, time

signal.alarm(30)
transport, mode = sys.argv[1], sys.argv[2]


def question_end(q):
    p = 12
    while q[p] != 0:
        p += 1 + q[p]
    return p + 5


def header(qid, qd, an, flags=0x8180):
    return struct.pack(">HHHHHH", qid, flags, qd, an, 0, 0)


def mx_record(pref, name_bytes):
    rdata = struct.pack(">H", pref) + name_bytes
    return b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 300, len(rdata)) + rdata


def a_record(i):
    return b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([198, 18, 0, i & 0xFF])


def replies(q, mode=mode):
    """The messages to send for query q, each as (bytes, how) with how 'same' or 'other' (socket)."""
    qid = struct.unpack(">H", q[:2])[0]
    qs = q[12:question_end(q)]
    good = header(qid, 1, 1) + qs + mx_record(10, b"\x02mx\xc0\x0c")
    if mode == "ok":
        return [(good, "same")]
    if mode == "short":
        return [(header(qid, 1, 1)[:11], "same")]
    if mode == "question_past_end":
        return [(header(qid, 1, 0) + b"\x30abc", "same")]
    if mode == "pointer_loop":
        # The answer's name points at itself.
        off = 12 + len(qs)
        name = struct.pack(">H", 0xC000 | off)
        return [(header(qid, 1, 1) + qs + name + struct.pack(">HHIH", 1, 1, 60, 4) + b"\x01\x02\x03\x04", "same")]
    if mode == "pointer_chain_loop":
        # A label followed by a pointer back to that label.
        off = 12 + len(qs)
        name = b"\x01a" + struct.pack(">H", 0xC000 | off)
        return [(header(qid, 1, 1) + qs + name + struct.pack(">HHIH", 1, 1, 60, 4) + b"\x01\x02\x03\x04", "same")]
    if mode == "pointer_forward":
        # The answer's name points past itself, at a name placed after the record.
        off = 12 + len(qs)
        rec_len = 2 + 10 + 4
        name = struct.pack(">H", 0xC000 | (off + rec_len))
        return [(header(qid, 1, 1) + qs + name + struct.pack(">HHIH", 1, 1, 60, 4) + b"\x01\x02\x03\x04"
                 + b"\x04evil\x00", "same")]
    if mode == "label_past_end":
        return [(header(qid, 1, 1) + qs + b"\x3fabcdef", "same")]
    if mode == "rdlength_past_end":
        return [(header(qid, 1, 1) + qs + b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 60, 200) + b"\x00\x0a\x02mx", "same")]
    if mode == "wrong_id":
        bad = header(qid ^ 0x5A5A, 1, 1) + qs + mx_record(99, b"\x04evil\xc0\x0c")
        return [(bad, "same"), (good, "same")]
    if mode == "wrong_question":
        bad = header(qid, 1, 1) + b"\x04evil\x00\x00\x0f\x00\x01" + mx_record(99, b"\x04evil\xc0\x0c")
        return [(bad, "same"), (good, "same")]
    if mode == "wrong_port":
        bad = header(qid, 1, 1) + qs + mx_record(99, b"\x04evil\xc0\x0c")
        return [(bad, "other"), (good, "same")]
    if mode.startswith("owner_"):
        # An address whose owner name takes the given number of octets written out (four labels).
        size = int(mode[6:])
        last = size - 1 - 3 * 64 - 1
        owner = b"".join(bytes([n]) + b"o" * n for n in (63, 63, 63, last)) + b"\0"
        rec = owner + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([198, 18, 0, 7])
        return [(header(qid, 1, 1) + qs + rec, "same")]
    if mode == "many":
        recs = b"".join(a_record(i) for i in range(60))
        return [(header(qid, 1, 60) + qs + recs, "same")]
    if mode == "truncated":
        # Cut short by the server: the flag set and fewer records than announced, still over 512 bytes.
        recs = b"".join(a_record(i) for i in range(40))
        return [(header(qid, 1, 60, 0x8380) + qs + recs, "same")]
    if mode == "silent":
        return []
    if mode == "other_addr":
        # A forged reply from another loopback address, from the server's port, before the real one.
        bad = header(qid, 1, 1) + qs + mx_record(99, b"\x04evil\xc0\x0c")
        return [(bad, "otheraddr"), (good, "same")]
    if mode == "flood":
        # Forged replies, as fast as they go, and never the real one.
        bad = header(qid ^ 0x5A5A, 1, 1) + qs + mx_record(99, b"\x04evil\xc0\x0c")
        return [(bad, "same")] * 3000
    if mode == "nxdomain":
        return [(header(qid, 1, 0, 0x8183) + qs, "same")]
    raise SystemExit("unknown mode " + mode)


if transport == "udp":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    otheraddr = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    otheraddr.bind(("127.0.0.2", s.getsockname()[1]))
    print("READY", s.getsockname()[1], flush=True)
    while True:
        q, peer = s.recvfrom(4096)
        for msg, how in replies(q):
            {"same": s, "other": other, "otheraddr": otheraddr}[how].sendto(msg, peer)
else:
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(4)
    print("READY", ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        data = b""
        while len(data) < 2 or len(data) < 2 + struct.unpack(">H", data[:2])[0]:
            b = c.recv(4096)
            if not b:
                break
            data += b
        if len(data) < 2:
            c.close()
            continue
        q = data[2:]
        if mode == "length_too_large":
            msg = header(struct.unpack(">H", q[:2])[0], 1, 0) + q[12:question_end(q)]
            c.sendall(struct.pack(">H", len(msg) + 300) + msg)
            time.sleep(5)
        elif mode == "trickle":
            msg = replies(q, "ok")[0][0]
            for byte in struct.pack(">H", len(msg)) + msg:
                c.sendall(bytes([byte]))
                time.sleep(0.005)
        elif mode == "reset":
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif mode == "nxdomain_then_flood":
            # The reply, then garbage on the same connection for as long as it stays open.
            msg = replies(q, "nxdomain")[0][0]
            c.sendall(struct.pack(">H", len(msg)) + msg)
            try:
                for _ in range(2000):
                    c.sendall(struct.pack(">H", 40) + bytes(40))
            except OSError:
                pass
        elif mode == "forged_flood":
            # Forged replies on the connection as fast as they go, until the client gives up
            # (bounded in time), and never the real one.
            bad = replies(q, "flood")[0][0]
            chunk = (struct.pack(">H", len(bad)) + bad) * 1000
            end = time.monotonic() + 15
            try:
                while time.monotonic() < end:
                    c.sendall(chunk)
            except OSError:
                pass
        elif mode == "close_early":
            msg = replies(q, "ok")[0][0]
            c.sendall(struct.pack(">H", len(msg)) + msg[: len(msg) // 2])
        else:
            for msg, _ in replies(q):
                c.sendall(struct.pack(">H", len(msg)) + msg)
        time.sleep(0.2)
        c.close()
