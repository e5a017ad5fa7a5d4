# Web protection in the service: the service runs in a network of its own
# (a fresh network namespace with only its loopback), its filter listens on a
# high port there and passes questions on to a small resolver this part starts
# in the same namespace. `dig` asks the filter for a listed name, a look-alike,
# the self-test's names, the browsers' canary and a safe name.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_service,
# stop_service; variables: program, work, service_env, signed_in, service_pid).

web_ns="cvweb$$"
web_port=53535
web_up_port=53599
web_test_name="filter-check.web-protection.corvantis.net"
web_up_pid=""
web_cleanup() {
  [ -n "$web_up_pid" ] && kill "$web_up_pid" 2>/dev/null || true
  ip netns delete "$web_ns" 2>/dev/null || true
}
command -v dig > /dev/null || fail "web protection: dig is not installed (scripts/deps)"

ip netns add "$web_ns" || fail "web protection: no network namespace"
ip -n "$web_ns" link set lo up

# A resolver that answers every A question with 203.0.113.7, over UDP and TCP.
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
    if len(q) >= 12:
        s.sendto(answer(q), peer)
PY
web_up_pid=$!

# The block list the service finds at its start.
mkdir -p "$work/data/service/web_protection"
printf '%s' '{"version":"e2e-1","domains":[{"domain":"scam-e2e.example.org","category":"scam"}],"allowed":[]}' \
  > "$work/data/service/web_protection/list.json"

stop_service
ip netns exec "$web_ns" "${service_env[@]}" CORVANTIS_WEB_LISTEN="127.0.0.1:$web_port" \
  CORVANTIS_WEB_UPSTREAMS="127.0.0.1:$web_up_port" "$program" --update-service > "$work/service.out" 2>&1 &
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

# The record of sites stopped: two sites, the self-test name not among them.
web_stopped_total() {
  ask web_protection_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "available" not in view else view
print(view["status"]["stopped"]["total"])'
}
within 300 test "$(web_stopped_total)" = "2" || { web_cleanup; fail "the sites stopped count $(web_stopped_total), not 2"; }
passed "the stopped sites are recorded, the self-test name not counted"

web_mode off > /dev/null 2>&1 || true
stop_service
web_cleanup
start_service
