# The Company page of the app alone (no background service) against the
# stand-in console: a key refused, a key that joins, the app's own reports
# (after joining, at once when asked, and soon after a new alert, all well
# inside the console's interval), the programs shared only once the person
# turns it on (no report before carries them) and then not, leaving, and
# the signed-in account's invitation declined and then joined. The fleet's
# waits run twenty times faster (CORVANTIS_FLEET_PACE), so the console's hour
# is three minutes. Sourced by desktop_e2e.sh (helpers: fail, serve_wants;
# variables: here, work, artifacts, program).
co_home="$work/company-home"
mkdir -p "$co_home/.config" "$co_home/.local/share" "$co_home/.cache" "$co_home/Documents/letters" "$work/browser"
ln -sf "$here/standin_browser.py" "$work/browser/xdg-open"
python3 "$here/api_standin.py" --fleet --key ACME-KEY-1=Acme --key GLOBEX-KEY-2=Globex \
  "$work/company-standin.port" "$work/company-standin.log" &
co_standin_pid=$!
for _ in $(seq 1 50); do [ -s "$work/company-standin.port" ] && break; sleep 0.1; done
[ -s "$work/company-standin.port" ] || fail "the Company part's stand-in console did not start"
co_console="http://127.0.0.1:$(cat "$work/company-standin.port")"
co_control() { python3 - "$co_console/_standin/$1" "${2:-}" <<'PY'
import sys, urllib.request
url, body = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, data=body.encode() if body else None)
print(urllib.request.urlopen(request, timeout=10).read().decode())
PY
}
# Acme's console asks for a report once an hour.
co_control keys '{"key": "ACME-KEY-1", "organization": "Acme", "interval": 3600}' >/dev/null
co_control assignment '{"organization": {"name": "Globex", "own": false}, "enrollment_code": "GLOBEX-KEY-2", "own": false, "asked": false, "prompt": true}' >/dev/null
rm -f "$artifacts/company.png" "$artifacts/company-invitation.png"
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_company.js" > "$work/drive_company.js"
# The new alert: files in a document folder given a ransom extension at once,
# which the app's ransomware shield alerts on.
part_snapshot() {
  [ "$1" = company-alert ] || return 0
  for n in 1 2 3 4; do printf 'scrambled %s' "$n" > "$co_home/Documents/letters/letter-$n.docx.locky"; done
}
CORVANTIS_FLEET_PACE=20 CORVANTIS_API_BASE_URL="$co_console" STANDIN_BROWSER_LOG="$work/company-browser.log" PATH="$work/browser:$PATH" \
HOME="$co_home" XDG_CONFIG_HOME="$co_home/.config" XDG_DATA_HOME="$co_home/.local/share" XDG_CACHE_HOME="$co_home/.cache" \
  CORVANTIS_PAGE_CHECK="$work/drive_company.js" CORVANTIS_PAGE_CHECK_OUT="$work/company.jsonl" \
  "$program" > "$work/company.log" 2>&1 &
app_pid=$!
serve_wants "$work/company.jsonl" 180 || fail "the Company page drive did not finish"
unset -f part_snapshot
grep -q '"step":"error"' "$work/company.jsonl" && fail "the Company page drive failed: $(grep '"step":"error"' "$work/company.jsonl")"
co_control devices > "$work/company-devices.json"
co_control "reports?device=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["device_id"])' "$work/company-devices.json")" \
  > "$work/company-reports.json"
