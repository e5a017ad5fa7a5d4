# ---- The Guards page: a USB stick arrives on a fixture computer ----
# The app reads the mount table, device tree and device database below
# CORVANTIS_SYSTEM_TREE. The stick's disk is there from the start; the part
# mounts it once the page shows no drive, the USB guard scans it (and
# quarantines the test file on it), the page trusts it, and a second plug-in
# of the trusted stick is not scanned again.
guards_tree="$work/guards-tree"
guards_stick="$work/guards-stick"
rm -rf "$guards_tree" "$guards_stick"
mkdir -p "$guards_tree/proc/self" "$guards_tree/sys/dev/block" "$guards_tree/run/udev/data" \
  "$guards_tree/dev" "$guards_tree/var/lib/dpkg/info" "$guards_stick/docs"
guards_inner="$guards_tree/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda"
guards_usb="$guards_tree/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"
mkdir -p "$guards_inner/sda1" "$guards_usb/sdb1"
echo 0 > "$guards_inner/removable"
echo 1 > "$guards_inner/sda1/partition"
echo 1 > "$guards_usb/removable"
echo 1 > "$guards_usb/sdb1/partition"
ln -s "$guards_inner/sda1" "$guards_tree/sys/dev/block/8:1"
ln -s "$guards_usb/sdb1" "$guards_tree/sys/dev/block/8:17"
printf 'E:ID_BUS=usb\nE:ID_FS_UUID=E2E0-0001\nE:ID_FS_LABEL=E2ESTICK\nE:ID_FS_TYPE=vfat\n' \
  > "$guards_tree/run/udev/data/b8:17"
guards_root_line='21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw'
guards_stick_line="40 21 8:17 / $guards_stick rw,nosuid,nodev shared:30 - vfat /dev/sdb1 rw"
echo "$guards_root_line" > "$guards_tree/proc/self/mountinfo"
printf 'notes\n' > "$guards_stick/docs/notes.txt"
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$guards_stick/run.com"

# A fresh profile: the earlier parts restored the test file, which trusts its
# content from then on.
start_page_drive drive_guards guards "$work/guards-home" CORVANTIS_SYSTEM_TREE="$guards_tree"
guards_mounted=0
guards_replugged=0
guards_end=$((SECONDS + 240))
while [ $SECONDS -lt $guards_end ]; do
  if [ "$guards_mounted" = 0 ] && grep -q '"step":"empty"' "$work/guards.jsonl"; then
    printf '%s\n%s\n' "$guards_root_line" "$guards_stick_line" > "$guards_tree/proc/self/mountinfo"
    guards_mounted=1
  fi
  if [ "$guards_replugged" = 0 ] && grep -q '"step":"replug"' "$work/guards.jsonl"; then
    echo "$guards_root_line" > "$guards_tree/proc/self/mountinfo"
    sleep 5
    printf '%s\n%s\n' "$guards_root_line" "$guards_stick_line" > "$guards_tree/proc/self/mountinfo"
    guards_replugged=1
  fi
  grep -q '"step":"\(finished\|error\)"' "$work/guards.jsonl" && break
  sleep 0.2
done
grep -q '"step":"finished"' "$work/guards.jsonl" ||
  fail "the Guards page drive did not finish: $(grep '"step":"error"' "$work/guards.jsonl")"
python3 - "$work/guards.jsonl" <<'PY' || fail "the Guards page showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
assert "USB guard is on" in steps["empty"]["status"], steps["empty"]
assert "is on. A new drive is scanned" in steps["empty"]["status"], steps["empty"]
trusted = steps["trusted"]
assert trusted["title"] == "E2ESTICK", trusted
assert "E2E0-0001" in trusted["identity"], trusted
assert trusted["trusted"] == ["uuid:e2e0-0001"], trusted
scans = steps["scanned"]["scans"]
assert len(scans) == 1 and scans[0]["status"] == "completed" and scans[0]["threats_found"] == 1, scans
# The trusted stick plugged in again was not scanned.
assert len(steps["finished"]["scans"]) == 1, steps["finished"]
allow = steps["allow-list"]
chips = {c["name"]: c["remove"] for c in allow["chips"]}
assert len(allow["chips"]) == len(allow["list"]) == len(set(allow["list"])), allow
assert chips.get("zoom") is False and chips.get("msteams") is False and chips.get("e2ecam") is True, allow
assert [c["name"] for c in allow["chips"] if c["remove"]] == ["e2ecam"], allow
assert "zoom is built into the allow list" in allow["refusal"], allow
assert "zoom" in allow["list"], allow
PY
[ ! -e "$guards_stick/run.com" ] || fail "the USB guard left the test file on the stick"
[ -f "$guards_stick/docs/notes.txt" ] || fail "the USB guard touched a clean file"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Guards page sees a USB stick arrive, scans it and trusts it; built-in allow-list names stay: passed"
