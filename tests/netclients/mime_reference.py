#!/usr/bin/env python3
# Reference answers from Python's standard mail libraries for the MIME tests.
# Reads lines "operation<TAB>hex-argument" on stdin and writes one hex answer (or "ERR") per line.
import base64
import binascii
import email.header
import quopri
import sys


def header_decode(data):
    # The bytes the encoded words of a header value stand for; adjacent words join without the folding.
    parts = email.header.decode_header(data.decode("ascii"))
    return b"".join(p if isinstance(p, bytes) else p.encode("ascii") for p, _ in parts)


def header_words_whole(data):
    # Every encoded word on its own must decode in its charset: no character is cut across two words.
    for word in data.decode("ascii").split():
        for payload, charset in email.header.decode_header(word):
            if charset:
                payload.decode(charset)  # raises on a cut character
    return b"1"


OPS = {
    "qp_encode": lambda d: quopri.encodestring(d),
    "qp_decode": lambda d: quopri.decodestring(d),
    "b64_encode": lambda d: base64.b64encode(d),
    "b64_lines": lambda d: base64.encodebytes(d),
    "b64_decode": lambda d: base64.b64decode(d),
    "hdr_decode": header_decode,
    "hdr_whole": header_words_whole,
}

for line in sys.stdin:
    op, _, arg = line.rstrip("\n").partition("\t")
    try:
        out = OPS[op](binascii.unhexlify(arg)).hex()
    except Exception:
        out = "ERR"
    sys.stdout.write(out + "\n")
