#!/usr/bin/env python3
"""The hot swap of the DNS filter's block list, for bench/dns_filter.sh.

serve PORT BODY CONTROL: a stand-in for the server's list address on
127.0.0.1:PORT. It answers the list with 304 until the file CONTROL/go
exists, then with BODY (the server's answer, in ordinary JSON spacing) and an
entity tag, and writes CONTROL/sent with the moment (CLOCK_MONOTONIC) the last
byte went out; the feed is never there (404).

watch FILTER_PORT NEW_NAME BOTH_NAME SECONDS: asks the filter for NEW_NAME
(listed only in the new list) every 2 ms until it is stopped, and for
BOTH_NAME (in both lists) all along; prints the moment NEW_NAME was first
stopped, and how many questions for BOTH_NAME got no answer or a failure.
"""
import os
import socket
import struct
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def serve(port, body_path, control):
    with open(body_path, "rb") as f:
        body = f.read()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            if not self.path.startswith("/api/v1/desktop/web-protection/list"):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if not os.path.exists(os.path.join(control, "go")):
                self.send_response(304)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("ETag", '"bench-swap"')
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            with open(os.path.join(control, "sent"), "w") as f:
                f.write(f"{time.monotonic()}\n")

    ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


def question(ident, name):
    q = struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    return q + b"\x00\x00\x01\x00\x01"


def blocked(answer):
    # The filter's stop: one answer, 0.0.0.0.
    return len(answer) >= 4 and answer[-4:] == b"\x00\x00\x00\x00" and struct.unpack(">H", answer[6:8])[0] == 1


def watch(port, new_name, both_name, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    server = ("127.0.0.1", port)
    first = None
    asked = failed = 0
    ident = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for name in (new_name, both_name) if first is None else (both_name,):
            ident = (ident + 1) & 0xFFFF
            s.sendto(question(ident, name), server)
            try:
                while True:
                    answer, _ = s.recvfrom(4096)
                    if struct.unpack(">H", answer[:2])[0] == ident:
                        break
            except socket.timeout:
                answer = b""
            if name == both_name:
                asked += 1
                if not answer or (answer[3] & 0x0F) != 0 or not blocked(answer):
                    failed += 1
            elif blocked(answer):
                first = time.monotonic()
        if first is not None and time.monotonic() > first + 1:
            break
        time.sleep(0.002)
    print(first if first is not None else "none", asked, failed)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        watch(int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5]))
