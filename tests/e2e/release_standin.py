#!/usr/bin/env python3
"""A stand-in for the maker's release server on a loopback port, for the
end-to-end runs: the desktop update endpoint
"/api/v1/desktop/update/{target}/{arch}/{current}?bundle_type=...", the release
list "/api/v1/desktop/releases" and the offered package under "/downloads/".

The package and its minisign signature file are made by the caller (signed
with the test key). What is offered is read afresh from MODE_FILE on every
request (one word; a missing or empty file means "offer"):

  offer       the newer version, its notes, and the package as signed
  none        204: nothing is offered
  broken      200 with a body that is not JSON
  error       500
  bad-bytes   the package with one byte changed: its signature no longer verifies
  rewritten   the signature file with the version in its trusted comment
              rewritten: the comment's own signature no longer verifies
  downgrade   the older package with its own honest signature, offered as the
              newer version
  slow        the package in 64 KiB pieces, 40 ms apart

Writes its port to PORT_FILE and logs one line per request to LOG_FILE:
"{method} {path} install-id={X-Install-Id or -}". With --tls CERT KEY it serves
HTTPS. Ends by itself after an hour.

Usage: release_standin.py PORT_FILE LOG_FILE MODE_FILE --version V --package FILE
       --minisig FILE [--older-package FILE --older-minisig FILE] [--tls CERT KEY]
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse

NOTES = "Faster scans, and Settings shows app updates."
PUBLISHED = "2026-12-28T09:30:00Z"
PIECE = 64 * 1024

parser = argparse.ArgumentParser()
parser.add_argument("port_file")
parser.add_argument("log_file")
parser.add_argument("mode_file")
parser.add_argument("--version", required=True)
parser.add_argument("--package", required=True)
parser.add_argument("--minisig", required=True)
parser.add_argument("--older-package")
parser.add_argument("--older-minisig")
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
args = parser.parse_args()

lock = threading.Lock()


def log_line(text):
    with lock, open(args.log_file, "a") as log:
        log.write(text + "\n")


def mode():
    try:
        with open(args.mode_file) as f:
            return f.read().strip() or "offer"
    except OSError:
        return "offer"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def served(current_mode):
    """The package bytes, the signature file text and the file name offered."""
    if current_mode == "downgrade" and args.older_package:
        return read(args.older_package), read(args.older_minisig), os.path.basename(args.older_package)
    package = read(args.package)
    signature = read(args.minisig)
    if current_mode == "bad-bytes":
        middle = len(package) // 2
        package = package[:middle] + bytes([package[middle] ^ 0xFF]) + package[middle + 1:]
    elif current_mode == "rewritten":
        lines = signature.split(b"\n")
        lines[2] = lines[2].replace(b"version:" + args.version.encode(), b"version:" + args.version.encode() + b"9")
        signature = b"\n".join(lines)
    return package, signature, os.path.basename(args.package)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        log_line(f"GET {url.path} install-id={self.headers.get('X-Install-Id') or '-'}")
        current_mode = mode()
        parts = url.path.strip("/").split("/")
        if url.path == "/api/v1/desktop/releases":
            listed = [
                {"version": args.version, "published_at": PUBLISHED, "notes": NOTES},
                {"version": "0.1.0", "published_at": "2026-01-05T08:00:00Z", "notes": "The first release."},
            ]
            return self.answer(200, json.dumps(listed).encode())
        if parts[:4] == ["api", "v1", "desktop", "update"] and len(parts) == 7:
            if current_mode == "none":
                return self.answer(204)
            if current_mode == "broken":
                return self.answer(200, b"{not json")
            if current_mode == "error":
                return self.answer(500, b'{"message":"down"}')
            _, signature, name = served(current_mode)
            host = self.headers.get("Host") or "127.0.0.1"
            scheme = "https" if args.tls else "http"
            offer = {
                "version": args.version,
                "notes": NOTES,
                "pub_date": PUBLISHED,
                "url": f"{scheme}://{host}/downloads/{name}",
                "signature": base64.b64encode(signature).decode(),
            }
            return self.answer(200, json.dumps(offer).encode())
        if parts[:1] == ["downloads"]:
            package, _, _ = served(current_mode)
            if current_mode != "slow":
                return self.answer(200, package, "application/vnd.debian.binary-package")
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.debian.binary-package")
            self.send_header("Content-Length", str(len(package)))
            self.end_headers()
            for start in range(0, len(package), PIECE):
                self.wfile.write(package[start:start + PIECE])
                self.wfile.flush()
                time.sleep(0.04)
            return None
        return self.answer(404, b'{"message":"not found"}')


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if args.tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls[0], args.tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(args.port_file + ".new", args.port_file)
threading.Timer(3600, server.shutdown).start()
server.serve_forever()
