# ---- Real-time protection run by the service ----
# While the service answers it runs the file watcher on its own side (the
# whole-file-system back end, or folder by folder where the system refuses
# that): the standard test file written by the person into Downloads is
# quarantined by the service; switched off, a second file stays.
"${as_person[@]}" mkdir -p "$home/Downloads"
# The switch goes through the service, which starts again over the new folder.
ask toggle_real_time_protection '{"enabled": false}' > /dev/null || fail "real-time protection did not switch off"
ask toggle_real_time_protection '{"enabled": true}' > /dev/null || fail "real-time protection did not switch on"
rt_status=$(ask get_protection_status) || fail "no protection status: $rt_status"
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); assert s["real_time_protection"] and not s["runs_in_app"], s' "$rt_status" ||
  fail "the service does not run real-time protection: $rt_status"
"${as_person[@]}" sh -c 'printf "%s%s" "$1" "$2" > "$3"' rt "$eicar_a" "$eicar_b" "$home/Downloads/rt-sample.com"
rt_gone() { [ ! -e "$home/Downloads/rt-sample.com" ]; }
within 300 rt_gone || fail "the service did not quarantine the file written into Downloads"
rt_logged() { ask get_threat_log '{"limit": 50}' 2>/dev/null | grep -qF "rt-sample.com"; }
within 300 rt_logged || fail "the real-time finding is not in the threat log"
ask toggle_real_time_protection '{"enabled": false}' > /dev/null || fail "real-time protection did not switch off"
"${as_person[@]}" sh -c 'printf "%s%s" "$1" "$2" > "$3"' rt "$eicar_a" "$eicar_b" "$home/Downloads/rt-off.com"
sleep 3
[ -e "$home/Downloads/rt-off.com" ] || fail "a file written while real-time protection was off was taken"
ask toggle_real_time_protection '{"enabled": true}' > /dev/null || fail "real-time protection did not switch back on"
passed "the service's real-time protection quarantines and stops"
