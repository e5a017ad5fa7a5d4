# The firewall as a person's app meets it beside the service. The service runs
# in a network namespace of the run's own (its packet filter and its listening
# sockets are that namespace's), joined by a veth pair with link-local IPv6
# addresses only to a peer namespace that tries ports; nothing here touches the
# computer's own network. The person's headless app (changes approved by the
# stand-in agent):
#  1. reads from the service that the firewall is off, as the namespace's
#     ruleset holds no table of the program's own;
#  2. adds a rule while it is off: stored, said to be not enforced, and the
#     port stays reachable as before;
#  3. switches it on: the page's figures (on, the SSH port 22 kept open) are
#     those of `nft list ruleset`, and the peer reaches only the rule's port
#     and SSH;
#  4. an SSH server started on port 2222 after that is dropped until the
#     service's next check of its table, then reachable and named on the page;
#  5. the security check's firewall row passes; with the service down, the
#     page's status and that row say that the state needs the service.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, stop_service,
# start_service, use_elevation_agent; variables: program, work, service_env,
# service_pid, own_processes_run).

command -v nft > /dev/null || fail "firewall: nft is not installed (scripts/deps)"
fw_tag=$own_processes_run
fw_ns="cvfs$fw_tag"
fw_peer="cvfp$fw_tag"
fw_dir="$work/firewall-part"
mkdir -p "$fw_dir"
chmod 755 "$fw_dir"
ip netns add "$fw_ns" || fail "firewall: no network namespace"
end_steps+=("ip netns delete '$fw_ns'")
ip netns add "$fw_peer" || fail "firewall: no peer namespace"
end_steps+=("ip netns delete '$fw_peer'")
# shellcheck source=tests/e2e/firewall_net.sh
. "$here/firewall_net.sh"
firewall_net_link "$fw_ns" "$fw_peer" "cvf${fw_tag}a" "cvf${fw_tag}b" || fail "firewall: no veth pair"

# Listeners in the service's namespace that answer every connection: port 22
# (an SSH server's, as socket activation holds it), 8081 and 8082; later an
# SSH server named sshd (a copy of the interpreter) on 2222.
ip netns exec "$fw_ns" python3 "$here/firewall_net.py" listen 22 8081 8082 &
fw_listeners=$!
cp "$(readlink -f "$(python3 -c 'import sys; print(sys.executable)')")" "$fw_dir/sshd"
# Whether each port connects from the peer: open, dropped (no answer in
# time) or refused.
fw_probe() { firewall_net_probe "$fw_peer" "cvf${fw_tag}b" "$@"; }
fw_ruleset() { ip netns exec "$fw_ns" nft list ruleset; }
fw_end() {
  kill "$fw_listeners" ${fw_sshd:-} 2>/dev/null || true
  wait "$fw_listeners" ${fw_sshd:-} 2>/dev/null || true
}
fw_fail() {
  fw_end
  fail "firewall: $* (ruleset: $(fw_ruleset 2>&1 | tr '\n' ' '))"
}
# The page's status as the person's app answers it, checked against the
# namespace's ruleset: on exactly when the program's table drops, and the SSH
# ports named are those the table keeps open.
fw_status_agrees() {
  local status
  status=$(ask get_firewall_profile_status 2>&1) || { echo "no status: $status"; return 1; }
  python3 - "$status" "$(fw_ruleset 2>&1)" "$1" "$2" <<'PY'
import json, re, sys
status, ruleset, on, ports = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3] == "on", sys.argv[4]
table = re.search(r"table inet corvantis_firewall \{(.*?)\n\}", ruleset, re.S)
enforced = bool(table) and "policy drop;" in table.group(1)
kept = []
if table:
    m = re.search(r"tcp dport (\{ ([0-9, ]+) \}|([0-9]+)) accept comment \"SSH\"", table.group(1))
    if m:
        kept = [int(p) for p in (m.group(2) or m.group(3)).replace(",", " ").split()]
wanted = [int(p) for p in ports.split(",") if p]
ok = (status["domain_enabled"] == status["private_enabled"] == status["public_enabled"] == on
      and status["enforced"] == on == enforced and status["ssh_ports"] == kept == wanted)
if not ok:
    print("page %s, ruleset enforced %s keeping %s, wanted %s %s" % (status, enforced, kept, on, wanted))
sys.exit(0 if ok else 1)
PY
}

use_elevation_agent
stop_service
ip netns exec "$fw_ns" "${service_env[@]}" CORVANTIS_TOOLS_DIR= "$program" --update-service > "$work/service.out" 2>&1 &
service_pid=$!
within 600 test -f "$work/run/services/CorvantisUpdate.pid" || fw_fail "the service did not start in its namespace"
fw_up() { ask get_firewall_profile_status > /dev/null 2>&1; }
within 300 fw_up || fw_fail "the person's app does not read the firewall: $(ask get_firewall_profile_status 2>&1)"

# 1. Off, read from the service.
said=$(fw_status_agrees off "") || fw_fail "the fresh firewall: $said"
[ "$(fw_probe 8081 8082)" = "8081=open 8082=open" ] || fw_fail "the ports are not open before: $(fw_probe 8081 8082)"
passed "firewall: the person's app reads from the service that the firewall is off, as nft lists it"

