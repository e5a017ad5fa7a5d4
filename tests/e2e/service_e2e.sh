#!/usr/bin/env bash
# The background service and the desktop app as two real processes: the
# service as root in a temporary root (its own data, runtime and platform
# folders; the program folder recorded in its registry), the app headless as
# another account (uid 54321, no entry in the account list) signed in to a
# login session of its own. The kernel gives the app's process a session when
# its login uid is written; the service reads it from the kernel.
# Usage: service_e2e.sh PROGRAM INVOKE_TOOL [PART...]
# With PART names (say "90-fleet 92"), only the steps of tests/e2e/service_parts/
# whose file names begin with one of them run after the common steps.
# Screenshots of the steps that show the app's window are kept in
# $CORVANTIS_E2E_ARTIFACTS (build/artifacts of the checkout by default).
set -euo pipefail
# In namespaces of the run's own: the service sees the sessions of this run's
# accounts only, never those of another run on this computer.
own_processes_alone=yes
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"

program=$(realpath "$1")
invoke=$(realpath "$2")
shift 2
chosen_parts=("$@")
peer="$(dirname "$program")/pipe_peer"
here=$(cd "$(dirname "$0")" && pwd)
uid=54321
other_uid=54322
work=$(mktemp -d)
artifacts=${CORVANTIS_E2E_ARTIFACTS:-$here/../../build/artifacts}
artifacts=$(mkdir -p "$artifacts" && realpath "$artifacts")
service_pid=""
app_pid=""
other_app_pid=""
# The display and the person's session bus of the steps with a window.
x_pid=""
bus_pid=""
# Commands a step adds to be run when the run ends, however it ends (a network
# namespace of its deleted ...), after every process of the run has ended.
end_steps=()
# Every process the run started, directly or not, ends with it: the service,
# the apps, the stand-ins, and the apps the service started for the person in
# sessions of their own (tests/e2e/own_processes.sh).
cleanup() {
  own_processes_end
  local step
  for step in "${end_steps[@]}"; do eval "$step" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"
home="$work/home"
# Downloads is one of the folders the service watches for the person.
mkdir -p "$home/scanme" "$home/Downloads" "$work/other/private"
# The standard anti-malware test file, spelled in two parts so that this
# script is not itself a finding.
eicar_a='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR'
eicar_b='-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf '%s%s' "$eicar_a" "$eicar_b" > "$home/scanme/sample.com"
printf '%s%s' "$eicar_a" "$eicar_b" > "$work/other/private/theirs.com"
echo "a plain note" > "$home/scanme/note.txt"
chown -R "$uid:$uid" "$home"
chown -R "$other_uid:$other_uid" "$work/other"
# Open to everyone to read, as a home folder is by default here: the app can
# see it, and only the service's scope keeps the person's scan out of it.
chmod 755 "$work/other" "$work/other/private"
ln -s "$work/other/private" "$home/theirs"
# Each account's runtime folder is the run's own (private to it, as a login
# makes it), so that runs side by side never meet in it.
mkdir -p "$work/xdg-run" "$work/xdg-run-other"
chown "$uid:$uid" "$work/xdg-run"
chown "$other_uid:$other_uid" "$work/xdg-run-other"
chmod 700 "$work/xdg-run" "$work/xdg-run-other"

# The machine's registry records the program folder, as the installer does.
mkdir -p "$work/data/platform/registry"
# Its profile list names each account's folder, as account set-up does.
python3 - "$work/data/platform/registry/local_machine.json" "$(dirname "$program")" \
          "$uid" "$home" "$other_uid" "$work/other" <<'PY'
import json, sys
def sz(text):
    return (text + "\0").encode("utf-16-le").hex()
def key(name, keys=(), values=()):
    return {"name": name, "values": list(values), "keys": list(keys)}
folder = key("CurrentVersion", values=[{"name": "ProgramFilesDir", "type": 1, "data": sz(sys.argv[2])}])
profiles = [key("S-1-22-1-" + sys.argv[n], values=[{"name": "ProfileImagePath", "type": 1, "data": sz(sys.argv[n + 1])}])
            for n in (3, 5)]
listed = key("Windows NT", keys=[key("CurrentVersion", keys=[key("ProfileList", keys=profiles)])])
root = key("", keys=[key("SOFTWARE", keys=[key("Microsoft", keys=[key("Windows", keys=[folder]), listed])])])
with open(sys.argv[1], "w") as out:
    json.dump({"format": 1, "root": root}, out)
PY

service_env=(env CORVANTIS_DATA_DIR="$work/data" CORVANTIS_PLATFORM_ROOT="$work/data/platform"
             CORVANTIS_TOOLS_DIR="$work/tools" CORVANTIS_SERVICE_RUNTIME_DIR="$work/run"
             CORVANTIS_RUNTIME_DIR="$work/run-root" CORVANTIS_APP_DATA_DIR="$work/root-app"
             CORVANTIS_USER_CONFIG_DIR="$work/root-config" CORVANTIS_INSTALLER_LIMIT=20)
service_log="$work/data/service/update-service.log"
protection_log="$work/data/service/protection.log"

# The person's account and environment; a sanitizer build's options go along.
refusal="This folder belongs to another user on this computer."
person_env=(HOME="$home" PATH=/usr/bin:/bin USERPROFILE="$home" CORVANTIS_SHELL=headless
            CORVANTIS_SERVICE_RUNTIME_DIR="$work/run" XDG_RUNTIME_DIR="$work/xdg-run"
            ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"})
as_person=(/usr/bin/setpriv --reuid="$uid" --regid="$uid" --clear-groups)
person=(env -i "${person_env[@]}" "${as_person[@]}")
# Signs in: the login uid written starts a new kernel session for this shell,
# which it then replaces with the person's command in that session.
# The service reads the session from the kernel, so nothing of it is put in
# the app's environment.
signed_in=(bash -c 'echo '"$uid"' > /proc/self/loginuid && exec env -i "$@"' signed_in)

app_log="$work/app.log"
data="$home/.local/share/corvantis"
app_file_log="$data/logs/corvantis.log"

# The other account (uid 54322, whose profile the registry lists too), signed
# in to a session of its own with an app of its own: for the steps where two
# people share the service.
other_home="$work/other"
other_env=(HOME="$other_home" PATH=/usr/bin:/bin USERPROFILE="$other_home" CORVANTIS_SHELL=headless
           CORVANTIS_SERVICE_RUNTIME_DIR="$work/run" XDG_RUNTIME_DIR="$work/xdg-run-other"
           ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"})
as_other=(/usr/bin/setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups)
other_signed_in=(bash -c 'echo '"$other_uid"' > /proc/self/loginuid &&
                 exec env -i XDG_SESSION_ID="$(cat /proc/self/sessionid)" "$@"' signed_in)
other_app_log="$work/other-app.log"
other_file_log="$other_home/.local/share/corvantis/logs/corvantis.log"

fail() {
  echo "service e2e: FAILED: $*" >&2
  for f in "$app_log" "$app_file_log" "$other_app_log" "$other_file_log" "$service_log" "$protection_log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
  done
  exit 1
}
passed() { echo "service e2e: $*: passed"; }

ask() { "${person[@]}" "$invoke" "$@"; }
ask_other() { env -i "${other_env[@]}" "${as_other[@]}" "$invoke" "$@"; }
# The id of the person's threat-log row of the path $1, or nothing.
finding_id() {
  ask get_threat_log '{"limit": 500}' 2>/dev/null | python3 -c '
import json, sys
print(next((r["id"] for r in json.load(sys.stdin) if r["path"] == sys.argv[1]), ""))' "$1"
}
# shellcheck source=tests/e2e/says.sh
source "$here/says.sh"
logged() { grep -qF "$2" "$1" 2>/dev/null; }
count_in() { grep -cF "$2" "$1" 2>/dev/null || true; }

start_service() {
  "${service_env[@]}" "$program" --update-service > "$work/service.out" 2>&1 &
  service_pid=$!
  within 600 test -f "$work/run/services/CorvantisUpdate.pid" || fail "the service did not start"
}
stop_service() {
  kill -TERM "$service_pid"
  for _ in $(seq 1 600); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
}
start_app() {
  "${signed_in[@]}" "${person_env[@]}" CORVANTIS_PICK_FOLDER="$1" "${as_person[@]}" "$program" >> "$app_log" 2>&1 &
  app_pid=$!
  within 300 ask platform_info > /dev/null 2>&1 || fail "the app's developer socket does not answer"
  # The set-up opens the database and the service link in the background;
  # the schedule needs both.
  within 300 ask get_scan_schedule > /dev/null 2>&1 || fail "the app's set-up did not finish"
}
# Ends an app's process and waits up to 30 s for it.
end_app() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  wait "$1" 2>/dev/null || true
}
stop_app() { end_app "$app_pid"; app_pid=""; }
# The person's app with its window, in place of the headless one: on a
# display of the run's own (started once, no network listening) with a
# session bus of its own, signed in as start_app does. $1 is the page script
# it runs (CORVANTIS_PAGE_CHECK), $2 the file of its report lines. No command
# socket is served then: the page asks the app's commands.
start_window_app() {
  local setting window_env=()
  if [ -z "$x_pid" ]; then
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1400x900x24 3> "$work/x-display" > "$work/xvfb.log" 2>&1 &
    x_pid=$!
    within 100 test -s "$work/x-display" || fail "the display did not start: $(cat "$work/xvfb.log")"
    # shellcheck source=tests/e2e/person_bus.sh
    source "$here/person_bus.sh"
    person_bus_start "$work/xdg-run" "$work" ||
      fail "the person's session bus did not start: $(cat "$work/person-bus.log")"
    bus_pid=$person_bus_pid
  fi
  for setting in "${person_env[@]}"; do
    [ "$setting" = CORVANTIS_SHELL=headless ] || window_env+=("$setting")
  done
  # Software GL under Xvfb draws nothing in compositing mode; no
  # accessibility bus runs here.
  "${signed_in[@]}" "${window_env[@]}" DISPLAY=":$(head -1 "$work/x-display")" GDK_BACKEND=x11 \
    DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/person-bus")" NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    CORVANTIS_PAGE_CHECK="$1" CORVANTIS_PAGE_CHECK_OUT="$2" "${as_person[@]}" "$program" >> "$app_log" 2>&1 &
  app_pid=$!
}
# The other account's app, its folder picker answering $1. Its set-up needs
# no service: with the service away the app protects by itself.
start_other_app() {
  "${other_signed_in[@]}" "${other_env[@]}" CORVANTIS_PICK_FOLDER="$1" "${as_other[@]}" "$program" \
    >> "$other_app_log" 2>&1 &
  other_app_pid=$!
  within 300 ask_other get_scan_schedule > /dev/null 2>&1 || fail "the other account's app did not finish its set-up"
}
stop_other_app() { [ -z "$other_app_pid" ] || end_app "$other_app_pid"; other_app_pid=""; }
# The system's elevation agent for the person's approvals: a stand-in made
# set-user-ID root in this run's folder, since this machine has none; while
# the file "$decline" is there it declines. Made once; the person's app is
# started again to use it.
use_elevation_agent() {
  [ -z "${agent_dir:-}" ] || return 0
  agent_dir="$work/agent"
  mkdir -p "$agent_dir"
  cp "$(dirname "$program")/elevation_standin" "$agent_dir/elevate"
  chown root:root "$agent_dir/elevate"
  chmod 4755 "$agent_dir/elevate"
  decline="$work/agent-declines"
  person_env+=(CORVANTIS_ELEVATION_AGENT="$agent_dir/elevate" CORVANTIS_STANDIN_DECLINE="$decline")
  person=(env -i "${person_env[@]}" "${as_person[@]}")
  stop_app
  start_app "$home/scanme"
}
# The person's app started anew on the folder $1 and its custom scan begun;
# $2 says which scan, should it not start.
scan_anew() {
  local said
  stop_app
  start_app "$1"
  said=$(ask start_custom_scan 2>&1) || fail "$2 did not start: $said"
}
# The app's own log or its output: whichever the build writes.
app_said() { logged "$app_file_log" "$1" || logged "$app_log" "$1"; }
other_said() { logged "$other_file_log" "$1" || logged "$other_app_log" "$1"; }
app_count() { echo $(( $(count_in "$app_file_log" "$1") + 0 )); }

start_service
passed "the service starts as root from the recorded program folder"

start_app "$home/scanme"
# The link asks the service's status at the app's set-up and the watch every
# 10 s after; the app says so only when it finds the service not answering.
sleep 12
app_said "not answering; protecting from the app" && fail "the app does not see the service"
progress=$(ask get_scan_progress) || fail "the scan status through the service: $progress"
passed "the app's protection status comes from the service"

# The custom scan of the person's own folder runs in the service.
answer=$(ask start_custom_scan) || fail "the custom scan did not start: $answer"
[[ "$answer" == *scanme* ]] || fail "the custom scan answered $answer"
found() {
  ask get_threat_log '{"limit": 50}' 2>/dev/null | grep -qF "sample.com"
}
within 600 found || fail "the test file's finding did not reach the app's threat log: $(ask get_threat_log '{"limit": 50}' 2>&1)"
logged "$protection_log" "scan" || true
passed "a custom scan of the person's folder runs in the service and its finding reaches the app"

# Another account's folder, by "..", through a link and by another spelling,
# picked in the app: the app hands each to the service's scan_custom, which
# refuses what is not the person's to read.
for folder in "$home/../other/private" "$home/theirs" "$work//other/./private"; do
  stop_app
  start_app "$folder"
  said=$(ask start_custom_scan 2>&1) && fail "the scan of $folder started: $said"
  [[ "$said" == *"$refusal"* ]] || fail "the scan of $folder was not refused by the service: $said"
done
ask get_threat_log '{"limit": 50}' | grep -qF "theirs.com" && fail "another account's file was scanned"
passed "scans of another account's folder by '..', a link and another spelling are refused by the service"

# The schedule is saved by the service and kept across its restart.
config='{"config": {"enabled": true, "frequency": "weekly", "time": "03:30", "day_of_week": 2, "scan_type": "quick"}}'
saved=$(ask set_scan_schedule "$config" 2>&1) || fail "the schedule was not saved: $saved"
stop_service
start_service
# A fresh threat in the person's scanned folder, NAME in bytes of its own
# (the steps before may have had the person trust the others), scanned by the
# service until it is reported and the service opens the app in SESSION to
# tell of it (the threat check runs every 10 s), or FAILS with WHAT.
threat_listed() { ask get_threat_log '{"limit": 50}' 2>/dev/null | grep -qF "$1"; }
told_in_session() {
  local name=$1 ending=$2 session=$3 what=$4 said
  printf "%s%s$ending" "$eicar_a" "$eicar_b" > "$home/scanme/$name"
  chown "$uid:$uid" "$home/scanme/$name"
  said=$(ask start_custom_scan) || fail "the scan for $what did not start: $said"
  within 600 threat_listed "$name" || fail "$what was not reported: $(ask get_threat_log '{"limit": 50}' 2>&1)"
  within 300 logged "$protection_log" "opening the app in session $session: a threat to tell them about" ||
    fail "the service did not open the app for $what"
  ! logged "$protection_log" "could not open the app in session $session" ||
    fail "the app could not be opened for $what: $(grep -F "could not open the app in session $session" "$protection_log")"
}
sched_has() { ask get_scan_schedule 2>/dev/null | grep -qF "03:30"; }
within 300 sched_has || fail "the schedule did not outlive the service's restart: $(ask get_scan_schedule 2>&1)"
passed "the saved schedule goes through the service and outlives its restart"

# The service killed: the watch runs protection from the app within a cycle
# (10 s) and the time its status request may wait; it hands back on return.
downs=$(app_count "not answering; protecting from the app")
ups=$(app_count "Protection service: running protection")
kill -KILL "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=""
killed_at=$(date +%s)
app_down() { [ "$(app_count "not answering; protecting from the app")" -gt "$downs" ]; }
within 250 app_down || fail "the app did not take over protection within 25 s of the service's end"
passed "the app protects by itself $(( $(date +%s) - killed_at )) s after the service is killed"
rm -f "$work/run/services/CorvantisUpdate.pid"
start_service
app_up() { [ "$(app_count "Protection service: running protection")" -gt "$ups" ]; }
within 300 app_up || fail "the app did not hand protection back to the returned service"
passed "the app hands protection back when the service returns"

# Further steps, one file per feature in tests/e2e/service_parts/, each run in
# this shell with the service and the app running and its helpers (ask,
# within, passed, fail, start_service, stop_service ...).
for part in "$here"/service_parts/*.sh; do
  [ -f "$part" ] || continue
  if [ ${#chosen_parts[@]} -gt 0 ]; then
    wanted=""
    for name in "${chosen_parts[@]}"; do [[ "$(basename "$part")" == "$name"* ]] && wanted=yes; done
    [ -n "$wanted" ] || continue
  fi
  # shellcheck source=/dev/null
  . "$part"
done

stop_app
stop_service
echo "service-e2e: all steps passed"
