#!/usr/bin/env python3
"""An HTTP/1.0 server for the download benchmark on 127.0.0.1: serves the files of one folder
straight from the page cache with os.sendfile, one connection at a time, so the server is never the
slow side. Prints "READY <port>" and serves until killed (at most the given seconds, 600 by default).
  http_sendfile_peer.py FOLDER [SECONDS]
"""
import os, signal, socket, sys

root = os.path.realpath(sys.argv[1])
signal.alarm(int(sys.argv[2]) if len(sys.argv) > 2 else 600)
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
print("READY %d" % srv.getsockname()[1], flush=True)


def serve(conn):
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 65536:
        part = conn.recv(4096)
        if not part:
            return
        head += part
    fields = head.split(b"\r\n", 1)[0].split()
    path = os.path.realpath(os.path.join(root, fields[1].decode("latin-1").lstrip("/"))) if len(fields) > 1 else ""
    if not path.startswith(root + os.sep) or not os.path.isfile(path):
        conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        return
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % size)
        offset = 0
        while offset < size:
            n = os.sendfile(conn.fileno(), f.fileno(), offset, size - offset)
            if n == 0:
                break
            offset += n


while True:
    conn, _ = srv.accept()
    try:
        serve(conn)
    except OSError:
        pass
    finally:
        conn.close()
