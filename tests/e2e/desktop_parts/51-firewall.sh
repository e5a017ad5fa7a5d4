# ---- The Firewall page on the emulated firewall ----
# The firewall's interface does not answer here, so the page reads the
# profiles through the stand-in PowerShell and the rules through the stand-in
# netsh, and every change goes through netsh: the page's switch and a rule
# round-trip through the stand-in tools. No network scan runs here: the scan
# sends packets, and it is tried only inside network namespaces.
fw_store="$CORVANTIS_DATA_DIR/platform/firewall/firewall.json"
mkdir -p "$(dirname "$fw_store")"
cat > "$fw_store" <<'JSON'
{"interface": false,
 "profiles": {"Domain": true, "Private": true, "Public": true},
 "rules": [
  {"name": "Old rule", "enabled": true, "direction": 1, "action": 0, "protocol": 6, "local_ports": "23", "profiles": 7},
  {"name": "Shared files", "enabled": true, "direction": 1, "action": 1, "protocol": 6, "local_ports": "445",
   "application": "C:\\Windows\\System32\\svchost.exe", "profiles": 2}
 ]}
JSON
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_firewall.js" > "$work/drive_firewall.js"
CORVANTIS_TOOLS_DIR="$here/firewall_tools" \
  CORVANTIS_PAGE_CHECK="$work/drive_firewall.js" CORVANTIS_PAGE_CHECK_OUT="$work/firewall.jsonl" \
  "$program" > "$work/firewall.log" 2>&1 &
app_pid=$!
serve_wants "$work/firewall.jsonl" 180 || fail "the Firewall page drive did not finish"
grep -q '"step":"error"' "$work/firewall.jsonl" && fail "the Firewall page drive failed: $(grep '"step":"error"' "$work/firewall.jsonl")"
python3 - "$work/firewall.jsonl" "$fw_store" <<'PY' || fail "the Firewall page showed or kept something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
switch = steps["switch"]
assert switch["states"] == ["true", "false", "true"], switch
assert switch["offText"] == "The firewall is off for every network.", switch
assert switch["onText"] == "The firewall is on for every network.", switch
rules = steps["rules"]
assert "Old rule" in rules["listed"] and "Shared files" in rules["listed"], rules
assert "Corvantis e2e" in rules["after"] and "Old rule" not in rules["after"], rules
assert "8080,9000-9001" in rules["added"], rules
assert rules["addresses"] == "Remote addresses: 192.0.2.7, 198.51.100.0/24", rules
assert "Give the program's full path" in rules["refused"], rules
store = json.load(open(sys.argv[2]))
assert all(store["profiles"].values()), store
names = [r["name"] for r in store["rules"]]
assert "Old rule" not in names, names
added = [r for r in store["rules"] if r["name"] == "Corvantis e2e"]
assert len(added) == 1, store
assert added[0]["enabled"] is False and added[0]["local_ports"] == "8080,9000-9001", added
assert added[0]["application"] == "C:\\Apps\\e2e tool\\e2e.exe", added
assert added[0]["remote_addresses"] == "192.0.2.7,198.51.100.0/24", added
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Firewall page's switch and rules through the stand-in tools: passed"