python3 - "$work/company.jsonl" "$work/company-devices.json" "$work/company-standin.log" "$work/company-reports.json" <<'PY' || fail "the Company page showed something wrong"
import datetime, json, re, sys
steps = {l["step"]: l for l in (json.loads(x) for x in open(sys.argv[1]) if x.strip()) if "step" in l}
devices = json.load(open(sys.argv[2]))
log = open(sys.argv[3]).read()
reports = json.load(open(sys.argv[4]))
alone = steps["alone"]
assert alone["status"]["enrolled"] is False and alone["offer"] is None, alone
assert "not part of a company" in alone["shown"], alone
assert steps["refused"]["refused"] == "That enrollment key is not known.", steps["refused"]
joined = steps["joined"]
assert joined["status"]["enrolled"] is True and joined["status"]["organization"] == "Acme", joined
assert joined["organization"].startswith("Acme"), joined
assert joined["lastReport"] == "No report yet" or joined["lastReport"].startswith("Last report:"), joined
assert joined["shared"] and joined["shared"] == joined["status"]["shared"], joined
# Joining shares no programs: the switch is off until the person turns it on.
assert joined["programs"] == "false" and joined["status"]["programs_shared"] is False, joined
assert joined["status"]["watching_told"] is True and not joined["watchingButton"], joined
# The app reported by itself: after joining, when asked and after the alert,
# each a new acknowledgement, all three well inside the console's interval
# (an hour, three minutes at this pace).
at = lambda text: datetime.datetime.fromisoformat(text)
reported, asked, alerted = steps["reported"], steps["report-asked"], steps["alerted"]
assert reported["lastReport"].startswith("Last report:"), reported
assert at(reported["at"]) < at(asked["at"]) < at(alerted["at"]), (reported, asked, alerted)
assert (at(alerted["at"]) - at(reported["at"])).total_seconds() < 150, (reported, alerted)
assert asked["lastReport"], asked
# What the console received from the first device: those reports, the last
# of them carrying the ransomware shield's alert.
assert len(reports) >= 3, [r["n"] for r in reports]
names = lambda r: [t.get("name") for t in (r["body"] or {}).get("threats") or []]
assert not any("Ransomware Behavior Detected" in names(r) for r in reports[:2]), [names(r) for r in reports]
assert any("Ransomware Behavior Detected" in names(r) for r in reports[2:]), [names(r) for r in reports]
programs = steps["programs"]
assert programs["shared"] is True and programs["unshared"] is False, programs
# No report before the person agreed carried a program; a report after did.
carried = [(at(r["at"]), len((r["body"] or {}).get("programs") or [])) for r in reports if "at" in r]
sharing = at(programs["sharingAt"].replace("Z", "+00:00"))
# The console keeps whole seconds: a report of the second the sharing began
# may be on either side of it.
second = datetime.timedelta(seconds=1)
assert carried and all(n == 0 for when, n in carried if when < sharing - second), carried
# The programs go with the first report that finds them changed (later ones
# carry none while the list stays the same), which may be either of the two
# reports asked for after the sharing.
assert any(n > 0 for when, n in carried if when >= sharing - second), carried
left = steps["left"]
assert left["status"]["enrolled"] is False and not left["status"]["last_error"], left
invited = steps["invited"]
assert invited["offered"]["offer"] == {"organization": "Globex", "own": False, "prompt": True, "declined": False}, invited
assert invited["declined"]["offer"]["declined"] is True and not invited["declined"]["decline"], invited
assert invited["status"]["enrolled"] is True and invited["status"]["organization"] == "Globex", invited
assert invited["offerAfter"] is None, invited
# What the console saw: two enrolments with the trimmed key and this
# computer's facts, and the first device's leaving.
assert [d["key"] for d in devices] == ["ACME-KEY-1", "GLOBEX-KEY-2"], devices
for d in devices:
    request = d["request"]
    assert re.fullmatch(r"[0-9a-f]{64}", request["machine_id"]), request
    assert request["arch"] == "x86_64" and request["install_source"] in ("direct", "store"), request
    assert request["hostname"] and request["app_version"], request
assert devices[0]["request"]["machine_id"] == devices[1]["request"]["machine_id"], devices
assert devices[0]["left"] is True and devices[1]["left"] is False, devices
assert "FLEET enroll carried an Authorization header" not in log, log
PY
[ -s "$artifacts/company.png" ] || fail "no screenshot of the Company page"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
kill "$co_standin_pid" 2>/dev/null || true
wait "$co_standin_pid" 2>/dev/null || true
echo "desktop e2e: the Company page without the service, against a stand-in console: passed"
