# The person's app beside the running service answers from the service: its
# statistics are the service's, Open folder finds a quarantined item and a
# detection the service listed, and the quit question says what keeps running.
# Rules reloaded while the service runs reach the app's own engine, which
# scans with them once the service is gone; with the service down, the app's
# live exclusions are neither forgotten nor handed over as carried-over ones.
# Run by service_e2e.sh with the service and the app running (helpers: ask,
# within, passed, fail, start_app, stop_app, scan_anew, start_window_app,
# end_app, start_service, stop_service, app_count, finding_id; variables:
# work, here, home, uid, data, app_log, person_env, person).

beside="$work/beside"
mkdir -p "$beside/bin"
# The desktop's opener, standing in: notes the folder it was asked to show.
opened="$home/.beside-opened"
cat > "$beside/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$1" >> "$opened"
SH
chmod 755 "$beside" "$beside/bin" "$beside/bin/xdg-open"
# The part's own folder of the person's, so that the app's own scan with the
# service away meets none of the other steps' files.
scan_here="$home/beside-scan"
mkdir -p "$scan_here"
chown "$uid:$uid" "$scan_here"
saved_person_env=("${person_env[@]}")
person_env+=(PATH="$beside/bin:/usr/bin:/bin")
person=(env -i "${person_env[@]}" "${as_person[@]}")
stop_app
start_app "$scan_here"

# ---- The statistics are the service's ----
stats=$(ask get_app_stats 2>&1) || fail "beside the service: get_app_stats failed: $stats"
python3 - "$stats" <<'PY' || fail "beside the service: the statistics are not the service's: $stats"
import json, sys
s = json.loads(sys.argv[1])
assert s["scans_completed"] >= 1, s
assert s["malware_detected"] + s["threats_blocked"] >= 1, s
PY
passed "beside the service, the app's statistics are the service's ($stats)"

# ---- Open folder of what the service listed ----
third="$scan_here/beside.com"
printf '%s%s\n\n' "$eicar_a" "$eicar_b" > "$third"
chown "$uid:$uid" "$third"
said=$(ask start_custom_scan 2>&1) || fail "beside the service: the scan did not start: $said"
third_found() { [ -n "$(finding_id "$third")" ]; }
within 600 third_found || fail "beside the service: the test file was not reported: $(ask get_threat_log '{"limit": 50}' 2>&1)"
detection=$(finding_id "$third")
rm -f "$opened"
said=$(ask open_folder "{\"kind\": \"detection\", \"id\": \"$detection\"}" 2>&1) ||
  fail "beside the service: Open folder of the service's detection: $said"
within 100 grep -qxF "$scan_here" "$opened" || fail "beside the service: the detection's folder was not opened: $(cat "$opened" 2>&1)"
taken=$(ask quarantine_reported_threat "{\"threatId\": \"$detection\"}" 2>&1) ||
  fail "beside the service: the reported file was not quarantined: $taken"
