# Two people on one service, each with an app of their own: what one
# person's requests write (findings, scans, quarantined files) is shown to
# that person and to administrators only, even where both may look, as in a
# folder open to everyone.
# Run by service_e2e.sh with the service and the app running, after the
# other account's data has moved across to the service.

shared="$work/shared"
mkdir -p "$shared"
chmod 1777 "$shared"
# Other bytes than every test file before, so no trust given so far covers them.
printf '%s%s\r\n\r\n' "$eicar_a" "$eicar_b" > "$shared/planted.com"
chown "$other_uid:$other_uid" "$shared/planted.com"

scans_of() {  # how many scans the history shows the account whose ask is $1
  "$1" get_scan_history '{"limit": 500}' 2>/dev/null | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'
}
shown_to() {  # whether the threat log the account whose ask is $1 sees names $2
  "$1" get_threat_log '{"limit": 500}' 2>/dev/null | grep -qF "$2"
}
own_scans=$(scans_of ask)
start_other_app "$shared"
other_scans=$(scans_of ask_other)
answer=$(ask_other start_custom_scan) || fail "the other account's scan of the shared folder did not start: $answer"
other_scanned() { [ "$(scans_of ask_other)" -gt "$other_scans" ]; }
within 600 other_scanned || fail "the other account's scan did not reach its scan history"
shown_to ask_other "$shared/planted.com" ||
  fail "the other account's finding is not in its threat log: $(ask_other get_threat_log '{"limit": 50}' 2>&1)"
shown_to ask "$shared/planted.com" && fail "the person's threat log shows the other account's finding"
[ "$(scans_of ask)" -eq "$own_scans" ] || fail "the person's scan history shows the other account's scan"
ask get_quarantine_items | grep -qF "$shared" && fail "the person's quarantine list shows the other account's file"
passed "one account's scan of a folder open to all is shown to that account only"

# What one account took into the quarantine is that account's: the person
# can neither restore nor delete it, and the other account restores it, owned
# by that account again.
other_finding=$(ask_other get_threat_log '{"limit": 500}' 2>/dev/null | python3 -c '
import json, sys
print(next((r["id"] for r in json.load(sys.stdin) if r["path"] == sys.argv[1]), ""))' "$shared/planted.com")
answer=$(ask_other quarantine_reported_threat "{\"threatId\": \"$other_finding\"}" 2>&1) ||
  fail "the other account could not quarantine its own file: $answer"
other_item=$(ask_other get_quarantine_items 2>/dev/null | python3 -c '
import json, sys
print(next((i["id"] for i in json.load(sys.stdin) if i["original_path"] == sys.argv[1]), ""))' "$shared/planted.com")
[ -n "$other_item" ] ||
  fail "the other account's file is not in its quarantine: $(ask_other get_quarantine_items 2>&1)"
for request in restore_quarantine_item delete_quarantine_item; do
  answer=$(ask "$request" "{\"itemId\": \"$other_item\"}" 2>&1) &&
    fail "the person's $request of the other account's item was done: $answer"
  [[ "$answer" == *"belongs to another user"* ]] ||
    fail "the person's $request of the other account's item was not refused as another's: $answer"
done
[ ! -e "$shared/planted.com" ] || fail "a refused request put the other account's file back"
answer=$(ask_other restore_quarantine_item "{\"itemId\": \"$other_item\"}" 2>&1) ||
  fail "the other account could not restore its own item: $answer"
[ "$(stat -c %u "$shared/planted.com" 2>/dev/null)" = "$other_uid" ] ||
  fail "the other account's restored file is not owned by that account"
rm -f "$shared/planted.com"
passed "one account's quarantined item is restored or deleted only by that account"

# Trust by content is the truster's: the person trusts a reported file, and
# the other account's copy of the same bytes is still reported to it; the
# trust stays on the person's list.
same="$(printf '%s%s\r\n\r\n\r\n' "$eicar_a" "$eicar_b")"
printf '%s' "$same" > "$home/scanme/trusted.com"
chown "$uid:$uid" "$home/scanme/trusted.com"
printf '%s' "$same" > "$work/other/private/copy.com"
chown "$other_uid:$other_uid" "$work/other/private/copy.com"
scan_anew "$home/scanme" "the scan of the file to trust"
trusted_finding() { finding_id "$home/scanme/trusted.com"; }
to_trust() { [ -n "$(trusted_finding)" ]; }
within 600 to_trust || fail "the file to trust was not reported: $(ask get_threat_log '{"limit": 50}' 2>&1)"
trust=$(ask trust_reported_threat "{\"threatId\": \"$(trusted_finding)\"}" 2>&1) || fail "the trust was refused: $trust"
stop_other_app
start_other_app "$work/other/private"
answer=$(ask_other start_custom_scan) || fail "the other account's scan of its copy did not start: $answer"
copy_reported() { shown_to ask_other "$work/other/private/copy.com"; }
within 600 copy_reported ||
  fail "the other account's copy of the trusted bytes was not reported to it: $(ask_other get_threat_log '{"limit": 50}' 2>&1)"
ask list_exclusions | grep -qF "$home/scanme/trusted.com" || fail "the person's trust is not on the person's list"
ask_other list_exclusions | grep -qF "$home/scanme/trusted.com" && fail "the other account's list shows the person's trust"
stop_other_app
passed "one person's trust of a file's content does not cover another account's copy"
