#!/usr/bin/env python3
"""FTP peers for the client tests, on a port the system chooses (printed as "READY <port>").

  ftp_peer.py pyftpdlib ROOT [--log-peers]
                                      a real server (pyftpdlib), user "tester" password "secret";
                                      --log-peers prints "CONTROL <ip>" and "DATA <ip>" for the
                                      address each control and passive data connection comes from
  ftp_peer.py scripted SCENARIO       canned replies for what real servers will not do
"""
import os
import socket
import sys
import threading
import time


def real_server(root, log_peers=False):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, PassiveDTP
    from pyftpdlib.servers import FTPServer
    import logging
    logging.basicConfig(level=logging.ERROR)
    auth = DummyAuthorizer()
    auth.add_user("tester", "secret", root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = auth
    handler.banner = "pyftpdlib ready"
    handler.auth_failed_timeout = 0.05
    handler.permit_foreign_addresses = False
    if log_peers:
        class LoggedHandler(FTPHandler):
            def on_connect(self):
                print("CONTROL %s" % self.remote_ip, flush=True)

        class LoggedPassive(PassiveDTP):
            def handle_accepted(self, sock, addr):
                print("DATA %s" % addr[0], flush=True)
                return PassiveDTP.handle_accepted(self, sock, addr)

        LoggedHandler.passive_dtp = LoggedPassive
        handler = LoggedHandler
    server = FTPServer(("127.0.0.1", 0), handler)
    print("READY %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(timeout=0.5)


class Scripted:
    def __init__(self, scenario):
        self.scenario = scenario
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.data_listener = None

    def serve(self):
        print("READY %d" % self.listener.getsockname()[1], flush=True)
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def open_pasv(self):
        self.data_listener = socket.socket()
        self.data_listener.bind(("127.0.0.1", 0))
        self.data_listener.listen(1)
        return self.data_listener.getsockname()[1]

    def send_data(self, payload):
        self.data_listener.settimeout(10)
        d, _ = self.data_listener.accept()
        d.sendall(payload)
        d.close()

    def session(self, c):
        f = c.makefile("rb")
        s = self.scenario
        if s == "nobanner":
            time.sleep(60)  # connected, but never says a word
            return
        c.sendall(b"220 scripted peer\r\n")
        for raw in f:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb = line.split(" ")[0].upper()
            print("CMD " + line, flush=True)
            if verb == "USER":
                c.sendall(b"331 password please\r\n")
            elif verb == "PASS":
                c.sendall(b"332 account please\r\n" if s == "account" else b"230 in\r\n")
            elif verb == "ACCT":
                c.sendall(b"230 account taken\r\n")
            elif verb == "QUIT":
                c.sendall(b"221 bye\r\n")
                c.close()
                return
            elif verb == "TYPE":
                c.sendall(b"200 type set\r\n")
            elif verb == "PWD":
                if s == "multiline":
                    c.sendall(b'257-first line\r\n123 digits inside\r\n257-still inside\r\n2570 not the end\r\n257 "/a ""q"" dir" is current\r\n')
                elif s == "longline":
                    c.sendall(b"257 " + b"x" * 10000 + b"\r\n200 stray after\r\n")
                elif s == "closemid":
                    c.sendall(b"257-partial reply\r\n")
                    time.sleep(0.2)
                    c.shutdown(socket.SHUT_RDWR)
                    c.close()
                    return
                elif s == "stall":
                    pass  # never answers
                else:
                    c.sendall(b'257 "/" is current\r\n')
            elif verb == "SYST":
                c.sendall(b"215-UNIX\r\n215 Type: L8\r\n")
            elif verb == "PASV":
                port = self.open_pasv()
                # Names another host: the client must stay with the control connection's peer.
                c.sendall(("227 Entering Passive Mode (10,11,12,13,%d,%d)\r\n" % (port >> 8, port & 255)).encode())
            elif verb == "EPSV":
                port = self.open_pasv()
                c.sendall(("229 Entering Extended Passive Mode (|||%d|)\r\n" % port).encode())
            elif verb == "PORT":
                nums = [int(x) for x in line[5:].split(",")]
                self.active = (".".join(map(str, nums[:4])), nums[4] * 256 + nums[5])
                c.sendall(b"200 port ok\r\n")
            elif verb == "RETR" and s == "foreign":
                c.sendall(b"150 Opening BINARY mode data connection for f (11 bytes)\r\n")
                # Someone else first: the client must turn it away.
                intruder = socket.socket()
                intruder.bind(("127.0.0.2", 0))
                intruder.settimeout(10)
                intruder.connect(self.active)
                refused = intruder.recv(1) == b""
                intruder.close()
                print("INTRUDER %s" % ("refused" if refused else "accepted"), flush=True)
                d = socket.create_connection(self.active, timeout=10)
                d.sendall(b"hello world")
                d.close()
                c.sendall(b"226 done\r\n")
            elif verb == "STOR" and s == "stalldata":
                # Takes the data connection and then reads nothing, ever.
                c.sendall(b"150 Ok to send data\r\n")
                self.data_listener.settimeout(10)
                d, _ = self.data_listener.accept()
                self.stalled = d
                time.sleep(60)
            elif verb == "RETR":
                if s == "stalldata":
                    # A little data, then nothing more, with both connections left open.
                    c.sendall(b"150 Opening BINARY mode data connection for f (100000 bytes)\r\n")
                    self.data_listener.settimeout(10)
                    d, _ = self.data_listener.accept()
                    d.sendall(b"s" * 1000)
                    self.stalled = d
                    time.sleep(60)
                elif s == "refuse":
                    c.sendall(b"550 no such file\r\n")
                elif s == "fail_after_150":
                    c.sendall(b"150 opening\r\n")
                    self.data_listener.settimeout(10)
                    d, _ = self.data_listener.accept()
                    d.sendall(b"partial")
                    d.close()
                    c.sendall(b"451 local error in processing\r\n")
                elif s == "early":
                    # Data and its end before the 150: nothing may be lost.
                    self.send_data(b"early bytes")
                    time.sleep(0.3)
                    c.sendall(b"150 opening\r\n226 done\r\n")
                elif s == "slow":
                    # Keeps sending, a little at a time, for longer than the client's time-out.
                    c.sendall(b"150 Opening BINARY mode data connection for f (2000 bytes)\r\n")
                    self.data_listener.settimeout(10)
                    d, _ = self.data_listener.accept()
                    for _ in range(10):
                        d.sendall(b"z" * 200)
                        time.sleep(0.25)
                    d.close()
                    c.sendall(b"226 done\r\n")
                elif s == "short":
                    c.sendall(b"150 Opening BINARY mode data connection for f (100 bytes)\r\n")
                    self.send_data(b"y" * 60)
                    c.sendall(b"226 done\r\n")
                else:
                    c.sendall(b"150 Opening BINARY mode data connection for f (11 bytes)\r\n")
                    self.send_data(b"hello world")
                    c.sendall(b"226 done\r\n")
            else:
                c.sendall(b"502 not here\r\n")


if __name__ == "__main__":
    if sys.argv[1] == "pyftpdlib":
        real_server(sys.argv[2], "--log-peers" in sys.argv[3:])
    else:
        Scripted(sys.argv[2]).serve()
