#!/usr/bin/env python3
"""A scripted SOCKS proxy for the socket tests: it does what the real proxies will not (version 4A,
split, odd and malformed replies, stalls). Usage: socks_peer.py PORT STEP...; prints READY and its
port once listening (port 0 lets the system choose), serves one client, then ends. Steps run in order:
  greeting          read a version 5 greeting, print "GREETING <methods in hex>"
  auth              read a user/password request, print "AUTH <user> <password>"
  connect5          read a version 5 connect request, print "CONNECT5 <host> <port>"
  connect4          read a version 4/4A request, print "CONNECT4 <address> <port> <user> <host>"
  send:HEX          send the bytes in one write
  slow:HEX          send the bytes one at a time, with a pause between them
  flood:HEX:N       send the bytes and N more behind them (byte i is (i*7+3) mod 256) in one write
  echo              echo everything until the client closes
  stall             read and drop everything until the client closes, never answer
  close             close the connection
  reset             reset the connection
Reads that find the connection closed print "EOF" and end the script."""
import signal, socket, struct, sys, time

signal.alarm(30)  # never outlive a test
port = int(sys.argv[1])
steps = sys.argv[2:]


class Eof(Exception):
    pass


def read_exact(c, n):
    b = b""
    while len(b) < n:
        got = c.recv(n - len(b))
        if not got:
            raise Eof()
        b += got
    return b


def read_to_nul(c):
    b = b""
    while True:
        ch = read_exact(c, 1)
        if ch == b"\0":
            return b
        b += ch


def text(b):
    return b.decode("latin-1") if b else "-"


def run(c):
    for step in steps:
        if step == "greeting":
            head = read_exact(c, 2)
            methods = read_exact(c, head[1])
            print("GREETING %02x %s" % (head[0], methods.hex()), flush=True)
        elif step == "auth":
            ver, ulen = read_exact(c, 2)
            user = read_exact(c, ulen)
            plen = read_exact(c, 1)[0]
            pw = read_exact(c, plen)
            print("AUTH %d %s %s" % (ver, text(user), text(pw)), flush=True)
        elif step == "connect5":
            ver, cmd, _, atyp = read_exact(c, 4)
            if atyp == 3:
                host = read_exact(c, read_exact(c, 1)[0]).decode("latin-1")
            elif atyp == 1:
                host = socket.inet_ntoa(read_exact(c, 4))
            else:
                host = "type%d" % atyp
            p = int.from_bytes(read_exact(c, 2), "big")
            print("CONNECT5 %s %d" % (host, p), flush=True)
        elif step == "connect4":
            ver, cmd = read_exact(c, 2)
            p = int.from_bytes(read_exact(c, 2), "big")
            addr = read_exact(c, 4)
            user = read_to_nul(c)
            host = read_to_nul(c) if addr[:3] == b"\0\0\0" and addr[3] else b""
            print("CONNECT4 %s %d %s %s" % (socket.inet_ntoa(addr), p, text(user), text(host)), flush=True)
        elif step.startswith("send:"):
            c.sendall(bytes.fromhex(step[5:]))
        elif step.startswith("flood:"):
            head, n = step[6:].split(":")
            c.sendall(bytes.fromhex(head) + bytes((i * 7 + 3) & 0xFF for i in range(int(n))))
        elif step.startswith("slow:"):
            for b in bytes.fromhex(step[5:]):
                c.sendall(bytes([b]))
                time.sleep(0.02)
        elif step == "echo":
            while True:
                b = c.recv(65536)
                if not b:
                    return
                c.sendall(b)
        elif step == "stall":
            while c.recv(65536):
                pass
            return
        elif step == "close":
            c.close()
            return
        elif step == "reset":
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
            return


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(1)
print("READY", s.getsockname()[1], flush=True)
conn, _ = s.accept()
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
try:
    run(conn)
except Eof:
    print("EOF", flush=True)
except (ConnectionResetError, BrokenPipeError):
    print("RESET", flush=True)
print("DONE", flush=True)