item=$(ask get_quarantine_items 2>/dev/null | python3 -c '
import json, sys
print(next((i["id"] for i in json.load(sys.stdin) if i["original_path"] == sys.argv[1]), ""))' "$third")
[ -n "$item" ] || fail "beside the service: the quarantined file is not listed: $(ask get_quarantine_items 2>&1)"
rm -f "$opened"
said=$(ask open_folder "{\"kind\": \"quarantine\", \"id\": \"$item\"}" 2>&1) ||
  fail "beside the service: Open folder of the service's quarantined item: $said"
within 100 grep -qxF "$scan_here" "$opened" || fail "beside the service: the item's folder was not opened: $(cat "$opened" 2>&1)"
ask delete_quarantine_item "{\"itemId\": \"$item\"}" > /dev/null 2>&1 || fail "beside the service: the item was not deleted"
passed "beside the service, Open folder opens the folder of the service's detection and quarantined item"

# ---- Rules reloaded while the service runs ----
marker="$scan_here/marker.txt"
echo "corvantis-beside-marker-5521" > "$marker"
chown "$uid:$uid" "$marker"
rule="$data/yara_rules/beside.json"
echo '[{"name":"Beside.Marker","description":"the run'"'"'s marker","severity":"medium","threat_type":"test","strings":[{"id":"m","value":"corvantis-beside-marker-5521"}]}]' > "$rule"
chown "$uid:$uid" "$rule"
said=$(ask reload_yara_rules 2>&1) || fail "beside the service: the rules did not reload: $said"
downs=$(app_count "not answering; protecting from the app")
ups=$(app_count "Protection service: running protection")
stop_service
rm -f "$work/run/services/CorvantisUpdate.pid"
beside_down() { [ "$(app_count "not answering; protecting from the app")" -gt "$downs" ]; }
within 300 beside_down || fail "beside the service: the app did not take over protection"
said=$(ask start_custom_scan 2>&1) || fail "with the service down: the app's scan did not start: $said"
marked() {
  ask get_threat_log '{"limit": 500}' 2>/dev/null | python3 -c '
import json, sys
sys.exit(0 if any(r["path"] == sys.argv[1] and r["name"] == "YARA.Beside.Marker" for r in json.load(sys.stdin)) else 1)' "$marker"
}
within 600 marked || fail "the app's own scan did not use the rules reloaded beside the service: $(ask get_threat_log '{"limit": 50}' 2>&1)"
passed "rules reloaded while the service ran are the app's own engine's too"

# ---- The live exclusions with the service down ----
added=$(ask add_excluded_folder 2>&1) || fail "with the service down: the exclusion was not added: $added"
excluded_id=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["id"])' "$added")
forgot=$(ask forget_carried_over_exclusions 2>&1) || fail "with the service down: forget_carried_over_exclusions: $forgot"
kept=$(ask keep_carried_over_exclusions 2>&1) || fail "with the service down: keep_carried_over_exclusions: $kept"
[ "$kept" = 0 ] || fail "with the service down, keep_carried_over_exclusions handed over $kept"
ask list_exclusions | grep -qF "$excluded_id" || fail "with the service down, the live exclusion was forgotten: $(ask list_exclusions 2>&1)"
ask remove_exclusion "{\"id\": \"$excluded_id\"}" > /dev/null 2>&1 || fail "the run's exclusion was not removed"
passed "with the service down, the app's live exclusions are neither forgotten nor handed over"

# The service back and the rule gone.
rm -f "$rule" "$marker" "$opened"
start_service
beside_up() { [ "$(app_count "Protection service: running protection")" -gt "$ups" ]; }
within 300 beside_up || fail "beside the service: the app did not hand protection back"

# ---- The quit question ----
cat > "$beside/quit.js" <<'JS'
(async () => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const end = Date.now() + 120000;
  while (document.getElementById("startup-status")?.textContent !== "Ready" && Date.now() < end) await sleep(100);
  report({ step: "ready" });
  await sleep(1000);
  report({ tray: "quit" });
})();
JS
chmod 644 "$beside/quit.js"
touch "$beside/quit.jsonl"
chown "$uid:$uid" "$beside/quit.jsonl"
stop_app
start_window_app "$beside/quit.js" "$beside/quit.jsonl"
question='Dialog "Quit Corvantis?": Ransomware Alert and Webcam Alert stop until Corvantis is opened again. Real-time protection, USB Guard and Process Monitor keep running in the background. [Quit] [Keep running]'
asked() { grep -qF "$question" "$app_log"; }
within 1200 asked || fail "beside the service, the quit question did not say what keeps running: $(grep -F 'Dialog "Quit' "$app_log" | tail -1)"
end_app "$app_pid"
app_pid=""
passed "beside the service, the quit question says real-time protection keeps running"

# The person's own PATH again, and the app as the other steps find it.
person_env=("${saved_person_env[@]}")
person=(env -i "${person_env[@]}" "${as_person[@]}")
start_app "$home/scanme"
