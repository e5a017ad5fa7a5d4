# Telling a signed-in person of a new threat: the person is signed in a
# second time (a session of their own in which the app does not run); when the
# service's scan finds a threat in the person's folder, the service opens the
# app for that session as the person, which it does as the administrator.
# Run by service_e2e.sh with the service and the app running.

"${signed_in[@]}" "${person_env[@]}" "${as_person[@]}" /bin/sleep 600 &
keeper_pid=$!
keeper_session() { keeper_in=$(cat "/proc/$keeper_pid/sessionid" 2>/dev/null) && [ "$keeper_in" != 4294967295 ] &&
  [ "$(stat -c %u "/proc/$keeper_pid")" = "$uid" ]; }
within 100 keeper_session || fail "the person's second sign-in has no session"

# A fresh threat the service's scan reports (other bytes than the files the
# steps before handled).
told_in_session told.com '\r\n' "$keeper_in" "the person's other session"
# Only the session the app does not run in is told.
app_in=$(cat "/proc/$app_pid/sessionid")
logged "$protection_log" "opening the app in session $app_in:" && fail "the service opened the app where it already runs"
passed "the service opens the app as the person for a signed-in session without it when a threat is found"
# The app opened for the person (with the environment of that sign-in, so in
# the same runtime folder) hands its start over to the one already running
# and ends. Its parent ended at once, so it is this run's shell's
# (tests/e2e/own_processes.sh).
opened_apps() {
  local pid
  for pid in $(own_processes_below); do
    [ "$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline")" = "$program --minimized " ] && echo "$pid"
  done
  return 0
}
none_opened() { [ -z "$(opened_apps)" ]; }
within 300 none_opened ||
  fail "the app opened for the person did not hand over to the running one and end: $(opened_apps)"
kill "$keeper_pid" 2>/dev/null || true
wait "$keeper_pid" 2>/dev/null || true
