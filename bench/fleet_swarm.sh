#!/usr/bin/env bash
# Many company clients against one stand-in console (tests/e2e/api_standin.py
# over HTTPS): each client a process of the program in a network namespace of
# its own with its own folders, all joined by one bridge in the console's
# namespace (10.210.0.0/16). The first SERVICES clients run the whole
# protection service (joined beforehand with tools/fleet_client --enrol-only
# on the service's data folder, its real-time, USB and process modules
# switched off so that they do not all watch the same file systems); the
# others run tools/fleet_client, the same fleet code without the rest of the
# program. Each client trusts a test authority through a bundle bound over
# the system's, in a mount namespace of its own.
#
# Phases: every client joins; then for SECONDS the clients report at the
# console's 60-second interval shortened PACE times, and every 20 s each is
# given one order ("checks", "scan", "review", "fix" in turn). Printed:
# reports per second the console received, each client's achieved interval,
# processor time and resident memory per report (light clients from their own
# lines, services from /proc), the orders' results delivered, and the
# console's processor time (to show whether the console was the limit).
# Memory is sampled each second; the run stops (killing what it started) when
# MemAvailable falls under 4 GiB.
# Needs root and network namespaces (exits 77 otherwise). It runs on the cores
# it is given: start it under `taskset -c CORES` to keep it off other runs.
# Usage: bench/fleet_swarm.sh BUILD_DIR [CLIENTS] [SERVICES] [PACE] [SECONDS]
set -euo pipefail
build=$(realpath "$1")
clients=${2:-100}
services=${3:-10}
pace=${4:-10}
seconds=${5:-120}
bench=$(cd "$(dirname "$0")" && pwd)
standin="$bench/../tests/e2e/api_standin.py"
program="$build/corvantis"
client_tool="$build/fleet_client"
[ "$(id -u)" -eq 0 ] || { echo "fleet_swarm: needs root"; exit 77; }
ip netns add fswprobe$$ 2> /dev/null || { echo "fleet_swarm: no network namespaces here"; exit 77; }
ip netns delete fswprobe$$
for tool in "$program" "$client_tool"; do
  [ -x "$tool" ] || { echo "fleet_swarm: $tool is not built"; exit 2; }
done
command -v openssl > /dev/null || { echo "fleet_swarm: needs openssl"; exit 2; }

work=$(mktemp -d /tmp/fleet-swarm.XXXXXX)
tag=$$
console_ns="fswc$tag"
pids=()
console_pid=""
cleanup() {
  for pid in "${pids[@]}" $console_pid; do kill -TERM "$pid" 2> /dev/null || true; done
  sleep 1
  for pid in "${pids[@]}" $console_pid; do kill -KILL "$pid" 2> /dev/null || true; done
  for i in $(seq 1 "$clients"); do ip netns delete "fsw$tag-$i" 2> /dev/null || true; done
  ip netns delete "$console_ns" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "fleet_swarm: $clients clients ($services of them the whole service), pace $pace, ${seconds} s"
# The console's namespace with the bridge; its certificate names its address.
ip netns add "$console_ns"
ip -n "$console_ns" link set lo up
ip -n "$console_ns" link add fswbr type bridge
ip -n "$console_ns" addr add 10.210.0.1/16 dev fswbr
ip -n "$console_ns" link set fswbr up
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=swarm authority" \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2> /dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=10.210.0.1" -keyout "$work/console.key" -out "$work/console.csr" 2> /dev/null
printf 'subjectAltName=IP:10.210.0.1\n' > "$work/san.ext"
openssl x509 -req -in "$work/console.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/san.ext" -out "$work/console.crt" 2> /dev/null
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" > "$work/bundle.crt"
ip netns exec "$console_ns" python3 "$standin" --fleet --hours 2 --listen 0.0.0.0 --port 443 \
  --tls "$work/console.crt" "$work/console.key" --reports-log "$work/reports.jsonl" \
  "$work/console.port" "$work/console.log" &
console_pid=$!
for _ in $(seq 1 100); do [ -s "$work/console.port" ] && break; sleep 0.1; done
[ -s "$work/console.port" ] || { echo "fleet_swarm: the console did not start"; exit 1; }
control() {
  ip netns exec "$console_ns" python3 - "https://127.0.0.1/_standin/$1" "${2:-}" <<'PY'
import ssl, sys, urllib.request
url, body = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, data=body.encode() if body else None)
print(urllib.request.urlopen(request, timeout=30, context=ssl._create_unverified_context()).read().decode())
PY
}
control keys '{"key": "SWARM-KEY", "organization": "Swarm Ltd", "interval": 60}' > /dev/null

