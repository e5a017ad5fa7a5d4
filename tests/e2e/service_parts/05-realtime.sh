# ---- Real-time protection run by the service ----
# While the service answers it runs the file watcher on its own side (the
# whole-file-system back end, or folder by folder where the system refuses
# that): the standard test file written by the person into Downloads is
# quarantined by the service. (Switching it off through the service needs an
# administrator's approval, which this run has no agent to give; the desktop
# run switches it off in the app.)
# The person's Downloads folder stood before the service started (the run
# makes it), so the service's watcher covers it.
rt_switch_on() { rt_on=$(ask toggle_real_time_protection '{"enabled": true}' 2>&1); }
within 300 rt_switch_on || fail "real-time protection did not switch on: $rt_on"
rt_in_service() {
  rt_status=$(ask get_protection_status 2>/dev/null) &&
    python3 -c 'import json, sys; s = json.loads(sys.argv[1]); assert s["real_time_protection"] and not s["runs_in_app"], s' "$rt_status" 2>/dev/null
}
within 300 rt_in_service || fail "the service does not run real-time protection: $rt_status"
"${as_person[@]}" sh -c 'printf "%s%s" "$1" "$2" > "$3"' rt "$eicar_a" "$eicar_b" "$home/Downloads/rt-sample.com"
rt_gone() { [ ! -e "$home/Downloads/rt-sample.com" ]; }
within 300 rt_gone || fail "the service did not quarantine the file written into Downloads"
rt_logged() { ask get_threat_log '{"limit": 50}' 2>/dev/null | grep -qF "rt-sample.com"; }
within 300 rt_logged || fail "the real-time finding is not in the threat log"
passed "the service's real-time protection quarantines a file written into a watched folder"
