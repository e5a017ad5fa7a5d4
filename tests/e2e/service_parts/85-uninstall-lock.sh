# The uninstall password through the service: the person sets one from the
# app (with an administrator's approval through the elevation agent), the
# status says it is on, changing it needs the current password and a wrong
# one is refused, and so is removing it with a wrong one. Then the computer
# joins the stand-in company console, whose report answer sets the company's
# password: the person's removal is refused with the company's sentence, and
# the console turning it off removes it.
# Run by service_e2e.sh with the service and the app running (helpers: ask,
# within, passed, fail, start_service, stop_service, start_app, stop_app).

# shellcheck source=tests/e2e/lock_kit.sh
. "$here/lock_kit.sh"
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
lock_sign_in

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
lock_console_start LOCK-KEY-1

# The company's password, made as the console makes it.
lock_company "company password" corvantis-salt-3
within 600 lock_status '{"available":true,"on":true,"managed":true}' ||
  fail "uninstall password: the company's password did not arrive: $lock_said"
lock_file_is_company || fail "uninstall password: the company's lock file: $(cat "$lock_file")"
company_sentence="Your company set this password. Only its owner can change it, in the company console."
lock_refused uninstall_lock_remove '{"current": "company password"}' "$company_sentence"
lock_refused uninstall_lock_set '{"new": "my own password", "current": "company password"}' "$company_sentence"
[ -f "$lock_file" ] || fail "uninstall password: the company's password was removed by the person"
passed "uninstall password: the console's password replaces the person's, and the person cannot remove it"

lock_company ""
within 600 lock_status '{"available":true,"on":false,"managed":false}' ||
  fail "uninstall password: the console's off did not remove it: $lock_said"
[ -f "$lock_file" ] && fail "uninstall password: the lock file stayed: $(cat "$lock_file")"
passed "uninstall password: the console turning its password off removes it"

# Back as before: out of the company, the service without the console.
lock_console_stop
