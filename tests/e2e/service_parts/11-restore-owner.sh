# Another account's file that an administrator's scan quarantined, out of a
# folder the person may write to: the person cannot have it back as theirs.
# Without an administrator's approval the restore is refused and nothing is
# written; with it, the file goes back as the other account's, with its mode
# and modification time, and the person still cannot read it.
# Run by service_e2e.sh with the service and the app running.

shared_place="$work/shared-writable"
mkdir -p "$shared_place"
chown "$uid:$uid" "$shared_place"
chmod 777 "$shared_place"
theirs="$shared_place/theirs-secret.com"
printf '%s%s' "$eicar_a" "$eicar_b" > "$theirs"
chown "$other_uid:$other_uid" "$theirs"
chmod 600 "$theirs"
touch -d '2024-05-06 07:08:09' "$theirs"
kept_time=$(stat -c %Y "$theirs")

# The administrator's scan (root on the pipe) takes it: a row of no person's.
admin_said=$("$peer" link "$work" "{\"op\":\"scan_custom\",\"folder\":\"$shared_place\"}" 2>&1) ||
  fail "the administrator's scan did not start: $admin_said"
[[ "$admin_said" == *"answer:"* ]] || fail "the administrator's scan was refused: $admin_said"
owner_item() {
  ask get_quarantine_items 2>/dev/null | python3 -c '
import json, sys
print(next((i["id"] for i in json.load(sys.stdin) if i["original_path"] == sys.argv[1]), ""))' "$theirs"
}
owner_held() { [ -n "$(owner_item)" ]; }
within 300 owner_held || fail "the other account's file is not in the quarantine: $(ask get_quarantine_items 2>&1)"
[ ! -e "$theirs" ] || fail "the administrator's scan left the other account's file"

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
