# ---- The Firewall page on this computer's own firewall ----
# The program's own tools folder (no stand-ins): its netsh keeps the store
# and puts the rules into a packet-filter table of the firewall's own. The
# table lands in a network namespace of the run's own (the program's nft runs
# inside it), while the app itself stays in the computer's namespaces so its
# display and session bus keep working. Between the page's steps the whole
# ruleset is looked at with nft in that namespace, and a second namespace of
# the run's own, joined to it by a veth pair with link-local IPv6 addresses
# only, tries a port a rule may allow (8081) and an unlisted one (8082), both
# listening inside the first.
# shellcheck source=../host_env.sh
. "$here/host_env.sh"
if ! host_is_root; then
  echo "desktop e2e: the Firewall page on this computer's firewall: left out: needs root"
else
  hf_ns="cvhost$$"
  hf_peer="cvpeer$$"
  host_netns "$hf_ns"
  ip netns add "$hf_peer"
  cleanups+=("ip netns delete '$hf_peer'")
  # shellcheck source=../firewall_net.sh
  . "$here/firewall_net.sh"
  firewall_net_link "$hf_ns" "$hf_peer" "cvfa$$" "cvfb$$"
  # Two listeners inside the filtered namespace, answering every connection.
  ip netns exec "$hf_ns" python3 "$here/firewall_net.py" listen 8081 8082 &
  hf_listeners=$!
  cleanups+=("kill $hf_listeners 2>/dev/null")
  hf_snaps="$work/host-firewall-snaps"
  mkdir -p "$hf_snaps"
  # Whether each port connects from the peer: open, or dropped (no answer in
  # time), or refused.
  hf_probe() { firewall_net_probe "$hf_peer" "cvfb$$" 8081 8082; }
  part_snapshot() {
    "$CORVANTIS_NFT" list table inet corvantis_firewall > "$hf_snaps/$1.nft" 2>/dev/null || : > "$hf_snaps/$1.nft"
    "$CORVANTIS_NFT" list ruleset > "$hf_snaps/$1.ruleset" 2>&1
    hf_probe > "$hf_snaps/$1.probe" 2>&1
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
shown = {l["title"]: l["shown"] for l in lines if l.get("want") == "snapshot"}
switch = steps["switch"]
# A fresh filter drops nothing: the page reads off, and the switch turns it
# on, off and on again.
assert switch["states"] == ["false", "true", "false", "true"], switch
assert switch["freshText"] == "The firewall is off for every network.", switch
assert "turned on for every network." in switch["onToast"], switch
assert "turned off for every network." in switch["offToast"], switch
assert switch["offText"] == "The firewall is off for every network.", switch
assert switch["onText"] == "The firewall is on for every network.", switch
# What the page shows is what the ruleset enforces, and connections from
# outside the filter go as it says.
expected = {"fresh": (False, "8081=open 8082=open"), "on": (True, "8081=dropped 8082=dropped"),
            "off": (False, "8081=open 8082=open"), "added": (True, "8081=open 8082=dropped"),
            "rule-off": (True, "8081=dropped 8082=dropped"), "deleted": (True, "8081=dropped 8082=dropped")}
for title, (on, probe) in expected.items():
    ruleset = snap(title, "ruleset")
    enforced = "table inet corvantis_firewall {" in ruleset and "policy drop;" in ruleset
    assert enforced == on, (title, ruleset)
    assert shown[title] == "The firewall is %s for every network." % ("on" if on else "off"), (title, shown[title])
    assert snap(title, "probe").strip() == probe, (title, snap(title, "probe"), ruleset)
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
assert "ct state established,related accept" in on and "nd-neighbor-solicit" in on, on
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
  kill "$hf_listeners" 2>/dev/null || true
  unset -f part_snapshot hf_probe
  echo "desktop e2e: the Firewall page on this computer's firewall, checked in the packet filter: passed"
fi
