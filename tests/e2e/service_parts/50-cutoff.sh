# The company's network cut-off in the service, on the real packet filter of
# a network made here: the service runs in a "client" namespace linked to a
# "console" and an "internet" namespace (veth pairs), each with a listener on
# port 443 and the internet with a name server. The service finds a cut-off
# order stored in its folder, as the console's order leaves it, and cuts the
# client off: the person's TCP connections and name look-ups to the internet
# fail while the service's own way to the console's address still answers.
# Wrong release codes are counted and the fifth starts the 15-minute wait,
# the block and the count outlive a restart of the service, and the right code
# gives the network back. Nothing here touches the computer's own network.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_service,
# stop_service; variables: program, work, service_env, uid, service_pid).

command -v nft > /dev/null || fail "network cut-off: nft is not installed (scripts/deps)"
command -v dig > /dev/null || fail "network cut-off: dig is not installed (scripts/deps)"

cut_tag=$own_processes_run
cut_client="cvcc$cut_tag"
cut_console="cvco$cut_tag"
cut_internet="cvci$cut_tag"
cut_console_ip=192.0.2.2
cut_internet_ip=198.51.100.2
cut_folder="$work/data/service/network_cutoff"
cut_boot="$work/data/platform/packet_filter/corvantis-cutoff.nft"
cut_right="b3xn-8jlc-2hvf"
cut_wrong="AAAA-AAAA-AAAA"
cut_pids=()
cut_cleanup() {
  for pid in "${cut_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns delete "$cut_client" 2>/dev/null || true
  ip netns delete "$cut_console" 2>/dev/null || true
  ip netns delete "$cut_internet" 2>/dev/null || true
}
cut_fail() { cut_cleanup; fail "network cut-off: $*"; }

# shellcheck source=tests/e2e/cutoff_net.sh
. "$here/cutoff_net.sh"
cutoff_net_up "$cut_client" "$cut_console" "$cut_internet" "cv$cut_tag" || cut_fail "no network namespaces and links"
# A listener on 443 in the console and the internet, and in the internet a
# name server that answers every A question with the console's address.
for host in "$cut_console:$cut_console_ip" "$cut_internet:$cut_internet_ip"; do
  cutoff_net_listen "${host%%:*}" "${host#*:}"
  cut_pids+=($!)
done

# Whether a TCP connection to port 443 of the address is made from the client,
# by the person (uid), by root (the service's own account), or from a socket
# with the mark the service puts on its own ("marked", as root).
cut_reaches() {
  if [ "$2" = marked ]; then
    ip netns exec "$cut_client" timeout 10 python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, 0x43560001)
s.settimeout(2); s.connect((sys.argv[1], 443))' "$1" 2>/dev/null
    return
  fi
  local who=()
  [ "$2" = person ] && who=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  ip netns exec "$cut_client" timeout 3 "${who[@]}" bash -c "exec 3<>/dev/tcp/$1/443" 2>/dev/null
}
# Whether the person's name look-up through the internet's name server answers.
# (dig prints its time-out on standard output too: only the address counts.)
cut_looks_up() {
  ip netns exec "$cut_client" setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    dig @"$cut_internet_ip" +time=1 +tries=1 +short example.com A 2>/dev/null | grep -qx "$cut_console_ip"
}
within 50 cut_reaches "$cut_internet_ip" person || cut_fail "the internet is not reached before the cut-off"
within 50 cut_reaches "$cut_console_ip" person || cut_fail "the console is not reached before the cut-off"
within 30 cut_looks_up || cut_fail "no name look-up before the cut-off"
passed "network cut-off: the client reaches the console and the internet before the order"

# The order as the console's cut-off leaves it: the release check of the
# code B3XN-8JLC-2HVF and the console's address already looked up.
mkdir -p "$cut_folder"
python3 - "$cut_folder/state.json" "$cut_console_ip" <<'PY'
import base64, datetime, hashlib, json, sys
salt = bytes([0x5A] * 16)
key = hashlib.pbkdf2_hmac("sha256", b"B3XN8J1C2HVF", salt, 10000, 32)
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
state = {
    "order": {"action": "act-e2e-1", "organization": "Example Ltd", "by": "Ada", "contact": "it@example.com",
              "reason": "Lost laptop", "release": {"salt": base64.b64encode(salt).decode(),
                                                   "hash": base64.b64encode(key).decode(), "iterations": 10000}},
    "since": now,
    "console": {"console.cutoff.test": [sys.argv[2]]},
    "resolved_at": now,
    "keys": [],
}
with open(sys.argv[1], "w") as out:
    json.dump(state, out, indent=2)
PY

# The service in the client's network, with its own name servers file there.
printf 'nameserver %s\n' "$cut_internet_ip" > "$work/cutoff-resolv.conf"
cut_start_service() {
  ip netns exec "$cut_client" unshare -m sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' \
    "$work/cutoff-resolv.conf" "${service_env[@]}" CORVANTIS_API_BASE_URL="https://console.cutoff.test" \
    "$program" --update-service > "$work/service.out" 2>&1 &
  service_pid=$!
  within 600 test -f "$work/run/services/CorvantisUpdate.pid" || cut_fail "the service did not start in its network"
}
stop_service
rm -f "$work/run/services/CorvantisUpdate.pid"
cut_start_service

