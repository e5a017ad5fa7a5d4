# Sourced first by every run of package_parts/ in a throwaway root: the run's
# settings as package_e2e.sh passes them, the says helpers, and how a run
# reports. The sourcing run sets `name` (the run's name) before sourcing; it
# may add the files a failure shows the end of to `shown` (patterns are
# expanded when the run fails, so a log made later is shown too) and define
# `before_failing` to keep what it needs with the artifacts.
set -euo pipefail
[ -f /run/corvantis-throwaway-root ] || { echo "$name: runs only in a throwaway root" >&2; exit 2; }
package=${CORVANTIS_E2E_PACKAGE:-}
version=${CORVANTIS_E2E_VERSION:?}
source_folder=${CORVANTIS_E2E_SOURCE:?}
artifacts=${CORVANTIS_E2E_ARTIFACTS:?}
log=$artifacts/apt.log
# shellcheck source=tests/e2e/says.sh
source "$source_folder/tests/e2e/says.sh"
export DEBIAN_FRONTEND=noninteractive

unit=corvantis-update.service
standin=/run/standin-systemd
shown=("$log" /var/lib/corvantis/update-service.log)
before_failing() { :; }
fail() {
  before_failing
  echo "package e2e: $name: FAILED: $*" >&2
  local IFS=$'\n' pattern f
  for pattern in "${shown[@]}"; do
    # shellcheck disable=SC2086
    for f in $pattern; do
      [ -f "$f" ] && { echo "--- $f" >&2; tail -25 "$f" >&2; }
    done
  done
  echo "package e2e: $name: FAILED: $*" >&2
  exit 1
}
passed() { echo "package e2e: $*: passed"; }
package_state() { dpkg-query -W -f '${db:Status-Abbrev}${Version}' corvantis 2>/dev/null || true; }
service_pid() { cat "$standin/$unit.pid" 2>/dev/null || true; }
# The build's test packages: this version's ($this) and the next one's ($next,
# $next_version), in $packages.
find_test_packages() {
  packages=${CORVANTIS_E2E_BUILD:?}/test-packages
  this=$packages/corvantis_${version}_amd64.deb
  next=""
  local candidate
  for candidate in "$packages"/corvantis_*_amd64.deb; do
    [ "$candidate" = "$this" ] || next=$candidate
  done
  [ -f "$this" ] && [ -f "$next" ] || fail "no test packages (cmake -DCORVANTIS_TEST_PACKAGES=ON, target test_packages)"
  next_version=$(dpkg-deb -f "$next" Version)
}
