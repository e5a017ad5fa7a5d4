#!/usr/bin/env bash
# Pointing the system at the DNS filter through a resolver service that routes
# look-ups per link, for real. The resolver comes from its Debian package,
# unpacked into a folder (never installed: the package would take over this
# machine's resolver file), and runs as a plain process with a system bus of
# its own, both in a mount and network namespace this script makes with a
# /run, resolver file and user list of its own; nothing of the host's network,
# resolver or /run is touched. The program's service runs in the same
# namespace with its filter on port 53; the namespace's "network" has a DNS
# server (192.0.2.1) that answers every name with 192.0.2.2.
#  - mode on: the service makes its link, and a name asked of the resolver's
#    stub (127.0.0.53) reaches the filter: a listed name gets 0.0.0.0, and a
#    safe one is passed on to the network's server, which the filter finds in
#    the resolver's own list (the resolver file names only the stub);
#  - the service is killed and started again, the resolver is restarted
#    (names still reach the filter) and stopped, and mode off then takes back
#    from the record kept: the link goes, and with the resolver started again
#    it holds what it held before and names go to the network again;
#  - a link of that name that was there before keeps its place and gets its
#    servers, domains and default route back.
# Needs root, dig, dbus-daemon and unshare. Exit 0 when all of it holds, 77
# when the resolver's package cannot be had, 1 with the reason otherwise.
# The unpacked package is kept in CORVANTIS_RESOLVED_PKG (default
# build/resolved-pkg) for the next run.
# Usage: tests/e2e/resolved_check.sh PROGRAM
set -euo pipefail
# In namespaces of the run's own: its service sees the sessions of this run
# only.
own_processes_alone=yes
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"

