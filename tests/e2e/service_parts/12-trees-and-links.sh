# Where a file lies, as the person meets it through the service:
#  - /usr/local is the administrator's own tree, which no package owns: a
#    script there is judged by every rule, and the person quarantines its
#    finding from its row;
#  - a finding in the system's own files says that Corvantis leaves those to
#    the package manager, whatever the person asks of it;
#  - a folder excluded through a link (~/Data leading elsewhere) is kept as
#    the folder it leads to, and a scan leaves its files alone.
# Folders of the run are put over empty folders of /usr/local and /usr in this
# run's own mount namespace (tests/e2e/own_processes.sh); the computer's own
# are never touched.
# Run by service_e2e.sh with the service and the app running.

scan_done() {
  ask get_scan_progress 2>/dev/null | python3 -c '
import json, sys
sys.exit(0 if json.load(sys.stdin)["status"] == "completed" else 1)'
}

# ---- /usr/local is the administrator's ----
admin_tree="$work/usr-local-src"
mkdir -p "$admin_tree"
mount --bind "$admin_tree" /usr/local/src
end_steps+=("umount /usr/local/src")
# A script the person keeps there; its content matches a rule, not a known hash.
tool=/usr/local/src/cleanup.com
printf '%s%s\n' "$eicar_a" "$eicar_b" > "$tool"
chown -R "$uid:$uid" "$admin_tree"
scan_anew /usr/local/src "the scan of /usr/local/src"
tool_found() { [ -n "$(finding_id "$tool")" ]; }
within 600 tool_found || fail "the script in /usr/local was not judged: $(ask get_threat_log '{"limit": 50}' 2>&1)"
taken=$(ask quarantine_reported_threat "{\"threatId\": \"$(finding_id "$tool")\"}" 2>&1) ||
  fail "the finding in /usr/local was not quarantined: $taken"
[ ! -e "$tool" ] || fail "the quarantined script is still in /usr/local"
passed "a script in /usr/local is judged by the rules and quarantined from its finding"

# ---- The system's own files ----
system_tree="$work/usr-games"
mkdir -p "$system_tree"
mount --bind "$system_tree" /usr/games
end_steps+=("umount /usr/games")
printf '%s%s' "$eicar_a" "$eicar_b" > /usr/games/known.com
scan_anew /usr/games "the scan of /usr/games"
within 600 scan_done || fail "the scan of /usr/games did not finish: $(ask get_scan_progress 2>&1)"
system_finding=$(finding_id /usr/games/known.com)
[ -n "$system_finding" ] || fail "the test file in the system's tree was not found: $(ask get_threat_log '{"limit": 50}' 2>&1)"
[ -f /usr/games/known.com ] || fail "a file of the system's own tree was quarantined"
ask get_scan_progress | python3 -c '
import json, sys
p = json.load(sys.stdin)
assert sys.argv[1] in p["system_ids"] and sys.argv[1] not in p["reviewable_ids"], p' "$system_finding" ||
  fail "the scan does not say its finding is of the system's own files"
left="This is one of the system's own files, which Corvantis leaves to the package manager."
# Excluding a folder needs an administrator's approval, which the system's
# elevation agent gives here; the answer is the same.
use_elevation_agent
for command in quarantine_reported_threat trust_reported_threat exclude_reported_threat_folder; do
  said=$(ask "$command" "{\"threatId\": \"$system_finding\"}" 2>&1) && fail "$command acted on a system file: $said"
  [[ "$said" == *"$left"* ]] || fail "$command on a system file's finding answered: $said"
done
said=$(ask delete_detection_file "{\"id\": \"$system_finding\"}" 2>&1) && fail "a system file was deleted: $said"
[[ "$said" == *"$left"* ]] || fail "deleting a system file's detection answered: $said"
[ -f /usr/games/known.com ] || fail "a file of the system's own tree is gone"
passed "a finding in the system's own files says that they are left to the package manager"

# ---- A folder excluded through a link ----
real_data="$work/srv-data"
mkdir -p "$real_data"
printf '%s%s' "$eicar_a" "$eicar_b" > "$real_data/keep.com"
ln -s "$real_data" "$home/Data"
chown -R "$uid:$uid" "$real_data"
chown -h "$uid:$uid" "$home/Data"
stop_app
start_app "$home/Data"
excluded=$(ask add_excluded_folder 2>&1) || fail "the folder could not be excluded through its link: $excluded"
python3 -c '
import json, sys
e = json.loads(sys.argv[1])
assert e["kind"] == "folder" and e["path"] == sys.argv[2], e' "$excluded" "$real_data" ||
  fail "the exclusion is not kept as the folder the link leads to: $excluded"
exclusion_id=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["id"])' "$excluded")
ask list_exclusions | grep -qF "$real_data" || fail "the exclusion is not listed: $(ask list_exclusions 2>&1)"
# The service walks a folder only by a path with no link on its way, so the
# person scans the folder itself: the files it finds are those of the folder
# excluded.
scan_anew "$real_data" "the scan of the folder ~/Data leads to"
within 600 scan_done || fail "the scan of the folder ~/Data leads to did not finish: $(ask get_scan_progress 2>&1)"
[ -f "$real_data/keep.com" ] || fail "the scan quarantined a file of the folder excluded through its link"
[ -z "$(finding_id "$real_data/keep.com")" ] || fail "the scan reported a file of the folder excluded through its link"
removed=$(ask remove_exclusion "{\"id\": \"$exclusion_id\"}" 2>&1) || fail "the exclusion was not removed: $removed"
rm -rf "$home/Data" "$real_data"
passed "a folder excluded through a link is kept as the folder it leads to and a scan leaves its files alone"
# The later parts scan the folder the picker gives by default.
stop_app
start_app "$home/scanme"
