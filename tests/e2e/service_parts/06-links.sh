# ---- Links at a starting folder ----
# The person's Downloads replaced by a link into another account's private
# folder. The service's quick scan of the person's places opens each with no
# link on its way: it walks nothing there, so none of the other account's
# names or verdicts land in the person's threat log. The service's real-time
# protection, started with the link in place, does not watch it: a test file
# the other account writes there stays where it is and nothing is filed under
# the person's Downloads. Everything is put back afterwards.
chmod 700 "$work/other/private"
mv "$home/Downloads" "$home/Downloads.real"
ln -s "$work/other/private" "$home/Downloads"
chown -h "$uid:$uid" "$home/Downloads"

links_scan_ended() {
  ask get_scan_progress 2>/dev/null |
    python3 -c 'import json, sys; assert json.load(sys.stdin)["status"] in ("completed", "cancelled")' 2>/dev/null
}
links_started=$(ask start_scan '{"scanType": "quick"}' 2>&1) || fail "the quick scan did not start: $links_started"
within 600 links_scan_ended || fail "the quick scan did not end: $(ask get_scan_progress 2>&1)"
ask get_threat_log '{"limit": 50}' | grep -qF "theirs.com" &&
  fail "the quick scan filed another account's file under the person's Downloads"
[ -e "$work/other/private/theirs.com" ] || fail "the quick scan took another account's file"
passed "a quick scan walks nothing of a Downloads folder that is a link into another account's folder"

# The service started again with the link in place: its watcher refuses it.
stop_service
start_service
within 300 rt_in_service || fail "the service does not run real-time protection again: $rt_status"
links_refused() { logged "$protection_log" "Failed to watch $home/Downloads: the folder leads through a link"; }
within 300 links_refused || fail "the service's watcher did not refuse the linked Downloads"
/usr/bin/setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups \
  sh -c 'printf "%s%s" "$1" "$2" > "$3"' rt "$eicar_a" "$eicar_b" "$work/other/private/written-later.com"
sleep 3
[ -e "$work/other/private/written-later.com" ] || fail "real-time protection took a file of another account's folder"
ask get_threat_log '{"limit": 50}' | grep -qF "written-later.com" &&
  fail "real-time protection filed another account's file under the person's Downloads"
passed "real-time protection does not watch a Downloads folder that is a link into another account's folder"

rm "$home/Downloads" "$work/other/private/written-later.com"
mv "$home/Downloads.real" "$home/Downloads"
chmod 755 "$work/other/private"
