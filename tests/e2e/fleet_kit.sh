# The company console's stand-in for the service's fleet steps, sourced by
# each of them (once; later sources keep what runs): the console process, its
# control calls, and the service and app restarted to report to it.
# Needs the helpers and variables of service_e2e.sh.
if [ -z "${fl_kit:-}" ]; then
fl_kit=yes
fl_console_pid=""
fl_port=""
fl_state="$work/fleet-console.json"
fl_console_log="$work/fleet-console.log"
# The console runs and is reached through this command (a network namespace's)
# and at this address, when set; on loopback otherwise.
fl_ctl=()
fl_ctl_url=""
fl_plain_service_env=("${service_env[@]}")
fl_plain_person_env=("${person_env[@]}")

# Starts the stand-in console on loopback (on the port it had before, when it
# ran already, so that the computer finds it again), knowing what it kept.
fl_start_console() {
  local port_args=()
  [ -n "$fl_port" ] && port_args=(--port "$fl_port")
  rm -f "$work/fleet-console.port"
  "${fl_ctl[@]}" python3 "$here/api_standin.py" --fleet --hours 3 --state "$fl_state" --reports-log "$work/fleet-reports.jsonl" \
    "${port_args[@]}" "$@" "$work/fleet-console.port" "$fl_console_log" &
  fl_console_pid=$!
  within 100 test -s "$work/fleet-console.port" || fail "the stand-in console did not start"
  fl_port=$(cat "$work/fleet-console.port")
}
fl_stop_console() {
  [ -n "$fl_console_pid" ] || return 0
  kill "$fl_console_pid" 2>/dev/null || true
  wait "$fl_console_pid" 2>/dev/null || true
  fl_console_pid=""
}
fl_url() { echo "${fl_ctl_url:-http://127.0.0.1:$fl_port}"; }
# A control call of the console: GET without a body, POST with one ("{}" for
# a call that takes none).
fl_control() {
  "${fl_ctl[@]}" python3 - "$(fl_url)/_standin/$1" "${2:-}" <<'PY'
import ssl, sys, urllib.request
url, body = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, data=body.encode() if body else None)
print(urllib.request.urlopen(request, timeout=10, context=ssl._create_unverified_context()).read().decode())
PY
}
# Prints the value of a Python expression over the JSON that a control GET
# of $1 answers (bound to `j`); fails when the expression does.
fl_read() {
  fl_control "$1" 2>/dev/null | python3 -c '
import json, sys
j = json.load(sys.stdin)
value = eval(sys.argv[1])
print(json.dumps(value) if not isinstance(value, str) else value)' "$2" 2>/dev/null
}
# How many reports the console has, from every device.
fl_reports() { fl_read devices 'sum(d["reports"] for d in j)'; }
fl_reports_more_than() { [ "$(fl_reports)" -gt "$1" ] 2>/dev/null; }
# Whether the result of order $1 reached the console (delivered once at least).
fl_delivered() { [ "$(fl_read results "j[\"$1\"][\"delivered\"]")" -ge 1 ] 2>/dev/null; }
# Queues an order for the device enrolled last; prints its id.
fl_order() { fl_control device/last/order "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])'; }

# Whether the person's fleet status holds KEY with the JSON value VALUE.
fl_status_has() {
  ask fleet_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "enrolled" not in view else view
sys.exit(0 if json.dumps(view.get(sys.argv[1])) == sys.argv[2] else 1)' "$1" "$2"
}
# A fleet request asked again while the app's link has not seen a restarted
# service yet, or the service's pipe is not open yet (such a refusal never
# reaches the service).
fl_ask() {
  local out
  for _ in $(seq 1 150); do
    out=$(ask "$@" 2>&1) && { echo "$out"; return 0; }
    [[ "$out" == *"background service is not running"* || "$out" == *"protection service did not answer"* ]] ||
      { echo "$out"; return 1; }
    sleep 0.2
  done
  echo "$out"
  return 1
}

# The service and the person's app report to the console (at $1 when given),
# the service's company waits shortened twenty times (60 s are 3 s).
fl_point_at_console() {
  local url=${1:-$(fl_url)}
  service_env=("${fl_plain_service_env[@]}" CORVANTIS_API_BASE_URL="$url" CORVANTIS_FLEET_PACE=20)
  person_env=("${fl_plain_person_env[@]}" CORVANTIS_API_BASE_URL="$url")
  person=(env -i "${person_env[@]}" "${as_person[@]}")
}
# A console of the step's own, its state and reports log named by $1 (the
# first fleet step reads the spacing of the reports in the shared log), knowing
# the keys $2... with an hour's interval. The service and the person's app
# report to it, the service at the company's own pace (not shortened), so that
# only a report something asks for comes within the hour. The service takes
# it up when it is started again.
fl_own_console() {
  local name=$1 key
  shift
  fl_stop_console
  fl_port=""
  fl_state="$work/fleet-$name-console.json"
  fl_start_console --reports-log "$work/fleet-$name-reports.jsonl"
  for key in "$@"; do
    fl_control keys "{\"key\": \"$key\", \"organization\": \"Example Ltd\", \"interval\": 3600}" > /dev/null
  done
  fl_point_at_console
  service_env+=(CORVANTIS_FLEET_PACE=1)
}
# Back to the run's own environment, for the steps after the fleet's.
fl_point_back() {
  service_env=("${fl_plain_service_env[@]}")
  person_env=("${fl_plain_person_env[@]}")
  person=(env -i "${person_env[@]}" "${as_person[@]}")
}
# Waits for the person's app to take up a service started again: its link
# looks every 10 s, so after one look it protects through the service (alone,
# the app would join or leave by itself).
fl_runs_in_service() {
  ask get_protection_status 2>/dev/null |
    python3 -c 'import json, sys; sys.exit(0 if json.load(sys.stdin)["runs_in_app"] is False else 1)' 2>/dev/null
}
fl_app_linked() {
  sleep 11
  within 300 fl_runs_in_service
}
fl_restart_service() {
  stop_service
  rm -f "$work/run/services/CorvantisUpdate.pid"
  start_service
  [ -z "$app_pid" ] || fl_app_linked || fail "the app did not take up the restarted service"
}

# The approvals' agent, when an earlier step did not make it; "$decline"
# present: the agent declines.
use_elevation_agent
fl_plain_person_env=("${person_env[@]}")

# The stand-in tools the console's setting fixes start, by their full path in
# the service's tools folder.
mkdir -p "$work/tools"
for tool in "$here"/firewall_tools/* "$here"/security_tools/*; do
  ln -sf "$tool" "$work/tools/$(basename "$tool")"
done
fi
