#!/usr/bin/env bash
# The local DNS filter beside two common resolvers, each given the same block
# list of 1,000,000 names made from a seed (bench/dns_lists.py, or with
# DNS_BENCH_LISTS=world the names shaped as lists in the world hold them,
# bench/dns_lists_world.py), all in a
# network namespace of their own (only its loopback): queries per second and
# mean latency from dnsperf for a file of listed names only and for a mix of
# listed and forwarded names, and each resolver's resident memory with its
# list loaded, side by side with the ratios to ours. The filter runs WORKERS
# workers and unbound as many threads (dnsmasq has one); none keeps answers
# in a cache. Each is measured in turns with the others (DNS_BENCH_ROUNDS,
# 2 by default) and its best turn is shown (none keeps a cache, so a name
# asked again is forwarded again). Needs root; installs dnsperf, dnsmasq and
# unbound from Debian when they are missing.
# Run it under `taskset -c CORES`: the first WORKERS of the cores given serve
# (each resolver in turn, all its threads pinned to them: the same cores for
# all three) and the rest ask (dnsperf with a thread per core, and the
# upstream the resolvers forward to), so the load generator never takes a
# resolver's core and a resolver's speed is its own. With no core left over
# (or DNS_BENCH_SHARED=1) all run on all the cores given, as one machine
# would. WORKERS defaults to a third of the cores given: the askers get
# twice the serving cores, since dnsperf on as many cores as the filter
# could not keep its workers busy (they used 1.2 of their 4 cores) and the
# rate was dnsperf's own. Beside each rate, the answers per second of
# processor time (the resolver's whole process, over its best turn) show
# what a resolver's cores give whatever the askers or the machine's other
# load allowed. After each round of a file, the round's own ratios to
# unbound; at the end of a file, the least and the median of them.
# DNS_BENCH_PERF=FILE samples ours's first listed turn with perf (see
# `measure`).
# Usage: bench/dns_filter.sh PROGRAM [SECONDS] [SEED] [WORKERS]
set -euo pipefail
program=$(realpath "$1")
seconds=${2:-20}
seed=${3:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
bench=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/dns_lib.sh
. "$bench/dns_lib.sh"
bench_cores
workers=${4:-$(( (${#cores[@]} + 2) / 3 ))}
if [ "${DNS_BENCH_SHARED:-0}" != 1 ] && [ "${#cores[@]}" -gt "$workers" ]; then
  serve_cores=$(join_cores "${cores[@]:0:$workers}")
  load_cores=$(join_cores "${cores[@]:$workers}")
  load_threads=$(( ${#cores[@]} - workers ))
  placement="resolvers on cores $serve_cores, dnsperf ($load_threads threads) and the upstream on $load_cores"
else
  serve_cores=$(join_cores "${cores[@]}")
  load_cores=$serve_cores
  load_threads=$workers
  placement="resolvers, dnsperf ($load_threads threads) and the upstream all on cores $serve_cores"
fi
serve_on=(taskset -c "$serve_cores")
load_on=(taskset -c "$load_cores")
lists=${DNS_BENCH_LISTS:-bench}
case $lists in
  bench) generator=$bench/dns_lists.py ;;
  world) generator=$bench/dns_lists_world.py ;;
  *) echo "dns_filter bench: DNS_BENCH_LISTS is bench or world, not $lists" >&2; exit 2 ;;
esac
echo "dns_filter bench: seed $seed, $workers workers, lists of $(basename "$generator")" \
     "(DNS_BENCH_LISTS=$lists bench/dns_filter.sh PROGRAM $seconds $seed $workers repeats it)"
echo "placement: $placement"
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
bench_namespace "cvbench$$"
run_in() { ip netns exec "$ns" "$@"; }
# Every datagram the system finds no socket for is written down, with
# whether a socket held its port all the same (bench/dns_unreachable.py).
touch "$work/unreachable.log"
"${load_on[@]}" ip netns exec "$ns" python3 "$bench/dns_unreachable.py" "$work/unreachable.log" &
pids+=($!)

# The block list, the same names for all three, and the question files; and
# the list the hot swap brings (the next seed's), as the server sends it.
python3 "$generator" "$seed" "$work" "$workers"
mkdir -p "$work/swap"
python3 "$generator" "$((seed + 1))" "$work/swap" "$workers" "$work/swap/answer.json"

# The upstream every resolver forwards to: answers every A question at once,
# one process per worker on one shared port, so it keeps up with all three.
bench_upstream "$workers"

# The server's list address, answering "nothing new" until the swap.
"${load_on[@]}" ip netns exec "$ns" python3 "$bench/dns_swap.py" serve 5480 "$work/swap/answer.json" "$work/swap" &
pids+=($!)

bench_start_ours "$program" "$workers" http://127.0.0.1:5480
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
# The highest the service's memory goes while the list loads, over what it
# held just before.
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
before_load_kb=$(rss_kb "$ours_pid")
echo 5 > "/proc/$ours_pid/clear_refs"
set_mode test
load_peak_kb=$(( $(hwm_kb "$ours_pid") - before_load_kb ))
"${serve_on[@]}" ip netns exec "$ns" dnsmasq --keep-in-foreground --conf-file="$work/dnsmasq.conf" &
masq_pid=$!
pids+=($masq_pid)
"${serve_on[@]}" ip netns exec "$ns" unbound -c "$work/unbound.conf" > /dev/null 2>&1 &
unb_pid=$!
pids+=($unb_pid)
# Each has its list once it stops a listed name.
probe=$(cat "$work/probe.txt")
loaded() { [ "$(run_in dig @127.0.0.1 -p "$1" +time=1 +tries=1 +short "$probe" A)" = "0.0.0.0" ]; }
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

# A question dnsperf counts lost may have been dropped by the system rather
# than by the resolver: each turn also counts the datagrams the system
# dropped for a full receive queue (each socket keeps its own count) at the
# resolver's sockets, at the upstream's, and elsewhere in the namespace
# (dnsperf's own sockets, and the resolvers' sockets for their upstream
# asks), and those dropped before any socket (the cores' input queues);
# and the warnings dnsperf wrote (an answer it could not match, say).
queue_drops_at() {
  run_in ss -uamn "sport = :$1" | grep -o 'skmem:([^)]*' | sed 's/.*,d//' | awk '{s += $1} END {print s + 0}'
}
# The namespace's UDP datagrams taken in by sockets and sent, those the
# system dropped at sockets, and those sent to a port no socket holds.
namespace_udp() { run_in awk '/^Udp:/ && ++n == 2 {print $2, $5, $4, $3}' /proc/net/snmp; }
input_queue_drops() {
  local total=0 first second rest
  while read -r first second rest; do total=$((total + 0x$second)); done < /proc/net/softnet_stat
  echo "$total"
}
# The resolver's datagrams the system found no socket for while one held
# their port.
missed_from() { awk -v port="$1" '$1 == port && $3 == "held"' "$work/unreachable.log" | wc -l; }
drops_now() {
  echo "$(queue_drops_at "$1") $(queue_drops_at 5399) $(namespace_udp) $(input_queue_drops) $(missed_from "$1")"
}
# dnsperf asks from 16 sockets a thread: unbound spreads its askers over its
# threads by their address and port, and with a few sockets one thread may
# get several and the others few (its rate then swung by a third from turn
# to turn); with many, each gets about its share. The filter spreads them at
# random and dnsmasq has one thread: the same load for all three.
# The processor time a resolver's process has used (all its threads, in the
# system's and its own code), in clock ticks.
ticks=$(getconf CLK_TCK)
cpu_ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
pid_on() { case "$1" in 5300) echo "$ours_pid" ;; 5301) echo "$masq_pid" ;; *) echo "$unb_pid" ;; esac; }
# With DNS_BENCH_PERF=FILE, ours's first turn of listed names is sampled by
# perf (every thread, with call graphs) into FILE, for `perf report -i FILE`.
perf_taken=0
measure() {
  local before after cpu_before cpu_after perf_pid=
  cpu_before=$(cpu_ticks_of "$(pid_on "$1")")
  read -r -a before < <(drops_now "$1")
  if [ -n "${DNS_BENCH_PERF:-}" ] && [ "$1" = 5300 ] && [ "$2" = blocked.txt ] && [ "$perf_taken" = 0 ]; then
    perf_taken=1
    perf record -q -g -o "$DNS_BENCH_PERF" -p "$ours_pid" -- sleep "$((seconds / 2))" > /dev/null 2>&1 &
    perf_pid=$!
  fi
  "${load_on[@]}" ip netns exec "$ns" dnsperf -s 127.0.0.1 -p "$1" -d "$work/$2" -l "$seconds" \
    -c $((16 * load_threads)) -T "$load_threads" -q 1000 2>"$work/dnsperf.err" |
    awk '/Queries lost/ {lost=$3} /Queries per second/ {q=$4} /Average Latency/ {l=$4}
         /Queries sent/ {sent=$3} /Queries completed/ {done=$3}
         END {printf "%s %s %s %s %s", q, l, lost, sent, done}'
  [ -z "$perf_pid" ] || wait "$perf_pid" || true
  read -r -a after < <(drops_now "$1")
  cpu_after=$(cpu_ticks_of "$(pid_on "$1")")
  printf ' %s' "$(echo "scale=2; ($cpu_after - $cpu_before) / $ticks" | bc -l)"
  local own=$((after[0] - before[0])) upstream=$((after[1] - before[1]))
  echo " $own $upstream $((after[4] - before[4] - own - upstream)) $((after[6] - before[6]))" \
       "$(grep -c . "$work/dnsperf.err" || true) $((after[2] - before[2])) $((after[3] - before[3]))" \
       "$((after[5] - before[5])) $((after[7] - before[7]))"
}
# What one turn's line shows beside the rate: dnsperf's questions sent and
# answered, the datagrams the namespace's sockets took in and sent (a
# question and its answer are two of each), those the system found no
# socket for (and of them the resolver's answers to a port a socket held:
# the system missed the socket), the system's drops, and dnsperf's warnings.
drops_text() {
  echo "$1 sent, $2 answered; namespace took $8 datagrams, sent $9, ${10} to no socket" \
       "(${11} answers to a port a socket held);" \
       "system dropped $3 at its sockets, $4 at the upstream, $5 elsewhere, $6 at input; $7 warnings"
}
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc -l)"; }
# Each resolver is measured in ROUNDS turns, taken by turns with the others,
# and its best turn counts: a shared machine's load then weighs on all alike.
# Every turn's figures are shown as it ends, so the spread is seen too.
rounds=${DNS_BENCH_ROUNDS:-2}
# Beside the rate, the answers each resolver gave per second of processor
# time over its best turn.
per_cpu() { if [ "$(echo "$2 > 0" | bc -l)" = 1 ]; then printf '%.0f' "$(echo "$1 / $2" | bc -l)"; else echo 0; fi; }
# The least and the median of a list of numbers.
least_and_median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f\n", v[1], m}'; }
for file in blocked.txt mixed.txt; do
  declare -A best_q=() best_l=() best_lost=() best_cpu=() best_done=() round_q=() round_cpu=() round_done=()
  round_ratios=() round_cpu_ratios=()
  for round in $(seq 1 "$rounds"); do
    turn="turn $round of $rounds, $file:"
    for who in ours:5300 dnsmasq:5301 unbound:5302; do
      name=${who%:*}
      read -r q l lost sent done cpu d1 d2 d3 d4 d5 d6 d7 d8 d9 < <(measure "${who#*:}" "$file")
      [ "$name" = ours ] || turn+=","
      turn+=" $name ${q:-0} q/s (${l:-0} s, ${lost:-0} lost, ${cpu:-0} CPU-s;"
      turn+=" $(drops_text "$sent" "$done" "$d1" "$d2" "$d3" "$d4" "$d5" "$d6" "$d7" "$d8" "$d9"))"
      round_q[$name]=${q:-0} round_cpu[$name]=${cpu:-0} round_done[$name]=${done:-0}
      if [ "$(echo "${q:-0} > ${best_q[$name]:-0}" | bc -l)" = 1 ]; then
        best_q[$name]=$q best_l[$name]=$l best_lost[$name]=$lost best_cpu[$name]=${cpu:-0} best_done[$name]=${done:-0}
      fi
    done
    echo "$turn"
    this_ratio=$(ratio "${round_q[ours]}" "$(echo "${round_q[unbound]} + 0.001" | bc -l)")
    ours_cpu=$(per_cpu "${round_done[ours]}" "${round_cpu[ours]}")
    unb_cpu=$(per_cpu "${round_done[unbound]}" "${round_cpu[unbound]}")
    this_cpu_ratio=$(ratio "$ours_cpu" "$([ "$unb_cpu" = 0 ] && echo 1 || echo "$unb_cpu")")
    round_ratios+=("$this_ratio") round_cpu_ratios+=("$this_cpu_ratio")
    echo "round $round of $rounds, $file: ours/unbound ${this_ratio}x (per CPU-s ${this_cpu_ratio}x)"
  done
  read -r least median < <(echo "${round_ratios[*]}" | least_and_median)
  read -r least_cpu median_cpu < <(echo "${round_cpu_ratios[*]}" | least_and_median)
  echo "ours/unbound over the $rounds rounds of $file: least ${least}x, median ${median}x" \
       "(per CPU-s: least ${least_cpu}x, median ${median_cpu}x)"
  echo "queries: $file (1,000,000 listed names of $(basename "$generator"), seed $seed, $workers workers)"
  printf '%-10s %14s %14s %10s %10s %12s %14s %10s\n' resolver "queries/s" "latency (s)" "lost" "ours/them" \
    "memory (MB)" "answers/CPU-s" "ours/them"
  ours_per_cpu=$(per_cpu "${best_done[ours]:-0}" "${best_cpu[ours]:-0}")
  for name in ours dnsmasq unbound; do
    case $name in ours) rss=$ours_rss ;; dnsmasq) rss=$masq_rss ;; *) rss=$unb_rss ;; esac
    their_per_cpu=$(per_cpu "${best_done[$name]:-0}" "${best_cpu[$name]:-0}")
    printf '%-10s %14s %14s %10s %10s %12s %14s %10s\n' "$name" "${best_q[$name]:-0}" "${best_l[$name]:-0}" \
      "${best_lost[$name]:-0}" "$(ratio "${best_q[ours]:-0}" "${best_q[$name]:-1}")" "$rss" "$their_per_cpu" \
      "$(ratio "$ours_per_cpu" "$([ "$their_per_cpu" = 0 ] && echo 1 || echo "$their_per_cpu")")"
  done
