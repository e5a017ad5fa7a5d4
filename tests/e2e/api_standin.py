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

Also, beyond the above:
  --key KEY=ORGANIZATION   an enrolment key known from the start (repeatable;
                           "own:" before the name marks the person's own)
  --hours N                end by itself after N hours (default 1)
  A device may be named "last": the device enrolled last. POST /_standin/fault
  also takes "calls" (default: every fleet endpoint; the words "enroll",
  "leave", "assignment", "report", "waiting", "website-certificate"), and
  /_standin/reports without a device gives every device's reports. Only the
  last 50 bodies of each device are kept ("body" null before them).
"""
import argparse
import hashlib
import http.server
import json
import os
import secrets
import ssl
import threading
import time
import urllib.parse

parser = argparse.ArgumentParser(add_help=True)
parser.add_argument("--listen", default="127.0.0.1")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--fleet", action="store_true")
parser.add_argument("--key", action="append", default=[])
parser.add_argument("--state")
parser.add_argument("--reports-log")
parser.add_argument("--hours", type=float, default=1.0)
parser.add_argument("port_file")
parser.add_argument("log_file")
parser.add_argument("known_files", nargs="*")
options = parser.parse_args()
port_file, log_file = options.port_file, options.log_file

known = set()
for path in options.known_files:
    data = open(path, "rb").read()
    for algorithm in ("md5", "sha1", "sha256"):
        known.add(hashlib.new(algorithm, data).hexdigest())


ACCOUNT = {"id": 42, "name": "Ada Lovelace", "email": "ada@example.test", "provider": "google"}
tokens = set()
issued = [0]
lock = threading.Lock()

FLEET = "/api/v1/desktop/fleet/"
KEEP_BODY_FILES = 3
KEEP_BODIES = 50
FAULT_CALLS = ["enroll", "leave", "assignment", "report", "waiting", "website-certificate"]
ACK_MEMBERS = ("interval", "organization", "own", "member_since", "web_protection", "usage", "location",
               "alerts_waiting", "uninstall_lock", "check_every")


def log_line(text):
    with lock, open(log_file, "a") as log:
        log.write(text + "\n")


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime())


class Console:
    """The company console's state: keys, devices, orders and results. Every
    method is called with `lock` held."""

    def __init__(self, state_file):
        self.state_file = state_file
        self.keys = {}
        self.devices = {}
        self.order = []  # device ids in the order they enrolled
        self.assignment = None
        self.results = {}
        self.fault = {"mode": "ok", "delay_ms": 40000, "calls": list(FAULT_CALLS)}
        self.records = {}  # device id -> [{"n", "at", "bytes", "body"}] (bodies in memory only)
        if state_file and os.path.exists(state_file):
            saved = json.load(open(state_file))
            self.keys = saved.get("keys", {})
            self.devices = saved.get("devices", {})
            self.order = saved.get("order", [])
            self.assignment = saved.get("assignment")
            self.results = saved.get("results", {})

    def save(self):
        if not self.state_file:
            return
        held = {"keys": self.keys, "devices": self.devices, "order": self.order, "assignment": self.assignment,
                "results": self.results}
        temporary = self.state_file + ".new"
        with open(temporary, "w") as f:
            json.dump(held, f)
        os.replace(temporary, self.state_file)

    def device_named(self, name):
        if name == "last":
            return self.devices.get(self.order[-1]) if self.order else None
        return self.devices.get(name)

    def device_of_token(self, header):
        if not header.startswith("Bearer "):
            return None
        token = header[7:]
        for device in self.devices.values():
            if device["token"] == token and not device["left"] and not device["forgotten"]:
                return device
        return None

    def enroll(self, request):
        key = self.keys.get(request.get("enrollment_key"))
        if key is None:
            return None
        device_id = f"dev-{len(self.devices) + 1}"
        device = {"id": device_id, "token": "fleet-" + secrets.token_hex(16), "key": request["enrollment_key"],
                  "organization": key["organization"], "own": key["own"], "interval": key["interval"],
                  "member_since": now_text(), "left": False, "forgotten": False, "reports": 0,
                  "enrolled_at": now_text(), "last_report_at": None, "request": request, "decisions": {},
                  "check_every": 60, "queued": [], "sent": []}
        self.devices[device_id] = device
        self.order.append(device_id)
        self.save()
        return device

    def ack_for(self, device):
        ack = {"organization": {"name": device["organization"], "own": device["own"]},
               "report_interval_seconds": device["interval"]}
        if device.get("member_since"):
            ack["member_since"] = device["member_since"]
        ack.update(device["decisions"])
        if device["queued"]:
            ack["actions"] = list(device["queued"])
        return ack

    def record_report(self, device, raw):
        device["reports"] += 1
        number = device["reports"]
        device["last_report_at"] = now_text()
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        summary = {"at": device["last_report_at"], "device": device["id"], "n": number, "bytes": len(raw),
                   "sections": sorted(body.keys()) if isinstance(body, dict) else [],
                   "action_results": [], "threats": 0, "programs": 0}
        if isinstance(body, dict):
            summary["threats"] = len(body.get("threats") or [])
            summary["programs"] = len(body.get("programs") or [])
            for result in body.get("action_results") or []:
                if not isinstance(result, dict):
                    continue
                summary["action_results"].append(result.get("id"))
                seen = self.results.setdefault(result.get("id"), {"device": device["id"], "kind": None,
                                                                   "handed": None, "delivered": 0,
                                                                   "duplicates": 0, "first_report": None,
                                                                   "ok": None, "detail": None})
                seen["delivered"] += 1
                if seen["first_report"] is None:
                    seen["first_report"] = number
                    seen["ok"] = result.get("ok")
                    seen["detail"] = result.get("detail")
                else:
                    seen["duplicates"] += 1
        kept = self.records.setdefault(device["id"], [])
        kept.append({"n": number, "at": summary["at"], "bytes": len(raw),
                     "body": body if body is not None else raw.decode("utf-8", "replace")})
        if len(kept) > KEEP_BODIES:
            kept[-KEEP_BODIES - 1]["body"] = None
        if options.reports_log:
            with open(options.reports_log, "a") as f:
                f.write(json.dumps(summary) + "\n")
            folder = options.reports_log + ".bodies"
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"{device['id']}-{number}.json"), "wb") as f:
                f.write(raw)
            old = os.path.join(folder, f"{device['id']}-{number - KEEP_BODY_FILES}.json")
            if os.path.exists(old):
                os.remove(old)
        return summary

    def handed(self, device, actions, number):
        """The answer to report `number` carried `actions`: they are not carried again."""
        ids = {a["id"] for a in actions}
        device["sent"].extend(a for a in device["queued"] if a["id"] in ids)
        device["queued"] = [a for a in device["queued"] if a["id"] not in ids]
        for action_id in ids:
            if action_id in self.results:
                self.results[action_id]["handed"] = number
        self.save()


console = Console(options.state) if options.fleet else None
for given in options.key:
    name, _, organization = given.partition("=")
    own = organization.startswith("own:")
    console.keys[name] = {"organization": organization[4:] if own else organization, "own": own, "interval": 300}
if console is not None and options.key:
    console.save()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def setup(self):
        # The TLS handshake runs on the connection's own thread, so that a
        # slow client never holds up the others.
        if tls is not None:
            self.request = tls.wrap_socket(self.request, server_side=True)
        super().setup()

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

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    # ---- the company console ----

    def faulted(self, call):
        """Answers by the fault mode when it covers this call; true then."""
        with lock:
            fault = dict(console.fault)
        if call not in fault["calls"] or fault["mode"] == "ok":
            return False
        mode = fault["mode"]
        if mode == "slow":
            time.sleep(fault["delay_ms"] / 1000)
            return False
        if mode == "refuse":
            self.answer(403, {"message": "The console does not take this computer's calls now."})
        elif mode == "500":
            self.answer(500, {"message": "Server Error"})
        else:
            data = b"not json"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        return True

    def fleet_call(self, method, path, raw):
        call = path[len(FLEET):]
        header = self.headers.get("Authorization") or ""
        if method == "POST" and call == "enroll":
            if header:
                log_line("FLEET enroll carried an Authorization header")
            if self.faulted("enroll"):
                return
            try:
                request = json.loads(raw)
            except ValueError:
                self.answer(422, {"message": "The enrollment request is not JSON."})
                return
            with lock:
                device = console.enroll(request) if isinstance(request, dict) else None
            if device is None:
                log_line("FLEET enroll refused")
                self.answer(400, {"message": "That enrollment key is not known."})
                return
            log_line(f"FLEET enroll {device['id']} {json.dumps(request)}")
            self.answer(200, {"data": {"device_id": device["id"], "device_token": device["token"],
                                       "organization": {"name": device["organization"], "own": device["own"]},
                                       "report_interval_seconds": device["interval"]}})
            return
        if method == "GET" and call == "assignment":
            if self.faulted("assignment"):
                return
            if self.auth() != "yes":
                self.answer(401, {"message": "Unauthenticated."})
                return
            with lock:
                offered = console.assignment
            self.answer(200, {"data": offered})
            return
        if call not in ("leave", "report", "waiting"):
            self.answer(404, {"message": "Not here."})
            return
        if self.faulted(call):
            return
        with lock:
            device = console.device_of_token(header)
        if device is None:
            log_line(f"FLEET {call} unknown device")
            self.answer(401, {"message": "Unauthenticated."})
            return
        if call == "leave" and method == "POST":
            with lock:
                device["left"] = True
                console.save()
            log_line(f"FLEET leave {device['id']}")
            self.answer(200, {"data": None})
        elif call == "waiting" and method == "GET":
            with lock:
                waiting = {"waiting": bool(device["queued"])}
                if device.get("check_every") is not None:
                    waiting["check_every"] = device["check_every"]
            log_line(f"FLEET waiting {device['id']} {json.dumps(waiting)}")
            self.answer(200, {"data": waiting})
        elif call == "report" and method == "POST":
            with lock:
                summary = console.record_report(device, raw)
                ack = console.ack_for(device)
                console.handed(device, ack.get("actions", []), summary["n"])
            log_line(f"FLEET report {device['id']} {summary['n']} {summary['bytes']} bytes")
            self.answer(200, {"data": ack})
        else:
            self.answer(405, {"message": "Not this way."})

    # ---- the control API ----

    def control(self, method, url, raw):
        if self.client_address[0] not in ("127.0.0.1", "::1"):
            self.answer(403, {"message": "Only from this computer."})
            return
        if console is None:
            self.answer(404, {"message": "Started without --fleet."})
            return
        parts = [p for p in url.path.split("/") if p][1:]
        try:
            given = json.loads(raw) if raw else None
        except ValueError:
            self.answer(400, {"message": "Not JSON."})
            return
        with lock:
            status, body = self.control_locked(method, parts, urllib.parse.parse_qs(url.query), given)
        self.answer(status, body)

    def control_locked(self, method, parts, query, given):
        if method == "GET" and parts == ["devices"]:
            out = []
            for d in console.devices.values():
                request = d.get("request") or {}
                out.append({"device_id": d["id"], "key": d["key"], "organization": d["organization"],
                            "own": d["own"], "enrolled_at": d["enrolled_at"], "left": d["left"],
                            "forgotten": d["forgotten"], "reports": d["reports"],
                            "last_report_at": d.get("last_report_at"),
                            "install_source": request.get("install_source"), "machine_id": request.get("machine_id"),
                            "hostname": request.get("hostname"), "request": request})
            return 200, out
        if method == "POST" and parts == ["keys"]:
            console.keys[given["key"]] = {"organization": given["organization"], "own": bool(given.get("own")),
                                          "interval": int(given.get("interval", 300))}
            console.save()
            return 200, {"keys": sorted(console.keys)}
        if method == "POST" and parts == ["assignment"]:
            # The organisation may be given by its name alone.
            if isinstance(given, dict) and isinstance(given.get("organization"), str):
                given = {**given, "organization": {"name": given["organization"], "own": bool(given.get("own"))}}
            if isinstance(given, dict):
                given = {"own": False, "asked": False, "prompt": True, **given}
            console.assignment = given
            console.save()
            return 200, {"assignment": given}
        if method == "POST" and parts == ["fault"]:
            console.fault = {"mode": given.get("mode", "ok"), "delay_ms": int(given.get("delay_ms", 40000)),
                             "calls": list(given.get("calls", FAULT_CALLS))}
            return 200, console.fault
        if method == "GET" and parts == ["reports"]:
            name = query.get("device", [None])[0]
            since = int(query.get("since", ["0"])[0] or 0)
            device = console.device_named(name) if name else None
            if name and device is None:
                return 404, {"message": "No such device."}
            if device is None:
                return 200, {d: [r for r in rs if r["n"] >= since] for d, rs in console.records.items()}
            return 200, [r for r in console.records.get(device["id"], []) if r["n"] >= since]
        if method == "GET" and parts == ["results"]:
            return 200, console.results
        if method == "POST" and len(parts) == 2 and parts[0] == "forget":
            device = console.device_named(parts[1])
            if device is None:
                return 404, {"message": "No such device."}
            device["forgotten"] = True
            console.save()
            return 200, {"id": device["id"]}
        if method == "POST" and len(parts) == 3 and parts[0] == "device":
            device = console.device_named(parts[1])
            if device is None:
                return 404, {"message": "No such device."}
            if parts[2] == "order":
                action = dict(given)
                action.setdefault("id", "action-" + secrets.token_hex(6))
                device["queued"].append(action)
                console.results[action["id"]] = {"device": device["id"], "kind": action.get("kind"),
                                                 "handed": None, "delivered": 0, "duplicates": 0,
                                                 "first_report": None, "ok": None, "detail": None}
                console.save()
                return 200, {"id": action["id"]}
            if parts[2] == "ack":
                for name, value in given.items():
                    if name not in ACK_MEMBERS:
                        return 400, {"message": f"Not a member of the acknowledgement: {name}"}
                    if name in ("interval", "organization", "own", "member_since", "check_every"):
                        device[name] = value
                    elif value is None:
                        device["decisions"].pop(name, None)
                    else:
                        device["decisions"][name] = value
                console.save()
                return 200, console.ack_for(device)
        return 404, {"message": "Not a control call."}

    # ---- the rest of the maker's API ----

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/_standin/"):
            self.control("GET", url, b"")
            return
        auth = self.auth()
        log_line(f"GET {self.path} auth={auth}")
        if console is not None and url.path.startswith(FLEET):
            self.fleet_call("GET", url.path, b"")
        elif url.path.startswith("/range/"):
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
        body = self.body()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/_standin/"):
            self.control("POST", url, body)
            return
        auth = self.auth()
        log_line(f"POST {self.path} auth={auth}")
        if console is not None and url.path.startswith(FLEET):
            self.fleet_call("POST", url.path, body)
            return
        if console is not None and url.path == "/api/v1/desktop/website-certificate":
            if not self.faulted("website-certificate"):
                self.answer(200, {"data": None})
            return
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


tls = None
if options.tls:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(*options.tls)
server = http.server.ThreadingHTTPServer((options.listen, options.port), Handler)
server.daemon_threads = True
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
threading.Timer(options.hours * 3600, server.shutdown).start()
server.serve_forever()
