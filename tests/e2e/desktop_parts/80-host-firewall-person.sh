# ---- The Firewall page as a person sees it, beside the service ----
# Only root may list the packet filter: a person's app reads the firewall from
# the protection service. The service runs as root in a network namespace of
# the run's own (its packet filter and listening sockets are that
# namespace's), joined by a veth pair with link-local IPv6 addresses only to a
# peer namespace that tries ports; the person's app (uid 54321, no account
# entry, signed in to a login session of its own) shows its window on the
# run's display, its changes approved by the stand-in agent. The page, read
# from the service: off at first; a rule added while off is stored, and said
# to be not enforced; switched on, the SSH port kept open is named; an SSH
# server started on port 2222 after that is let in at the service's next
# check of its table and named too; the security check's firewall row agrees.
# With the service stopped, the page and the row say that the state needs it.
# At each step the namespace's `nft list ruleset` and the peer's connections
# are looked at. Sourced by desktop_e2e.sh.
# shellcheck source=../host_env.sh
. "$here/host_env.sh"
if ! host_is_root; then
  echo "desktop e2e: the Firewall page of a person beside the service: left out: needs root"
else
  pf="$work/person-firewall"
  pf_uid=54321
  pf_ns="cvpfs$$"
  pf_peer="cvpfp$$"
  # The person's app reads its page script and the service's store below $work.
  chmod 755 "$work"
  mkdir -p "$pf/snaps" "$pf/home" "$pf/xdg-run" "$pf/agent" "$pf/data/platform/registry"
  chmod 755 "$pf" "$pf/agent"
  chown -R "$pf_uid:$pf_uid" "$pf/home" "$pf/xdg-run"
  chmod 700 "$pf/xdg-run"
  ip netns add "$pf_ns"
  cleanups+=("ip netns delete '$pf_ns'")
  ip netns add "$pf_peer"
  cleanups+=("ip netns delete '$pf_peer'")
  # shellcheck source=../firewall_net.sh
  . "$here/firewall_net.sh"
  firewall_net_link "$pf_ns" "$pf_peer" "cvpa$$" "cvpb$$"
  # Port 22 as socket activation holds it, and two other ports.
  ip netns exec "$pf_ns" python3 "$here/firewall_net.py" listen 22 8081 8082 &
  pf_listeners=$!
  cleanups+=("kill $pf_listeners 2>/dev/null")
  # The SSH server started later: a copy of the interpreter named sshd.
  cp "$(readlink -f "$(python3 -c 'import sys; print(sys.executable)')")" "$pf/sshd"

  # The service, with the program folder recorded as the installer does.
  python3 "$here/program_registry.py" "$pf/data/platform/registry/local_machine.json" "$(dirname "$program")"
  pf_service_env=(env -u CORVANTIS_TOOLS_DIR CORVANTIS_DATA_DIR="$pf/data" CORVANTIS_PLATFORM_ROOT="$pf/data/platform"
                  CORVANTIS_SERVICE_RUNTIME_DIR="$pf/run" CORVANTIS_RUNTIME_DIR="$pf/run-root"
                  CORVANTIS_APP_DATA_DIR="$pf/root-app" CORVANTIS_USER_CONFIG_DIR="$pf/root-config"
                  CORVANTIS_API_BASE_URL="http://127.0.0.1:9")
  ip netns exec "$pf_ns" "${pf_service_env[@]}" "$program" --update-service > "$pf/service.out" 2>&1 &
  pf_service=$!
  cleanups+=("kill $pf_service 2>/dev/null")
  for _ in $(seq 1 600); do [ -f "$pf/run/services/CorvantisUpdate.pid" ] && break; sleep 0.1; done
  [ -f "$pf/run/services/CorvantisUpdate.pid" ] || fail "the person's firewall: the service did not start: $(tail -5 "$pf/service.out")"

  # The person's display, bus and approval agent.
  cp "$XAUTHORITY" "$pf/xauthority"
  chown "$pf_uid:$pf_uid" "$pf/xauthority"
  # shellcheck source=../person_bus.sh
  . "$here/person_bus.sh"
  person_bus_start "$pf/xdg-run" "$pf" || fail "the person's firewall: no session bus: $(cat "$pf/person-bus.log")"
  pf_bus=$person_bus_pid
  cleanups+=("kill $pf_bus 2>/dev/null")
  cp "$(dirname "$program")/elevation_standin" "$pf/agent/elevate"
  chmod 4755 "$pf/agent/elevate"

  part_snapshot() {
    case "$1" in
      start-sshd)
        ip netns exec "$pf_ns" "$pf/sshd" "$here/firewall_net.py" listen 2222 &
        pf_sshd=$!
        cleanups+=("kill $pf_sshd 2>/dev/null")
        for _ in $(seq 1 50); do ip netns exec "$pf_ns" ss -Htln "sport = :2222" | grep -q . && break; sleep 0.1; done
        ;;
      stop-service)
        kill -TERM "$pf_service" 2>/dev/null || true
        for _ in $(seq 1 600); do kill -0 "$pf_service" 2>/dev/null || break; sleep 0.1; done
        ;;
    esac
    ip netns exec "$pf_ns" nft list ruleset > "$pf/snaps/$1.ruleset" 2>&1
    firewall_net_probe "$pf_peer" "cvpb$$" 22 2222 8081 8082 > "$pf/snaps/$1.probe" 2>&1
  }
  # The person's app takes its screenshots into a folder of the person's.
  mkdir -p "$pf/shots"
  chown "$pf_uid:$pf_uid" "$pf/shots"
  sed -e "s|@ARTIFACTS@|$pf/shots|g" "$here/page_kit.js" "$here/drive_person_firewall.js" > "$pf/drive.js"
  chmod 644 "$pf/drive.js"
  touch "$pf/page.jsonl"
  chown "$pf_uid:$pf_uid" "$pf/page.jsonl"
  bash -c 'echo '"$pf_uid"' > /proc/self/loginuid && exec env -i "$@"' signed_in \
    HOME="$pf/home" PATH=/usr/bin:/bin USERPROFILE="$pf/home" XDG_RUNTIME_DIR="$pf/xdg-run" \
    CORVANTIS_SERVICE_RUNTIME_DIR="$pf/run" CORVANTIS_PLATFORM_ROOT="$pf/data/platform" \
    DISPLAY="$DISPLAY" XAUTHORITY="$pf/xauthority" GDK_BACKEND=x11 DBUS_SESSION_BUS_ADDRESS="$(head -1 "$pf/person-bus")" \
    NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 CORVANTIS_ELEVATION_AGENT="$pf/agent/elevate" \
    CORVANTIS_PAGE_CHECK="$pf/drive.js" CORVANTIS_PAGE_CHECK_OUT="$pf/page.jsonl" \
    setpriv --reuid="$pf_uid" --regid="$pf_uid" --clear-groups "$program" > "$pf/app.log" 2>&1 &
  app_pid=$!
  serve_wants "$pf/page.jsonl" 600 || fail "the person's Firewall page drive did not finish: $(tail -5 "$pf/app.log")"
  grep -q '"step":"error"' "$pf/page.jsonl" &&
    fail "the person's Firewall page drive failed: $(grep '"step":"error"' "$pf/page.jsonl"); $(tail -5 "$pf/app.log")"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill "$pf_service" "$pf_listeners" "${pf_sshd:-}" "$pf_bus" 2>/dev/null || true
  python3 - "$pf/page.jsonl" "$pf/snaps" <<'PY' || fail "the person's Firewall page showed something the packet filter does not hold"
