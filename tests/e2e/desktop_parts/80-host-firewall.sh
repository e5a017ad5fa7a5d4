# ---- The Firewall page on this computer's own firewall ----
# The program's own tools folder (no stand-ins): its netsh keeps the store
# and puts the rules into a packet-filter table of the firewall's own. The
# table lands in a network namespace of the run's own (the program's nft runs
# inside it), while the app itself stays in the computer's namespaces so its
# display and session bus keep working. Between the page's steps the table
# is looked at with nft in that namespace.
# shellcheck source=../host_env.sh
. "$here/host_env.sh"
if ! host_is_root; then
  echo "desktop e2e: the Firewall page on this computer's firewall: left out: needs root"
else
  host_netns "cvhost$$"
  hf_snaps="$work/host-firewall-snaps"
  mkdir -p "$hf_snaps"
  part_snapshot() {
    "$CORVANTIS_NFT" list table inet corvantis_firewall > "$hf_snaps/$1.nft" 2>/dev/null || : > "$hf_snaps/$1.nft"
    cp "$host_platform/firewall/firewall.json" "$hf_snaps/$1.json" 2>/dev/null || true
    local boot="$host_platform/packet_filter/corvantis-firewall.nft"
    if [ -f "$boot" ]; then
      if "$CORVANTIS_NFT" -c -f "$boot" > "$hf_snaps/$1.check" 2>&1; then echo ok > "$hf_snaps/$1.check"; fi
    else
      echo none > "$hf_snaps/$1.check"
    fi
  }
  sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_host_firewall.js" > "$work/drive_host_firewall.js"
  CORVANTIS_PAGE_CHECK="$work/drive_host_firewall.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-firewall.jsonl" \
    "$program" > "$work/host-firewall.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/host-firewall.jsonl" 240 || fail "the host Firewall page drive did not finish"
  grep -q '"step":"error"' "$work/host-firewall.jsonl" &&
    fail "the host Firewall page drive failed: $(grep '"step":"error"' "$work/host-firewall.jsonl")"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  python3 - "$work/host-firewall.jsonl" "$hf_snaps" <<'PY' || fail "the host Firewall page showed or enforced something wrong"
import hashlib, json, os, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
snaps = sys.argv[2]
def snap(title, kind):
    with open(os.path.join(snaps, f"{title}.{kind}")) as f:
        return f.read()
switch = steps["switch"]
assert switch["states"] == ["true", "false", "true"], switch
assert "turned off for all profiles" in switch["offToast"], switch
assert switch["offText"] == "The firewall is off for every network profile.", switch
assert switch["onText"] == "The firewall is on for every network profile.", switch
rules = steps["rules"]
assert "cannot limit a rule to one program: leave Program empty." in rules["refused"], rules
assert "8081" in rules["added"], rules
assert "Corvantis host e2e" not in rules["after"], rules
tag = 'comment "fw %s"' % hashlib.sha256(b"Corvantis host e2e").hexdigest()[:12]
# All profiles off: no table and nothing kept for the next start.
assert snap("off", "nft") == "", snap("off", "nft")
assert snap("off", "check") == "none\n", snap("off", "check")
assert not any(json.loads(snap("off", "json"))["profiles"].values())
on = snap("on", "nft")
assert "hook input" in on and "hook output" in on and "8081" not in on, on
assert snap("on", "check") == "ok\n", snap("on", "check")
added = snap("added", "nft")
assert "tcp dport 8081 accept " + tag in added, added
assert snap("added", "check") == "ok\n", snap("added", "check")
stored = [r for r in json.loads(snap("added", "json"))["rules"] if r["name"] == "Corvantis host e2e"]
assert len(stored) == 1 and stored[0]["local_ports"] == "8081" and "application" not in stored[0], stored
off = snap("rule-off", "nft")
assert "8081" not in off and "hook input" in off, off
assert [r["enabled"] for r in json.loads(snap("rule-off", "json"))["rules"]] == [False]
gone = snap("deleted", "nft")
assert "8081" not in gone and "hook input" in gone, gone
assert json.loads(snap("deleted", "json"))["rules"] == []
PY
  [ -s "$artifacts/host-firewall.png" ] || fail "the host Firewall page left no screenshot"
  unset -f part_snapshot
  echo "desktop e2e: the Firewall page on this computer's firewall, checked in the packet filter: passed"
fi
