# The company console with the service and the app: the person joins a
# company with a key through the app, which needs an administrator's approval;
# the service holds the enrolment and reports at the console's interval, at
# once when asked, and when the console says an order waits; each order's
# result reaches the console in one report; the company's web protection
# decision is kept; leaving (approved too) empties the enrolment.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_app,
# stop_app, start_service, stop_service, finding_id; variables: work, here,
# home, uid, eicar_a, eicar_b, program, service_env, person_env, protection_log).

# shellcheck source=tests/e2e/fleet_kit.sh
. "$here/fleet_kit.sh"
fl_start_console
fl_control keys '{"key": "FLEET-KEY-1", "organization": "Example Ltd", "interval": 60}' > /dev/null
fl_point_at_console
# A computer whose system names it by no id of its own (no machine-id file):
# the service keeps the fallback seed in its machine data folder, where the
# person's app, which reads that folder as the installed app does, finds it.
service_env+=(CORVANTIS_MACHINE_ID_FILE=)
person_env+=(CORVANTIS_MACHINE_ID_FILE= CORVANTIS_DATA_DIR="$work/data")
person=(env -i "${person_env[@]}" "${as_person[@]}")
fl_restart_service
stop_app
start_app "$home/scanme"

# Joining needs the approval: declined, nothing is enrolled and the console
# sees nothing.
touch "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "FLEET-KEY-1"}') && fail "a declined approval enrolled: $said"
[[ "$said" == *"Administrator permission was not given."* ]] || fail "a declined enrolment answered: $said"
fl_status_has enrolled false || fail "a declined enrolment left this computer enrolled: $(ask fleet_status 2>&1)"
[ "$(fl_read devices 'len(j)')" = 0 ] || fail "the console saw an enrolment that was not approved"
rm -f "$decline"
said=$(fl_ask fleet_enroll '{"enrollmentKey": "FLEET-KEY-1"}') || fail "the approved enrolment failed: $said"
fl_status_has enrolled true || fail "the approved enrolment is not shown: $(ask fleet_status 2>&1)"
fl_status_has organization '"Example Ltd"' || fail "the company is not shown: $(ask fleet_status 2>&1)"
fl_read devices 'j[0]["request"]' > "$work/fleet-enrol.json"
python3 - "$work/fleet-enrol.json" <<'PY' || fail "the enrolment request: $(cat "$work/fleet-enrol.json")"
import json, os, re, sys
request = json.load(open(sys.argv[1]))
assert request["enrollment_key"] == "FLEET-KEY-1", request
assert re.fullmatch(r"[0-9a-f]{64}", request["machine_id"]), request
assert request["install_source"] in ("direct", "store") and request["hostname"], request
# The system as this computer names it: its release and its kernel.
pretty = next(l.split("=", 1)[1].strip().strip('"') for l in open("/etc/os-release") if l.startswith("PRETTY_NAME="))
assert request["os_name"] == pretty[:60], request
assert request["os_version"] == "kernel " + os.uname().release, request
PY
fl_status_has programs_shared false || fail "joining shared the programs unasked: $(ask fleet_status 2>&1)"
passed "fleet: joining a company needs an administrator's approval and is held by the service"

# Reports at the console's interval: 60 s, paced to 3 s.
within 300 fl_reports_more_than 3 || fail "the service does not report at the console's interval: $(fl_reports) reports"
python3 - "$work/fleet-reports.jsonl" <<'PY' || fail "the reports' spacing: $(cat "$work/fleet-reports.jsonl")"
import datetime, json, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
times = [datetime.datetime.fromisoformat(r["at"]) for r in rows]
gaps = [(b - a).total_seconds() for a, b in zip(times[1:], times[2:])]
# A paced interval of 3 s: never two reports in the same second after the
# first answer, and no gap as long as the not-enrolled retry (15 s).
assert gaps and all(1 <= g <= 10 for g in gaps), gaps
assert all("network_cutoff" in r["sections"] and "web_protection" in r["sections"] for r in rows), rows
PY
passed "fleet: the service reports at the interval the console sets"

# Joining shared no programs: no report so far held any, however long the
# app has had its list; once the person agrees, the app hands the list over
# and a report carries it.
fl_read "reports?device=last" '[r["body"] for r in j if r["body"]]' > "$work/fleet-unshared.json" ||
  fail "the reports before the agreement did not read"
