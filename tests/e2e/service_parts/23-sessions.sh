# Sessions of many shapes beside the person's app, which keeps the service
# throughout:
#  1. an ssh-like sign-in of the person (the session's first process stays
#     root's with the person's login uid, as the ssh server's privileged one
#     does; the person's shell runs below it): when a threat is found for the
#     person, the service opens the app for that session as the person, and
#     never as root;
#  2. root's app started by hand from the person's sign-in (as sudo does):
#     it keeps a runtime folder of its own; the service's folder and sockets
#     stay where they are, and the person's app keeps the service while
#     root's app runs and after it ends;
#  3. the service's pipes taken away while it runs: the person's app says the
#     service does not answer and protects by itself, and takes the service
#     back once it is restarted.
# Run by service_e2e.sh with the service and the app running (helpers: ask,
# within, passed, fail, logged, app_count, app_said, start_service,
# stop_service; variables: work, uid, home, program, invoke, person_env,
# as_person, service_env, service_pid, app_pid, protection_log, eicar_a,
# eicar_b).

# The desktop apps of the program that the run started, directly or not (the
# service's own helpers left out), with their account: "PID UID" a line;
# those the service opened for a session ("--minimized") alone with "opened".
sessions_apps() {
  local pid line
  for pid in $(own_processes_below); do
    line=$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline") || continue
    case "$line" in
      "$program --minimized ") ;;
      "$program ") [ "${1:-}" = opened ] && continue ;;
      *) continue ;;
    esac
    echo "$pid $(stat -c %u "/proc/$pid" 2>/dev/null)"
  done
  return 0
}
# Fails when an app of the program other than root's own (step 2) runs as root.
no_app_as_root() {
  local line
  while read -r line; do
    [ -n "$line" ] || continue
    [ "${line#* }" = 0 ] && [ "${line%% *}" != "${sessions_root_pid:-}" ] &&
      fail "the app runs as root: $(tr '\0' ' ' < "/proc/${line%% *}/cmdline" 2>/dev/null)"
  done < <(sessions_apps)
  return 0
}

still_served() {
  [ "$(app_count "not answering; protecting from the app")" = "$sessions_downs" ] ||
    fail "the person's app lost the service $1"
  ask get_protection_status 2>/dev/null |
    python3 -c 'import json, sys; assert not json.load(sys.stdin)["runs_in_app"]' 2>/dev/null ||
    fail "the person's app protects by itself $1: $(ask get_protection_status 2>&1)"
}
web_available() {
  ask web_protection_status 2>/dev/null | python3 -c '
import json, sys
view = json.load(sys.stdin)
view = view.get("data", view) if isinstance(view, dict) and "available" not in view else view
sys.exit(0 if view.get("available") is True else 1)' 2>/dev/null
}
service_folder=$(stat -c %i "$work/run")

# ---- 1. The ssh-like sign-in ----
# The person's app started anew on their scan folder (the steps before may
# have left it another to pick), served by the service, and one round of the
# service's threat check (10 s) with it running, so that what the steps
# before found is told before the ssh session is there.
stop_app
start_app "$home/scanme"
sessions_downs=$(app_count "not answering; protecting from the app")
served_now() {
  ask get_protection_status 2>/dev/null |
    python3 -c 'import json, sys; assert not json.load(sys.stdin)["runs_in_app"]' 2>/dev/null
}
within 300 served_now || fail "the person's app is not served by the service: $(ask get_protection_status 2>&1)"
sleep 11
bash -c 'echo '"$uid"' > /proc/self/loginuid && { env -i "$@" & wait; }' ssh_like \
  "${person_env[@]}" "${as_person[@]}" /bin/sleep 600 &
ssh_pid=$!
ssh_session() {
  ssh_in=$(cat "/proc/$ssh_pid/sessionid" 2>/dev/null) && [ "$ssh_in" != 4294967295 ] &&
    [ "$(stat -c %u "/proc/$ssh_pid")" = 0 ] && ssh_child=$(pgrep -u "$uid" -P "$ssh_pid")
}
within 100 ssh_session || fail "the ssh-like sign-in has no session"
told_in_session over-ssh.com '\t\n' "$ssh_in" "the ssh session's threat"
# The app opened there is the person's: it hands over to the person's running
# app and ends. One started as root would stay, in a folder of root's.
ssh_none_left() { no_app_as_root; [ -z "$(sessions_apps opened)" ]; }
within 300 ssh_none_left || fail "the app opened for the ssh session did not hand over and end: $(sessions_apps opened)"
# A failure to open it is logged after the opening's own line.
! logged "$protection_log" "could not open the app in session $ssh_in" ||
  fail "the app could not be opened for the ssh session: $(grep -F "could not open the app in session $ssh_in" "$protection_log")"
