# ---- One account can neither blind, starve nor replace the service ----
# Runs last: its floods would only slow the steps after it.
ab_other=(/usr/bin/setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups)
ab_socket="$work/run/pipes/CorvantisProtection"

# A second service started as root does not start: it names the running one
# and leaves its record, and the running one keeps serving.
ab_second=$("${service_env[@]}" timeout 20 "$program" --update-service 2>&1) &&
  fail "a second service started: $ab_second"
[[ "$ab_second" == *"the service already runs as process $service_pid"* ]] ||
  fail "the second service did not name the running one: $ab_second"
[ "$(cut -d' ' -f1 "$work/run/services/CorvantisUpdate.pid")" = "$service_pid" ] ||
  fail "the second service changed the running one's record"
ask get_scan_progress > /dev/null || fail "the running service stopped answering after the second one"
passed "a second service does not start, names the running one and leaves its record"

# The program itself with code added by the loader is refused, and says why.
ab_said=$("${signed_in[@]}" "${person_env[@]}" LD_PRELOAD=/nonexistent.so "${as_person[@]}" \
          "$program" --web-protection status 2>&1) && fail "a caller with LD_PRELOAD was served: $ab_said"
[[ "$ab_said" == *"LD_PRELOAD is set"* ]] || fail "the refusal did not say why: $ab_said"
passed "the program with code from LD_PRELOAD is refused"

# Another account holds 300 connections to the protection pipe and opens a
# new one whenever one closes; the person's requests are still answered.
cat > "$work/ab_hold.py" <<'PY'
import socket, sys, time
path, seconds, mark = sys.argv[1], float(sys.argv[2]), sys.argv[3]
held = []
opened = 0
end = time.time() + seconds
while time.time() < end:
    held = [s for s in held if s.fileno() >= 0]
    while len(held) < 300:
        s = socket.socket(socket.AF_UNIX)
        s.setblocking(False)
        try:
            s.connect(path)
        except OSError:
            s.close()
            break
        held.append(s)
        opened += 1
        if opened == 300:
            open(mark, "w").close()
    for s in list(held):
        try:
            if s.recv(4096) == b"":
                s.close(); held.remove(s)
        except BlockingIOError:
            pass
        except OSError:
            s.close(); held.remove(s)
    time.sleep(0.01)
PY
"${ab_other[@]}" /usr/bin/python3 "$work/ab_hold.py" "$ab_socket" 40 "$work/other/ab_held" &
ab_holder=$!
within 300 test -f "$work/other/ab_held" || fail "the other account's connections were not opened"
for n in $(seq 1 12); do
  ask get_scan_progress > /dev/null 2>&1 || { kill "$ab_holder" 2>/dev/null; fail "request $n of 12 was not answered while another account held the pipe"; }
done
kill "$ab_holder" 2>/dev/null || true
wait "$ab_holder" 2>/dev/null || true
passed "another account holding hundreds of connections keeps the person's requests answered"

# Another account connects and hangs up 20,000 times: the service's log
# keeps what it held, with a line for that account now and then.
cat > "$work/ab_flood.py" <<'PY'
import socket, sys
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(sys.argv[1])
    except OSError:
        pass
    s.close()
PY
ab_log=$(find "$work/data" -name update-service.log | head -1)
[ -n "$ab_log" ] || fail "the service's own log was not found"
ab_before=$(count_in "$ab_log" "protection: refused:")
"${ab_other[@]}" /usr/bin/python3 "$work/ab_flood.py" "$ab_socket" 20000 || fail "the flood did not run"
sleep 1
logged "$ab_log" "protection ready on" || fail "the flood of refused callers emptied the service log"
ab_after=$(count_in "$ab_log" "protection: refused:")
[ $(( ab_after - ab_before )) -le 3 ] ||
  fail "the flood wrote $(( ab_after - ab_before )) refusal lines to the service log"
ask get_scan_progress > /dev/null || fail "the service stopped answering after the flood"
passed "a flood of refused connections is a line a minute in the service log"
