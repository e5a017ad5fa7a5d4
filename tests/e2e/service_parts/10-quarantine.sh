# The service's quarantine as the person sees it from the app: the test file
# its scan took away is listed, restored byte for byte into the person's
# folder and owned by the person (never by root), and a second one deleted
# from the vault for good.
# Run by service_e2e.sh with the service and the app running.

item_of() {  # the id of the quarantined item whose original path is $1
  ask get_quarantine_items 2>/dev/null | python3 -c '
import json, sys
items = json.load(sys.stdin)
print(next((i["id"] for i in items if i["original_path"] == sys.argv[1]), ""))' "$1"
}
held() { [ -n "$(item_of "$1")" ]; }

sample="$home/scanme/sample.com"
within 100 held "$sample" || fail "the test file is not in the service's quarantine: $(ask get_quarantine_items 2>&1)"
[ ! -e "$sample" ] || fail "the quarantined test file is still in the person's folder"
restored=$(ask restore_quarantine_item "{\"itemId\": \"$(item_of "$sample")\"}" 2>&1) ||
  fail "the restore through the service failed: $restored"
[ "$(cat "$sample" 2>/dev/null)" = "$eicar_a$eicar_b" ] || fail "the restored file is not the file that was taken"
[ "$(stat -c %u "$sample")" = "$uid" ] || fail "the restored file is owned by uid $(stat -c %u "$sample"), not the person's"
held "$sample" && fail "the restored item is still listed"
passed "a file the service quarantined is restored byte for byte into the person's folder, owned by the person"

# Other bytes than the restored file's, whose trust covers its exact content.
second="$home/scanme/second.com"
printf '%s%s\n' "$eicar_a" "$eicar_b" > "$second"
chown "$uid:$uid" "$second"
scan_anew "$home/scanme" "the second custom scan"
# Its content matches a rule, not a known hash: the scan reports it, and the
# person quarantines it from the finding's row.
finding_of() { finding_id "$second"; }
reported() { [ -n "$(finding_of)" ]; }
within 100 reported || fail "the second test file was not reported: $(ask get_threat_log '{"limit": 50}' 2>&1)"
taken=$(ask quarantine_reported_threat "{\"threatId\": \"$(finding_of)\"}" 2>&1) ||
  fail "the reported file was not quarantined through the service: $taken"
within 100 held "$second" || fail "the second test file was not quarantined: $(ask get_quarantine_items 2>&1)"
[ ! -e "$second" ] || fail "the quarantined second file is still in the person's folder"
# The person's folder swapped for a link into another account's folder: the
# restore, written with the person's rights along a path that takes no link,
# is refused and leaves nothing there.
second_id=$(item_of "$second")
mv "$home/scanme" "$home/scanme.real"
ln -s "$work/other/private" "$home/scanme"
chown -h "$uid:$uid" "$home/scanme"
through_link=$(ask restore_quarantine_item "{\"itemId\": \"$second_id\"}" 2>&1) &&
  fail "a restore through a link into another account's folder was done: $through_link"
[ ! -e "$work/other/private/second.com" ] || fail "the restore through a link wrote into another account's folder"
rm "$home/scanme"
mv "$home/scanme.real" "$home/scanme"
# While the link stood, the item's place resolved into the other account's
# folder and the list left it out; it is there again.
held "$second" || fail "the refused restore lost the quarantined item"
passed "a restore through a link into another account's folder is refused and keeps the item"

deleted=$(ask delete_quarantine_item "{\"itemId\": \"$(item_of "$second")\"}" 2>&1) ||
  fail "the delete through the service failed: $deleted"
held "$second" && fail "the deleted item is still listed"
[ ! -e "$second" ] || fail "deleting the quarantined item put the file back"
[ -f "$sample" ] || fail "the second scan took the restored file again"
passed "a quarantined item deleted through the service is gone from the list and the folder"
