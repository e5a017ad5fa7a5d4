# ---- The Security checks page on a seeded computer ----
# The Windows tools the checks read and the fixes run are stand-ins
# (security_tools/) whose answers start in their state.json; the registry
# values are the platform layer's own. The OS version, automatic updates,
# remote desktop and Secure Boot rows read this computer's own facts (the
# host part 86 checks them against the computer), so here they are only
# judged, and their fixes answer through the stand-ins. The page shows every
# check, each other Fix changes the state and the check passes after it; the Temp fix empties Temp
# by the junk rules: it leaves what a link in Temp points at, a file a program
# holds open, a file newer than a day and a folder holding a live socket. Run
# again with no TEMP, TMP or TMPDIR, the fix cleans the person's own folder and
# never the shared /tmp.
sec="$work/security"
rm -rf "$sec"
mkdir -p "$sec/Temp/sub" "$sec/Outside"
cp -a "$here/security_tools" "$sec/tools"
# netsh is the firewall page's own stand-in, over the emulated firewall's store.
cp "$here/firewall_tools/netsh" "$here/firewall_tools/fwstore.py" "$sec/tools/"
printf '%s\n' "$CORVANTIS_DATA_DIR/platform" > "$sec/tools/platform_root"
cat > "$sec/tools/state.json" <<'JSON'
{"admin": true, "antivirus": [["Defender", 397568]], "bitlocker": "Protection Off",
 "min_password_length": 0, "guest_active": true, "shares": []}
JSON
# Only the Domain profile on, in the firewall's own store (its rules stay);
# the store's interface does not answer, so the check reads the profiles
# through the stand-in netsh rather than this computer's packet filter.
python3 - "$sec/tools" <<'PY' || fail "the firewall's profiles were not seeded"
import sys
sys.argv[0] = sys.argv[1] + "/netsh"
sys.path.insert(0, sys.argv[1])
import fwstore
store = fwstore.load()
store.pop("locked", None)
store["profiles"] = {"Domain": True, "Private": False, "Public": False}
store["interface"] = False
fwstore.save(store)
PY
seed_reg() { "$sec/tools/reg" add "HKLM\\$1" /v "$2" /t "$3" /d "$4" /f > /dev/null || fail "the registry value $2 was not seeded"; }
seed_reg 'SOFTWARE\Microsoft\Windows NT\CurrentVersion' CurrentBuildNumber REG_SZ 22631
seed_reg 'SYSTEM\CurrentControlSet\Services\wuauserv' Start REG_DWORD 4
seed_reg 'SYSTEM\CurrentControlSet\Control\Terminal Server' fDenyTSConnections REG_DWORD 0
rm -f "$CORVANTIS_DATA_DIR/platform/scm/running/wuauserv"
# 1.2 GB of temporary files, sparse, so the check warns without the disk paying.
truncate -s 1200M "$sec/Temp/big.tmp"
printf 'cache\n' > "$sec/Temp/sub/cache.bin"
printf 'keep me\n' > "$sec/Outside/precious.txt"
ln -s "$sec/Outside" "$sec/Temp/outside-link"
ln -s "$sec/Outside/precious.txt" "$sec/Temp/file-link"
# A file a program holds open, one dated three days ahead, and a folder with a
# program's listening socket; the app's clock runs two days ahead, so what was
# made now counts as old.
printf 'held\n' > "$sec/Temp/held.tmp"
sleep 600 < "$sec/Temp/held.tmp" &
holder_pid=$!
printf 'later\n' > "$sec/Temp/future.tmp"
touch -d '+3 days' "$sec/Temp/future.tmp"
mkdir -p "$sec/Temp/live"
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(1)
time.sleep(600)' "$sec/Temp/live/s" &
listener_pid=$!
for _ in $(seq 50); do [ -S "$sec/Temp/live/s" ] && break; sleep 0.1; done
[ -S "$sec/Temp/live/s" ] || fail "the socket in Temp was not put up"
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_security.js" > "$work/drive_security.js"
CORVANTIS_CLOCK_SHIFT=172800 TEMP="$sec/Temp" TMP="$sec/Temp" CORVANTIS_TOOLS_DIR="$sec/tools" \
  CORVANTIS_PAGE_CHECK="$work/drive_security.js" CORVANTIS_PAGE_CHECK_OUT="$work/security.jsonl" \
  "$program" > "$work/security.log" 2>&1 &
app_pid=$!
serve_wants "$work/security.jsonl" 180 || fail "the Security checks page drive did not finish"
grep -q '"step":"error"' "$work/security.jsonl" &&
  fail "the Security checks page drive failed: $(grep '"step":"error"' "$work/security.jsonl")"