cut_blocked() { ! cut_reaches "$cut_internet_ip" person && ! cut_reaches "$cut_internet_ip" root; }
within 300 cut_blocked || cut_fail "the stored order did not cut the client off"
cut_looks_up && cut_fail "the person's name look-up still answers while cut off"
cut_reaches "$cut_console_ip" marked || cut_fail "the service's way to the console is closed"
cut_reaches "$cut_internet_ip" marked && cut_fail "the service's mark reaches past the console"
cut_reaches "$cut_console_ip" person && cut_fail "the person's programs reach the console past the block"
cut_reaches "$cut_console_ip" root && cut_fail "another program run as root reaches the console past the block"
ip netns exec "$cut_client" nft list table inet corvantis_cutoff > /dev/null || cut_fail "no table of ours"
test -f "$cut_boot" || cut_fail "the table is not kept for the next start"
ip netns exec "$cut_client" nft -c -f "$cut_boot" || cut_fail "the kept table does not load"
passed "network cut-off: a stored order stops the person's connections and look-ups, the console still answers"

# The person's app asks the service through its link (up again within its
# 10-second watch after the restart).
# Whether the app's cut-off status holds KEY with the value VALUE (as JSON).
cut_status_has() {
  ask network_cutoff_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "on" not in view else view
sys.exit(0 if json.dumps(view.get(sys.argv[1])) == sys.argv[2] else 1)' "$1" "$2"
}
within 300 cut_status_has on true || cut_fail "the app does not show the cut-off: $(ask network_cutoff_status 2>&1)"
cut_status_has organization '"Example Ltd"' || cut_fail "the status lacks the company: $(ask network_cutoff_status 2>&1)"
# A release try through the app; asked again while the app's link has not
# seen the service back yet (such a refusal never reaches the service).
cut_try() {
  local out
  for _ in $(seq 1 150); do
    out=$(ask release_network_cutoff "{\"code\": \"$1\"}" 2>&1) && { echo "$out"; return 0; }
    [[ "$out" == *"background service is not running"* ]] || { echo "$out"; return 1; }
    sleep 0.2
  done
  echo "$out"
  return 1
}
said=$(cut_try "$cut_wrong") && cut_fail "a wrong code was taken: $said"
[[ "$said" == *"That is not the code. 4 more tries, then a 15-minute wait."* ]] ||
  cut_fail "a wrong code answered: $said"
cut_status_has tries_left 4 || cut_fail "the wrong try is not counted: $(ask network_cutoff_status 2>&1)"
for left in 3 2; do
  said=$(cut_try "$cut_wrong") || true
  [[ "$said" == *"$left more tries"* ]] || cut_fail "wrong try with $left left answered: $said"
done
said=$(cut_try "$cut_wrong") || true
[[ "$said" == *"One more try, then a 15-minute wait."* ]] || cut_fail "the fourth wrong try answered: $said"
said=$(cut_try "$cut_wrong") || true
[[ "$said" == *"Too many wrong codes: try again in 15 minutes."* ]] || cut_fail "the fifth wrong try answered: $said"
said=$(cut_try "$cut_right") && cut_fail "the right code was taken during the wait: $said"
[[ "$said" == *"Too many wrong codes. Try again in 15 minutes."* ]] || cut_fail "a try in the wait answered: $said"
cut_status_has tries_left 0 || cut_fail "the wait is not shown: $(ask network_cutoff_status 2>&1)"
cut_blocked || cut_fail "the block went during the wrong tries"
passed "network cut-off: wrong codes are counted and the fifth starts the 15-minute wait, even for the right code"

# A restart of the service: the table stays while it is away and is checked
# again at its start; the wait goes on.
stop_service
cut_blocked || cut_fail "the block went with the service"
cut_start_service
within 300 cut_status_has on true || cut_fail "the cut-off did not outlive the restart"
cut_blocked || cut_fail "the block went at the service's restart"
said=$(cut_try "$cut_right") && cut_fail "the right code was taken during the wait after the restart: $said"
[[ "$said" == *"Too many wrong codes."* ]] || cut_fail "the wait did not outlive the restart: $said"
passed "network cut-off: the block and the wait outlive a restart of the service"

# The wait over (its end moved into the past, as 15 minutes would): the count
# starts again, and the right code gives the network back.
python3 - "$cut_folder/tries.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    tries = json.load(f)
tries["wait_until"] = "2020-01-01T00:00:00Z"
with open(sys.argv[1], "w") as f:
    json.dump(tries, f)
PY
said=$(cut_try "$cut_wrong") || true
[[ "$said" == *"4 more tries"* ]] || cut_fail "the count did not start again after the wait: $said"
said=$(cut_try "$cut_right") || cut_fail "the right code was refused: $said"
[[ "$said" == *"Network given back."* ]] || cut_fail "the right code answered: $said"
within 50 cut_reaches "$cut_internet_ip" person || cut_fail "the internet is not reached after the release"
within 30 cut_looks_up || cut_fail "no name look-up after the release"
ip netns exec "$cut_client" nft list table inet corvantis_cutoff > /dev/null 2>&1 && cut_fail "our table is still there"
test -f "$cut_boot" && cut_fail "the table is still kept for the next start"
test -f "$cut_folder/state.json" && cut_fail "the order is still stored"
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["how"] != "code")' \
  "$cut_folder/released.json" || cut_fail "the release is not kept for the console"
cut_status_has on false || cut_fail "the app still shows a cut-off: $(ask network_cutoff_status 2>&1)"
passed "network cut-off: the right code gives the network back and the release waits for the console"

stop_service
cut_cleanup
rm -rf "$cut_folder"
start_service
