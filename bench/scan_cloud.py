#!/usr/bin/env python3
"""A stand-in for the cloud hash look-up on a loopback port, for the scan
benchmark: it knows the hashes listed in HASH_FILE (one lower-case hex text a
line) and answers every look-up from that list. Writes its port to PORT_FILE
and ends by itself after two hours, or when its parent goes.

Usage: scan_cloud.py HASH_FILE PORT_FILE
"""
import http.server
import json
import os
import sys
import threading

hash_file, port_file = sys.argv[1:]
known = {line.strip().lower() for line in open(hash_file) if line.strip()}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The headers and the body go out as two writes: without this each answer
    # would wait for the client's delayed acknowledgement (about 40 ms), and
    # the stand-in, not the scan, would set the scan's pace.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path != "/api/v1/desktop/threat/lookup":
            self.answer(404, {"message": "Not here."})
            return
        out = []
        for h in json.loads(body or b"{}").get("hashes", []):
            if str(h).lower() in known:
                out.append({"hash": h, "known": True, "threat_name": "Corpus.Cloud.Known",
                            "severity": "medium", "family": "corpus"})
        self.answer(200, out)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
parent = os.getppid()


def watch():
    while os.getppid() == parent:
        threading.Event().wait(1)
    server.shutdown()


threading.Thread(target=watch, daemon=True).start()
timer = threading.Timer(7200, server.shutdown)
timer.daemon = True
timer.start()
server.serve_forever()