# 2. A rule added while off: stored, not enforced.
said=$(ask add_firewall_rule '{"name": "Web 8081", "direction": "in", "action": "allow", "protocol": "tcp", "localPort": "8081"}' 2>&1) ||
  fw_fail "the rule was not added: $said"
[[ "$said" == *"Rule 'Web 8081' has been added. Corvantis's firewall is off, so its rules are stored but not enforced until it is switched on."* ]] ||
  fw_fail "the rule added while off answered: $said"
grep -q '"Web 8081"' "$work/data/platform/firewall/firewall.json" || fw_fail "the rule is not stored"
fw_ruleset | grep -q corvantis_firewall && fw_fail "a table is loaded while the firewall is off"
note=$(ask get_firewall_profile_status | python3 -c 'import json, sys; print(json.load(sys.stdin)["rules_note"])')
[[ "$note" == *"stored but not enforced"* ]] || fw_fail "the page does not say the rules are not enforced: $note"
passed "firewall: a rule added while the firewall is off is stored and said to be not enforced"

# 3. On: the rule's port and SSH pass, nothing else.
said=$(ask toggle_firewall '{"enabled": true}' 2>&1) || fw_fail "switching on failed: $said"
[ "$said" = '"The firewall has been turned on for every network. The SSH port 22 stays open, so remote administration keeps working."' ] ||
  fw_fail "switching on answered: $said"
said=$(fw_status_agrees on 22) || fw_fail "on: $said"
[ "$(fw_probe 22 8081 8082)" = "22=open 8081=open 8082=dropped" ] || fw_fail "on, the ports go: $(fw_probe 22 8081 8082)"
notes=$(ask get_firewall_profile_status | python3 -c 'import json, sys; s = json.load(sys.stdin); print(s["notes"], s["rules_note"])')
[ "$notes" = "['The SSH port 22 stays open, so remote administration keeps working.'] None" ] ||
  fw_fail "on, the page's notes: $notes"
passed "firewall: switched on from the person's app, the page's figures are nft's and only the rule's port and SSH pass"

# 4. An SSH server started after the switch: let in at the service's next check.
ip netns exec "$fw_ns" "$fw_dir/sshd" "$here/firewall_net.py" listen 2222 &
fw_sshd=$!
fw_sshd_listens() { ip netns exec "$fw_ns" ss -Htlnp "sport = :2222" | grep -q '"sshd"'; }
within 100 fw_sshd_listens || fw_fail "the SSH server on 2222 did not start"
started_at=$(date +%s)
# Until the service's next check the table keeps 22 alone, and the new port is
# dropped (unless that check came just now).
fw_before=$(fw_probe 2222)
if fw_ruleset | grep -q 'tcp dport 22 accept comment "SSH"'; then
  [ "$fw_before" = "2222=dropped" ] || fw_fail "the new SSH server is reached while the table keeps 22 alone: $fw_before"
fi
fw_let_in() {
  # The service checks its table once a minute: a try takes up to 2 s.
  while [ $(( $(date +%s) - started_at )) -lt 90 ]; do
    [ "$(fw_probe 2222)" = "2222=open" ] && return 0
    sleep 1
  done
  return 1
}
fw_let_in || fw_fail "the SSH server on 2222 is still dropped $(( $(date +%s) - started_at )) s after it started"
said=$(fw_status_agrees on 22,2222) || fw_fail "after the check: $said"
notes=$(ask get_firewall_profile_status | python3 -c 'import json, sys; print(json.load(sys.stdin)["notes"][0])')
[ "$notes" = "The SSH ports 22, 2222 stay open, so remote administration keeps working." ] || fw_fail "the kept ports: $notes"
[ "$(fw_probe 8082)" = "8082=dropped" ] || fw_fail "the check opened more than SSH: $(fw_probe 8082)"
passed "firewall: an SSH server started after the switch is reachable $(( $(date +%s) - started_at )) s later, at the service's next check, and named on the page"

# 5. The security check's row; the service down.
fw_row() {
  ask check_vulnerabilities 2>/dev/null | python3 -c '
import json, sys
row = next(c for c in json.load(sys.stdin)["checks"] if c["id"] == "firewall")
print(row["status"], row["description"], sep="|")'
}
row=$(fw_row)
[ "$row" = "Pass|The firewall is on for every network" ] || fw_fail "the security check's firewall row: $row"
stop_service
fw_needs="Whether the firewall is on can be read only by Corvantis's background service, which is not running."
fw_down() { [[ "$(ask get_firewall_profile_status 2>&1)" == *"$fw_needs"* ]]; }
within 600 fw_down || fw_fail "with the service down the page says: $(ask get_firewall_profile_status 2>&1)"
row=$(fw_row)
[ "$row" = "Unknown|${fw_needs%.}" ] || fw_fail "with the service down the security check's row: $row"
passed "firewall: with the service down, the page and the security check say that the state needs the service"

# The run goes on with its service where it was, with the firewall's store
# off, so that no later start loads the table into the computer's own filter.
fw_end
rm -f "$work/data/platform/firewall/firewall.json" "$work/data/platform/packet_filter/corvantis-firewall.nft"
rm -f "$work/run/services/CorvantisUpdate.pid"
start_service
unset -f fw_probe fw_ruleset fw_end fw_fail fw_status_agrees fw_up fw_sshd_listens fw_let_in fw_row fw_down
