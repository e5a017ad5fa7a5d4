#!/usr/bin/env bash
# One computer, many sessions, in a throwaway root: with the package
# installed, its service running and ada's app signed in and served by it,
#  1. ada signs in again over an ssh-like session (its first process stays
#     root's with ada's login uid, as the ssh server's privileged one does):
#     when a threat is found for her, the service opens the app for that
#     session as ada, never as root, and it hands over to her running app;
#  2. an administrator starts the app as root by hand from ada's sign-in (as
#     sudo does): root's app keeps a runtime folder of its own, the service's
#     /run/corvantis and its sockets stay where the service made them, and
#     ada's app keeps the service (Web Protection available) while root's app
#     runs and after it has ended.
# Needs the build's corvantis_invoke (target corvantis_invoke).
name=15-sessions
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
: "${package:?}"
invoke=${CORVANTIS_E2E_BUILD:?}/corvantis_invoke
[ -x "$invoke" ] || fail "no corvantis_invoke in the build (cmake --build BUILD --target corvantis_invoke)"
program=/usr/lib/corvantis/corvantis
ada=54321
app_pid="" ssh_pid="" ssh_child="" root_pid=""
cleanup() {
  local pid
  for pid in $root_pid $ssh_child $ssh_pid $app_pid; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
app_log=$artifacts/app.log
root_log=$artifacts/root-app.log
ada_file_log=/home/ada/.local/share/corvantis/logs/corvantis.log
protection_log=/var/lib/corvantis/service/protection.log
shown+=("$app_log" "$ada_file_log" "$root_log" "$protection_log")

apt-get install --yes --no-install-recommends "$package" > "$log" 2>&1 || fail "apt could not install $package"
within 100 says active systemctl is-active "$unit" || fail "the service is not running"
answers() {
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(2)
s.connect(sys.argv[1])' "/run/corvantis/pipes/$1" 2>/dev/null
}
within 300 answers CorvantisProtection || fail "the protection pipe does not answer"
service_folder=$(stat -c %i /run/corvantis)
# The service's threat check (every 10 s) has taken note of the threats so
# far before the threat of step 1 is found.
told_from=$(( $(date +%s) + 12 ))

# Ada's app, signed in to a session of her own, with a folder of hers to scan.
install -d -o "$ada" -g "$ada" -m 0700 /tmp/ada-run /home/ada/scanme
ada_env=(HOME=/home/ada USER=ada PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/ada-run CORVANTIS_SHELL=headless)
as_ada=(setpriv --reuid="$ada" --regid="$ada" --clear-groups)
bash -c 'echo '"$ada"' > /proc/self/loginuid && exec env -i "$@"' signed_in "${ada_env[@]}" \
  CORVANTIS_PICK_FOLDER=/home/ada/scanme "${as_ada[@]}" "$program" > "$app_log" 2>&1 &
app_pid=$!
within 600 grep -qF "Moved across to the service" "$app_log" "$ada_file_log" 2>/dev/null ||
  fail "ada's app was not served by the service: $(tail -5 "$app_log")"
ask() { env -i "${ada_env[@]}" "${as_ada[@]}" "$invoke" "$@" 2>&1; }
ada_said() { grep -qF "$1" "$app_log" "$ada_file_log" 2>/dev/null; }
served() {
  ask get_protection_status | python3 -c 'import json, sys; assert not json.load(sys.stdin)["runs_in_app"]' 2>/dev/null
}
web_available() {
  ask web_protection_status | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "available" not in view else view
sys.exit(0 if view.get("available") is True else 1)' 2>/dev/null
}
within 300 served || fail "ada's app is not protected by the service: $(ask get_protection_status)"
within 300 web_available || fail "Web Protection is not available to ada: $(ask web_protection_status)"
# Ada's app keeps the service: it never said the service stopped answering,
# and its protection and Web Protection come from the service.
keeps_service() {
  ada_said "not answering; protecting from the app" && fail "ada's app lost the service $1"
  served || fail "ada's app protects by itself $1: $(ask get_protection_status)"
  web_available || fail "Web Protection is not available to ada $1: $(ask web_protection_status)"
  [ "$(stat -c %i /run/corvantis)" = "$service_folder" ] || fail "the service's /run/corvantis was replaced $1"
  answers CorvantisProtection || fail "the service's protection pipe does not answer $1"
}
# The desktop apps of the program running as root ("PID" a line), the one
# root started by hand left out.
apps_as_root() {
  local pid line
  for pid in $(pgrep -u 0 -x corvantis); do
    [ "$pid" = "$root_pid" ] && continue
    line=$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline") || continue
    case "$line" in "$program " | "$program --minimized ") echo "$pid" ;; esac
  done
  return 0
}

