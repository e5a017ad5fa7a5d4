#!/usr/bin/env bash
# The local DNS filter beside two common resolvers, each given the same block
# list of 1,000,000 names, all in a network namespace of their own (only its
# loopback): queries per second and mean latency from dnsperf for a file of
# listed names only and for a mix of listed and forwarded names, and each
# resolver's resident memory with its list loaded, side by side with the
# ratios to ours. Needs root; installs dnsperf, dnsmasq and unbound from
# Debian when they are missing.
# Run it under `taskset -c CORES` to keep all three and dnsperf on the same
# cores.
# Usage: bench/dns_filter.sh PROGRAM [SECONDS]
set -euo pipefail
program=$(realpath "$1")
seconds=${2:-20}
need=()
command -v dnsperf > /dev/null || need+=(dnsperf)
command -v dnsmasq > /dev/null || need+=(dnsmasq-base)
command -v unbound > /dev/null || need+=(unbound)
command -v dig > /dev/null || need+=(bind9-dnsutils)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -qq > /dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" > /dev/null ||
    { echo "dns_filter bench: could not install ${need[*]}" >&2; exit 2; }
fi
for tool in dnsperf dnsmasq unbound dig python3 ip bc; do
  command -v "$tool" > /dev/null || { echo "dns_filter bench: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d)
ns="cvbench$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ip netns add "$ns"
ip -n "$ns" link set lo up
run_in() { ip netns exec "$ns" "$@"; }

# The block list, the same names for all three, and the query mix.
python3 - "$work" <<'PY'
import json, os, random, sys
work = sys.argv[1]
names = [f"blocked{i}.bench-list.com" for i in range(1_000_000)]
with open(os.path.join(work, "list.json"), "w") as f:
    json.dump({"version": "bench", "domains": [{"domain": n} for n in names], "allowed": []}, f)
with open(os.path.join(work, "dnsmasq.conf"), "w") as f:
    f.write("no-resolv\nserver=127.0.0.1#5399\nport=5301\nlisten-address=127.0.0.1\nbind-interfaces\n")
    for n in names:
        f.write(f"address=/{n}/0.0.0.0\n")
with open(os.path.join(work, "unbound.conf"), "w") as f:
    f.write("server:\n  interface: 127.0.0.1@5302\n  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n"
            "  use-syslog: no\n  do-not-query-localhost: no\n")
    for n in names:
        f.write(f"  local-zone: \"{n}\" redirect\n  local-data: \"{n} 60 IN A 0.0.0.0\"\n")
    f.write("forward-zone:\n  name: \".\"\n  forward-addr: 127.0.0.1@5399\n")
rng = random.Random(7)
with open(os.path.join(work, "blocked.txt"), "w") as f:
    for i in range(200_000):
        f.write(f"blocked{rng.randrange(1_000_000)}.bench-list.com A\n")
with open(os.path.join(work, "mixed.txt"), "w") as f:
    for i in range(200_000):
        if i % 2:
            f.write(f"blocked{rng.randrange(1_000_000)}.bench-list.com A\n")
        else:
            f.write(f"site{rng.randrange(50_000)}.example.com A\n")
PY

# The upstream every resolver forwards to: answers every A question at once.
ip netns exec "$ns" python3 - <<'PY' &
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 5399))
while True:
    q, peer = s.recvfrom(4096)
    end = 12
    while end < len(q) and q[end] != 0:
        end += q[end] + 1
    end += 5
    s.sendto(q[:2] + b"\x81\x80" + q[4:6] + b"\x00\x01\x00\x00\x00\x00" + q[12:end]
             + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\x00\x02\x01", peer)
PY
pids+=($!)

data="$work/data"
mkdir -p "$data/platform/registry"
# The machine's registry records the program folder, as the installer does:
# the service serves only from there.
python3 "$(dirname "$0")/../tests/e2e/program_registry.py" "$data/platform/registry/local_machine.json" "$(dirname "$program")"
env_ours=(env CORVANTIS_DATA_DIR="$data" CORVANTIS_PLATFORM_ROOT="$data/platform" CORVANTIS_SERVICE_RUNTIME_DIR="$work/run"
          CORVANTIS_RUNTIME_DIR="$work/run-root" CORVANTIS_TOOLS_DIR="$work/tools" CORVANTIS_APP_DATA_DIR="$work/root-app"
          CORVANTIS_USER_CONFIG_DIR="$work/root-config" CORVANTIS_WEB_LISTEN=127.0.0.1:5300
          CORVANTIS_WEB_UPSTREAMS=127.0.0.1:5399 CORVANTIS_WEB_RESOLV_CONF="$work/resolv.conf")
ip netns exec "$ns" "${env_ours[@]}" "$program" --update-service > "$work/ours.log" 2>&1 &
ours_pid=$!
pids+=($ours_pid)
for _ in $(seq 1 600); do [ -f "$work/run/services/CorvantisUpdate.pid" ] && break; sleep 0.1; done
# The mode is an administrator's change, asked as root from a login session
# of its own (the login uid written starts one).
signed_in=(bash -c 'echo 54321 > /proc/self/loginuid &&
                    exec env -i XDG_SESSION_ID="$(cat /proc/self/sessionid)" "$@"' signed_in)
mode() { "${signed_in[@]}" "${env_ours[@]:1}" "$program" --web-protection "$1" > "$work/mode.out" 2>&1; }
set_mode() {
  for _ in $(seq 1 100); do mode "$1" && return 0; sleep 0.2; done
  echo "dns_filter bench: the filter's mode $1 was not taken: $(cat "$work/mode.out")" >&2
  exit 1
}
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
# First the filter with no list, to tell the list's own memory from the
# service's: it answers a forwarded name once it runs.
set_mode test
for _ in $(seq 1 100); do
  [ -n "$(run_in dig @127.0.0.1 -p 5300 +time=1 +tries=1 +short site1.example.com A)" ] && break
  sleep 0.2
done
sleep 1
ours_empty_rss=$(rss_mb "$ours_pid")
# Then with the list: the filter reads it when it starts again.
set_mode off
mkdir -p "$data/service/web_protection"
cp "$work/list.json" "$data/service/web_protection/list.json"
set_mode test
ip netns exec "$ns" dnsmasq --keep-in-foreground --conf-file="$work/dnsmasq.conf" &
masq_pid=$!
pids+=($masq_pid)
ip netns exec "$ns" unbound -c "$work/unbound.conf" > /dev/null 2>&1 &
unb_pid=$!
pids+=($unb_pid)
# Each has its list once it stops a listed name.
loaded() { [ "$(run_in dig @127.0.0.1 -p "$1" +time=1 +tries=1 +short blocked999999.bench-list.com A)" = "0.0.0.0" ]; }
for port in 5300 5301 5302; do
  for _ in $(seq 1 600); do loaded "$port" && break; sleep 0.5; done
  loaded "$port" || { echo "dns_filter bench: the resolver on port $port did not load its list" >&2; exit 1; }
done

# The filter runs inside the service process; its resident memory is the
# process's, measured the same way as the others', and the list's is what the
# list added to it.
sleep 1
ours_rss=$(rss_mb "$ours_pid")
ours_list_mb=$(echo "scale=1; ($ours_rss - $ours_empty_rss) / 1" | bc -l)
masq_rss=$(rss_mb "$masq_pid")
unb_rss=$(rss_mb "$unb_pid")

measure() {
  run_in dnsperf -s 127.0.0.1 -p "$1" -d "$work/$2" -l "$seconds" -c 8 -Q 200000 2>/dev/null |
    awk '/Queries per second/ {q=$4} /Average Latency/ {l=$4} END {print q, l}'
}
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc -l)"; }
for file in blocked.txt mixed.txt; do
  read -r ours_q ours_l < <(measure 5300 "$file")
  read -r masq_q masq_l < <(measure 5301 "$file")
  read -r unb_q unb_l < <(measure 5302 "$file")
  echo "queries: $file (1,000,000 listed names)"
  printf '%-10s %14s %14s %10s %12s\n' resolver "queries/s" "latency (s)" "ours/them" "memory (MB)"
  printf '%-10s %14s %14s %10s %12s\n' ours "$ours_q" "$ours_l" "1.00" "$ours_rss"
  printf '%-10s %14s %14s %10s %12s\n' dnsmasq "$masq_q" "$masq_l" "$(ratio "$ours_q" "$masq_q")" "$masq_rss"
  printf '%-10s %14s %14s %10s %12s\n' unbound "$unb_q" "$unb_l" "$(ratio "$ours_q" "$unb_q")" "$unb_rss"
done
echo "ours: the whole service ${ours_rss} MB, of which the list ${ours_list_mb} MB (the filter with no list: ${ours_empty_rss} MB)"
