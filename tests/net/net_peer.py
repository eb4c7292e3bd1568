#!/usr/bin/env python3
"""Small loopback peers for the socket tests. Prints READY and its port once listening (port 0 lets the system choose); ends by itself."""
import hashlib, os, signal, socket, struct, sys, time

signal.alarm(180)  # never outlive a test (a 100 MB transfer in the sanitizer build on a busy machine takes over 30 s)
mode, port = sys.argv[1], int(sys.argv[2])
args = sys.argv[3:]


def listener(rcvbuf=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind(("127.0.0.1", port))
    s.listen(1)
    print("READY", s.getsockname()[1], flush=True)
    c, _ = s.accept()
    return c


def drain(c):
    h, n = hashlib.sha256(), 0
    while True:
        try:
            b = c.recv(1 << 16)
        except ConnectionResetError:
            return "RESET", n
        if not b:
            return h.hexdigest(), n
        h.update(b)
        n += len(b)


if mode == "echo":            # echo until the client closes
    c = listener()
    while True:
        b = c.recv(65536)
        if not b:
            break
        c.sendall(b)
    c.close()
elif mode == "sendclose":     # send N pattern bytes, then close our side
    c = listener()
    n = int(args[0])
    c.sendall(bytes((i * 7 + 3) & 0xFF for i in range(n)))
    c.shutdown(socket.SHUT_WR)
    drain(c)
    c.close()
elif mode == "reset":         # send a little, then reset the connection
    c = listener()
    c.sendall(b"hello")
    time.sleep(0.2)
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()
elif mode == "sink":          # read until the client closes; report count and hash
    slow = args and args[0] == "slow"
    if slow:
        c = listener(rcvbuf=4096)
        time.sleep(0.5)       # let the sender's buffers fill first
    else:
        c = listener()
    digest, n = drain(c)
    print("RESET" if digest == "RESET" else "%d %s" % (n, digest), flush=True)
    c.close()
elif mode == "talksink":    # say something the client may leave unread, then read slowly
    c = listener(rcvbuf=4096)
    c.sendall(b"hello")
    time.sleep(0.5)       # let the client's buffers fill first
    digest, n = drain(c)
    print("RESET" if digest == "RESET" else "%d %s" % (n, digest), flush=True)
    c.close()
elif mode == "source":        # send N random bytes, report their hash, close
    c = listener()
    n = int(args[0])
    h = hashlib.sha256()
    left = n
    while left:
        b = os.urandom(min(left, 1 << 20))
        h.update(b)
        c.sendall(b)
        left -= len(b)
    print(n, h.hexdigest(), flush=True)
    c.shutdown(socket.SHUT_WR)
    drain(c)
    c.close()
elif mode == "flood":         # send a pattern over and over until the client goes or SECONDS pass
    c = listener()
    pattern = bytes.fromhex(args[0])
    block = pattern * (65536 // len(pattern) + 2)
    end = time.monotonic() + float(args[1])
    sent = 0
    try:
        while time.monotonic() < end:
            at = sent % len(pattern)  # the pattern goes on where the last send stopped
            sent += c.send(block[at:at + 65536])
    except (ConnectionResetError, BrokenPipeError):
        pass
    c.close()
elif mode == "bulktail":      # zeros in 8 MiB sends until the client says "R" (or 40 of them), then
    c = listener()           # 1000 "T" bytes at once; answers "PING" with "PONG", then waits for the end
    import select
    block = bytes(8 << 20)
    try:
        for _ in range(40):
            c.sendall(block)
            if select.select([c], [], [], 0)[0]:
                break
        c.sendall(b"T" * 1000)
        got = b""
        while not got.endswith(b"PING"):
            b = c.recv(16)
            if not b:
                break
            got += b
        if got.endswith(b"PING"):
            c.sendall(b"PONG")
        drain(c)
    except (ConnectionResetError, BrokenPipeError):
        pass
    c.close()
elif mode == "udpecho":       # echo datagrams (upper-cased) until told "quit"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    print("READY", s.getsockname()[1], flush=True)
    while True:
        b, a = s.recvfrom(65536)
        if b == b"quit":
            break
        s.sendto(b.upper(), a)
elif mode == "client":        # connect to the test's server, say ping, print the reply
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(b"ping")
    c.shutdown(socket.SHUT_WR)
    reply = b""
    while True:
        b = c.recv(4096)
        if not b:
            break
        reply += b
    print("REPLY", reply.decode(), flush=True)
    c.close()
