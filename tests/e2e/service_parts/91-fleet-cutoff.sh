# The console's cut-off and release orders, on the real packet filter of a
# network made here (as 50-cutoff.sh makes it): the service runs in a "client"
# namespace linked to a "console" namespace, where the stand-in console
# answers over HTTPS at its name (a test authority is added to the bundle the
# service trusts, in the service's own mount namespace), and an "internet"
# namespace, whose name server answers the console's name. The console's
# cut-off order stops the person's connections while the service still
# reports; leaving waits for the network; a report the console does not
# acknowledge has the console's addresses looked up again at the next minute
# check; the release order gives the network back. Nothing here touches the
# computer's own network.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_service,
# stop_service; variables: program, work, here, uid, service_env, service_pid).

command -v nft > /dev/null || fail "fleet cut-off: nft is not installed (scripts/deps)"
command -v openssl > /dev/null || fail "fleet cut-off: openssl is not installed"
# shellcheck source=tests/e2e/fleet_kit.sh
. "$here/fleet_kit.sh"

fc_tag=$own_processes_run
fc_client="fvcc$fc_tag"
fc_console="fvco$fc_tag"
fc_internet="fvci$fc_tag"
fc_console_ip=192.0.2.2
fc_internet_ip=198.51.100.2
fc_name=console.cutoff.test
fc_folder="$work/data/service/network_cutoff"
fc_pids=()
fc_cleanup() {
  fl_stop_console
  for pid in "${fc_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for ns in "$fc_client" "$fc_console" "$fc_internet"; do ip netns delete "$ns" 2>/dev/null || true; done
}
fc_fail() { fc_cleanup; fail "fleet cut-off: $*"; }

# shellcheck source=tests/e2e/cutoff_net.sh
. "$here/cutoff_net.sh"
cutoff_net_up "$fc_client" "$fc_console" "$fc_internet" "fv$fc_tag" || fc_fail "no network namespaces and links"
# The internet: a listener on 443, and a name server that answers every A
# question with the console's address.
cutoff_net_listen "$fc_internet" "$fc_internet_ip"
fc_pids+=($!)

# A test authority and the console's certificate for its name; the bundle the
# service trusts is the system's and that authority.
fc_tls="$work/fleet-tls"
mkdir -p "$fc_tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Corvantis test authority" \
  -keyout "$fc_tls/ca.key" -out "$fc_tls/ca.crt" 2> /dev/null || fc_fail "no test authority"
openssl req -newkey rsa:2048 -nodes -subj "/CN=$fc_name" -keyout "$fc_tls/console.key" \
  -out "$fc_tls/console.csr" 2> /dev/null || fc_fail "no console key"
printf 'subjectAltName=DNS:%s\n' "$fc_name" > "$fc_tls/san.ext"
openssl x509 -req -in "$fc_tls/console.csr" -CA "$fc_tls/ca.crt" -CAkey "$fc_tls/ca.key" -CAcreateserial -days 1 \
  -extfile "$fc_tls/san.ext" -out "$fc_tls/console.crt" 2> /dev/null || fc_fail "no console certificate"
cat /etc/ssl/certs/ca-certificates.crt "$fc_tls/ca.crt" > "$fc_tls/bundle.crt"
printf 'nameserver %s\n' "$fc_internet_ip" > "$work/fleet-cutoff-resolv.conf"

# The console in its namespace on 443; its control calls from inside it.
fl_stop_console
fl_ctl=(ip netns exec "$fc_console")
fl_ctl_url="https://127.0.0.1:443"
fl_port=443
fl_state="$work/fleet-cutoff-console.json"
fl_start_console --listen 0.0.0.0 --tls "$fc_tls/console.crt" "$fc_tls/console.key"
fl_control keys '{"key": "CUTOFF-KEY-1", "organization": "Example Ltd", "interval": 60}' > /dev/null

fc_start_service() {
  ip netns exec "$fc_client" unshare -m sh -c \
    'mount --bind "$0" /etc/resolv.conf && mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"' \
    "$work/fleet-cutoff-resolv.conf" "$fc_tls/bundle.crt" "${service_env[@]}" "$program" --update-service \
    > "$work/service.out" 2>&1 &
  service_pid=$!
  within 600 test -f "$work/run/services/CorvantisUpdate.pid" || fc_fail "the service did not start in its network"
}
# Whether the person (or root) reaches port 443 of the address from the client.
fc_reaches() {
  local who=()
  [ "$2" = person ] && who=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  ip netns exec "$fc_client" timeout 3 "${who[@]}" bash -c "exec 3<>/dev/tcp/$1/443" 2>/dev/null
}
fc_blocked() { ! fc_reaches "$fc_internet_ip" person && ! fc_reaches "$fc_internet_ip" root; }

