#!/usr/bin/env python3
"""A stand-in for the maker's API and web app on a loopback port, for the
end-to-end runs and the bench: the cloud hash look-up knows the files named on
the command line (by their MD5, SHA-1 and SHA-256) and nothing else; the web
app's sign-in page sends the browser back to the app's loopback callback with
a new token for one account, whose calls (login log, check-in, profile,
session end, breach watch) answer 401 to any other token; every other call
answers 404. Writes its port to PORT_FILE, logs each request to LOG_FILE (with
"auth=yes", "auth=no" or "auth=refused", and the bodies of check-ins and login
logs), and ends by itself after an hour (--hours to keep it longer).

Usage: api_standin.py [options] PORT_FILE LOG_FILE [KNOWN_FILE...]

Options:
  --listen HOST[:PORT]   the address to listen on (default 127.0.0.1, any port)
  --tls CERT KEY         answer over HTTPS with this certificate and key
  --fleet                also stand in for a company's console (below)
  --key KEY=ORGANIZATION an enrolment key the console knows from the start
                         (repeatable; "own:" before the name marks it the
                         person's own organisation)
  --state FILE           keep the console's keys, devices and orders in FILE,
                         so that they outlive a restart on the same port
  --reports-log FILE     one JSON line per report received: {"at", "device",
                         "bytes", "sections", "action_results", "counts"}
  --bodies DIR           the full bodies of each device's last 3 reports, as
                         DIR/<device>-<n>.json
  --hours N              end by itself after N hours (default 1)

The console (with --fleet), as the computer sees it. Device calls carry
"Authorization: Bearer <device token>"; a token the console does not know, or
one of a device that left or was forgotten, is answered 401.
  POST /api/v1/desktop/fleet/enroll   body EnrollmentRequest; a known key gets
      {"data": Enrollment} with a new device id and token; an unknown key gets
      400 {"message": "That enrollment key is not one this console gave out."}
  POST /api/v1/desktop/fleet/leave    the device is marked left; 200 {"data": null}
  GET  /api/v1/desktop/fleet/assignment?own=1   with the person's sign-in token:
      {"data": Assignment or null} (the one set through the control API);
      401 without a signed-in token
  POST /api/v1/desktop/fleet/report   the report is recorded and answered with
      {"data": ReportAck}: the device's organisation, interval, member_since,
      the decisions set for it (web_protection, usage, location,
      alerts_waiting, uninstall_lock) and the orders queued for it. An order is
      handed out in every acknowledgement until one carrying it was written
      whole, then it is kept as sent. The report's action_results are matched
      to orders by id; a second delivery of the same id is counted.
  GET  /api/v1/desktop/fleet/waiting  {"data": {"waiting": orders queued,
      "check_every": the device's value, or left out}}
  POST /api/v1/desktop/website-certificate   {"data": null}

The control API (plain JSON, answered only to loopback peers; a device is
named by its id or by "last", the device enrolled last):
  GET  /_standin/devices              every device: {"id", "key", "organization",
      "own", "left", "forgotten", "reports", "enrolled_at", "request"} (request:
      the EnrollmentRequest it enrolled with)
  POST /_standin/keys                 {"key", "organization", "own"?, "interval"?}
      adds or replaces an enrolment key (interval: the seconds the console
      asks for, default 300)
  POST /_standin/assignment           an Assignment to offer the signed-in
      person ({"organization": {"name", "own"}, "enrollment_code", "own",
      "asked", "prompt"}), or null for none
  POST /_standin/device/<id>/order    a ConsoleAction ({"kind", "id"?, "ref"?,
      "scan_type"?, "cutoff"?}); answers {"id"} (a new id when none is given)
  POST /_standin/device/<id>/ack      members merged into the device's
      acknowledgement: "interval", "organization", "own", "member_since",
      "web_protection", "usage", "location", "alerts_waiting",
      "uninstall_lock", "check_every" (null removes one)
  POST /_standin/fault                {"mode": "ok"|"refuse"|"500"|"slow"|"garbage",
      "delay_ms"?, "calls"?}: how the console answers the device calls named
      in "calls" (default ["report", "waiting"]): "refuse" is 403 with a
      message, "slow" waits delay_ms (default 40000) and then answers as
      usual, "garbage" is 200 with a body that is not JSON
  GET  /_standin/reports?device=<id>  {"reports": the summaries (as in
      --reports-log), "bodies": the last 3 bodies} of a device, or of every
      device when none is named
  GET  /_standin/results              per action id: {"device", "kind",
      "handed_out", "sent", "delivered", "first_report", "ok", "detail"}
      (first_report: the device's report number, from 1, that first carried it)
  POST /_standin/forget/<id>          the console no longer knows the device:
      its next call is answered 401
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
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--fleet", action="store_true")
parser.add_argument("--key", action="append", default=[])
parser.add_argument("--state")
parser.add_argument("--reports-log")
parser.add_argument("--bodies")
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
KEEP_BODIES = 3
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
        self.fault = {"mode": "ok", "delay_ms": 40000, "calls": ["report", "waiting"]}
        self.bodies = {}  # device id -> last bodies (kept in memory only)
        self.summaries = []
        if state_file and os.path.exists(state_file):
            saved = json.load(open(state_file))
            self.keys = saved.get("keys", {})
            self.devices = saved.get("devices", {})
            self.order = saved.get("order", [])
            self.assignment = saved.get("assignment")
            self.results = saved.get("results", {})
            self.summaries = saved.get("summaries", [])

    def save(self):
        if not self.state_file:
            return
        held = {"keys": self.keys, "devices": self.devices, "order": self.order, "assignment": self.assignment,
                "results": self.results, "summaries": self.summaries}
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
        device_id = f"device-{len(self.devices) + 1}"
        device = {"id": device_id, "token": "fleet-" + secrets.token_hex(16), "key": request["enrollment_key"],
                  "organization": key["organization"], "own": key["own"], "interval": key["interval"],
                  "member_since": now_text(), "left": False, "forgotten": False, "reports": 0,
                  "enrolled_at": now_text(), "request": request, "decisions": {}, "check_every": None,
                  "queued": [], "sent": []}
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
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        summary = {"at": now_text(), "device": device["id"], "report": device["reports"], "bytes": len(raw),
                   "sections": sorted(body.keys()) if isinstance(body, dict) else [],
                   "action_results": [], "counts": {}}
        if isinstance(body, dict):
            for name, value in body.items():
                if isinstance(value, list):
                    summary["counts"][name] = len(value)
            for result in body.get("action_results") or []:
                if not isinstance(result, dict):
                    continue
                summary["action_results"].append(result.get("id"))
                seen = self.results.setdefault(result.get("id"), {"device": device["id"], "kind": None,
                                                                   "handed_out": 0, "sent": False,
                                                                   "delivered": 0, "first_report": None})
                seen["delivered"] += 1
                if seen["first_report"] is None:
                    seen["first_report"] = device["reports"]
                seen["ok"] = result.get("ok")
                seen["detail"] = result.get("detail")
        self.summaries.append(summary)
        kept = self.bodies.setdefault(device["id"], [])
        kept.append(body if body is not None else raw.decode("utf-8", "replace"))
        del kept[:-KEEP_BODIES]
        if options.reports_log:
            with open(options.reports_log, "a") as f:
                f.write(json.dumps(summary) + "\n")
        if options.bodies:
            os.makedirs(options.bodies, exist_ok=True)
            number = device["reports"]
            with open(os.path.join(options.bodies, f"{device['id']}-{number}.json"), "wb") as f:
                f.write(raw)
            old = os.path.join(options.bodies, f"{device['id']}-{number - KEEP_BODIES}.json")
            if os.path.exists(old):
                os.remove(old)
        return summary

    def handed(self, device, actions):
        """The acknowledgement carrying `actions` was written whole."""
        ids = {a["id"] for a in actions}
        device["sent"].extend(a for a in device["queued"] if a["id"] in ids)
        device["queued"] = [a for a in device["queued"] if a["id"] not in ids]
        for action_id in ids:
            if action_id in self.results:
                self.results[action_id]["sent"] = True
        self.save()


console = Console(options.state) if options.fleet else None
for given in options.key:
    name, _, organization = given.partition("=")
    own = organization.startswith("own:")
    console.keys[name] = {"organization": organization[4:] if own else organization, "own": own, "interval": 300}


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
                self.answer(400, {"message": "That enrollment key is not one this console gave out."})
                return
            log_line(f"FLEET enroll {device['id']} {json.dumps(request)}")
            self.answer(200, {"data": {"device_id": device["id"], "device_token": device["token"],
                                       "organization": {"name": device["organization"], "own": device["own"]},
                                       "report_interval_seconds": device["interval"]}})
            return
        if method == "GET" and call == "assignment":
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
                if device["check_every"] is not None:
                    waiting["check_every"] = device["check_every"]
            log_line(f"FLEET waiting {device['id']} {json.dumps(waiting)}")
            self.answer(200, {"data": waiting})
        elif call == "report" and method == "POST":
            with lock:
                summary = console.record_report(device, raw)
                ack = console.ack_for(device)
                for action in ack.get("actions", []):
                    if action["id"] in console.results:
                        console.results[action["id"]]["handed_out"] += 1
                console.save()
            log_line(f"FLEET report {device['id']} {summary['report']} {summary['bytes']} bytes")
            try:
                self.answer(200, {"data": ack})
                self.wfile.flush()
            except OSError:
                return
            with lock:
                console.handed(device, ack.get("actions", []))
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
            return 200, [{k: d[k] for k in ("id", "key", "organization", "own", "left", "forgotten", "reports",
                                            "enrolled_at", "request")} for d in console.devices.values()]
        if method == "POST" and parts == ["keys"]:
            console.keys[given["key"]] = {"organization": given["organization"], "own": bool(given.get("own")),
                                          "interval": int(given.get("interval", 300))}
            console.save()
            return 200, {"keys": sorted(console.keys)}
        if method == "POST" and parts == ["assignment"]:
            console.assignment = given
            console.save()
            return 200, {"assignment": given}
        if method == "POST" and parts == ["fault"]:
            console.fault = {"mode": given.get("mode", "ok"), "delay_ms": int(given.get("delay_ms", 40000)),
                             "calls": list(given.get("calls", ["report", "waiting"]))}
            return 200, console.fault
        if method == "GET" and parts == ["reports"]:
            name = query.get("device", [None])[0]
            device = console.device_named(name) if name else None
            if name and device is None:
                return 404, {"message": "No such device."}
            summaries = [s for s in console.summaries if device is None or s["device"] == device["id"]]
            bodies = console.bodies.get(device["id"], []) if device else console.bodies
            return 200, {"reports": summaries, "bodies": bodies}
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
                                                 "handed_out": 0, "sent": False, "delivered": 0,
                                                 "first_report": None}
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


host, _, port = options.listen.rpartition(":") if options.listen.count(":") == 1 else (options.listen, "", "0")
tls = None
if options.tls:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(*options.tls)
server = http.server.ThreadingHTTPServer((host, int(port or 0)), Handler)
server.daemon_threads = True
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
threading.Timer(options.hours * 3600, server.shutdown).start()
server.serve_forever()
