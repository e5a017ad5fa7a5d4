#!/usr/bin/env bash
# The program stopped while commands are in flight, again and again, as a
# person's session ends it: started as another account (uid 65534) with the
# default folders, headless, a burst of commands sent through the developer
# socket and new files put in a watched folder, and SIGTERM at a different
# moment of the burst each round. Each round must end with exit code 0 and
# nothing said by a sanitizer, the database checkpointed, and no crash
# recorded for the next start.
# Usage: stop_e2e.sh PROGRAM INVOKE_TOOL [ROUNDS]
set -euo pipefail
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"

program=$(realpath "$1")
invoke=$(realpath "$2")
rounds=${3:-20}
# shellcheck source=tests/e2e/person_kit.sh
source "$(dirname "$0")/person_kit.sh"

round=0
fail() {
  echo "stop e2e: FAILED in round $round: $*" >&2
  [ -f "$work/app.log" ] && tail -60 "$work/app.log" >&2
  exit 1
}
# Commands of every kind the router hands on: answered on the command's own
# thread, on the runtime's workers and on its pool for blocking work; some
# read the database, some the computer, one starts a scan.
commands=(platform_info startup_status get_scan_history get_app_stats get_system_health get_activity_log
          get_findings get_quarantine_items get_memory_info get_disk_drives get_startup_list list_exclusions
          get_threat_log get_protection_status get_scan_progress list_installed_programs get_device_health
          get_detection_history get_backup_status get_cache_stats)

while [ "$round" -lt "$rounds" ]; do
  round=$((round + 1))
  # Not through a function: the background job must be the program itself
  # (setpriv and env replace themselves with it), so that SIGTERM reaches it.
  "${person[@]}" "$program" > "$work/app.out" 2> "$work/app.log" &
  app_pid=$!
  wait_for_app "$app_pid" 300

  # The burst: every command at once, a quick scan among them on even rounds,
  # then the stop after a pause that grows each round (0 to about 0.5 s).
  senders=()
  for command in "${commands[@]}"; do
    ask "$command" > /dev/null 2>&1 &
    senders+=($!)
  done
  if [ $((round % 2)) = 0 ]; then
    ask start_scan '{"scanType": "quick"}' > /dev/null 2>&1 &
    senders+=($!)
  fi
  # New files in a watched folder, one after another until the program has
  # ended, keep the real-time protection's threads at work through the stop.
  rm -f "$home/Downloads"/new-*
  (n=0; while kill -0 "$app_pid" 2>/dev/null; do
     n=$((n + 1)); { echo "round $round file $n"; head -c 256K /dev/zero; } > "$home/Downloads/new-$((n % 50)).exe"
   done) &
  writer=$!
  sleep "0.$(( (round * 47) % 50 ))"
  kill -TERM "$app_pid"
  code=""
  for _ in $(seq 1 600); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" && code=0 || code=$?
      break
    fi
    sleep 0.1
  done
  if grep -qE "(Address|Leak|Thread)Sanitizer|runtime error:" "$work/app.log"; then
    fail "a sanitizer spoke at the stop: $(grep -m1 -A30 -E "(Address|Leak|Thread)Sanitizer|runtime error:" "$work/app.log")"
  fi
  [ -n "$code" ] || fail "SIGTERM did not end the program within a minute"
  for sender in "${senders[@]}" "$writer"; do wait "$sender" || true; done
  [ "$code" = "0" ] || fail "SIGTERM ended the program with $code, not 0"
  [ ! -s "$data/error-reports.crash" ] || fail "a crash was recorded: $(head -c 600 "$data/error-reports.crash")"
  [ ! -s "$data/corvantis.db-wal" ] || fail "the stop left $(stat -c %s "$data/corvantis.db-wal") bytes in the write-ahead log"
done
echo "stop e2e: $rounds stops while commands were in flight, each in order with 0"
echo "stop-e2e: 1 passed, 0 failed"
