#!/usr/bin/env python3
"""The smtplib reference of the SMTP benchmark: sends one composed message COUNT times over a single
connection (EHLO once, then MAIL, RCPT, DATA per message), and QUIT. Prints the number sent.
  smtp_send_ref.py PORT MESSAGE_FILE COUNT
"""
import smtplib, sys

port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
with open(path, "rb") as f:
    message = f.read()
sent = 0
with smtplib.SMTP("127.0.0.1", port) as s:
    s.ehlo("bench")
    for _ in range(count):
        s.sendmail("a@x.test", ["b@x.test"], message)
        sent += 1
print(sent)
