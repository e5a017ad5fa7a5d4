# ---- What a person's scan reads ----
# The service reads for a person's scan only what that person could read, and
# takes into the quarantine only what the person could remove: a folder only
# root may enter is refused as the person picks it; in a folder open to all, a
# root-only folder inside is passed over (none of its names or verdicts reach
# the person's threat log), and a test file of root's there is reported but
# left where it is.
mkdir -p "$work/rootonly" "$work/system/private"
printf '%s%s' "$eicar_a" "$eicar_b" > "$work/rootonly/rootonly.com"
printf '%s%s' "$eicar_a" "$eicar_b" > "$work/system/private/system-private.com"
echo "a note anyone may read" > "$work/system/note.txt"
printf '%s%s' "$eicar_a" "$eicar_b" > "$work/system/system-open.com"
chmod 700 "$work/rootonly" "$work/system/private"
chmod 755 "$work/system"

stop_app
start_app "$work/rootonly"
rights_said=$(ask start_custom_scan 2>&1) && fail "the scan of a root-only folder started: $rights_said"
[[ "$rights_said" == *"is not a folder that can be scanned."* ]] ||
  fail "the scan of a root-only folder was not refused as the person's: $rights_said"
stop_app
start_app "$work/system"
rights_said=$(ask start_custom_scan 2>&1) || fail "the scan of a folder open to all did not start: $rights_said"
rights_ended() {
  ask get_scan_progress 2>/dev/null |
    python3 -c 'import json, sys; assert json.load(sys.stdin)["status"] in ("completed", "cancelled")' 2>/dev/null
}
within 600 rights_ended || fail "the scan of a folder open to all did not end: $(ask get_scan_progress 2>&1)"
ask get_threat_log '{"limit": 50}' | grep -qF "system-private.com" &&
  fail "the person's scan read a file inside a root-only folder"
[ -e "$work/system/private/system-private.com" ] || fail "the person's scan took a file of a root-only folder"
rights_reported() { ask get_threat_log '{"limit": 50}' 2>/dev/null | grep -qF "system-open.com"; }
within 100 rights_reported || fail "the test file of root's that the person may read was not reported"
[ -e "$work/system/system-open.com" ] || fail "the person's scan took a file the person could not remove"
ask get_quarantine_items | grep -qF "system-" && fail "a file of root's is in the person's quarantine"
passed "a person's scan reads only what the person could read and takes only what they could remove"
stop_app
start_app "$home/scanme"