python3 - "$work/fleet-unshared.json" <<'PY2' || fail "a report shared programs unasked: $(head -c 600 "$work/fleet-unshared.json")"
import json, sys
bodies = json.load(open(sys.argv[1]))
assert bodies, "no report"
for body in bodies:
    assert body["programs_shared"] is False and not body.get("programs"), {k: body.get(k) for k in ("programs_shared", "programs")}
PY2
said=$(fl_ask fleet_share_programs '{"share": true}') || fail "agreeing to share the programs failed: $said"
fl_status_has programs_shared true || fail "the agreement is not shown: $(ask fleet_status 2>&1)"
fl_programs_reported() {
  fl_ask fleet_report_now > /dev/null
  sleep 1
  [ "$(fl_read "reports?device=last" 'max(len((r["body"] or {}).get("programs") or []) for r in j)')" -gt 0 ] 2>/dev/null
}
within 300 fl_programs_reported || fail "no report carried the programs after the person agreed"
passed "fleet: nothing of the programs is shared until the person agrees, then the report carries them"

# A long interval (3,600 s, paced to 180 s): a report asked for comes at once.
fl_control device/last/ack '{"interval": 3600}' > /dev/null
n=$(fl_reports)
within 100 fl_reports_more_than "$n" || fail "no report carried the long interval"
sleep 2
n=$(fl_reports)
said=$(fl_ask fleet_report_now) || fail "a report asked for was refused: $said"
within 100 fl_reports_more_than "$n" || fail "the report asked for did not come"
passed "fleet: a report asked for goes out at once"

# Orders: the waiting poll finds them, the report's answer brings them, and
# each result reaches the console in exactly one report.
review_ref=$(finding_id "$home/scanme/sample.com")
[ -n "$review_ref" ] || fail "no finding of the test file to review"
ids=()
for order in '{"kind": "checks"}' '{"kind": "scan", "scan_type": "quick"}' \
             "{\"kind\": \"review\", \"ref\": \"$review_ref\"}" '{"kind": "fix", "ref": "firewall"}' \
             '{"kind": "reboot"}'; do
  ids+=("$(fl_order "$order")")
done
for id in "${ids[@]}"; do
  within 600 fl_delivered "$id" || fail "the result of order $id did not reach the console: $(fl_control results)"
done
n=$(fl_reports)
fl_ask fleet_report_now > /dev/null || fail "the report after the orders was refused"
within 100 fl_reports_more_than "$n" || fail "no report after the orders' results"
fl_control results > "$work/fleet-results.json"
python3 - "$work/fleet-results.json" "${ids[@]}" <<'PY' || fail "the orders' results: $(cat "$work/fleet-results.json")"
import json, sys
results = json.load(open(sys.argv[1]))
checks, scan, review, fix, unknown = (results[i] for i in sys.argv[2:])
for r in (checks, scan, review, fix, unknown):
    assert r["delivered"] == 1 and r["duplicates"] == 0 and r["handed"] is not None, r
    assert r["first_report"] > r["handed"], r
assert checks["ok"] and checks["detail"] == "Its security checks run again with this report.", checks
assert scan["ok"] and scan["detail"] == "Quick Scan started on the computer.", scan
assert review["ok"] and "review" in review["detail"], review
assert fix["ok"], fix
assert unknown["ok"] is False and unknown["detail"] == "This version of Corvantis does not know how to do that.", unknown
PY
passed "fleet: the console's orders run in the service and each result reaches the console once"

