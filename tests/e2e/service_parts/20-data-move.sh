# Moving a person's earlier data into the service: the other account runs the
# app while the service is away, so the app protects by itself and keeps the
# test file it finds in its own vault; once the service is back, the app moves
# that item across, and the restore is then the service's, writing the file
# back with that person's rights.
# Run by service_e2e.sh with the service and the app running.

stop_service
start_other_app "$other_home/private"
theirs="$other_home/private/theirs.com"
answer=$(ask_other start_custom_scan) || fail "the other account's scan did not start: $answer"
kept_here() { ask_other get_quarantine_items 2>/dev/null | grep -qF "$theirs"; }
within 100 kept_here || fail "the app did not quarantine the other account's test file by itself"
[ ! -e "$theirs" ] || fail "the test file the app quarantined is still in its folder"
passed "with the service away, the app quarantines into its own vault"

start_service
moved() { other_said "Moved across to the service"; }
within 300 moved || fail "the app did not move its data across to the returned service"
other_said "Quarantine item" && fail "a quarantined item stayed in the app's old vault"
item=$(ask_other get_quarantine_items | python3 -c '
import json, sys
print(next((i["id"] for i in json.load(sys.stdin) if i["original_path"] == sys.argv[1]), ""))' "$theirs")
[ -n "$item" ] || fail "the moved item is not listed: $(ask_other get_quarantine_items 2>&1)"
restored=$(ask_other restore_quarantine_item "{\"itemId\": \"$item\"}" 2>&1) || fail "the moved item's restore failed: $restored"
[ "$(cat "$theirs" 2>/dev/null)" = "$eicar_a$eicar_b" ] || fail "the moved item did not come back as it was"
[ "$(stat -c %u "$theirs")" = "$other_uid" ] || fail "the moved item came back owned by uid $(stat -c %u "$theirs")"
passed "the app's earlier quarantine moves into the service and is restored from there with the person's rights"

# The watch asks the service every 10 s; the move is not made again.
sleep 12
# The line stands in the app's log file and, when it writes one, its output.
in_file=$(count_in "$other_file_log" "Moved across to the service")
in_out=$(count_in "$other_app_log" "Moved across to the service")
moves=$(( ${in_file:-0} > ${in_out:-0} ? ${in_file:-0} : ${in_out:-0} ))
[ "$moves" -eq 1 ] || fail "the data moved across $moves times"
python3 - "$other_home/.local/share/corvantis/corvantis.db" <<'PY' || fail "the app did not note that its data moved across"
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM settings WHERE key = 'service.moved_across'").fetchone()
assert row and row[0] == "true", row
PY
passed "the data move runs once"

stop_other_app