if [ "${1:-}" != "--inside" ]; then
  [ "$#" -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || { echo "resolved check: needs root" >&2; exit 1; }
  for tool in dig dbus-daemon unshare ip python3 apt-get dpkg dpkg-query; do
    command -v "$tool" > /dev/null || { echo "resolved check: $tool is not installed" >&2; exit 1; }
  done
  program=$(realpath "$1")
  here=$(cd "$(dirname "$0")/../.." && pwd)
  pkg=$(realpath -m "${CORVANTIS_RESOLVED_PKG:-$here/build/resolved-pkg}")
  # shellcheck source=tests/e2e/resolved_pkg.sh
  source "$here/tests/e2e/resolved_pkg.sh"
  pkg_status=0
  why=$(resolved_pkg_ready "$pkg" 2>&1) || pkg_status=$?
  if [ "$pkg_status" -ne 0 ]; then
    echo "resolved check: $why" >&2
    exit "$pkg_status"
  fi
  work=$(mktemp -d)
  trap 'own_processes_end; rm -rf "$work"' EXIT
  # The private /run goes with the namespace: nothing to undo outside.
  status=0
  unshare --mount --net --propagation private bash "$0" --inside "$program" "$pkg" "$work" || status=$?
  exit "$status"
fi

program=$2
pkg=$3
work=$4
check_name="resolved check"
check_logs=("$work/resolved.log")
source "$(dirname "$0")/resolver_kit.sh"

# The namespace: its loopback, a "network" link with an address (the resolver
# uses its global server only while some link has one), the network's server
# and the resolver on a system bus of its own at the usual address.
network_link
# The network's server: every A is 192.0.2.2; it logs the names it is asked.
start_network_server "$work/network.log"
private_resolver /run/dbus/system_bus_socket
ask_stub() { dig @127.0.0.53 +time=2 +tries=1 +short "$1" A; }
answers() { [ "$(ask_stub "$1")" = "$2" ]; }
within 50 answers before.example.com 192.0.2.2 || fail "the resolver does not reach the network's server: $(ask_stub before.example.com)"

# The program's service in the namespace; the resolver's tools are found by
# the PATH above.
setup_service
link_said() { rctl "$1" cvweb0 2>/dev/null | sed 's/^[^:]*: *//'; }
record="$data/service/web_protection/resolved-link.txt"

# What the resolver holds before the service changes anything.
resolver_state() { rctl dns; rctl domain; rctl default-route; }
state_before=$(resolver_state)
start_service
# The service makes its data folder at its start; the list goes in before the
# filter starts.
mkdir -p "$data/service/web_protection"
printf '%s' '{"version":"check-1","domains":[{"domain":"scam-check.example.org","category":"scam"}],"allowed":[]}' \
  > "$data/service/web_protection/list.json"
within 100 mode test || fail "the mode test was not taken: $(cat "$work/mode.out")"
within 100 mode on || fail "the mode on was not taken: $(cat "$work/mode.out")"
within 300 says "~." link_said domain ||
  fail "mode on did not route names to the service's link: $(ip -br link); $(mode_status)"
[ -f "$record" ] || fail "the link's record was not kept"
grep -qx 'made=yes' "$record" || fail "the record does not say the link was made: $(cat "$record")"
# The filter has its list once it stops the listed name when asked itself.
within 100 says 0.0.0.0 dig @127.0.0.1 +time=1 +tries=1 +short scam-check.example.org A ||
  fail "the filter did not stop the listed name: $(dig @127.0.0.1 +time=1 +tries=1 +short scam-check.example.org A)"
within 50 answers scam-check.example.org 0.0.0.0 ||
  fail "a listed name asked of the stub did not reach the filter: $(ask_stub scam-check.example.org) (the filter says $(dig @127.0.0.1 +time=2 +tries=1 +short scam-check.example.org)); $(cat /etc/resolv.conf); $(rctl status --no-pager)"
[ "$(dig @127.0.0.53 +time=2 +tries=1 +short scam-check.example.org AAAA)" = "::" ] ||
  fail "a listed name's AAAA asked of the stub is not ::"
answers safe-one.example.com 192.0.2.2 ||
  fail "a safe name asked of the stub was not passed on by the filter: $(ask_stub safe-one.example.com)"
echo "resolved check: mode on routes the stub's names to the filter"

# A crash: the record is all the next start has. The fall-back check, run
# as the system runs it before the service is back, finds the filter silent
# and takes the link back; the service, started again, points it again.
kill -KILL "$service_pid"
wait "$service_pid" 2> /dev/null || true
"${env_ours[@]}" "$program" --web-protection-fallback "$data/service/web_protection" > "$work/fallback.out" 2>&1 ||
  fail "the fall-back check failed: $(cat "$work/fallback.out")"
ip link show cvweb0 > /dev/null 2>&1 && fail "the fall-back check left the link: $(ip -br link)"
grep -q ' the filter did not answer: ' "$data/service/web_protection/fallback.log" ||
  fail "the fall-back check did not log what it did: $(cat "$data/service/web_protection/fallback.log" 2>&1)"
answers fallen-back.example.com 192.0.2.2 || fail "names do not go to the network after the fall-back: $(ask_stub fallen-back.example.com)"
start_service
link_routes() { [ "$(link_said domain)" = "~." ]; }
within 300 link_routes || fail "the service, started again, did not point the link again: $(mode_status)"
# The resolver keeps a link's settings over its own restart.
stop_resolved
start_resolved
within 50 answers scam-again.scam-check.example.org 0.0.0.0 ||
  fail "names do not reach the filter after the resolver restarted: $(ask_stub scam-again.scam-check.example.org)"
# Taken back while the resolver is down: the link goes all the same, and the
# resolver, started again, has nothing of it.
stop_resolved
within 100 mode off || fail "the mode off was not taken after the restart: $(cat "$work/mode.out")"
within 300 bash -c '! ip link show cvweb0' || fail "mode off left the link the service made: $(ip -br link)"
within 50 bash -c "! test -f '$record'" || fail "mode off left the record"
start_resolved
within 50 answers after.example.com 192.0.2.2 || fail "names do not go to the network after mode off: $(ask_stub after.example.com)"
state_after=$(resolver_state)
[ "$state_after" = "$state_before" ] || fail "the resolver holds after mode off:
$state_after
and held before:
$state_before"
echo "resolved check: after restarts, mode off removes the link and names go to the network again"

# A link of that name that was there before: it stays, with what it had.
ip link add cvweb0 type veth peer name cvweb1
ip address add 198.51.100.1/24 dev cvweb0
ip link set cvweb0 up
ip link set cvweb1 up
rctl dns cvweb0 127.0.0.3
rctl domain cvweb0 corp.example '~lab.example'
rctl default-route cvweb0 yes
before="$(link_said dns)|$(link_said domain)|$(link_said default-route)"
within 100 mode on || fail "the mode on was not taken again: $(cat "$work/mode.out")"
within 300 says "~." link_said domain || fail "mode on did not take the link that was there: $(link_said domain)"
within 50 answers scam-check.example.org 0.0.0.0 || fail "a listed name did not reach the filter over the link that was there"
grep -qx 'made=no' "$record" || fail "the record says the link that was there was made: $(cat "$record")"
within 100 mode off || fail "the mode off was not taken again: $(cat "$work/mode.out")"
within 300 bash -c "! test -f '$record'" || fail "mode off left the record of the link that was there"
ip link show cvweb0 > /dev/null 2>&1 || fail "mode off removed a link that was there before"
after="$(link_said dns)|$(link_said domain)|$(link_said default-route)"
[ "$after" = "$before" ] || fail "the link that was there has $after, not $before"
echo "resolved check: a link that was there before keeps its servers, domains and default route"
