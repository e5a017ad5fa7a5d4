# The uninstall password through the service: the person sets one from the
# app (with an administrator's approval through the elevation agent), the
# status says it is on, changing it needs the current password and a wrong
# one is refused, and so is removing it with a wrong one. Then the computer
# joins the stand-in company console, whose report answer sets the company's
# password: the person's removal is refused with the company's sentence, and
# the console turning it off removes it.
# Run by service_e2e.sh with the service and the app running (helpers: ask,
# within, passed, fail, start_service, stop_service, start_app, stop_app).

lock_file="$work/data/service/uninstall-lock.json"
command -v argon2 > /dev/null || fail "uninstall password: argon2 is not installed (scripts/deps)"
# The approval agent the earlier steps named, or one made here.
if [ -z "${agent_dir:-}" ]; then
  agent_dir="$work/agent"
  mkdir -p "$agent_dir"
  cp "$(dirname "$program")/elevation_standin" "$agent_dir/elevate"
  chown root:root "$agent_dir/elevate"
  chmod 4755 "$agent_dir/elevate"
  person_env+=(CORVANTIS_ELEVATION_AGENT="$agent_dir/elevate")
  person=(env -i "${person_env[@]}" "${as_person[@]}")
fi
# A person's password is tied to the signed-in account: the app's settings
# name one (the app is stopped while they are written).
stop_app
lock_db=$(find "$home" -name corvantis.db | head -1)
[ -n "$lock_db" ] || fail "uninstall password: the app's database was not found"
python3 - "$lock_db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('user_id', 'user-e2e')")
db.commit()
PY
start_app "$home/scanme"

# Whether the status reads as the JSON object $1.
lock_status() {
  lock_said=$(ask uninstall_lock_status 2>&1) &&
    python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1]) != json.loads(sys.argv[2]))' "$lock_said" "$1"
}
# Asks $1 with $2, which must be refused with the text $3.
lock_refused() {
  local said
  said=$(ask "$1" "$2" 2>&1) && fail "uninstall password: $1 $2 was not refused: $said"
  [[ "$said" == *"$3"* ]] || fail "uninstall password: $1 $2 answered: $said"
}
within 100 lock_status '{"available":true,"on":false,"managed":false}' ||
  fail "uninstall password: the status without a password: $lock_said"
said=$(ask uninstall_lock_set '{"new": "first password"}' 2>&1) || fail "uninstall password: the first one: $said"
within 50 lock_status '{"available":true,"on":true,"managed":false}' ||
  fail "uninstall password: the status once set: $lock_said"
python3 - "$lock_file" <<'PY' || fail "uninstall password: the lock file: $(cat "$lock_file")"
import json, re, sys
lock = json.load(open(sys.argv[1]))
assert list(lock) == ["salt", "hash", "account", "managed"], lock
assert re.fullmatch("[0-9a-f]{32}", lock["salt"]) and re.fullmatch("[0-9a-f]{64}", lock["hash"]), lock
assert lock["account"] == "user-e2e" and lock["managed"] is False, lock
PY
[ "$(stat -c %u "$lock_file")" = 0 ] || fail "uninstall password: the lock file is not the service's"
passed "uninstall password: the person sets one from the app through the service"

lock_refused uninstall_lock_set '{"new": "second password"}' "Please enter the current password."
lock_refused uninstall_lock_set '{"new": "second password", "current": "wrong password"}' \
  "That is not the current password."
said=$(ask uninstall_lock_set '{"new": "second password", "current": "first password"}' 2>&1) ||
  fail "uninstall password: the change with the current password: $said"
lock_refused uninstall_lock_remove '{"current": "first password"}' "That is not the current password."
[ -f "$lock_file" ] || fail "uninstall password: a refused removal removed it"
passed "uninstall password: changing it needs the current password, and a wrong one is refused"

# The company console on loopback, with the service reporting to it often.
lock_standin="$work/lock-standin"
mkdir -p "$lock_standin"
python3 "$here/api_standin.py" --fleet --key LOCK-KEY-1=Acme "$lock_standin/port" "$lock_standin/log" &
lock_standin_pid=$!
within 50 test -s "$lock_standin/port" || fail "uninstall password: the stand-in console did not start"
lock_console="http://127.0.0.1:$(cat "$lock_standin/port")"
lock_control() { python3 - "$lock_console/_standin/$1" "${2:-}" <<'PY'
import sys, urllib.request
url, body = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, data=body.encode() if body else None)
print(urllib.request.urlopen(request, timeout=10).read().decode())
PY
}
stop_service
plain_service_env=("${service_env[@]}")
service_env+=(CORVANTIS_API_BASE_URL="$lock_console" CORVANTIS_FLEET_PACE=60)
start_service
service_env=("${plain_service_env[@]}")
lock_enrolled() {
  ask fleet_status 2>/dev/null | python3 -c 'import json, sys; sys.exit(json.load(sys.stdin)["enrolled"] is not True)'
}
within 300 ask uninstall_lock_status > /dev/null 2>&1 || fail "uninstall password: the app does not reach the service again"
said=$(ask fleet_enroll '{"enrollmentKey": "LOCK-KEY-1"}' 2>&1) || fail "uninstall password: joining the console: $said"
within 100 lock_enrolled || fail "uninstall password: the computer did not join: $(ask fleet_status 2>&1)"

# The company's password, made as the console makes it.
company_salt=$(printf '%s' corvantis-salt-3 | xxd -p)
company_hash=$(printf '%s' 'company password' | argon2 corvantis-salt-3 -id -v 13 -t 2 -k 19456 -p 1 -l 32 -r)
lock_control device/last/ack "{\"uninstall_lock\": {\"on\": true, \"salt\": \"$company_salt\", \"hash\": \"$company_hash\"}}" > /dev/null
ask fleet_report_now > /dev/null 2>&1 || true
within 600 lock_status '{"available":true,"on":true,"managed":true}' ||
  fail "uninstall password: the company's password did not arrive: $lock_said"
grep -qF "\"salt\":\"$company_salt\",\"hash\":\"$company_hash\",\"account\":\"\",\"managed\":true" "$lock_file" ||
  fail "uninstall password: the company's lock file: $(cat "$lock_file")"
company_sentence="Your company set this password. Only its owner can change it, in the company console."
lock_refused uninstall_lock_remove '{"current": "company password"}' "$company_sentence"
lock_refused uninstall_lock_set '{"new": "my own password", "current": "company password"}' "$company_sentence"
[ -f "$lock_file" ] || fail "uninstall password: the company's password was removed by the person"
passed "uninstall password: the console's password replaces the person's, and the person cannot remove it"

lock_control device/last/ack '{"uninstall_lock": {"on": false}}' > /dev/null
ask fleet_report_now > /dev/null 2>&1 || true
within 600 lock_status '{"available":true,"on":false,"managed":false}' ||
  fail "uninstall password: the console's off did not remove it: $lock_said"
[ -f "$lock_file" ] && fail "uninstall password: the lock file stayed: $(cat "$lock_file")"
passed "uninstall password: the console turning its password off removes it"

# Back as before: out of the company, the service without the console.
ask fleet_leave > /dev/null 2>&1 || true
stop_service
kill "$lock_standin_pid" 2>/dev/null || true
wait "$lock_standin_pid" 2>/dev/null || true
start_service
within 300 ask uninstall_lock_status > /dev/null 2>&1 || fail "uninstall password: the app does not reach the service after the console"
