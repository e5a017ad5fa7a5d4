# Web protection in the service: the service runs in a network of its own
# (a fresh network namespace with only its loopback), its filter listens on
# port 53 there and passes questions on to a small resolver this part starts
# in the same namespace, and it fetches its list and feed from a stand-in of
# the maker's API in that namespace. `dig` asks the filter for a listed name,
# a name from the fetched list, a feed name, a look-alike, the self-test's
# names, the browsers' canary and a safe name; the mode goes from test to on
# (the namespace's resolver file then names the filter) and back to off (the
# file is as it was).
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_service,
# stop_service; variables: program, work, service_env, signed_in, service_pid).

web_ns="cvweb$own_processes_run"
web_port=53
web_api_port=53580
web_up_port=53599
web_test_name="filter-check.web-protection.corvantis.net"
web_up_pid=""
web_api_pid=""
web_cleanup() {
  [ -n "$web_up_pid" ] && kill "$web_up_pid" 2>/dev/null || true
  [ -n "$web_api_pid" ] && kill "$web_api_pid" 2>/dev/null || true
  ip netns delete "$web_ns" 2>/dev/null || true
}
command -v dig > /dev/null || fail "web protection: dig is not installed (scripts/deps)"

ip netns add "$web_ns" || fail "web protection: no network namespace"
end_steps+=("ip netns delete '$web_ns'")
ip -n "$web_ns" link set lo up

# A resolver that answers every A question with 203.0.113.7, over UDP and TCP,
# except names beginning "slow-", which it never answers over UDP.
ip netns exec "$web_ns" python3 - "$web_up_port" <<'PY' &
import socket, sys, threading
port = int(sys.argv[1])
def answer(q):
    end = 12
    while q[end] != 0:
        end += q[end] + 1
    end += 5
    head = q[:2] + bytes([0x81, 0x80]) + q[4:6] + b"\x00\x01\x00\x00\x00\x00"
    return head + q[12:end] + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + bytes([203, 0, 113, 7])
def tcp():
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    t.bind(("127.0.0.1", port))
    t.listen(8)
    while True:
        c, _ = t.accept()
        with c:
            size = c.recv(2)
            if len(size) == 2:
                q = c.recv(int.from_bytes(size, "big"))
                a = answer(q)
                c.sendall(len(a).to_bytes(2, "big") + a)
threading.Thread(target=tcp, daemon=True).start()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", port))
while True:
    q, peer = s.recvfrom(4096)
    if len(q) >= 12 and not q[13:13 + q[12]].startswith(b"slow-"):
        s.sendto(answer(q), peer)
PY
web_up_pid=$!

# The maker's list and feed, each with its entity tag; a request that names
# the tag held gets 304. Every request is logged with the tag it named.
web_api_log="$work/web-api.log"
ip netns exec "$web_ns" python3 - "$web_api_port" "$web_api_log" <<'PY' &
import hashlib, http.server, json, struct, sys
port, log = int(sys.argv[1]), sys.argv[2]
listed = {"data": {"version": "e2e-2", "allowed": [],
                   "domains": [{"domain": "scam-e2e.example.org", "category": "scam"},
                               {"domain": "fresh-scam-e2e.example.net", "category": "scam"}]}}
key = struct.unpack(">Q", hashlib.sha256(b"feed-e2e.example.com").digest()[:8])[0]
header = {"version": "feed-e2e-1", "groups": [{"category": "phishing", "source": "feed", "count": 1}]}
feed = b"CVWF1\n" + json.dumps(header).encode() + b"\n" + struct.pack(">Q", key)
answers = {"/api/v1/desktop/web-protection/list": ('"list-e2e-2"', json.dumps(listed).encode(), "application/json"),
           "/api/v1/desktop/web-protection/feed": ('"feed-e2e-1"', feed, "application/octet-stream")}
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        asked = self.headers.get("If-None-Match") or "-"
        with open(log, "a") as out:
            out.write(f"{self.path} {asked}\n")
        found = answers.get(self.path)
        if not found:
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        tag, body, kind = found
        if asked == tag:
            self.send_response(304); self.send_header("ETag", tag); self.end_headers(); return
        self.send_response(200)
        self.send_header("ETag", tag)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
