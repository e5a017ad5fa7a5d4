# The uninstall password's helpers for the service's steps, sourced by each of
# them: the lock file, its status through the app, the signed-in account the
# person's password is tied to, and the stand-in company console whose report
# answer sets the company's password.
# Needs the helpers and variables of service_e2e.sh.
lock_file="$work/data/service/uninstall-lock.json"
command -v argon2 > /dev/null || fail "uninstall password: argon2 is not installed (scripts/deps)"

# Whether the status holds each fact of the JSON object $1 (others, such as
# whether an account is signed in, are not looked at).
lock_status() {
  lock_said=$(ask uninstall_lock_status 2>&1) &&
    python3 -c 'import json, sys
said, want = json.loads(sys.argv[1]), json.loads(sys.argv[2])
sys.exit(any(said.get(k) != v for k, v in want.items()))' "$lock_said" "$1"
}

# A person's password is tied to the signed-in account: the app's settings
# name one (the app is stopped while they are written, and started again).
lock_sign_in() {
  local db
  stop_app
  db=$(find "$home" -name corvantis.db | head -1)
  [ -n "$db" ] || fail "uninstall password: the app's database was not found"
  python3 - "$db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('user_id', 'user-e2e')")
db.commit()
PY
  start_app "$home/scanme"
}

# The company console on loopback, the service started again to report to it
# often, and this computer joined with the key $1 (approved by the agent).
lock_console_start() {
  local said plain_service_env
  lock_standin="$work/lock-standin-$1"
  mkdir -p "$lock_standin"
  python3 "$here/api_standin.py" --fleet --key "$1=Acme" "$lock_standin/port" "$lock_standin/log" &
  lock_standin_pid=$!
  within 50 test -s "$lock_standin/port" || fail "uninstall password: the stand-in console did not start"
  lock_console="http://127.0.0.1:$(cat "$lock_standin/port")"
  stop_service
  plain_service_env=("${service_env[@]}")
  service_env+=(CORVANTIS_API_BASE_URL="$lock_console" CORVANTIS_FLEET_PACE=60)
  start_service
  service_env=("${plain_service_env[@]}")
  within 300 ask uninstall_lock_status > /dev/null 2>&1 || fail "uninstall password: the app does not reach the service again"
  said=$(ask fleet_enroll "{\"enrollmentKey\": \"$1\"}" 2>&1) || fail "uninstall password: joining the console: $said"
  within 100 lock_enrolled || fail "uninstall password: the computer did not join: $(ask fleet_status 2>&1)"
}
lock_enrolled() {
  ask fleet_status 2>/dev/null | python3 -c 'import json, sys; sys.exit(json.load(sys.stdin)["enrolled"] is not True)'
}
# A control call of the console: POST with the body $2, GET without one.
lock_control() { python3 - "$lock_console/_standin/$1" "${2:-}" <<'PY'
import sys, urllib.request
url, body = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, data=body.encode() if body else None)
print(urllib.request.urlopen(request, timeout=10).read().decode())
PY
}
# The console's next report answer carries the company's password: the one
# typed as $1 (with the salt text $2, made as the console makes it), or off
# when $1 is empty; the service is asked to report at once.
lock_company() {
  if [ -n "$1" ]; then
    company_salt=$(printf '%s' "$2" | xxd -p)
    company_hash=$(printf '%s' "$1" | argon2 "$2" -id -v 13 -t 2 -k 19456 -p 1 -l 32 -r)
    lock_control device/last/ack \
      "{\"uninstall_lock\": {\"on\": true, \"salt\": \"$company_salt\", \"hash\": \"$company_hash\"}}" > /dev/null
  else
    lock_control device/last/ack '{"uninstall_lock": {"on": false}}' > /dev/null
  fi
  ask fleet_report_now > /dev/null 2>&1 || true
}
# Whether the lock file holds the company's password of the last lock_company.
lock_file_is_company() {
  grep -qF "\"salt\":\"$company_salt\",\"hash\":\"$company_hash\",\"account\":\"\",\"managed\":true" "$lock_file" 2>/dev/null
}
# Back as before: out of the company, the service without the console.
lock_console_stop() {
  ask fleet_leave > /dev/null 2>&1 || true
  stop_service
  kill "$lock_standin_pid" 2>/dev/null || true
  wait "$lock_standin_pid" 2>/dev/null || true
  start_service
  within 300 ask uninstall_lock_status > /dev/null 2>&1 || fail "uninstall password: the app does not reach the service after the console"
}
