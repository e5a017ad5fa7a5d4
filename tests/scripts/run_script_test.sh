#!/usr/bin/env bash
# scripts/run in a checkout of its own with stand-ins for cmake and for the
# installation of the build's packages: the build is given as many compiles at
# once as the memory available holds (at least one), CORVANTIS_COMPILE_JOBS
# wins when set, and a compiler the system killed is said with what to do.
set -euo pipefail
root=$(cd "${1:?usage: run_script_test.sh CHECKOUT}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/checkout/scripts" "$work/bin" "$work/checkout/build/release"
cp "$root/scripts/run" "$root/scripts/compile-jobs" "$work/checkout/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/checkout/scripts/deps"
printf '#!/bin/sh\necho started "$@"\n' > "$work/checkout/build/release/corvantis"
# cmake writes what it was asked, with the compile cap it was configured
# with; the build fails as a killed compiler does when told to.
cat > "$work/bin/cmake" <<'SH'
#!/bin/sh
echo "cmake $* (cap ${CORVANTIS_COMPILE_JOBS:-none})" >> "$CMAKE_LOG"
if [ "$1" = --build ] && [ -n "${KILLED:-}" ]; then
  echo "g++: fatal error: Killed signal terminated program cc1plus"
  echo "compilation terminated."
  exit 1
fi
exit 0
SH
chmod +x "$work/checkout/scripts/deps" "$work/checkout/build/release/corvantis" "$work/bin/cmake"
export PATH="$work/bin:$PATH" CMAKE_LOG="$work/cmake.log"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The compiles the memory available holds now for a compile of MIB MiB (a
# release batch by default), at least one and at most the processors. Other
# programs take and give back memory while the run reads it, so a count read
# by the run may lie one off the counts read before and after it.
by_memory() {
  local kib jobs mib=${1:-2560}
  kib=$(awk '$1 == "MemAvailable:" {print $2}' /proc/meminfo)
  jobs=$((kib / (mib * 1024)))
  [ "$jobs" -le "$(nproc)" ] || jobs=$(nproc)
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}
# Each case: the compile cap set (or "-"), whether the compiler is killed,
# the jobs expected.
while read -r cap killed expected; do
  : > "$CMAKE_LOG"
  code=0
  before=$(by_memory)
  if [ "$cap" = - ]; then
    said=$(env -u CORVANTIS_COMPILE_JOBS KILLED="${killed#no}" "$work/checkout/scripts/run" --flag 2>&1) || code=$?
  else
    said=$(CORVANTIS_COMPILE_JOBS=$cap KILLED="${killed#no}" "$work/checkout/scripts/run" --flag 2>&1) || code=$?
  fi
  if [ "$expected" = memory ]; then
    after=$(by_memory)
    expected=$(sed -n 's/^cmake --build --preset release -j \([0-9]*\) .*/\1/p' "$CMAKE_LOG")
    lo=$(( (before < after ? before : after) - 1 ))
    hi=$(( (before > after ? before : after) + 1 ))
    [ -n "$expected" ] && [ "$expected" -ge 1 ] && [ "$expected" -ge "$lo" ] && [ "$expected" -le "$hi" ] ||
      fail "cap $cap: the build was not sized by the memory ($before to $after): $(cat "$CMAKE_LOG")"
    [ -n "$expected" ] || expected=none
  fi
  grep -q "^cmake --build --preset release -j $expected (" "$CMAKE_LOG" &&
    grep -qx "cmake --preset release (cap $expected)" "$CMAKE_LOG" ||
    fail "cap $cap: the build was not sized to $expected: $(cat "$CMAKE_LOG")"
  if [ "$killed" = yes ]; then
    [ "$code" != 0 ] || fail "cap $cap: a killed compiler did not fail the run"
    grep -qF "the compiler was killed by the system, most likely because the computer ran out of memory with $expected compiles at once. Run it again with fewer at once (CORVANTIS_COMPILE_JOBS=1 scripts/run)" <<< "$said" ||
      fail "cap $cap: a killed compiler was not explained: $said"
    if grep -q "^started" <<< "$said"; then fail "cap $cap: the program started after a failed build"; fi
  else
    [ "$code" = 0 ] && grep -qx "started --flag" <<< "$said" || fail "cap $cap: the program did not start: $said"
    if grep -q "killed" <<< "$said"; then fail "cap $cap: a sound build was said to be killed"; fi
  fi
done <<'CASES'
- no memory
- yes memory
3 no 3
1 yes 1
x no memory
CASES

# The test command sizes each of its builds the same way, a sanitize batch
# at 3.5 GiB and a file of the debug build at 1.5 GiB; a cap set wins, and a
# build it does not know is refused.
for kind in sanitize:3584 debug:1536 fuzz:2560; do
  before=$(by_memory "${kind#*:}")
  said=$(env -u CORVANTIS_COMPILE_JOBS "$work/checkout/scripts/compile-jobs" "${kind%%:*}")
  after=$(by_memory "${kind#*:}")
  lo=$(( (before < after ? before : after) - 1 ))
  hi=$(( (before > after ? before : after) + 1 ))
  [ "$said" -ge 1 ] && [ "$said" -ge "$lo" ] && [ "$said" -le "$hi" ] ||
    fail "compile-jobs ${kind%%:*}: $said, not sized by the memory ($before to $after)"
done
[ "$(CORVANTIS_COMPILE_JOBS=4 "$work/checkout/scripts/compile-jobs" sanitize)" = 4 ] ||
  fail "compile-jobs: the cap set did not win"
code=0
"$work/checkout/scripts/compile-jobs" tests >/dev/null 2>&1 || code=$?
[ "$code" = 2 ] || fail "compile-jobs: a build it does not know gave $code, not 2"
exit "$failed"