# 1. The ssh-like sign-in: root's first process, ada's shell below it.
bash -c 'echo '"$ada"' > /proc/self/loginuid && { env -i "$@" & wait; }' ssh_like \
  "${ada_env[@]}" "${as_ada[@]}" /bin/sleep 600 &
ssh_pid=$!
ssh_session() {
  ssh_in=$(cat "/proc/$ssh_pid/sessionid" 2>/dev/null) && [ "$ssh_in" != 4294967295 ] &&
    ssh_child=$(pgrep -u "$ada" -P "$ssh_pid")
}
within 100 ssh_session || fail "the ssh-like sign-in has no session"
eicar_a='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR'
eicar_b='-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
while [ "$(date +%s)" -lt "$told_from" ]; do sleep 1; done
printf '%s%s' "$eicar_a" "$eicar_b" > /home/ada/scanme/sample.com
chown "$ada:$ada" /home/ada/scanme/sample.com
said=$(ask start_custom_scan) || fail "ada's scan did not start: $said"
found() { ask get_threat_log '{"limit": 50}' | grep -qF "sample.com"; }
within 600 found || fail "the threat was not reported to ada: $(ask get_threat_log '{"limit": 50}')"
opened() { grep -qF "opening the app in session $ssh_in: a threat to tell them about" "$protection_log" 2>/dev/null; }
within 300 opened || fail "the service did not open the app for ada's ssh session"
# The app opened for ada hands over to her running app and ends; one the
# service started as root would stay.
opened_gone() {
  [ -z "$(apps_as_root)" ] || fail "the app was started as root: $(apps_as_root)"
  [ -z "$(pgrep -f -x "$program --minimized")" ]
}
within 300 opened_gone || fail "the app opened for ada's ssh session did not hand over and end"
grep -F "could not open the app in session $ssh_in" "$protection_log" 2>/dev/null &&
  fail "the app could not be opened for ada's ssh session"
keeps_service "after the app was opened for her ssh session"
passed "for ada's ssh-like session the service opens the app as ada, never as root"

# 2. Root's app, started by hand from ada's sign-in as sudo starts it.
root_env=(HOME=/root USER=root PATH=/usr/sbin:/usr/bin:/sbin:/bin CORVANTIS_SHELL=headless)
bash -c 'echo '"$ada"' > /proc/self/loginuid && exec env -i "$@"' as_sudo "${root_env[@]}" "$program" \
  > "$root_log" 2>&1 &
root_pid=$!
ask_root() { env -i "${root_env[@]}" "$invoke" "$@" 2>&1; }
root_up() { ask_root get_scan_schedule > /dev/null; }
within 600 root_up || fail "root's app did not start: $(tail -5 "$root_log")"
ls -d /run/corvantis.untrusted-* > /dev/null 2>&1 && fail "the service's /run/corvantis was moved aside"
# A round of ada's watch (10 s) while root's app runs, and one after it ended.
sleep 12
keeps_service "while root's app runs"
[ -S /root/.cache/corvantis/run/desktop.sock ] || fail "root's app does not keep a runtime folder of its own"
kill -TERM "$root_pid"
for _ in $(seq 1 300); do kill -0 "$root_pid" 2>/dev/null || break; sleep 0.1; done
wait "$root_pid" 2>/dev/null || true
root_pid=""
sleep 12
keeps_service "after root's app ended"
passed "root's app keeps a runtime folder of its own; ada's app keeps the service while it runs and after"
