# The service's company reports when the console fails: stopped, answering
# 500, slow past the request limit, answering what is not JSON, and no longer
# knowing the computer (401). Each failure is shown as the last error in the
# person's words and the next try waits the retry wait; a result the console
# did not take is kept, through a kill -9 of the service, and delivered once;
# an order under way when the service is killed gets its "Not done" result at
# the next start and does not run again.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_service,
# stop_service, scan_anew; variables: work, here, home, service_pid).

# shellcheck source=tests/e2e/fleet_kit.sh
. "$here/fleet_kit.sh"
fl_stop_console
fl_port=""
fl_state="$work/fleet-faults-console.json"
fl_start_console
fl_control keys '{"key": "FAULT-KEY-1", "organization": "Example Ltd", "interval": 60}' > /dev/null
fl_point_at_console
fl_restart_service
rm -f "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "FAULT-KEY-1"}') || fail "the enrolment failed: $said"
within 300 fl_reports_more_than 0 || fail "the service does not report"

# The person's last error, as the fleet status shows it ("" when none).
fl_last_error() {
  ask fleet_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "enrolled" not in view else view
print(view.get("last_error") or "")'
}
fl_error_is() { [ "$(fl_last_error)" = "$1" ]; }
fl_error_matches() { fl_last_error | grep -qxE "$1"; }
unreachable="Last report failed: Could not reach Corvantis. Check your internet connection and try again."

# The console stopped: the report fails, and reaches it once it is back.
fl_stop_console
fl_ask fleet_report_now > /dev/null || fail "a report asked for was refused"
within 300 fl_error_is "$unreachable" || fail "a stopped console showed: $(fl_last_error)"
fl_start_console
n=$(fl_reports)
within 400 fl_reports_more_than "$n" || fail "the reports did not come back with the console"
within 50 fl_error_is "" || fail "the last error stayed after a report went through: $(fl_last_error)"
passed "fleet faults: a stopped console is shown in the person's words and reached again when back"

# The console's answers that fail, each shown as the person reads it; after
# each the next try waits the retry wait (300 s, paced to 15 s).
while read -r mode delay pattern; do
  n=$(fl_reports)
  fl_control fault "{\"mode\": \"$mode\", \"delay_ms\": $delay, \"calls\": [\"report\"]}" > /dev/null
  fl_ask fleet_report_now > /dev/null || fail "a report asked for was refused"
  within 600 fl_error_matches "$pattern" || fail "a console answering \"$mode\" showed: $(fl_last_error)"
  failed_at=$(date +%s)
  fl_control fault '{"mode": "ok"}' > /dev/null
  # A slow answer may still be recorded once the console wakes up.
  [ "$mode" = slow ] && sleep 6 && n=$(fl_reports)
  within 400 fl_reports_more_than "$n" || fail "no report after the \"$mode\" answer"
  waited=$(( $(date +%s) - failed_at ))
  [ "$waited" -ge 10 ] || fail "after the \"$mode\" answer the report came again after only $waited s"
done <<'TABLE'
500 0 Last report failed: Corvantis's server did not answer as expected\. Try again in a few minutes\.
garbage 0 Last report failed: .* Reference [0-9A-F]{6}\.
slow 36000 Last report failed: .+
TABLE
passed "fleet faults: a console answering 500, garbage or too slowly is shown as such, and the retry waits"

# Results kept through a kill -9. A paused scan keeps a scan order waiting;
# while it waits the console stops taking reports; the scan ends, the order
# runs, its result cannot be sent, and the service is killed.
python3 - "$home/many" <<'PY'
import os, sys
for i in range(20000):
    folder = os.path.join(sys.argv[1], str(i // 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"note-{i}.txt"), "w") as f:
        f.write(f"plain note {i}\n")
PY
chown -R "$uid:$uid" "$home/many"
fl_busy_scan() {
  scan_anew "$home/many" "the scan that keeps the order waiting"
  ask pause_scan > /dev/null 2>&1 || fail "the scan was not paused"
  fl_paused() { ask get_scan_progress 2>/dev/null | grep -q '"paused"'; }
  within 100 fl_paused || fail "the scan is not paused: $(ask get_scan_progress 2>&1)"
}
fl_handed() { [ "$(fl_read results "j[\"$1\"][\"handed\"]")" != null ] 2>/dev/null; }
fl_kill_service() {
  kill -KILL "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
  rm -f "$work/run/services/CorvantisUpdate.pid"
}
fl_start_again() {
  start_service
  fl_app_linked || fail "the app did not take up the service after its kill"
}
fl_busy_scan
kept_id=$(fl_order '{"kind": "scan", "scan_type": "quick"}')
within 300 fl_handed "$kept_id" || fail "the scan order was not handed out"
fl_control fault '{"mode": "500", "calls": ["report"]}' > /dev/null
ask cancel_scan > /dev/null 2>&1 || fail "the paused scan was not cancelled"
fl_ran() { logged "$protection_log" "console action $kept_id (scan): Ok"; }
within 300 fl_ran || fail "the waiting order did not run once the scan ended"
sleep 2
fl_kill_service
fl_delivered "$kept_id" && fail "the result reached a console that answered 500"
fl_start_again
fl_control fault '{"mode": "ok"}' > /dev/null
within 600 fl_delivered "$kept_id" || fail "the kept result was not delivered after the restart"
n=$(fl_reports)
fl_ask fleet_report_now > /dev/null
within 200 fl_reports_more_than "$n" || fail "no report after the kept result"
[ "$(fl_read results "[j[\"$kept_id\"][k] for k in (\"delivered\", \"ok\", \"detail\")]")" = \
  '[1, true, "Quick Scan started on the computer."]' ] || fail "the kept result: $(fl_read results "j[\"$kept_id\"]")"
passed "fleet faults: a result the console did not take outlives a kill -9 and is delivered once"

# An order under way when the service is killed: at the next start its result
# says it was not done, and it does not run again.
fl_busy_scan
cut_short=$(fl_order '{"kind": "scan", "scan_type": "quick"}')
within 300 fl_handed "$cut_short" || fail "the second scan order was not handed out"
sleep 2
fl_kill_service
fl_start_again
within 600 fl_delivered "$cut_short" || fail "the order cut short got no result after the restart"
[ "$(fl_read results "[j[\"$cut_short\"][k] for k in (\"ok\", \"detail\")]")" = \
  '[false, "Not done: Corvantis stopped on this computer before it finished this. Ask again if it is still needed."]' ] ||
  fail "the order cut short: $(fl_read results "j[\"$cut_short\"]")"
sleep 3
logged "$protection_log" "console action $cut_short (scan): Ok" && fail "the order cut short ran again after the restart"
passed "fleet faults: an order cut short by a kill -9 gets its not-done result and does not run again"

# The console no longer knows the computer: the enrolment ends here.
fl_control forget/last '{}' > /dev/null
fl_ask fleet_report_now > /dev/null
within 300 fl_status_has enrolled false || fail "a console that forgot the computer left it enrolled"
fl_error_is "This computer was removed from the organisation, or left it." || fail "the forgotten computer showed: $(fl_last_error)"
passed "fleet faults: a console that no longer knows the computer ends the enrolment"

fl_stop_console
fl_point_back
fl_restart_service
stop_app
start_app "$home/scanme"
rm -rf "$home/many"