python3 - "$work/security.jsonl" <<'PY' || fail "the Security checks page showed something wrong"
import json, re, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
before = steps["before"]["statuses"]
# The page counts the settings that pass; the security score is the protection status's alone.
assert re.fullmatch(r"\d+ of \d+ settings pass", steps["before"]["checks"]), steps["before"]
assert len(before) == 12, before
expected = {"firewall": "Fail", "disk_encryption": "Warning", "antivirus": "Pass",
            "password_policy": "Warning", "guest_account": "Warning", "temp_files": "Warning", "open_shares": "Pass"}
for check, status in expected.items():
    assert before[check] == status, (check, before[check], before)
# The rows of this computer's own facts are judged, whatever they find.
for check in ("os_version", "auto_updates", "remote_desktop", "secure_boot"):
    assert before[check] in ("Pass", "Warning", "Fail", "Unknown"), (check, before)
host_fixes = [c for c in ("auto_updates", "remote_desktop") if before[c] != "Pass"]
assert steps["before"]["fixes"] == sorted(["firewall", "password_policy", "guest_account", "temp_files"] + host_fixes), \
    steps["before"]
after = steps["after"]
for check in ("firewall", "password_policy", "guest_account", "temp_files"):
    assert after["statuses"][check] == "Pass", (check, after)
for check in ("auto_updates", "remote_desktop"):
    assert after["statuses"][check] == before[check], (check, after)
said = after["said"]
assert said["firewall"] == "The firewall has been switched on for every network.", said
if "auto_updates" in host_fixes:
    assert said["auto_updates"] == "Automatic updates have been turned on: unattended-upgrades runs every day.", said
assert said["temp_files"] == "Removed 4 of 7 temporary items. The rest are in use by programs that are open.", said
assert after["fixes"] == sorted(host_fixes), after
assert steps["advisories"]["text"], steps["advisories"]
PY
[ -f "$sec/Outside/precious.txt" ] || fail "the Temp fix removed what a link in Temp points at"
left=$(ls -A "$sec/Temp" | sort | tr '\n' ' ')
[ "$left" = "future.tmp held.tmp live " ] || fail "the Temp fix left: $left"
[ -S "$sec/Temp/live/s" ] || fail "the Temp fix removed a live socket"
kill "$holder_pid" "$listener_pid" 2>/dev/null || true
wait "$holder_pid" "$listener_pid" 2>/dev/null || true
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["profiles"]=={"Domain":True,"Private":True,"Public":True}, s' \
  "$CORVANTIS_DATA_DIR/platform/firewall/firewall.json" || fail "the firewall fix did not reach the firewall"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# No TEMP, TMP or TMPDIR, as on a fresh system: the person's own temporary
# folder in the runtime folder is measured and cleaned; the shared /tmp is not,
# though what it holds is old to the app's clock too.
own_temp="$CORVANTIS_RUNTIME_DIR/temp"
mkdir -p "$own_temp" && chmod 700 "$own_temp"
truncate -s 1200M "$own_temp/big.tmp"
shared_marker="/tmp/cv-e2e-$$"
: > "$shared_marker"
env -u TEMP -u TMP -u TMPDIR CORVANTIS_CLOCK_SHIFT=172800 CORVANTIS_TOOLS_DIR="$sec/tools" \
  CORVANTIS_PAGE_CHECK="$work/drive_security.js" CORVANTIS_PAGE_CHECK_OUT="$work/security-own.jsonl" \
  "$program" > "$work/security-own.log" 2>&1 &
app_pid=$!
serve_wants "$work/security-own.jsonl" 180 || fail "the Security checks page drive without TEMP did not finish"
grep -q '"step":"error"' "$work/security-own.jsonl" &&
  fail "the Security checks page drive without TEMP failed: $(grep '"step":"error"' "$work/security-own.jsonl")"
python3 - "$work/security-own.jsonl" <<'PY' || fail "the Temp fix without TEMP showed something wrong"
import json, sys
steps = {l["step"]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if "step" in l}
assert steps["before"]["statuses"]["temp_files"] == "Warning", steps["before"]
assert steps["after"]["said"].get("temp_files") == "Removed 1 temporary item.", steps["after"]
PY
[ -e "$shared_marker" ] || fail "the Temp fix removed a file from the shared /tmp"
rm -f "$shared_marker"
[ -e "$own_temp/big.tmp" ] && fail "the Temp fix left the person's own temporary file"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Security checks page on a seeded computer: passed"
