# Many findings in one round are told by their whole count: 300 files of the
# person's that the service's scan reports (each matches a rule) give the
# person's app one notice, "300 threats found", not the 50 rows a round reads
# first. The app is away while the scan runs, so that its first round after
# its start sees them all; its marker is set back to the scan's start.
# Run by service_e2e.sh with the service and the app running.

many="$home/many"
mkdir -p "$many"
for n in $(seq 1 300); do printf '%s%s %s\n' "$eicar_a" "$eicar_b" "$n" > "$many/f$n.com"; done
chown -R "$uid:$uid" "$many"
scans_before=$(count_in "$protection_log" "Scan completed: 300 files scanned, 300 threats found")
told_before=$(app_count "Telling the person: 300 threats found")
scan_started=$(date -u +%Y-%m-%dT%H:%M:%S+00:00)
scan_anew "$many" "the scan of 300 findings"
stop_app
many_scanned() {
  [ "$(count_in "$protection_log" "Scan completed: 300 files scanned, 300 threats found")" -gt "$scans_before" ]
}
within 1200 many_scanned || fail "the scan of 300 findings did not finish: $(tail -5 "$protection_log")"
"${as_person[@]}" sqlite3 "$data/corvantis.db" \
  "INSERT OR REPLACE INTO settings (key, value) VALUES ('alerts_last_seen', '$scan_started')" ||
  fail "the app's marker of told threats could not be set"
start_app "$home/scanme"
told_all() { [ "$(app_count "Telling the person: 300 threats found")" -gt "$told_before" ]; }
within 600 told_all ||
  fail "the app did not tell of 300 threats: $(grep -F "Telling the person" "$app_file_log" "$app_log" 2>/dev/null | tail -3)"
app_said "Telling the person: 50 threats found" && fail "the app told of 50 threats of 300"
rm -rf "$many"
passed "300 findings of one round are told as 300 threats found"
