#!/usr/bin/env python3
"""A stand-in for the maker's API and web app on a loopback port, for the
desktop end-to-end run: the cloud hash look-up knows the files named on the
command line (by their MD5, SHA-1 and SHA-256) and nothing else; the web app's
sign-in page sends the browser back to the app's loopback callback with a new
token for one account, whose calls (login log, check-in, profile, session end,
breach watch) answer 401 to any other token; every other call answers 404.
Writes its port to PORT_FILE, logs each request to LOG_FILE (with "auth=yes",
"auth=no" or "auth=refused", and the bodies of check-ins and login logs), and
ends by itself after an hour.

Usage: api_standin.py [OPTIONS] PORT_FILE LOG_FILE KNOWN_FILE...

The company console (with --fleet). One stateful console serves the desktop
run, the service's two-process runs and the many-client bench; unit tests use
their own scripted stub instead.

Options:
  --fleet              answer the five fleet endpoints and the control API
  --listen ADDR        the address to listen on (default 127.0.0.1; port 0)
  --port N             a fixed port (default: any free one), so that a restart
                       with --state comes back on the same address
  --tls CERT KEY       HTTPS with this certificate and key (PEM)
  --state FILE         keep keys, devices, orders and results in FILE (JSON),
                       read at start and written after every change, so that
                       a stopped console ("down") comes back knowing its devices
  --reports-log FILE   one JSON line per report received: {"at", "device",
                       "bytes", "sections" (the top-level keys present),
                       "action_results" (ids), "threats", "programs" (counts)};
                       the full bodies of the last 3 reports of each device go
                       to FILE.bodies/<device>-<n>.json

Fleet endpoints (the computer's side; bodies are JSON, answers wrapped in
{"data": ...}):
  POST /api/v1/desktop/fleet/enroll        body EnrollmentRequest. A known key
       gives {"data": {"device_id", "device_token", "organization": {"name",
       "own"}, "report_interval_seconds"}} with a fresh device id ("dev-N")
       and a fresh random token; an unknown key answers 400 {"message":
       "That enrollment key is not known."}. No Authorization is expected.
  POST /api/v1/desktop/fleet/leave         Bearer device token, no body: 200
       {"data": null}, and the device is marked left (401 from then on); an
       unknown token answers 401.
  GET  /api/v1/desktop/fleet/assignment?own=1   Bearer sign-in token (one of
       the tokens the sign-in page issued): the assignment set through the
       control API, {"data": null} when none; 401 for any other token.
  POST /api/v1/desktop/fleet/report        Bearer device token, body the
       report. Unknown or left token: 401. Otherwise the report is recorded
       and answered 200 {"data": ReportAck}: "organization", the device's
       "report_interval_seconds", "member_since" (the enrolment time), the
       decisions set for the device ("web_protection", "uninstall_lock",
       "usage", "location", "alerts_waiting") and "actions": every queued
       order not yet acknowledged. An order counts as handed out once a
       report's answer carried it; it is not carried again. Each id in the
       report's "action_results" is matched to its order: the first delivery
       is kept, later ones only counted ("duplicates").
  GET  /api/v1/desktop/fleet/waiting       Bearer device token: 200 {"data":
       {"waiting": true when orders wait, "check_every": N}} (N from the
       device's ack settings, default 60); 401 for an unknown token.
  POST /api/v1/desktop/website-certificate  200 {"data": null}.
  The fault mode (below) applies to these endpoints only, never to the
  control API.

Control API (plain JSON, under /_standin/, answered only to loopback peers;
each answers 200 with a JSON body, 404 for an unknown device):
  POST /_standin/keys            {"key", "organization", "own": false,
                                  "interval": 300} adds an enrolment key
  POST /_standin/assignment      {"organization", "own", "asked", "prompt",
                                  "enrollment_code"} or null: the invitation of
                                  the signed-in account
  GET  /_standin/devices         [{"device_id", "key", "organization",
                                  "enrolled_at", "left", "reports",
                                  "last_report_at", "install_source",
                                  "machine_id", "hostname"}]
  POST /_standin/device/<id>/order   a ConsoleAction {"id", "kind", "ref",
                                  "scan_type", "cutoff"}; queued for the
                                  device's next report answer
  POST /_standin/device/<id>/ack     members merged into the device's answers:
                                  "interval" (report_interval_seconds),
                                  "check_every", "web_protection",
                                  "uninstall_lock", "usage", "location",
                                  "alerts_waiting", "organization", "own"
  POST /_standin/fault           {"mode": "ok" | "refuse" (403 {"message":
                                  "Refused by the stand-in."}) | "500" |
                                  "slow" (answer after "delay_ms", default
                                  40000) | "garbage" (200 with "not json"),
                                  "delay_ms"}
  GET  /_standin/reports?device=<id>&since=<n>   the recorded reports of the
                                  device from number n on: [{"n", "at",
                                  "bytes", "body"}]
  GET  /_standin/results         {"<action id>": {"device", "kind", "handed":
                                  report number whose answer carried it,
                                  "delivered": count, "first_report": n,
                                  "ok", "detail"}}
  POST /_standin/forget/<id>     the console forgets the device: its next
                                  call answers 401
  "Down" is done by the caller stopping the process (and starting it again
  with the same --state and --port).
"""
import hashlib
import http.server
import json
import sys
import threading
import urllib.parse