# A quarantine order for a file the console saw among a report's threats: the
# service checks it again and quarantines it. Its bytes are its own: a file
# restored by an earlier part is trusted by its content, and so would be a
# copy of it.
printf '%s%s\n\n' "$eicar_a" "$eicar_b" > "$home/scanme/ordered.com"
chown "$uid:$uid" "$home/scanme/ordered.com"
said=$(fl_ask start_custom_scan) || fail "the scan that finds the ordered file did not start: $said"
fl_ref_of() {
  fl_read "reports?device=last" \
    '[t["ref"] for r in j if r["body"] for t in (r["body"].get("threats") or []) if t["path"].endswith("ordered.com")][-1]'
}
fl_reported() { fl_ask fleet_report_now > /dev/null; sleep 1; [ -n "$(fl_ref_of)" ]; }
within 600 fl_reported || fail "no report carried the file found: $(fl_read "reports?device=last" 'j[-1]["body"].get("threats")')"
quarantine_id=$(fl_order "{\"kind\": \"quarantine\", \"ref\": \"$(fl_ref_of)\"}")
within 900 fl_delivered "$quarantine_id" || fail "the quarantine's result did not reach the console: $(fl_control results)"
[ "$(fl_read results "j[\"$quarantine_id\"][\"ok\"]")" = true ] ||
  fail "the quarantine order failed: $(fl_read results "j[\"$quarantine_id\"]")"
test -e "$home/scanme/ordered.com" && fail "the ordered file is still in its folder"
passed "fleet: a quarantine order checks the reported file again and quarantines it"

# The company's web protection decision is kept by the service and shown in
# its next report.
fl_control device/last/ack '{"web_protection": {"on": false}}' > /dev/null
n=$(fl_reports)
fl_ask fleet_report_now > /dev/null || fail "the report for the decision was refused"
within 200 logged "$protection_log" "Web Protection: the company's decision is off" ||
  fail "the company's web protection decision was not kept"
fl_company_in_report() {
  fl_read "reports?device=last" "j[-1][\"body\"][\"web_protection\"][\"company\"]" | grep -qx "$1"
}
fl_ask fleet_report_now > /dev/null
within 200 fl_company_in_report true || fail "the report does not carry the company's decision"
fl_control device/last/ack '{"web_protection": null}' > /dev/null
fl_ask fleet_report_now > /dev/null
within 200 logged "$protection_log" "Web Protection: the company's decision is none" ||
  fail "the company's decision was not taken back"
passed "fleet: the company's web protection decision is kept and reported"

# Leaving needs the approval too; then the console has the device as left and
# the computer is not enrolled.
touch "$decline"
said=$(fl_ask fleet_leave) && fail "a declined approval left the company: $said"
fl_status_has enrolled true || fail "a declined leave ended the enrolment"
rm -f "$decline"
said=$(fl_ask fleet_leave) || fail "the approved leave failed: $said"
fl_status_has enrolled false || fail "still enrolled after leaving: $(ask fleet_status 2>&1)"
[ "$(fl_read devices 'j[0]["left"]')" = true ] || fail "the console did not see the leave"
n=$(fl_reports)
sleep 3
[ "$(fl_reports)" = "$n" ] || fail "the service reports after leaving"
passed "fleet: leaving needs the approval and ends the reports"

# An enrolment the app made by itself while the service was down is handed to
# the service when it returns: the app's copy goes, the service reports.
fl_control keys '{"key": "FLEET-KEY-2", "organization": "Second Ltd", "interval": 60}' > /dev/null
downs=$(app_count "not answering; protecting from the app")
stop_service
fl_app_alone() { [ "$(app_count "not answering; protecting from the app")" -gt "$downs" ]; }
within 300 fl_app_alone || fail "the app did not see the service stop"
said=$(ask fleet_enroll '{"enrollmentKey": "FLEET-KEY-2"}' 2>&1) || fail "the app alone did not enrol: $said"
fl_status_has organization '"Second Ltd"' || fail "the app alone does not show its enrolment: $(ask fleet_status 2>&1)"
# With no id of the system's, the app alone sent the id the service sent: the
# service's fallback seed, in its machine data folder for every account to
# read, and never written by the app.
fl_read devices '[d["request"]["machine_id"] for d in j]' > "$work/fleet-machine-ids.json"
python3 - "$work/fleet-machine-ids.json" <<'PY2' || fail "one computer was sent under two ids: $(cat "$work/fleet-machine-ids.json")"
import json, sys
ids = json.load(open(sys.argv[1]))
assert len(ids) == 2 and ids[0] == ids[1], ids
PY2
[ "$(stat -c '%U %a' "$work/data/machine-seed")" = "root 644" ] ||
  fail "the service's seed file is not root's and readable by all: $(stat -c '%U %a' "$work/data/machine-seed" 2>&1)"
rm -f "$work/run/services/CorvantisUpdate.pid"
start_service
fl_held() { app_said "The company enrollment is the service's to hold (held)"; }
within 600 fl_held || fail "the app's enrolment was not handed to the service"
fl_status_has organization '"Second Ltd"' || fail "the service does not hold the handed enrolment: $(ask fleet_status 2>&1)"
fl_service_reported() {
  fl_read "reports?device=last" '[r["n"] for r in j if "network_cutoff" in (r["body"] or {})]' | grep -q '[0-9]'
}
fl_ask fleet_report_now > /dev/null || fail "the report after the hand-over was refused"
within 300 fl_service_reported || fail "the service does not report for the handed enrolment"
rm -f "$decline"
said=$(fl_ask fleet_leave) || fail "leaving the handed enrolment failed: $said"
passed "fleet: an enrolment the app made while the service was down is handed to the service"

fl_stop_console
fl_point_back
fl_restart_service
stop_app
start_app "$home/scanme"
