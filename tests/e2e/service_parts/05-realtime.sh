# ---- Real-time protection run by the service ----
# While the service answers it runs the file watcher on its own side (the
# whole-file-system back end, or folder by folder where the system refuses
# that): the standard test file written by the person into Downloads is
# quarantined by the service, and so is one the person moves in from a folder
# nobody watches. A folder the person makes after the service started is
# watched within moments, with no switch and no restart; the person's page
# names only the folders of their own profile.
# (Switching it off through the service needs an administrator's approval,
# which this run has no agent to give; the desktop run switches it off in the
# app.)
# This part runs before the quarantine part: a restore there makes the person
# trust the test file's exact bytes, and the service then rightly leaves them
# alone.
# The person's Downloads folder stood before the service started (the run
# makes it), so the service's watcher covers it.
rt_switch_on() { rt_on=$(ask toggle_real_time_protection '{"enabled": true}' 2>&1); }
within 300 rt_switch_on || fail "real-time protection did not switch on: $rt_on"
rt_in_service() {
  rt_status=$(ask get_protection_status 2>/dev/null) &&
    python3 -c 'import json, sys; s = json.loads(sys.argv[1]); assert s["real_time_protection"] and not s["runs_in_app"], s' "$rt_status" 2>/dev/null
}
within 300 rt_in_service || fail "the service does not run real-time protection: $rt_status"
logged "$protection_log" "Monitoring: $home/Downloads" || fail "the service does not watch the person's Downloads"
rt_test_file() { "${as_person[@]}" sh -c 'printf "%s%s" "$1" "$2" > "$3"' rt "$eicar_a" "$eicar_b" "$1"; }
rt_gone() { [ ! -e "$1" ]; }
rt_logged() { ask get_threat_log '{"limit": 50}' 2>/dev/null | grep -qF "$1"; }

rt_test_file "$home/Downloads/rt-sample.com"
within 300 rt_gone "$home/Downloads/rt-sample.com" || fail "the service did not quarantine the file written into Downloads"
within 300 rt_logged "rt-sample.com" || fail "the real-time finding is not in the threat log"
passed "the service's real-time protection quarantines a file written into a watched folder"

"${as_person[@]}" mkdir -p "$home/unwatched"
rt_test_file "$home/unwatched/rt-moved.com"
sleep 1
[ -e "$home/unwatched/rt-moved.com" ] || fail "a file outside the watched folders was taken"
"${as_person[@]}" mv "$home/unwatched/rt-moved.com" "$home/Downloads/rt-moved.com"
within 300 rt_gone "$home/Downloads/rt-moved.com" || fail "the service did not quarantine the file moved into Downloads"
passed "the service's real-time protection quarantines a file moved into a watched folder"

"${as_person[@]}" mkdir -p "$home/Documents"
rt_watches_documents() { logged "$protection_log" "Monitoring: $home/Documents"; }
within 300 rt_watches_documents || fail "the service does not watch the Documents folder made after it started"
rt_test_file "$home/Documents/rt-later.com"
within 300 rt_gone "$home/Documents/rt-later.com" || fail "the service did not quarantine the file written into the later folder"
passed "a folder made after the service started is watched without real-time protection being switched on again"

# Another account's folder, made now, is watched for that account but never
# named on this person's page.
mkdir -p "$work/other/Desktop"
chown "$other_uid:$other_uid" "$work/other/Desktop"
rt_watches_other() { logged "$protection_log" "Monitoring: $work/other/Desktop"; }
within 300 rt_watches_other || fail "the service does not watch the other account's Desktop made after it started"
rt_lists_documents() { rt_coverage=$(ask get_module_coverage 2>&1) && [[ "$rt_coverage" == *"$home/Documents"* ]]; }
within 300 rt_lists_documents || fail "the person's page does not list their watched Documents: $rt_coverage"
[[ "$rt_coverage" == *"$work/other"* ]] && fail "the person's page lists another account's folder: $rt_coverage"
passed "the person's page lists only the folders watched in their own profile"
