#!/usr/bin/env bash
# The local DNS filter beside two common resolvers, each given the same block
# list of 1,000,000 names, all in a network namespace of their own: queries
# per second and mean latency from dnsperf for a mix of listed and forwarded
# names, side by side with the ratios to ours. Needs root, dnsperf, dnsmasq,
# unbound and python3.
# Usage: bench/dns_filter.sh PROGRAM [SECONDS]
set -euo pipefail
program=$(realpath "$1")
seconds=${2:-20}
for tool in dnsperf dnsmasq unbound python3 ip; do
  command -v "$tool" > /dev/null || { echo "dns_filter bench: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d)
ns="cvbench$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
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
with open(os.path.join(work, "queries.txt"), "w") as f:
    for i in range(200_000):
        if i % 2:
            f.write(f"blocked{rng.randrange(1_000_000)}.bench-list.com A\n")
        else:
            f.write(f"site{rng.randrange(50_000)}.example.com A\n")
PY

# The upstream every resolver forwards to: answers every A question at once.
run_in python3 - <<'PY' &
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
mkdir -p "$data/service/web_protection"
cp "$work/list.json" "$data/service/web_protection/list.json"
env_ours=(env CORVANTIS_DATA_DIR="$data" CORVANTIS_PLATFORM_ROOT="$data/platform" CORVANTIS_SERVICE_RUNTIME_DIR="$work/run"
          CORVANTIS_RUNTIME_DIR="$work/run-root" CORVANTIS_WEB_LISTEN=127.0.0.1:5300 CORVANTIS_WEB_UPSTREAMS=127.0.0.1:5399)
run_in "${env_ours[@]}" "$program" --update-service > "$work/ours.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do [ -f "$work/run/services/CorvantisUpdate.pid" ] && break; sleep 0.1; done
"${env_ours[@]}" "$program" --web-protection test > /dev/null
run_in dnsmasq --keep-in-foreground --conf-file="$work/dnsmasq.conf" &
pids+=($!)
run_in unbound -c "$work/unbound.conf" &
pids+=($!)
sleep 15  # the three load their lists

measure() {
  run_in dnsperf -s 127.0.0.1 -p "$1" -d "$work/queries.txt" -l "$seconds" -c 8 -Q 200000 2>/dev/null |
    awk '/Queries per second/ {q=$4} /Average Latency/ {l=$4} END {print q, l}'
}
read -r ours_q ours_l < <(measure 5300)
read -r masq_q masq_l < <(measure 5301)
read -r unb_q unb_l < <(measure 5302)
printf '%-10s %14s %14s %10s\n' resolver "queries/s" "latency (s)" "vs ours"
printf '%-10s %14s %14s %10s\n' ours "$ours_q" "$ours_l" "1.00"
printf '%-10s %14s %14s %10.2f\n' dnsmasq "$masq_q" "$masq_l" "$(echo "$masq_q / $ours_q" | bc -l)"
printf '%-10s %14s %14s %10.2f\n' unbound "$unb_q" "$unb_l" "$(echo "$unb_q / $ours_q" | bc -l)"
