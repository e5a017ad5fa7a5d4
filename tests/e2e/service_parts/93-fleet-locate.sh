# The console's locate order and the report that follows a new alert: while
# the company does not share the location the order is refused; then the
# service leaves the question for the person's app in their session, the app
# reads the position (a location fixture in its platform folder) and answers,
# and the order's result and the position reach the console, the position in
# one report only; an attack tool started on the computer is a monitor alert,
# and the report carrying it goes out at once, long before the console's
# interval.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_app,
# stop_app; variables: work, here, home, uid, person_env).

# shellcheck source=tests/e2e/fleet_kit.sh
. "$here/fleet_kit.sh"
fl_stop_console
fl_port=""
fl_state="$work/fleet-locate-console.json"
fl_start_console
# 3,600 s, paced to 180 s: every report asked for or caused stands out.
fl_control keys '{"key": "LOCATE-KEY-1", "organization": "Example Ltd", "interval": 3600}' > /dev/null
fl_point_at_console
fl_restart_service
# The person's app reads where the computer is from its platform folder.
lo_root="$work/person-platform"
mkdir -p "$lo_root/devices"
cat > "$lo_root/devices/location.json" <<'JSON'
{"access": "allowed", "status": "ready",
 "position": {"lat": 51.50721784, "lon": -0.12758621, "accuracy": 35.4, "source": 2}}
JSON
chown -R "$uid:$uid" "$lo_root"
person_env+=(CORVANTIS_PLATFORM_ROOT="$lo_root")
person=(env -i "${person_env[@]}" "${as_person[@]}")
stop_app
start_app "$home/scanme"
rm -f "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "LOCATE-KEY-1"}') || fail "the enrolment failed: $said"
within 300 fl_reports_more_than 0 || fail "the service does not report"

# The result of order $1 asked for with a report until it reached the console.
fl_result_in() { fl_ask fleet_report_now > /dev/null; sleep 1; fl_delivered "$1"; }

# While the company does not share the location, a locate order is refused on
# the computer and no position is read.
refused_id=$(fl_order '{"kind": "locate"}')
within 600 fl_result_in "$refused_id" || fail "the refused locate's result did not reach the console: $(fl_control results)"
[ "$(fl_read results "j[\"$refused_id\"][\"ok\"]")" = false ] &&
  fl_read results "j[\"$refused_id\"][\"detail\"]" | grep -qF "Not located: Location was off on this computer." ||
  fail "a locate the company does not share answered: $(fl_read results "j[\"$refused_id\"]")"

# The company shares the location; the report after that answer says so.
fl_control device/last/ack '{"location": true}' > /dev/null
fl_last_body() { fl_read "reports?device=last" "j[-1][\"body\"]$1"; }
fl_location_shared() { fl_ask fleet_report_now > /dev/null; sleep 1; [ "$(fl_last_body '["location_state"]')" = shared ]; }
within 300 fl_location_shared || fail "the company's location sharing is not taken: $(fl_last_body '')"
fl_status_has location_on true || fail "the person is not shown the location sharing: $(ask fleet_status 2>&1)"

locate_id=$(fl_order '{"kind": "locate"}')
within 1200 fl_result_in "$locate_id" || fail "the locate's result did not reach the console: $(fl_control results)"
# Two more reports: the position the console took is not sent again.
for _ in 1 2; do
  n=$(fl_reports)
  fl_ask fleet_report_now > /dev/null || fail "a report asked for was refused"
  within 300 fl_reports_more_than "$n" || fail "no report after the locate"
done
fl_control results > "$work/fleet-locate-results.json"
fl_read "reports?device=last" '[r["body"] for r in j]' > "$work/fleet-locate-reports.json"
python3 - "$work/fleet-locate-results.json" "$work/fleet-locate-reports.json" "$locate_id" "$refused_id" <<'PY' || fail "the locate's result and position: $(cat "$work/fleet-locate-results.json")"
import json, sys
results = json.load(open(sys.argv[1]))
bodies = [b for b in json.load(open(sys.argv[2])) if isinstance(b, dict)]
located = results[sys.argv[3]]
assert located["ok"] is True and located["detail"] == "Located.", located
assert located["delivered"] == 1 and located["duplicates"] == 0, located
assert all((b.get("location") or {}).get("action") != sys.argv[4] for b in bodies), bodies
carried = [b["location"] for b in bodies if (b.get("location") or {}).get("action") == sys.argv[3]]
assert len(carried) == 1, carried
where = carried[0]
assert (where["lat"], where["lon"], where["accuracy_m"], where["source"]) == (51.507218, -0.127586, 35, "wifi"), where
assert "error" not in where or where["error"] is None, where
# The position goes in the report after the one that carried the result, or
# with it, and never in the reports after that.
last = max(i for i, b in enumerate(bodies) if (b.get("location") or {}).get("action") == sys.argv[3])
assert all("location" not in b for b in bodies[last + 1:]), bodies[last + 1:]
PY
app_said "Example Ltd asked where this computer is" || fail "the person's app did not take the question"
passed "fleet: a locate order reads the position in the person's app and the console gets it once"

# A new monitor alert: an attack tool's name on a running program. The report
# that carries it comes at once, where the interval is 180 s. (The process
# monitor is on, whatever an earlier step left; switching on asks nothing.)
said=$(ask toggle_protection_module '{"moduleId": "process", "enabled": true}' 2>&1) ||
  fail "the process monitor did not switch on: $said"
n=$(fl_reports)
fl_ask fleet_report_now > /dev/null || fail "a report asked for was refused"
within 300 fl_reports_more_than "$n" || fail "no report before the alert"
n=$(fl_reports)
mkdir -p "$work/alert-tool"
cp /bin/sleep "$work/alert-tool/nc.exe"
chmod 755 "$work/alert-tool" "$work/alert-tool/nc.exe"
"${as_person[@]}" "$work/alert-tool/nc.exe" 300 &
lo_tool_pid=$!
fl_alert_reported() {
  fl_read "reports?device=last&since=$((n + 1))" \
    '[t for r in j if r["body"] for t in (r["body"].get("threats") or []) if t["kind"] == "behaviour" and t["name"] == "Process.Suspicious.nc.exe"]' |
    grep -q ref
}
within 900 fl_alert_reported || fail "no report carried the new alert within 90 s: $(fl_read "reports?device=last&since=$((n + 1))" '[r["body"].get("threats") for r in j if r["body"]]')"
kill "$lo_tool_pid" 2>/dev/null || true
wait "$lo_tool_pid" 2>/dev/null || true
passed "fleet: a new alert in the service has the report go out at once"

rm -f "$decline"
said=$(fl_ask fleet_leave) || fail "leaving after the locate failed: $said"
fl_stop_console
fl_point_back
fl_restart_service
stop_app
start_app "$home/scanme"
