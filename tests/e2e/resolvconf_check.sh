#!/usr/bin/env bash
# Pointing the system at the DNS filter through a plain resolver file, for
# real: /etc/resolv.conf is a file of its own (no resolver service), as a
# fresh Debian has it. Everything runs in a mount and network namespace this
# script makes, with a /run and resolver file of its own; nothing of the
# host's network or resolver is touched. The namespace's "network" has a DNS
# server (192.0.2.1) that answers every name with 192.0.2.2, and the resolver
# file names it. The program's service runs there with its filter on port 53
# and nothing in its environment naming the network's servers:
#  - mode on: the file names the filter, and safe names asked of the filter
#    keep being answered by the network's server well past the filter's
#    reading of its servers again (the servers come from the copy kept before
#    the file changed, never from the file that now names the filter); the
#    status shows that server as the filter's only upstream;
#  - mode off: the file is back byte for byte;
#  - with the kept copy gone, mode off leaves the file as it is and the
#    service's log says why.
# Needs root, dig, unshare, ip and python3. Exit 0 when all of it holds, 1
# with the reason otherwise.
# Usage: tests/e2e/resolvconf_check.sh PROGRAM
set -euo pipefail
# In namespaces of the run's own: its service sees the sessions of this run
# only.
own_processes_alone=yes
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"

