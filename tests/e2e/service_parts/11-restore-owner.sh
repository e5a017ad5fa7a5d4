# Another account's file that the service's own real-time check quarantined
# (a row of no person's request), out of a folder the person may write to:
# the person cannot have it back as theirs.
# Without an administrator's approval the restore is refused and nothing is
# written; with it, the file goes back as the other account's, with its mode
# and modification time, and the person still cannot read it.
# Run by service_e2e.sh with the service and the app running.

# Real-time protection on (it stays on after the real-time part).
restore_rt_on() { ask toggle_real_time_protection '{"enabled": true}' > /dev/null 2>&1; }
within 300 restore_rt_on || fail "real-time protection did not switch on"
# The person's Downloads folder, which the service watches: written whole
# beside it and moved in, owned by the other account and readable by it alone.
theirs="$home/Downloads/theirs-secret.com"
staged="$home/theirs-secret.staged"
printf '%s%s' "$eicar_a" "$eicar_b" > "$staged"
chown "$other_uid:$other_uid" "$staged"
chmod 600 "$staged"
touch -d '2024-05-06 07:08:09' "$staged"
kept_time=$(stat -c %Y "$staged")
mv "$staged" "$theirs"
owner_item() {
  ask get_quarantine_items 2>/dev/null | python3 -c '
import json, sys
print(next((i["id"] for i in json.load(sys.stdin) if i["original_path"] == sys.argv[1]), ""))' "$theirs"
}
owner_held() { [ -n "$(owner_item)" ]; }
within 300 owner_held || fail "the other account's file is not in the quarantine: $(ask get_quarantine_items 2>&1)"
[ ! -e "$theirs" ] || fail "the real-time check left the other account's file"

# The person has no approval to give: refused, nothing written.
refused=$(ask restore_quarantine_item "{\"itemId\": \"$(owner_item)\"}" 2>&1) &&
  fail "the person restored another account's file with no approval: $refused"
[ ! -e "$theirs" ] || fail "a refused restore wrote the file: $(stat -c '%U %a' "$theirs")"
owner_held || fail "the refused restore lost the item"
passed "a person's restore of another account's file that they could not read needs an administrator's approval"

# With an administrator's approval: back as the other account's file.
use_elevation_agent
rm -f "$decline"
restored=$(ask restore_quarantine_item "{\"itemId\": \"$(owner_item)\"}" 2>&1) ||
  fail "the approved restore failed: $restored"
[ -f "$theirs" ] || fail "the approved restore wrote nothing"
[ "$(stat -c '%u %a' "$theirs")" = "$other_uid 600" ] ||
  fail "the restored file is not the other account's as it was: $(stat -c '%u %g %a' "$theirs")"
[ "$(stat -c %Y "$theirs")" = "$kept_time" ] || fail "the restored file lost its modification time: $(stat -c %y "$theirs")"
"${as_person[@]}" cat "$theirs" > /dev/null 2>&1 && fail "the person can read the restored file of another account"
passed "an approved restore gives the other account's file back with its owner, mode and time, unreadable by the person"
