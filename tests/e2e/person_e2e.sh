#!/usr/bin/env bash
# The program as an ordinary person finds it: started as another account
# (uid 65534) with the default folders (no CORVANTIS_* settings, no
# XDG_RUNTIME_DIR, as in a bare shell), headless. It must start, run a quick
# scan through the developer socket, keep its data private (its folders 0700,
# its files 0600) and, on SIGTERM, end with exit code 0 with its database
# checkpointed: no write-ahead log content left.
# Usage: person_e2e.sh PROGRAM INVOKE_TOOL
set -euo pipefail
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"

program=$(realpath "$1")
invoke=$(realpath "$2")
# The program's files readable by others must show up: nothing here narrows the mask for it.
umask 022
# shellcheck source=tests/e2e/person_kit.sh
source "$(dirname "$0")/person_kit.sh"

fail() {
  echo "person e2e: FAILED: $*" >&2
  [ -f "$work/app.log" ] && tail -40 "$work/app.log" >&2
  exit 1
}

# Not through a function: the background job must be the program itself
# (setpriv and env replace themselves with it), so that SIGTERM reaches it.
# Its standard output apart: the log lines go to standard error only.
"${person[@]}" "$program" > "$work/app.out" 2> "$work/app.log" &
app_pid=$!
wait_for_app "$app_pid" 200

# The set-up opens the database in the background; the scan needs it.
for _ in $(seq 1 200); do
  grep -qF "Database initialized at" "$work/app.log" && break
  sleep 0.1
done
ask start_scan '{"scanType": "quick"}' | grep -qF '"quick_scan_started"' || fail "the quick scan did not start"
status=""
for _ in $(seq 1 600); do
  status=$(ask get_scan_progress | python3 -c 'import json,sys; p=json.load(sys.stdin); print(p["status"], p["files_scanned"])')
  [ "${status%% *}" = "completed" ] && break
  sleep 0.1
done
[ "${status%% *}" = "completed" ] || fail "the quick scan did not complete (last: $status)"
[ "${status##* }" -ge 3 ] || fail "the quick scan checked ${status##* } files, not the 3 in Downloads"

[ -s "$data/corvantis.db" ] || fail "no database in $data"
# Everything the program made in the person's folders is theirs alone.
mine=("$data" "$home/.config/corvantis")
# The runtime folder is in the cache unless the machine has a session folder for the account.
[ -d "$home/.cache/corvantis" ] && mine+=("$home/.cache/corvantis")
wide=$(find "${mine[@]}" \
         \( -type d ! -perm 700 \) -o \( -type f -perm /077 \) -o \( -type s -perm /077 \) -o ! -user "$uid")
[ -z "$wide" ] || fail "open to others or not the person's: $(echo "$wide" | xargs stat -c '%a %U %n')"
[ "$(stat -c %a "$data/corvantis.db-wal")" = 600 ] || fail "the write-ahead log is not private"
[ ! -e /var/lib/corvantis/platform/registry/users/$uid.json ] || fail "the person's hive went to the machine folder"

kill -TERM "$app_pid"
code=""
for _ in $(seq 1 200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && code=0 || code=$?
    app_pid=""
    break
  fi
  sleep 0.1
done
[ "$code" = "0" ] || fail "SIGTERM did not end the program with 0 (got '${code:-still running}')"
[ ! -s "$data/corvantis.db-wal" ] || fail "SIGTERM left $(stat -c %s "$data/corvantis.db-wal") bytes in the write-ahead log"
scans=$(python3 - "$data/corvantis.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(db.execute("SELECT COUNT(*) FROM scan_history WHERE scan_type = 'quick'").fetchone()[0])
PY
)
[ "$scans" = "1" ] || fail "the database file holds $scans quick scans, not the one that ran"
log="$data/logs/corvantis.log"
grep -qF "Asked to stop by signal 15" "$log" || fail "the log does not say why the program ended"
grep -qF "Database closed at" "$log" || fail "the log does not say the database was closed"
grep -qF "Database initialized at" "$work/app.log" || fail "the log lines did not reach standard error"
! grep -qF "[info]" "$work/app.out" || fail "log lines went to standard output: $(head -3 "$work/app.out")"
echo "person e2e: starts, scans, keeps its data private, SIGTERM checkpoints and ends with 0"
echo "person-e2e: 1 passed, 0 failed"