still_served "after the app was opened for the ssh session"
passed "for an ssh-like session (root's first process) the service opens the app as the person, never as root"

# ---- 2. Root's app, started by hand from the person's sign-in ----
# As an administrator runs it: with root's own home, the machine's folders,
# and a /run of its own, so that the computer's /run is never written; the
# service's folder stays where the service made it.
root_home="$work/root-home"
mkdir -p "$root_home"
chmod 700 "$root_home"
root_env=(HOME="$root_home" PATH=/usr/bin:/bin CORVANTIS_SHELL=headless CORVANTIS_DATA_DIR="$work/data"
          CORVANTIS_PLATFORM_ROOT="$work/data/platform" CORVANTIS_TOOLS_DIR="$work/tools"
          CORVANTIS_SERVICE_RUNTIME_DIR="$work/run"
          ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"})
in_own_run=(unshare --mount --propagation private sh -c 'mount -t tmpfs corvantis-e2e-run /run && exec "$@"' in_own_run)
root_log="$work/root-app.log"
bash -c 'echo '"$uid"' > /proc/self/loginuid && exec env -i "$@"' as_sudo \
  "${root_env[@]}" "${in_own_run[@]}" "$program" > "$root_log" 2>&1 &
sessions_root_pid=$!
ask_root() { env -i "${root_env[@]}" "${in_own_run[@]}" "$invoke" "$@"; }
root_up() { ask_root get_scan_schedule > /dev/null 2>&1; }
within 600 root_up || { tail -20 "$root_log" >&2; fail "root's app did not start"; }
root_runtime="$root_home/.cache/corvantis/run"
[ -S "$root_runtime/desktop.sock" ] || fail "root's app does not keep its runtime folder in $root_runtime"
[ "$(stat -c %i "$work/run")" = "$service_folder" ] || fail "the service's runtime folder was replaced"
ls -d "$work"/run.untrusted-* > /dev/null 2>&1 && fail "the service's runtime folder was moved aside"
[ -S "$work/run/pipes/CorvantisProtection" ] || fail "the service's pipe is gone"
# A round of the person's watch (10 s) with root's app running, and one
# after it has ended.
sleep 12
still_served "while root's app runs"
web_available || fail "Web Protection is not available while root's app runs: $(ask web_protection_status 2>&1)"
kill -TERM "$sessions_root_pid" 2>/dev/null || true
for _ in $(seq 1 300); do kill -0 "$sessions_root_pid" 2>/dev/null || break; sleep 0.1; done
wait "$sessions_root_pid" 2>/dev/null || true
sessions_root_pid=""
sleep 12
still_served "after root's app ended"
web_available || fail "Web Protection is not available after root's app ended: $(ask web_protection_status 2>&1)"
no_app_as_root
passed "root's app keeps a runtime folder of its own; the person's app keeps the service while it runs and after"

# ---- 3. The pipes taken away while the service runs, then its restart ----
mv "$work/run/pipes" "$work/pipes-taken"
sessions_down() { [ "$(app_count "not answering; protecting from the app")" -gt "$sessions_downs" ]; }
within 250 sessions_down || fail "the person's app did not say that the service does not answer"
ask get_protection_status 2>/dev/null |
  python3 -c 'import json, sys; assert json.load(sys.stdin)["runs_in_app"]' 2>/dev/null ||
  fail "the person's app does not say it protects by itself: $(ask get_protection_status 2>&1)"
sessions_ups=$(app_count "Protection service: running protection")
stop_service
rm -rf "$work/pipes-taken"
start_service
sessions_up() { [ "$(app_count "Protection service: running protection")" -gt "$sessions_ups" ]; }
within 300 sessions_up || fail "the person's app did not take the restarted service back"
within 100 web_available || fail "Web Protection is not available after the service's restart: $(ask web_protection_status 2>&1)"
passed "with the service's pipes gone the app says so and protects by itself; a restart of the service mends it"

kill "$ssh_child" "$ssh_pid" 2>/dev/null || true
wait "$ssh_pid" 2>/dev/null || true
