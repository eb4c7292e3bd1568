#!/usr/bin/env python3
"""A slow and lying echo responder, run inside a test's target namespace (whose own echo replies
are switched off): for every echo request it sends two decoys at once (a reply with another
identifier and one with the previous sequence number), then the true reply after DELAY_MS.
Usage: icmp_peer.py DELAY_MS [DECOYS] (DECOYS replies with another identifier, 1 by default).
Prints READY; ends by itself after 20 s."""
import select, signal, socket, struct, sys, time

signal.alarm(20)
delay = int(sys.argv[1]) / 1000.0
decoys = int(sys.argv[2]) if len(sys.argv) > 2 else 1


def checksum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def reply(ident, seq, data):
    h = struct.pack("!BBHHH", 0, 0, 0, ident, seq)
    c = checksum(h + data)
    return struct.pack("!BBHHH", 0, 0, c, ident, seq) + data


s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
print("READY", flush=True)
pending = []  # (when, packet, address)
while True:
    timeout = max(0.0, pending[0][0] - time.time()) if pending else 1.0
    r, _, _ = select.select([s], [], [], timeout)
    now = time.time()
    while pending and pending[0][0] <= now:
        _, pkt, addr = pending.pop(0)
        s.sendto(pkt, (addr, 0))
    if not r:
        continue
    pkt, (addr, _) = s.recvfrom(65535)
    ihl = (pkt[0] & 0x0F) * 4
    icmp = pkt[ihl:]
    if len(icmp) < 8 or icmp[0] != 8:
        continue
    ident, seq = struct.unpack("!HH", icmp[4:8])
    data = icmp[8:]
    foreign = reply(ident ^ 0x1111, seq, data)
    for _ in range(decoys):
        s.sendto(foreign, (addr, 0))
    s.sendto(reply(ident, (seq - 1) & 0xFFFF, data), (addr, 0))
    pending.append((now + delay, reply(ident, seq, data), addr))