port_file, log_file, *known_files = sys.argv[1:]
known = set()
for path in known_files:
    data = open(path, "rb").read()
    for algorithm in ("md5", "sha1", "sha256"):
        known.add(hashlib.new(algorithm, data).hexdigest())


ACCOUNT = {"id": 42, "name": "Ada Lovelace", "email": "ada@example.test", "provider": "google"}
tokens = set()
issued = [0]
lock = threading.Lock()


def log_line(text):
    with lock, open(log_file, "a") as log:
        log.write(text + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def auth(self):
        header = self.headers.get("Authorization") or ""
        if not header:
            return "no"
        with lock:
            return "yes" if header.startswith("Bearer ") and header[7:] in tokens else "refused"

    def empty(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def sign_in_page(self, query):
        port = query.get("port", [""])[0]
        state = query.get("state", [""])[0]
        with lock:
            issued[0] += 1
            token = f"standin-token-{issued[0]}"
            tokens.add(token)
        log_line(f"ISSUED {token}")
        back = urllib.parse.urlencode({"state": state, "token": token, "name": ACCOUNT["name"],
                                       "email": ACCOUNT["email"], "avatar": "", "user_id": ACCOUNT["id"],
                                       "provider": ACCOUNT["provider"]})
        self.send_response(302)
        self.send_header("Location", f"http://127.0.0.1:{port}/callback?{back}")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        auth = self.auth()
        url = urllib.parse.urlsplit(self.path)
        log_line(f"GET {self.path} auth={auth}")
        if url.path.startswith("/range/"):
            # The breached-password range: "password" is listed, nothing else.
            body = ("0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n" +
                    ("1E4C9B93F3F0682250B6CF8331B7EE68FD8:3730471\r\n" if url.path == "/range/5BAA6" else ""))
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif url.path == "/desktop/auth":
            self.sign_in_page(urllib.parse.parse_qs(url.query))
        elif url.path == "/api/v1/user/profile" and auth == "yes":
            self.answer(200, {"data": {**ACCOUNT, "two_factor_enabled": True}})
        elif url.path == "/api/v1/desktop/breaches" and auth == "yes":
            self.answer(200, {"data": {"state": "checked", "email": ACCOUNT["email"], "breaches": []}})
        elif url.path in ("/api/v1/user/profile", "/api/v1/desktop/breaches"):
            self.answer(401, {"message": "Unauthenticated."})
        else:
            self.answer(404, {"message": "Not here."})

    def do_DELETE(self):
        auth = self.auth()
        log_line(f"DELETE {self.path} auth={auth}")
        if self.path != "/api/v1/desktop/session":
            self.answer(404, {"message": "Not here."})
            return
        if auth == "yes":
            with lock:
                tokens.discard(self.headers["Authorization"][7:])
            self.empty(204)
        else:
            self.empty(401)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        auth = self.auth()
        log_line(f"POST {self.path} auth={auth}")
        if self.path in ("/api/v1/desktop/check-in", "/api/v1/auth/login-log"):
            log_line(f"BODY {self.path} {body.decode('utf-8', 'replace')}")
            self.empty(204 if auth == "yes" else 401)
            return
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
