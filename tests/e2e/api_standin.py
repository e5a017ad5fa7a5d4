#!/usr/bin/env python3
"""A stand-in for the maker's API on a loopback port, for the desktop
end-to-end run: the cloud hash look-up knows the files named on the command
line (by their MD5, SHA-1 and SHA-256) and nothing else; every other call
answers 404. Writes its port to PORT_FILE, logs each request to LOG_FILE, and
ends by itself after an hour.

Usage: api_standin.py PORT_FILE LOG_FILE KNOWN_FILE...
"""
import hashlib
import http.server
import json
import sys
import threading

port_file, log_file, *known_files = sys.argv[1:]
known = set()
for path in known_files:
    data = open(path, "rb").read()
    for algorithm in ("md5", "sha1", "sha256"):
        known.add(hashlib.new(algorithm, data).hexdigest())


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(log_file, "a") as log:
            log.write(f"GET {self.path}\n")
        self.answer(404, {"message": "Not here."})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        with open(log_file, "a") as log:
            log.write(f"POST {self.path}\n")
        if self.path != "/api/v1/desktop/threat/lookup":
            self.answer(404, {"message": "Not here."})
            return
        hashes = json.loads(body or b"{}").get("hashes", [])
        out = []
        for h in hashes:
            if str(h).lower() in known:
                out.append({"hash": h, "known": True, "threat_name": "Stand-in.Cloud.Known",
                            "severity": "medium", "family": "standin"})
            else:
                out.append({"hash": h, "known": False})
        self.answer(200, out)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
threading.Timer(3600, server.shutdown).start()
server.serve_forever()