# The clients' namespaces, each a veth into the bridge.
for i in $(seq 1 "$clients"); do
  ns="fsw$tag-$i"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "fswa$i" netns "$ns" type veth peer name "fswb$i" netns "$console_ns"
  ip -n "$ns" addr add "10.210.$(( i / 250 + 1 )).$(( i % 250 + 1 ))/16" dev "fswa$i"
  ip -n "$ns" link set "fswa$i" up
  ip -n "$console_ns" link set "fswb$i" master fswbr
  ip -n "$console_ns" link set "fswb$i" up
done

# A client's folders and environment; its program in its namespace with the
# bundle bound over the system's. `in_client` replaces the shell it runs in
# (each step execs the next), so that a client started with `&` has the
# program's own process id; in the foreground it runs in a subshell.
client_env() {
  local c="$work/c$1"
  echo CORVANTIS_DATA_DIR="$c/data" CORVANTIS_PLATFORM_ROOT="$c/data/platform" CORVANTIS_TOOLS_DIR="$c/tools" \
       CORVANTIS_SERVICE_RUNTIME_DIR="$c/run" CORVANTIS_RUNTIME_DIR="$c/run-root" CORVANTIS_APP_DATA_DIR="$c/app" \
       CORVANTIS_USER_CONFIG_DIR="$c/config" HOME="$c/home" CORVANTIS_API_BASE_URL=https://10.210.0.1 \
       CORVANTIS_FLEET_PACE="$pace"
}
in_client() {
  local i=$1
  shift
  # shellcheck disable=SC2046
  exec ip netns exec "fsw$tag-$i" unshare -m sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
    "$work/bundle.crt" env -i PATH=/usr/bin:/bin $(client_env "$i") "$@"
}
# Each machine's registry records the program folder, as the installer does.
for i in $(seq 1 "$clients"); do
  c="$work/c$i"
  mkdir -p "$c/data/platform/registry" "$c/tools" "$c/home" "$c/config"
  python3 - "$c/data/platform/registry/local_machine.json" "$build" <<'PY'
import json, sys
def key(name, keys=(), values=()):
    return {"name": name, "values": list(values), "keys": list(keys)}
folder = key("CurrentVersion", values=[{"name": "ProgramFilesDir", "type": 1,
                                       "data": (sys.argv[2] + "\0").encode("utf-16-le").hex()}])
root = key("", keys=[key("SOFTWARE", keys=[key("Microsoft", keys=[key("Windows", keys=[folder])])])])
json.dump({"format": 1, "root": root}, open(sys.argv[1], "w"))
PY
done

# Phase 1: every client joins.
enrol_started=$(date +%s.%N)
# The services join one after the other, so that the console's dev-N is client N.
for i in $(seq 1 "$services"); do
  # The service's data folder, private to it as the service makes it.
  mkdir -m 700 "$work/c$i/data/service"
  (in_client "$i" "$client_tool" --data "$work/c$i/data/service" --console https://10.210.0.1 --key SWARM-KEY \
    --enrol-only --setting module.realtime.enabled=false --setting module.usb-guard.enabled=false \
    --setting module.process.enabled=false) > "$work/c$i.enrol" 2>&1 ||
    { echo "fleet_swarm: service $i did not join: $(cat "$work/c$i.enrol")"; exit 1; }
done
for i in $(seq 1 "$services"); do
  in_client "$i" "$program" --update-service > "$work/c$i.out" 2>&1 &
  pids+=($!)
done
for i in $(seq $(( services + 1 )) "$clients"); do
  in_client "$i" "$client_tool" --data "$work/c$i/data" --console https://10.210.0.1 --key SWARM-KEY \
    > "$work/c$i.jsonl" 2> "$work/c$i.err" &
  pids+=($!)
done
enrolled() {
  control devices | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'
}
for _ in $(seq 1 600); do [ "$(enrolled)" -ge "$clients" ] && break; sleep 0.5; done
echo "fleet_swarm: $(enrolled) of $clients joined in $(echo "$(date +%s.%N) - $enrol_started" | bc) s"

# The processes' ids for sampling: the services' own and the light clients'.
# (`ip netns exec`, `unshare` and `sh` each exec the next, so the ids stand.)
rss_sum() {
  local sum=0 kb
  for pid in "${pids[@]}" $console_pid; do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2> /dev/null || echo 0)
    sum=$(( sum + ${kb:-0} ))
  done
  echo "$sum"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2> /dev/null || echo 0; }
declare -A cpu_start
for pid in "${pids[@]}" $console_pid; do cpu_start[$pid]=$(cpu_ticks "$pid"); done

