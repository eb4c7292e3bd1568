#!/usr/bin/env python3
"""FTP-over-TLS peers for the client tests, on a port the system chooses (printed as "READY <port>").

  ftp_tls_peer.py pyftpdlib ROOT CERT KEY   pyftpdlib's TLS handler, user "tester" password "secret";
                                            TLS required on the control connection, PROT C allowed
  ftp_tls_peer.py ccc CERT KEY              a scripted server that takes AUTH TLS, PBSZ, PROT, USER,
                                            PASS, PWD, CCC (back to plain text) and QUIT
  ftp_tls_peer.py cccstall CERT KEY         the same, but after its CCC reply it neither ends TLS nor reads
  ftp_tls_peer.py reneg CERT KEY            the same with TLS 1.2 at most; AUTH on TLS is answered 234
  ftp_tls_peer.py inject-line CERT KEY      the same, but a man in the middle adds a reply line in clear
                                            behind the 234 to AUTH (inject-part: the start of one)
  ftp_tls_peer.py auth-garbage CERT KEY     answers AUTH 234, then sends bytes that are no TLS
                                            (auth-reset: resets the connection; auth-close: closes it)
"""
import socket
import ssl
import sys
import threading
import time


def real_server(root, cert, key):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import TLS_FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging
    import os
    logging.basicConfig(level=logging.DEBUG if os.environ.get("FTP_PEER_DEBUG") else logging.ERROR,
                        filename=os.environ.get("FTP_PEER_DEBUG"))
    auth = DummyAuthorizer()
    auth.add_user("tester", "secret", root, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = auth
    handler.banner = "pyftpdlib TLS ready"
    handler.auth_failed_timeout = 0.05
    handler.permit_foreign_addresses = False
    handler.tls_control_required = True
    handler.tls_data_required = False
    server = FTPServer(("127.0.0.1", 0), handler)
    print("READY %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(timeout=0.5)


class CccServer:
    def __init__(self, cert, key, mode):
        self.stall = mode == "cccstall"
        self.mode = mode
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        if mode == "reneg":
            self.ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)

    def serve(self):
        print("READY %d" % self.listener.getsockname()[1], flush=True)
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, c):
        conn = c
        tls = False
        logged_in = False
        buf = b""
        conn.sendall(b"220 scripted TLS peer\r\n")
        while True:
            while b"\r\n" not in buf:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buf += chunk
            raw, buf = buf.split(b"\r\n", 1)
            line = raw.decode("utf-8", "replace")
            verb = line.split(" ")[0].upper()
            print("CMD %s %s" % ("TLS" if tls else "PLAIN", "PASS ****" if verb == "PASS" else line), flush=True)
            if verb == "AUTH" and tls:
                conn.sendall(b"234 again\r\n")
            elif verb == "AUTH" and self.mode.startswith("auth-"):
                conn.sendall(b"234 go ahead\r\n")
                print("HALF DONE", flush=True)
                if self.mode == "auth-garbage":
                    conn.sendall(b"220 this is no TLS\r\n" * 64)
                    time.sleep(60)
                elif self.mode == "auth-reset":
                    time.sleep(0.2)
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                conn.close()
                return
            elif verb == "AUTH":
                injected = {"inject-line": b"530 injected in clear\r\n", "inject-part": b"530 injected in clear"}
                # One write: what follows the 234 arrives with it, before any TLS.
                conn.sendall(b"234 go ahead\r\n" + injected.get(self.mode, b""))
                conn = self.ctx.wrap_socket(conn, server_side=True)
                tls = True
            elif verb == "PBSZ":
                conn.sendall(b"200 PBSZ=0\r\n")
            elif verb == "PROT":
                conn.sendall(b"200 protection set\r\n")
            elif verb == "USER":
                conn.sendall(b"331 password please\r\n")
            elif verb == "PASS":
                logged_in = True
                conn.sendall(b"230 in\r\n")
            elif verb == "TYPE":
                conn.sendall(b"200 type set\r\n")
            elif verb == "PWD":
                conn.sendall(b'257 "/" is current\r\n')
            elif verb == "CCC" and tls and logged_in:
                conn.sendall(b"200 control connection back to plain text\r\n")
                if self.stall:
                    print("STALLING", flush=True)
                    time.sleep(60)
                    return
                conn = conn.unwrap()
                tls = False
                print("UNWRAPPED", flush=True)
            elif verb == "QUIT":
                conn.sendall(b"221 bye\r\n")
                conn.close()
                return
            else:
                conn.sendall(b"502 not here\r\n")


if __name__ == "__main__":
    if sys.argv[1] == "pyftpdlib":
        real_server(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        CccServer(sys.argv[2], sys.argv[3], sys.argv[1]).serve()
