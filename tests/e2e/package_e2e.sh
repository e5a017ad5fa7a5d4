#!/usr/bin/env bash
# The Debian package installed, updated and removed with apt, as a person
# would, each run of package_parts/ in a throwaway root of its own
# (tests/e2e/root/throwaway_root.sh): the host's own /usr, /etc and package
# database are never touched. Two runs go at once. Needs root.
# Usage: package_e2e.sh BUILD_FOLDER [ARTIFACTS_FOLDER [RUN...]]
#   BUILD_FOLDER  a build with its package made (target package); the runs of
#                 updates also use its test-packages/ (target test_packages)
#   RUN           only these runs of package_parts/, by name or number
#                 (20-update-by-app or 20); all of them when none is given
# Each run gets in its environment:
#   CORVANTIS_E2E_PACKAGE    the build's package, corvantis_<version>_amd64.deb
#   CORVANTIS_E2E_VERSION    its version
#   CORVANTIS_E2E_BUILD      the build folder, CORVANTIS_E2E_SOURCE the checkout
#   CORVANTIS_E2E_ARTIFACTS  a folder of its own for what it leaves behind
set -euo pipefail
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"
here=$(cd "$(dirname "$0")" && pwd)
source_folder=$(cd "$here/../.." && pwd)

if [ "$(id -u)" != 0 ]; then
  echo "package e2e: left out: needs root"
  exit 0
fi
[ $# -ge 1 ] || { echo "usage: package_e2e.sh BUILD_FOLDER [ARTIFACTS_FOLDER [RUN...]]" >&2; exit 2; }
build=$(realpath "$1")
artifacts=$(mkdir -p "${2:-$build/artifacts/package}" && realpath "${2:-$build/artifacts/package}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
package="$build/corvantis_${version}_amd64.deb"
if [ -n "$version" ] && [ ! -f "$package" ] && [ -f "$build/corvantis-testkey_${version}+testkey_amd64.deb" ]; then
  echo "package e2e: FAILED: $build carries the published test key, so its package is corvantis-testkey, not the" \
       "release: run the package run on a release build (cmake --preset release)" >&2
  exit 1
fi
if [ -z "$version" ] || [ ! -f "$package" ]; then
  echo "package e2e: FAILED: no package of this build in $build (cmake --build $build --target package)" >&2
  exit 1
fi

parallel=${CORVANTIS_PACKAGE_RUNS_AT_ONCE:-2}
parts=()
for part in "$here"/package_parts/*.sh; do
  if [ $# -le 2 ]; then
    parts+=("$part")
    continue
  fi
  for wanted in "${@:3}"; do
    case "$(basename "$part" .sh)" in
      "$wanted"|"$wanted"-*) parts+=("$part") ;;
    esac
  done
done
[ "${#parts[@]}" -gt 0 ] || { echo "package e2e: no run is named ${*:3}" >&2; exit 2; }
# A run still going when this ends (a signal, a failure here) is ended with
# its throwaway root.
own_processes_trap
pids=() names=()
run_part() {
  local part=$1 name
  name=$(basename "$part" .sh)
  mkdir -p "$artifacts/$name"
  "$here/root/throwaway_root.sh" --bind "$source_folder" --bind "$build" --keep "$artifacts/$name" \
    --env CORVANTIS_E2E_PACKAGE="$package" --env CORVANTIS_E2E_VERSION="$version" \
    --env CORVANTIS_E2E_BUILD="$build" --env CORVANTIS_E2E_SOURCE="$source_folder" \
    --env CORVANTIS_E2E_ARTIFACTS="$artifacts/$name" \
    -- /bin/bash "$part" > "$artifacts/$name.log" 2>&1
}
failed=()
# Waits for the oldest run still going and notes how it ended.
collect() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}") names=("${names[@]:1}")
  if wait "$pid"; then
    echo "package e2e: $name: passed"
  else
    echo "package e2e: $name: FAILED (the run's output: $artifacts/$name.log)" >&2
    tail -40 "$artifacts/$name.log" >&2
    failed+=("$name")
  fi
}
for part in "${parts[@]}"; do
  [ "${#pids[@]}" -lt "$parallel" ] || collect
  run_part "$part" &
  pids+=($!) names+=("$(basename "$part" .sh)")
done
while [ "${#pids[@]}" -gt 0 ]; do collect; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "package e2e: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "package e2e: all runs passed"