if [ "${1:-}" != "--inside" ]; then
  [ "$#" -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || { echo "resolver file check: needs root" >&2; exit 1; }
  for tool in dig unshare ip python3; do
    command -v "$tool" > /dev/null || { echo "resolver file check: $tool is not installed" >&2; exit 1; }
  done
  program=$(realpath "$1")
  work=$(mktemp -d)
  trap 'own_processes_end; rm -rf "$work"' EXIT
  status=0
  unshare --mount --net --propagation private bash "$0" --inside "$program" "$work" || status=$?
  exit "$status"
fi

program=$2
work=$3
check_name="resolver file check"
check_logs=()
source "$(dirname "$0")/resolver_kit.sh"

# The namespace: its loopback, a "network" link with the network's server,
# a /run of its own and a plain resolver file naming that server.
network_link
mount -t tmpfs -o mode=0755 run /run
mkdir -p "$work/etc"
printf '# the network'"'"'s own\nnameserver 192.0.2.1\noptions edns0\n' > "$work/etc/resolv.conf"
cp "$work/etc/resolv.conf" "$work/resolv.before"
mount --bind "$work/etc/resolv.conf" /etc/resolv.conf

# The network's server: every A is 192.0.2.2.
start_network_server "$work/network.log"
network_answers() { [ "$(dig @192.0.2.1 +time=1 +tries=1 +short "$1" A)" = 192.0.2.2 ]; }
within 50 network_answers before.example.com || fail "the network's server does not answer"

setup_service
upstreams() {
  mode_status | python3 -c '
import json, sys
text = sys.stdin.read()
view = json.loads(text[text.index("{"):])
while isinstance(view, dict) and "upstreams" not in view:
    view = view.get("data", view.get("status"))
print(",".join(view["upstreams"]))'
}
kept="$data/service/web_protection/resolv.conf.kept"
units="$work/units"
ask_filter() { dig @127.0.0.1 +time=2 +tries=1 +short "$1" A; }

start_service
mkdir -p "$data/service/web_protection"
printf '%s' '{"version":"check-1","domains":[{"domain":"scam-check.example.org","category":"scam"}],"allowed":[]}' \
  > "$data/service/web_protection/list.json"
within 100 mode on || fail "the mode on was not taken: $(cat "$work/mode.out")"
within 300 grep -qx 'nameserver 127.0.0.1' /etc/resolv.conf ||
  fail "mode on did not point the resolver file: $(cat /etc/resolv.conf); $(mode_status)"
cmp -s "$kept" "$work/resolv.before" || fail "the kept copy is not the file as it was: $(cat "$kept" 2>&1)"
[ "$(ask_filter scam-check.example.org)" = 0.0.0.0 ] || fail "the filter did not stop the listed name"
# The filter reads its servers again every few seconds: names keep reaching
# the network's server across several of those readings.
for n in $(seq 1 10); do
  said=$(ask_filter "safe-$n.example.com")
  [ "$said" = 192.0.2.2 ] || fail "a safe name was not passed on to the network's server ($n): '$said'; $(mode_status)"
  sleep 2
done
[ "$(upstreams)" = "192.0.2.1:53" ] || fail "the filter's upstreams are '$(upstreams)', not 192.0.2.1:53"
echo "resolver file check: mode on points the file at the filter, which asks the network's server"

within 100 mode off || fail "the mode off was not taken: $(cat "$work/mode.out")"
within 300 cmp -s /etc/resolv.conf "$work/resolv.before" ||
  fail "mode off did not give the file back: $(cat /etc/resolv.conf)"
echo "resolver file check: mode off gives the file back byte for byte"

# Pointed again, and the kept copy lost: taking back leaves the file naming
# the filter and says why, rather than emptying it.
within 100 mode on || fail "the mode on was not taken again: $(cat "$work/mode.out")"
within 300 grep -qx 'nameserver 127.0.0.1' /etc/resolv.conf || fail "mode on did not point the file again"
cp /etc/resolv.conf "$work/resolv.pointed"
rm -f "$kept"
within 100 mode off || fail "the mode off was not taken again: $(cat "$work/mode.out")"
sleep 1
cmp -s /etc/resolv.conf "$work/resolv.pointed" || fail "mode off without the kept copy changed the file to: $(cat /etc/resolv.conf)"
within 100 grep -rqs "kept before pointing is missing" "$work/service.out" "$data/service" ||
  fail "the service's log does not say why the file was left"
echo "resolver file check: without the kept copy the file is left as it is, and the log says why"

# The service dies while the file is pointed: the fall-back check the system
# runs (its unit as written) finds the filter silent and gives the file back,
# and says so in its log; the service, started again, points it again. The
# file the last part left naming the filter is put back by hand first.
cp "$work/resolv.before" /etc/resolv.conf
within 100 mode on || fail "the mode on was not taken a third time: $(cat "$work/mode.out")"
within 300 grep -qx 'nameserver 127.0.0.1' /etc/resolv.conf || fail "mode on did not point the file a third time"
for unit in corvantis-web-fallback.service corvantis-web-fallback.timer timers.target.wants/corvantis-web-fallback.timer; do
  [ -e "$units/$unit" ] || fail "mode on did not put the fall-back's $unit in place: $(ls -R "$units" 2>&1)"
done
grep -q "web-protection-fallback" "$units/corvantis-web-fallback.service" || fail "the fall-back's unit runs $(grep ExecStart "$units/corvantis-web-fallback.service")"
kill -KILL "$service_pid"
wait "$service_pid" 2> /dev/null || true
# The unit's command and environment, as the service manager reads them.
python3 - "$units/corvantis-web-fallback.service" > "$work/fallback.out" 2>&1 <<'PY' || fail "the fall-back's unit did not run: $(cat "$work/fallback.out")"
import os, shlex, subprocess, sys
env, command = dict(os.environ), None
unquote = lambda w: w.replace("%%", "%")
for line in open(sys.argv[1]):
    key, _, value = line.rstrip("\n").partition("=")
    if key == "Environment":
        name, _, v = unquote(shlex.split(value)[0]).partition("=")
        env[name] = v
    elif key == "ExecStart":
        command = [unquote(w).replace("$$", "$") for w in shlex.split(value)]
sys.exit(subprocess.run(command, env=env, timeout=60).returncode)
PY
cmp -s /etc/resolv.conf "$work/resolv.before" || fail "the fall-back did not give the file back: $(cat /etc/resolv.conf)"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z the filter did not answer: Windows uses the network'"'"'s own DNS servers again$' \
  "$data/service/web_protection/fallback.log" || fail "the fall-back's log says: $(cat "$data/service/web_protection/fallback.log" 2>&1)"
[ "$(dig @192.0.2.1 +time=1 +tries=1 +short after.example.com A)" = 192.0.2.2 ] || fail "the network's server does not answer after the fall-back"
start_service
within 300 grep -qx 'nameserver 127.0.0.1' /etc/resolv.conf || fail "the service, started again, did not point the file again"
within 100 mode off || fail "the mode off was not taken after the fall-back: $(cat "$work/mode.out")"
within 300 cmp -s /etc/resolv.conf "$work/resolv.before" || fail "mode off did not give the file back after the fall-back"
within 100 bash -c "! test -e '$units/corvantis-web-fallback.timer'" || fail "mode off left the fall-back's timer"
echo "resolver file check: the fall-back gives the file back when the service is gone, and mode off takes it away"