# Phase 2: steady reports, and an order per client every 20 s.
kinds=(checks scan review fix)
started=$(date +%s)
start_line=0
[ -f "$work/reports.jsonl" ] && start_line=$(wc -l < "$work/reports.jsonl")
peak=0
orders=0
round=0
while [ $(( $(date +%s) - started )) -lt "$seconds" ]; do
  now_rss=$(rss_sum)
  [ "$now_rss" -gt "$peak" ] && peak=$now_rss
  available=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  if [ "$available" -lt $(( 4 * 1024 * 1024 )) ]; then
    echo "fleet_swarm: MemAvailable fell to $(( available / 1024 )) MiB; stopping the run"
    exit 1
  fi
  elapsed=$(( $(date +%s) - started ))
  if [ $(( elapsed / 20 )) -ge "$round" ] && [ $(( elapsed + 10 )) -lt "$seconds" ]; then
    kind=${kinds[$(( round % 4 ))]}
    case $kind in
      scan) body='{"kind": "scan", "scan_type": "quick"}' ;;
      review) body='{"kind": "review", "ref": "no-such-detection"}' ;;
      fix) body='{"kind": "fix", "ref": "firewall"}' ;;
      *) body='{"kind": "checks"}' ;;
    esac
    for d in $(seq 1 "$clients"); do control "device/dev-$d/order" "$body" > /dev/null; done
    orders=$(( orders + clients ))
    round=$(( round + 1 ))
  fi
  sleep 1
done
ended=$(date +%s)
declare -A cpu_used
for pid in "${pids[@]}" $console_pid; do cpu_used[$pid]=$(( $(cpu_ticks "$pid") - ${cpu_start[$pid]} )); done
control results > "$work/results.json"
hz=$(getconf CLK_TCK)

# What the services' processes used, per report the console received of them.
for i in $(seq 1 "$services"); do
  echo "$i ${cpu_used[${pids[$(( i - 1 ))]}]} $(awk '/^VmHWM:/ {print $2}' "/proc/${pids[$(( i - 1 ))]}/status" 2> /dev/null || echo 0)"
done > "$work/services.txt"

# A service the console did not hear from says why in its own logs.
for i in $(seq 1 "$services"); do
  if ! grep -q "\"device\": \"dev-$i\"" "$work/reports.jsonl" 2> /dev/null; then
    echo "fleet_swarm: service $i did not report:"
    tail -5 "$work/c$i.out" "$work/c$i/data/service/protection.log" "$work/c$i/data/update-service.log" 2> /dev/null || true
  fi
done
python3 - "$work" "$start_line" "$started" "$ended" "$clients" "$services" "$hz" "$orders" \
  "${cpu_used[$console_pid]}" "$peak" <<'PY'
import datetime, glob, json, os, statistics, sys
work, start_line, started, ended = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
clients, services, hz, orders = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
console_ticks, peak_kb = int(sys.argv[9]), int(sys.argv[10])
rows = [json.loads(l) for l in open(os.path.join(work, "reports.jsonl")).readlines()[start_line:] if l.strip()]
window = max(1, ended - started)
print(f"reports received: {len(rows)} in {window} s = {len(rows) / window:.1f} reports/s")
by_device = {}
for r in rows:
    by_device.setdefault(r["device"], []).append(datetime.datetime.fromisoformat(r["at"]).timestamp())
gaps = []
for times in by_device.values():
    gaps += [b - a for a, b in zip(times, times[1:])]
def spread(values, unit):
    if not values:
        return "none"
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
    return f"median {statistics.median(values):.1f}{unit}, p95 {p95:.1f}{unit}, max {values[-1]:.1f}{unit}"
print(f"clients heard from: {len(by_device)} of {clients}; achieved interval: {spread(gaps, ' s')}")
light_cpu, light_rss, light_ok, light_all = [], [], 0, 0
for path in glob.glob(os.path.join(work, "c*.jsonl")):
    for line in open(path):
        try:
            r = json.loads(line)
        except ValueError:
            continue
        light_all += 1
        light_ok += bool(r["ok"])
        light_cpu.append(r["cpu_ms"])
        light_rss.append(r["rss_kb"] / 1024)
print(f"light clients: {light_ok} of {light_all} passes acknowledged; cpu per report {spread(light_cpu, ' ms')}; "
      f"RSS {spread(light_rss, ' MiB')}")
service_cpu, service_hwm = [], []
names = {}
for line in open(os.path.join(work, "services.txt")):
    i, ticks, hwm = line.split()
    device = f"dev-{i}"
    count = len(by_device.get(device, [])) or 1
    service_cpu.append(int(ticks) * 1000 / hz / count)
    service_hwm.append(int(hwm) / 1024)
print(f"services: cpu per report (the whole service's time over its reports) {spread(service_cpu, ' ms')}; "
      f"peak RSS {spread(service_hwm, ' MiB')}")
results = json.load(open(os.path.join(work, "results.json")))
delivered = sum(1 for r in results.values() if r["delivered"] >= 1)
dupes = sum(r["duplicates"] for r in results.values())
ok = sum(1 for r in results.values() if r["ok"])
print(f"orders: {orders} queued, {delivered} results delivered ({ok} done), {dupes} delivered twice")
print(f"console: {console_ticks / hz:.1f} s of processor time over {window} s "
      f"({100 * console_ticks / hz / window:.0f}% of one core); peak RSS of all processes {peak_kb / 1024:.0f} MiB")
PY