PY
web_api_pid=$!

# The namespace's resolver file: the service rewrites this one, never the host's.
web_resolv="$work/web-resolv.conf"
printf 'nameserver 192.0.2.53\n' > "$web_resolv"

# The block list the service finds at its start.
mkdir -p "$work/data/service/web_protection"
printf '%s' '{"version":"e2e-1","domains":[{"domain":"scam-e2e.example.org","category":"scam"}],"allowed":[]}' \
  > "$work/data/service/web_protection/list.json"

stop_service
ip netns exec "$web_ns" "${service_env[@]}" CORVANTIS_WEB_LISTEN="127.0.0.1:$web_port" \
  CORVANTIS_WEB_UPSTREAMS="127.0.0.1:$web_up_port" CORVANTIS_WEB_RESOLV_CONF="$web_resolv" \
  CORVANTIS_SYSTEMD_UNIT_DIR="$work/web-units" \
  CORVANTIS_API_BASE_URL="http://127.0.0.1:$web_api_port" "$program" --update-service > "$work/service.out" 2>&1 &
service_pid=$!
within 600 test -f "$work/run/services/CorvantisUpdate.pid" || { web_cleanup; fail "the service did not start in its network"; }
# The mode is an administrator's change: asked as root from a signed-in session.
web_mode() { "${signed_in[@]}" "${service_env[@]:1}" "$program" --web-protection "$1"; }
# Asked until the service, just started, serves its pipe.
web_mode_test() { web_mode test > "$work/web-mode.out" 2>&1; }
within 100 web_mode_test ||
  { web_cleanup; fail "web protection: the mode test was not taken: $(cat "$work/web-mode.out")"; }

web_dig() { ip netns exec "$web_ns" dig @127.0.0.1 -p "$web_port" +time=2 +tries=1 "$@"; }
web_answers() { [ "$(web_dig +short "$1" A)" = "$2" ]; }
within 100 web_answers "www.scam-e2e.example.org" "0.0.0.0" || { web_cleanup; fail "a listed name is not stopped"; }
passed "the filter stops a listed name"
web_answers "sbi-kyc-update.com" "0.0.0.0" || { web_cleanup; fail "a look-alike is not stopped"; }
[ "$(web_dig +short sbi-kyc-update.com AAAA)" = "::" ] || { web_cleanup; fail "a look-alike's AAAA is not ::"; }
passed "the filter stops a look-alike of a bank"
web_answers "check-42.$web_test_name" "0.0.0.0" || { web_cleanup; fail "the self-test name is not answered"; }
web_answers "example.com" "203.0.113.7" || { web_cleanup; fail "a safe name is not forwarded"; }
passed "a safe name is forwarded to the network's resolver"
web_dig use-application-dns.net A | grep -q "status: NXDOMAIN" || { web_cleanup; fail "the canary is not NXDOMAIN"; }
ip netns exec "$web_ns" dig @127.0.0.1 -p "$web_port" +tcp +short example.com A | grep -qx "203.0.113.7" ||
  { web_cleanup; fail "a question over TCP is not forwarded"; }
passed "the canary and TCP questions"

# Eight names the network's resolver never answers, then eight it answers,
# sent at once from one socket: the eight answers all come, within a client's
# 5 seconds, before the first of the others gives up.
web_burst() {
  ip netns exec "$web_ns" python3 - "$web_port" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def query(qid, name):
    body = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\x00\x00\x01\x00\x01"
    return qid.to_bytes(2, "big") + b"\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00" + body
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
names = {}
for n in range(16):
    names[n + 1] = ("slow-%d" if n < 8 else "fine-%d") % n + ".example.com"
started = time.monotonic()
for qid, name in names.items():
    s.sendto(query(qid, name), ("127.0.0.1", port))
order = []
while len(order) < 16:
    a, _ = s.recvfrom(4096)
    qid = int.from_bytes(a[:2], "big")
    order.append((names[qid].startswith("slow-"), a[3] & 0x0F, a[-4:], time.monotonic() - started))
fine = order[:8]
if any(slow for slow, _, _, _ in fine) or any(code != 0 or ip != bytes([203, 0, 113, 7]) for _, code, ip, _ in fine):
    sys.exit("the answered names did not all come first: %r" % order)
if fine[-1][3] > 5:
    sys.exit("the answered names took %.1f s" % fine[-1][3])
if any(not slow or code != 2 for slow, code, _, _ in order[8:]):
    sys.exit("the unanswered names did not get SERVFAIL: %r" % order)
PY
}
web_burst > "$work/web-burst.out" 2>&1 || { web_cleanup; fail "a slow upstream held up other names: $(cat "$work/web-burst.out")"; }
passed "names the network's resolver never answers hold up no other name"

