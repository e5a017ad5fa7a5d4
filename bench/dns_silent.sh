#!/usr/bin/env bash
# The local DNS filter with a network server that never answers some names
# and answers others late: dnsperf asks RATE questions a second (20,000 by
# default) for SECONDS, one in twenty of them for a name the server stays
# silent on and one in twenty for a name it answers after 1.9 s, within the
# filter's 2 s time-out (each asked once), the rest for names it answers at
# once, all in a network namespace of their own. Shown: the questions asked,
# those with no answer at all (dnsperf's lost), those answered SERVFAIL, and
# the silent and late names among the questions: only the silent names may go
# without a good answer, every late one gets its server's. The filter's own
# count at its stop (given up to make room, past the bound) follows. Needs
# root; installs dnsperf from Debian when it is missing.
# Run it under `taskset -c CORES`: the first WORKERS cores serve, the rest ask.
# Usage: bench/dns_silent.sh PROGRAM [SECONDS] [RATE] [WORKERS]
set -euo pipefail
program=$(realpath "$1")
seconds=${2:-20}
rate=${3:-20000}
bench=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/dns_lib.sh
. "$bench/dns_lib.sh"
bench_cores
workers=${4:-$(( (${#cores[@]} + 1) / 2 ))}
if [ "${#cores[@]}" -gt "$workers" ]; then
  serve_on=(taskset -c "$(join_cores "${cores[@]:0:$workers}")")
  load_on=(taskset -c "$(join_cores "${cores[@]:$workers}")")
else
  serve_on=(taskset -c "$(join_cores "${cores[@]}")")
  load_on=("${serve_on[@]}")
fi
command -v dnsperf > /dev/null || {
  apt-get update -qq > /dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dnsperf > /dev/null
} || { echo "dns_silent bench: could not install dnsperf" >&2; exit 2; }
bench_namespace "cvsilent$$"

# The network's server: answers every A question at once, but for names
# beginning "silent-", which it never answers, and "late-", which it answers
# after 1.9 s.
bench_upstream "$workers" silent- late-

# The questions: every name once, one in twenty silent, one in twenty late.
total=$((rate * seconds))
python3 - "$work/questions.txt" "$total" <<'PY'
import sys
path, total = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    for n in range(total):
        kind = "silent" if n % 20 == 7 else "late" if n % 20 == 13 else "fine"
        out.write(f"{kind}-{n}.example.com A\n")
PY
silent=$((total / 20 + (total % 20 > 7 ? 1 : 0)))
late=$((total / 20 + (total % 20 > 13 ? 1 : 0)))

bench_start_ours "$program" "$workers" http://127.0.0.1:9
set_mode test
for _ in $(seq 1 100); do
  [ -n "$(ip netns exec "$ns" dig @127.0.0.1 -p 5300 +time=1 +tries=1 +short fine-probe.example.com A 2>/dev/null)" ] && break
  sleep 0.2
done

echo "dns_silent bench: $rate questions a second for $seconds s, one in twenty never answered by the server," \
     "one in twenty answered after 1.9 s, $workers workers"
"${load_on[@]}" ip netns exec "$ns" dnsperf -s 127.0.0.1 -p 5300 -d "$work/questions.txt" -n 1 -Q "$rate" \
  -l "$((seconds + 10))" -t 5 -c 16 -q 20000 > "$work/dnsperf.out" 2>&1 || true
sent=$(awk '/Queries sent:/ {print $3}' "$work/dnsperf.out")
lost=$(awk '/Queries lost:/ {print $3}' "$work/dnsperf.out")
servfail=$(grep -o 'SERVFAIL [0-9]*' "$work/dnsperf.out" | awk '{print $2}' | head -1)
noerror=$(grep -o 'NOERROR [0-9]*' "$work/dnsperf.out" | awk '{print $2}' | head -1)
servfail=${servfail:-0}
noerror=${noerror:-0}
pct() { printf '%.2f%%' "$(echo "scale=6; 100 * $1 / $2" | bc -l)"; }
echo "asked: $sent; answered NOERROR: $noerror; SERVFAIL: $servfail; no answer at all: $lost"
echo "silent names asked: $silent ($(pct "$silent" "$sent")); without a good answer: $((servfail + lost)) ($(pct "$((servfail + lost))" "$sent"))"
# Every question but a silent one is answered NOERROR by the server: the late
# names answered are the NOERROR answers beyond the names answered at once.
echo "late names asked: $late; answered by their server: $((noerror - (sent - silent - late)))" \
     "(given SERVFAIL or lost beyond the silent names: $((servfail + lost - silent)))"
mode off || true
sleep 1
kill -TERM "$ours_pid" 2>/dev/null || true
for _ in $(seq 1 100); do kill -0 "$ours_pid" 2>/dev/null || break; sleep 0.1; done
echo "ours at its stop: $(grep -o 'UDP questions left unanswered.*' "$data/service/protection.log" | tail -1)"