done
echo "ours: the whole service ${ours_rss} MB, of which the list ${ours_list_mb} MB (the filter with no list: ${ours_empty_rss} MB)"

# The hot swap: the server's list (1,000,000 other names, in ordinary JSON
# spacing) is taken while questions keep coming (mixed names from dnsperf,
# and a name in both lists asked all along); the time from the answer's
# last byte to the first stop of a name only the new list holds, the
# highest memory during the swap over what the service held before it, and
# the questions for the name in both lists left unanswered or failed.
held_mb=$ours_list_mb
before_swap_kb=$(rss_kb "$ours_pid")
echo 5 > "/proc/$ours_pid/clear_refs"
"${load_on[@]}" ip netns exec "$ns" dnsperf -s 127.0.0.1 -p 5300 -d "$work/mixed.txt" -l 20 \
  -c $((16 * load_threads)) -T "$load_threads" -q 1000 \
  > /dev/null 2>&1 &
perf_pid=$!
pids+=($perf_pid)
sleep 1
"${load_on[@]}" ip netns exec "$ns" python3 "$bench/dns_swap.py" watch 5300 "only-$((seed + 1)).bench-swap.com" \
  both-lists.bench-swap.com 60 > "$work/swap/watched" &
watch_pid=$!
touch "$work/swap/go"
# Setting the mode again asks for the lists at once.
set_mode test
wait "$watch_pid"
wait "$perf_pid" 2>/dev/null || true
swap_peak_kb=$(( $(hwm_kb "$ours_pid") - before_swap_kb ))
read -r first_stop asked failed < "$work/swap/watched"
[ -f "$work/swap/sent" ] || { echo "dns_filter bench: the service did not fetch the new list" >&2; exit 1; }
[ "$first_stop" != none ] || { echo "dns_filter bench: the new list was not swapped in" >&2; exit 1; }
swap_s=$(echo "scale=3; ($first_stop - $(cat "$work/swap/sent")) / 1" | bc -l)
ratio_to_held() { printf '%.2f' "$(echo "scale=4; $1 / 1024 / $held_mb" | bc -l)"; }
echo "list memory: held ${held_mb} MB; load peak $(echo "scale=1; $load_peak_kb / 1024" | bc -l) MB" \
     "($(ratio_to_held "$load_peak_kb") x held); hot swap peak $(echo "scale=1; $swap_peak_kb / 1024" | bc -l) MB" \
     "($(ratio_to_held "$swap_peak_kb") x held)"
echo "hot swap: ${swap_s} s from the list's last byte to the first stop of a new name;" \
     "$failed of $asked questions for a name in both lists unanswered or failed"

# The filter's own count of the questions it left unanswered over every turn
# and the swap, as it writes it when it stops (the system's drops are above).
set_mode off
for _ in $(seq 1 50); do grep -q "the filter stopped;" "$data/service/protection.log" && break; sleep 0.2; done
echo "ours at its stop: $(grep -o 'UDP questions left unanswered.*' "$data/service/protection.log" | tail -1)"