# The record of sites stopped: two sites, the self-test name not among them.
web_stopped_total() {
  ask web_protection_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "available" not in view else view
print(view["status"]["stopped"]["total"])'
}
within 300 says 2 web_stopped_total || { web_cleanup; fail "the sites stopped count $(web_stopped_total), not 2"; }
passed "the stopped sites are recorded, the self-test name not counted"
# The app asks the service for new stops at least every 30 seconds and tells
# the person.
within 450 app_said "stopped — Corvantis" || { web_cleanup; fail "the app did not tell of the stopped sites"; }
passed "the app tells the person of the sites stopped"

# The list and feed the mode change fetched: their names are stopped too.
within 300 web_answers "fresh-scam-e2e.example.net" "0.0.0.0" ||
  { web_cleanup; fail "a name of the fetched list is not stopped: $(cat "$web_api_log" 2>/dev/null)"; }
within 100 web_answers "feed-e2e.example.com" "0.0.0.0" || { web_cleanup; fail "a feed name is not stopped"; }
passed "the list and the feed come from the maker's API and are in force"
web_status_field() {
  ask web_protection_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "available" not in view else view
value = view["status"]
for part in sys.argv[1].split("."):
    value = value[part]
print(json.dumps(value))' "$1"
}
[ "$(web_status_field list_version)" = '"e2e-2"' ] || { web_cleanup; fail "the status shows the list $(web_status_field list_version)"; }
# The next fetch names the tags held and gets "nothing new".
web_mode test > /dev/null 2>&1 || { web_cleanup; fail "the mode test was not taken again"; }
within 300 grep -q '^/api/v1/desktop/web-protection/list "list-e2e-2"$' "$web_api_log" ||
  { web_cleanup; fail "the list was not asked with its entity tag: $(cat "$web_api_log")"; }
within 100 grep -q '^/api/v1/desktop/web-protection/feed "feed-e2e-1"$' "$web_api_log" ||
  { web_cleanup; fail "the feed was not asked with its entity tag: $(cat "$web_api_log")"; }
web_answers "fresh-scam-e2e.example.net" "0.0.0.0" || { web_cleanup; fail "the list went on a 304"; }
passed "the list refresh asks with its entity tags and keeps what it holds"

# On: the filter passes its checks and the resolver file names it; off: the
# file is as it was and the filter stops.
web_mode on > /dev/null 2>&1 || { web_cleanup; fail "the mode on was not taken"; }
within 300 grep -qx 'nameserver 127.0.0.1' "$web_resolv" ||
  { web_cleanup; fail "mode on did not point the resolver: $(cat "$web_resolv"); $(web_status_field pointing_error)"; }
within 100 says true web_status_field pointed || { web_cleanup; fail "the status does not say pointed"; }
passed "mode on points the namespace's resolver at the filter"
web_mode off > /dev/null 2>&1 || { web_cleanup; fail "the mode off was not taken"; }
within 100 says "nameserver 192.0.2.53" cat "$web_resolv" ||
  { web_cleanup; fail "mode off left the resolver file as: $(cat "$web_resolv")"; }
within 100 says "[]" web_status_field listening || { web_cleanup; fail "mode off left the filter running"; }
passed "mode off gives the resolver file back and stops the filter"

web_mode off > /dev/null 2>&1 || true
stop_service
web_cleanup
start_service
