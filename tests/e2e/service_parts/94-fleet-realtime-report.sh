# A real-time finding after joining a company reaches the console soon: the
# person writes the standard test file into a watched folder, the service's
# real-time protection takes it, and the stand-in console receives a report
# carrying the new finding within 75 s. The console's interval is an hour
# and the service's company waits are the real ones (not shortened), so only
# the soon-after-an-alert report can bring it in that time.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_app,
# stop_app; variables: work, here, home, uid, eicar_a, eicar_b, as_person,
# protection_log).

# shellcheck source=tests/e2e/fleet_kit.sh
. "$here/fleet_kit.sh"
fl_own_console realtime REALTIME-KEY-1
rr_watching=$(count_in "$protection_log" "Monitoring: $home/Downloads")
fl_restart_service
stop_app
start_app "$home/scanme"
rr_switch_on() { rr_on=$(ask toggle_real_time_protection '{"enabled": true}' 2>&1); }
within 300 rr_switch_on || fail "fleet real-time: real-time protection did not switch on: $rr_on"
rr_watches() { [ "$(count_in "$protection_log" "Monitoring: $home/Downloads")" -gt "$rr_watching" ]; }
within 600 rr_watches || fail "fleet real-time: the restarted service does not watch the person's Downloads"

rm -f "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "REALTIME-KEY-1"}') || fail "fleet real-time: the enrolment failed: $said"
within 600 fl_reports_more_than 0 || fail "fleet real-time: the service does not report after joining"
n=$(fl_reports)

# Not the bytes of the run's first test file, which a restore in an earlier
# part has the person trust.
rr_file="$home/Downloads/fleet-realtime.com"
"${as_person[@]}" sh -c 'printf "%s%s\n\n" "$1" "$2" > "$3"' rr "$eicar_a" "$eicar_b" "$rr_file"
rr_written=$SECONDS
rr_reported() {
  fl_read "reports?device=last&since=$((n + 1))" \
    '[t for r in j if r["body"] for t in (r["body"].get("threats") or []) if t["path"].endswith("fleet-realtime.com")]' |
    grep -q ref
}
# Asked about twice a second until the report comes, for 75 s at most.
rr_came=""
while [ $((SECONDS - rr_written)) -le 75 ]; do
  if rr_reported; then rr_came=$((SECONDS - rr_written)); break; fi
  sleep 0.5
done
[ -n "$rr_came" ] || fail "fleet real-time: no report carried the real-time finding within 75 s: $(fl_read "reports?device=last&since=$((n + 1))" '[(r["n"], r["at"], (r["body"] or {}).get("threats")) for r in j]')"
passed "fleet: a real-time finding after joining reaches the console in a report ${rr_came} s after it was written"

rm -f "$decline"
said=$(fl_ask fleet_leave) || fail "fleet real-time: leaving failed: $said"
fl_stop_console
fl_point_back
fl_restart_service
stop_app
start_app "$home/scanme"
