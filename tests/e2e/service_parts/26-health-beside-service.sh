# The Health page of the person's app with the computer in a company, as the
# person reads it in the window (tests/e2e/drive_health_service.js). Beside
# the service, the page shows the reading the service's health cache holds,
# the one its company report carries; "Check again" has the service read
# afresh, the page shows that new reading and a report carrying it reaches
# the stand-in console at once. With the service down, the app's own report
# state is the company's: its one health cache serves the page and the
# report, and "Check again" has the app's report carrying the new reading go
# out at once. The console's interval is an hour and the company waits are
# not shortened, so no report but the one the fresh reading asks for comes in
# that time.
# Run by service_e2e.sh with the service and the headless app running
# (helpers: ask, within, passed, fail, start_app, stop_app, start_window_app,
# stop_service, start_service, app_count; variables: work, here, home, uid,
# app_pid, artifacts).

# shellcheck source=tests/e2e/fleet_kit.sh
. "$here/fleet_kit.sh"
fl_own_console health HEALTH-KEY-1 HEALTH-KEY-2
# The person's temporary folder is their own, as a login's is: the app alone
# watches it, and the computer's shared /tmp holds other accounts' test files
# whose findings would each send a report of their own.
mkdir -p "$work/health-tmp"
chown "$uid:$uid" "$work/health-tmp"
chmod 700 "$work/health-tmp"
person_env+=(TMPDIR="$work/health-tmp")
person=(env -i "${person_env[@]}" "${as_person[@]}")
fl_restart_service
stop_app
start_app "$home/scanme"
rm -f "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "HEALTH-KEY-1"}') || fail "health beside the service: the enrolment failed: $said"
within 600 fl_reports_more_than 0 || fail "health beside the service: the service does not report after joining"

hw="$work/health-window"
mkdir -p "$hw/shots"
chown -R "$uid:$uid" "$hw"
# The page driven in the window for the phase $1 ("beside" or "alone"), "Check
# again" pressed $2 ms after the page showed its reading (and, with $3 true,
# after the window's app sent its first report); then the page's readings
# checked against the reports of the device enrolled last.
hw_drive() {
  local phase=$1 out="$hw/$1.jsonl"
  sed -e "s|@ARTIFACTS@|$hw/shots|g" -e "s|@PHASE@|$phase|g" -e "s|@WAIT@|$2|g" -e "s|@AFTER_REPORT@|$3|g" \
    "$here/page_kit.js" "$here/drive_health_service.js" > "$hw/$phase.js"
  touch "$out"
  chown "$uid:$uid" "$out"
  stop_app
  start_window_app "$hw/$phase.js" "$out"
  hw_ended() { grep -q '"step":"\(finished\|error\)"' "$out"; }
  within 1800 hw_ended || fail "health $phase: the page drive did not finish: $(cat "$out")"
  grep -q '"step":"error"' "$out" && fail "health $phase: the page drive failed: $(grep '"step":"error"' "$out")"
  hw_checked=$(grep '"step":"checked"' "$out" | python3 -c 'import json, sys; print(json.load(sys.stdin)["checked"])')
  hw_reported() {
    fl_read "reports?device=last" "[r[\"n\"] for r in j if r[\"body\"] and (r[\"body\"].get(\"health\") or {}).get(\"checked_at\") == \"$hw_checked\"]" |
      grep -q '[0-9]'
  }
  within 300 hw_reported ||
    fail "health $phase: no report carried the fresh reading $hw_checked: $(fl_read "reports?device=last" '[(r["n"], r["at"], ((r["body"] or {}).get("health") or {}).get("checked_at")) for r in j]')"
  fl_read "reports?device=last" '[{"n": r["n"], "at": r["at"], "health": r["body"].get("health")} for r in j if r["body"]]' \
    > "$hw/$phase-reports.json"
  python3 - "$phase" "$out" "$hw/$phase-reports.json" <<'PY' || fail "health $phase: the page and the report's reading differ: $(cat "$out"; cat "$hw/$phase-reports.json")"
import datetime, json, sys
phase = sys.argv[1]
steps = {l["step"]: l for l in (json.loads(t) for t in open(sys.argv[2]) if t.strip()) if "step" in l}
reports = [r for r in json.load(open(sys.argv[3])) if r["health"]]
opened, checked = steps["opened"], steps["checked"]
for step in (opened, checked):
    # The time the page shows is the reading's.
    assert step["shown"] == step["expected"], step
if phase == "beside":
    # The page opened on the reading the service's report had carried already.
    assert opened["checked"] in {r["health"]["checked_at"] for r in reports}, opened
when = lambda text: datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
# The press read afresh, and the first report after it (the console keeps
# whole seconds) carried the new reading, at once: well before the minute a
# report after a new alert waits.
assert when(checked["checked"]) > when(opened["checked"]), (opened, checked)
pressed = when(checked["pressed"]).replace(microsecond=0)
after = [r for r in reports if when(r["at"]) >= pressed]
carried = [r for r in after if r["health"]["checked_at"] == checked["checked"]]
assert carried and carried[0] is after[0] and (when(carried[0]["at"]) - pressed).total_seconds() < 20, (checked, after)
# What each area says on the page is what that reading says (the camera's
# sentence the app makes again with the person's own setting).
reading = carried[0]["health"]
for area in ("battery", "disks", "memory", "network"):
    assert checked["sentences"][area] == reading[area]["summary"], (area, checked["sentences"], reading[area])
PY
  cp "$hw/shots/service-health-$phase.png" "$artifacts/" 2>/dev/null || true
  stop_app
}

hw_drive beside 6000 false
passed "beside the service, the Health page shows the service's reading and a fresh check sends a report with it"

# The service leaves the company and stops; the app alone joins by itself.
start_app "$home/scanme"
said=$(fl_ask fleet_leave) || fail "health beside the service: leaving failed: $said"
downs=$(app_count "not answering; protecting from the app")
stop_service
rm -f "$work/run/services/CorvantisUpdate.pid"
hw_alone() { [ "$(app_count "not answering; protecting from the app")" -gt "$downs" ]; }
within 300 hw_alone || fail "health alone: the app did not take over protection"
said=$(ask fleet_enroll '{"enrollmentKey": "HEALTH-KEY-2"}' 2>&1) || fail "health alone: the app alone did not join: $said"
hw_alone_reported() { [ "$(fl_read "reports?device=last" 'len(j)')" -gt 0 ] 2>/dev/null; }
within 600 hw_alone_reported || fail "health alone: the app alone does not report after joining"
# Pressed after the app's first report cycle.
hw_drive alone 6000 true
passed "with the service down, the Health page and the app's company report read one health cache and a fresh check sends a report"

start_app "$home/scanme"
said=$(ask fleet_leave 2>&1) || fail "health alone: leaving failed: $said"
fl_stop_console
# The fleet steps after this one start the console afresh, as the first of
# them expects.
fl_port=""
fl_state="$work/fleet-console.json"
fl_point_back
start_service
stop_app
start_app "$home/scanme"
fl_app_linked || fail "health: the app did not take up the service again"
