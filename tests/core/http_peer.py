#!/usr/bin/env python3
"""A small HTTP server for the request tests on 127.0.0.1. Prints READY and the port the system
chose, serves until killed (at most 120 s).
  /echo            answers "<verb>|<content-type>|<body>" (GET or POST)
  /bytes/N         N bytes of a repeating pattern (a binary download)
  /split.txt       "one\r" and "\ntwo\n" as two separate sends, 300 ms apart
  /missing.txt     404 with a short body
  /moved.txt       302 with a short body and no Location
  /empty           an empty answer
  /file/...        "content of " and the path asked for
  /cut.bin         says 1000 bytes, sends 500 and closes
  /reset.bin       says 1000 bytes, sends 500 and resets the connection
  /cut-head        closes inside the headers, behind its status line
  /chunk-cut       a chunked answer closed inside a chunk
  /chunk-bad       a chunked answer whose second chunk size is no number
  /stall.bin       says 1000 bytes, sends 500 and then nothing for 90 s
  /to-file         redirects to a file:// address
  /loop            redirects to itself, for ever
  /go?ADDRESS      redirects to ADDRESS
  /referer         answers the Referer header it was sent, byte for byte
"""
import http.server, signal, socket, socketserver, struct, sys, time

signal.alarm(int(sys.argv[1]) if len(sys.argv) > 1 else 120)
PATTERN = bytes(range(256)) * 4096


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def answer(self, code, body, parts=None):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for p in parts or [body]:
            self.wfile.write(p)
            self.wfile.flush()
            if parts:
                time.sleep(0.3)

    def handle_any(self, verb):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        path = self.path.split("?")[0]
        if path == "/echo":
            self.answer(200, ("%s|%s|" % (verb, self.headers.get("Content-Type", ""))).encode() + body)
        elif path.startswith("/bytes/"):
            size = int(path[7:])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            left = size
            while left > 0:
                chunk = PATTERN[: min(left, len(PATTERN))]
                self.wfile.write(chunk)
                left -= len(chunk)
        elif path == "/split.txt":
            self.answer(200, b"one\r\ntwo\n", [b"one\r", b"\ntwo\n"])
        elif path in ("/missing.txt", "/moved.txt"):
            self.answer(404 if path == "/missing.txt" else 302, b"not here")
        elif self.path.startswith("/file/"):
            self.answer(200, b"content of " + self.path.encode())
        elif path == "/empty":
            self.answer(200, b"")
        elif path in ("/cut.bin", "/reset.bin", "/stall.bin"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(PATTERN[:500])
            self.wfile.flush()
            time.sleep(90 if path == "/stall.bin" else 0.2)
            if path == "/reset.bin":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        elif path in ("/cut-head", "/chunk-cut", "/chunk-bad"):
            self.wfile.write({"/cut-head": b"HTTP/1.1 200 OK\r\nContent-",
                              "/chunk-cut": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123",
                              "/chunk-bad": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            b"4\r\nabcd\r\nzz\r\nxx\r\n0\r\n\r\n"}[path])
            self.wfile.flush()
            self.close_connection = True
        elif path == "/go":
            self.send_response(302)
            self.send_header("Location", self.path.split("?", 1)[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/referer":
            self.answer(200, self.headers.get("Referer", "").encode("latin-1"))  # the bytes as they came
        elif path in ("/to-file", "/loop"):
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd" if path == "/to-file" else "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.answer(404, b"")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


s = Server(("127.0.0.1", 0), Handler)
print("READY", s.server_address[1], flush=True)
s.serve_forever()