import json, os, re, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
shown = {l["title"]: l["shown"] for l in lines if l.get("want") == "snapshot"}
def snap(title, kind):
    with open(os.path.join(sys.argv[2], f"{title}.{kind}")) as f:
        return f.read().strip()
def table(title):
    m = re.search(r"table inet corvantis_firewall \{(.*?)\n\}", snap(title, "ruleset"), re.S)
    return m.group(1) if m else ""
def kept(title):
    m = re.search(r"tcp dport (\{ ([0-9, ]+) \}|([0-9]+)) accept comment \"SSH\"", table(title))
    return [int(p) for p in (m.group(2) or m.group(3)).replace(",", " ").split()] if m else []
def probe(title):
    return dict(item.split("=", 1) for item in snap(title, "probe").split())
needs = "Whether the firewall is on can be read only by Corvantis's background service, which is not running."
stored = "Corvantis's firewall is off, so its rules are stored but not enforced until it is switched on."
up, down = steps["up"], steps["down"]
# Read from the service: off, as the namespace's ruleset holds no table.
assert up["fresh"]["state"] == "The firewall is off for every network." and up["fresh"]["checked"] == "false", up["fresh"]
assert not up["fresh"]["problem"] and table("fresh") == "", (up["fresh"], snap("fresh", "ruleset"))
assert probe("fresh")["8081"] == probe("fresh")["8082"] == "open", snap("fresh", "probe")
# A rule added while off: stored, not enforced, and said so.
assert stored in up["addedToast"], up["addedToast"]
assert up["stored"]["rulesNote"] == stored and table("stored") == "", (up["stored"], snap("stored", "ruleset"))
# On: the SSH port the table keeps is the one named; the peer gets through
# only to it and the rule's port.
assert "The firewall has been turned on for every network. The SSH port 22 stays open" in up["onToast"], up["onToast"]
on = up["on"]
assert on["state"] == "The firewall is on for every network." and on["checked"] == "true" and not on["rulesNote"], on
assert on["notes"] == ["The SSH port 22 stays open, so remote administration keeps working."], on
assert "policy drop;" in table("on") and kept("on") == [22], snap("on", "ruleset")
assert probe("on") == {"22": "open", "2222": "dropped", "8081": "open", "8082": "dropped"}, snap("on", "probe")
# The SSH server started after the switch: reached exactly when the table
# keeps its port, which the service's next check puts in, and then named.
assert (probe("start-sshd")["2222"] == "open") == (2222 in kept("start-sshd")), (snap("start-sshd", "probe"), kept("start-sshd"))
assert up["kept"]["notes"] == ["The SSH ports 22, 2222 stay open, so remote administration keeps working."], up["kept"]
assert kept("kept") == [22, 2222] and probe("kept")["2222"] == "open" and probe("kept")["8082"] == "dropped", (
    snap("kept", "ruleset"), snap("kept", "probe"))
assert up["rowUp"] == {"status": "Pass", "description": "The firewall is on for every network"}, up["rowUp"]
# The service stopped: the page and the security check say the state needs it.
assert down["down"]["problem"] == needs, down["down"]
assert down["rowDown"] == {"status": "Unknown", "description": needs[:-1]}, down["rowDown"]
PY
  for shot in stored kept down; do
    [ -s "$pf/shots/person-firewall-$shot.png" ] || fail "the person's Firewall page left no screenshot of $shot"
    cp "$pf/shots/person-firewall-$shot.png" "$artifacts/"
  done
  unset -f part_snapshot
  echo "desktop e2e: the Firewall page of a person, read from the service and checked in its packet filter: passed"
fi