fl_point_at_console "https://$fc_name"
stop_service
rm -f "$work/run/services/CorvantisUpdate.pid"
fc_start_service
fl_app_linked || fc_fail "the app did not take up the service in its network"
rm -f "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "CUTOFF-KEY-1"}') || fc_fail "the enrolment over HTTPS failed: $said"
within 300 fl_reports_more_than 0 || fc_fail "the service does not report over HTTPS: $(tail -5 "$protection_log")"
within 50 fc_reaches "$fc_internet_ip" person || fc_fail "the internet is not reached before the order"
passed "fleet cut-off: the service enrols and reports to the console at its name over HTTPS"

# The cut-off order with the release check of the code B3XN-8JLC-2HVF.
fc_details=$(python3 - <<'PY'
import base64, hashlib, json
salt = bytes([0x5A] * 16)
key = hashlib.pbkdf2_hmac("sha256", b"B3XN8J1C2HVF", salt, 10000, 32)
print(json.dumps({"kind": "cutoff", "cutoff": {
    "organization": "Example Ltd", "by": "Ada", "contact": "it@example.com", "reason": "Lost laptop",
    "release": {"salt": base64.b64encode(salt).decode(), "hash": base64.b64encode(key).decode(),
                "iterations": 10000}}}))
PY
)
cut_id=$(fl_order "$fc_details")
within 600 fl_delivered "$cut_id" || fc_fail "the cut-off's result did not reach the console: $(fl_control results)"
[ "$(fl_read results "j[\"$cut_id\"][\"ok\"]")" = true ] ||
  fc_fail "the cut-off order failed: $(fl_read results "j[\"$cut_id\"]")"
within 300 fc_blocked || fc_fail "the console's order did not cut the client off"
n=$(fl_reports)
fl_ask fleet_report_now > /dev/null || fc_fail "a report asked for during the cut-off was refused"
within 200 fl_reports_more_than "$n" || fc_fail "the service does not report during the cut-off"
fc_blocked || fc_fail "the block went while the service reported"
passed "fleet cut-off: the console's order cuts the person off and the service still reports"

said=$(fl_ask fleet_leave) && fc_fail "leaving during the cut-off was let through: $said"
[[ "$said" == *"This computer is cut off from the network by your company. It can leave once it has its network back."* ]] ||
  fc_fail "leaving during the cut-off answered: $said"
fl_status_has enrolled true || fc_fail "the refused leave ended the enrolment"
passed "fleet cut-off: leaving waits for the network"

# A report the console does not take: the next minute check looks the
# console's addresses up again at once, not half an hour after the last time.
fc_resolved() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("resolved_at"))' "$fc_folder/state.json"; }
before=$(fc_resolved)
sleep 1
fl_control fault '{"mode": "500", "calls": ["report"]}' > /dev/null
fl_ask fleet_report_now > /dev/null
fc_looked_up_again() { [ "$(fc_resolved)" != "$before" ]; }
within 900 fc_looked_up_again || fc_fail "the console's addresses were not looked up again after an unacknowledged report"
fl_control fault '{"mode": "ok"}' > /dev/null
fc_blocked || fc_fail "the block went with the look-up"
passed "fleet cut-off: a report the console did not acknowledge has its addresses looked up again"

release_id=$(fl_order '{"kind": "release"}')
within 600 fl_delivered "$release_id" || fc_fail "the release's result did not reach the console: $(fl_control results)"
[ "$(fl_read results "j[\"$release_id\"][\"ok\"]")" = true ] ||
  fc_fail "the release order failed: $(fl_read results "j[\"$release_id\"]")"
within 100 fc_reaches "$fc_internet_ip" person || fc_fail "the internet is not reached after the release"
ip netns exec "$fc_client" nft list table inet corvantis_cutoff > /dev/null 2>&1 && fc_fail "our table is still there"
said=$(fl_ask fleet_leave) || fc_fail "leaving after the release failed: $said"
fl_status_has enrolled false || fc_fail "still enrolled after leaving"
passed "fleet cut-off: the console's release gives the network back, and then the computer can leave"

stop_service
fc_cleanup
rm -rf "$fc_folder"
fl_ctl=()
fl_ctl_url=""
fl_port=""
fl_point_back
rm -f "$work/run/services/CorvantisUpdate.pid"
start_service
