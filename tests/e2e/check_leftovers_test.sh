#!/usr/bin/env bash
# scripts/check-leftovers as the test command runs it last: with nothing left
# it passes; a process started after the run that holds the writing end of
# the check's output, and a program of the checkout's build folder, are listed
# and fail it, the reading end of that output (the run's reader) is not, and
# with --end both are ended, the one that ignores SIGTERM by SIGKILL.
# Usage: check_leftovers_test.sh
set -euo pipefail
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check-leftovers"
work=$(mktemp -d)
trap 'own_processes_end; rm -rf "$work"' EXIT
fail() {
  echo "check-leftovers test: FAILED: $*" >&2
  exit 1
}
# Whether the process has ended (a child not yet reaped counts as ended).
gone() { [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2> /dev/null)" = Z ]; }

# A checkout of the test's own, with one program in a build folder.
checkout="$work/checkout"
mkdir -p "$checkout/build/any"
cp /bin/sleep "$checkout/build/any/corvantis"

"$check" --since $$ "$checkout" > "$work/none.out" 2>&1 || fail "with nothing left the check failed: $(cat "$work/none.out")"

# The check's output is a pipe that `cat` reads; a process started now keeps
# its writing end, another runs the build's program and ignores SIGTERM.
exec 3> >(cat > "$work/read.out")
sleep 300 >&3 &
holder=$!
bash -c 'trap "" TERM; exec "$0" 300' "$checkout/build/any/corvantis" > /dev/null 2>&1 3>&- &
program=$!
# Until the program has replaced the shell that starts it.
for _ in $(seq 1 50); do [ "$(readlink "/proc/$program/exe")" = "$checkout/build/any/corvantis" ] && break; sleep 0.1; done
said=0
"$check" --since $$ --end --wait 1 "$checkout" >&3 2> "$work/found.err" || said=$?
[ "$said" = 1 ] || fail "the check ended with $said, not 1, with processes left: $(cat "$work/found.err")"
grep -q "^  $holder .*(holds the run's output (pipe:\[[0-9]*\])): sleep 300\$" "$work/found.err" ||
  fail "the process holding the output is not listed: $(cat "$work/found.err")"
grep -q "^  $program .*(a program of this checkout's build): " "$work/found.err" ||
  fail "the build's program is not listed: $(cat "$work/found.err")"
[ "$(grep -c '^  [0-9]' "$work/found.err")" = 2 ] || fail "more than the two are listed: $(cat "$work/found.err")"
grep -qF "1 of them killed after 1 s" "$work/found.err" || fail "the check does not say it killed one: $(cat "$work/found.err")"
for pid in "$holder" "$program"; do
  for _ in $(seq 1 50); do gone "$pid" && break; sleep 0.1; done
  gone "$pid" || fail "process $pid was not ended"
done
echo "check-leftovers test: 1 passed, 0 failed"
