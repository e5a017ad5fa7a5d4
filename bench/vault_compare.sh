#!/usr/bin/env bash
# The quarantine vault against `cp` of the same 100 MiB file and against
# `openssl speed -evp aes-256-gcm` on 1 MiB blocks, in the same run. Our
# figures are whole vault operations on a 1 MiB and a 100 MiB file: taking
# it in (read, hash, AES-256-GCM, write and flush, remove the original; with
# no digest compared and checked against a recorded one), opening it into
# memory (read, integrity hash, decrypt and check the tag) and opening it
# into a new file flushed to disk. cp is timed alone and followed by `sync
# FILE` (the same durability ours gives), the best of three each; openssl's
# is the cipher alone in memory. Both run twice: in /dev/shm (when there is
# one) and in the disk folder (TMPDIR, else /var/tmp). Prints MiB/s, the
# ratios to cp, to cp + sync and to openssl, and the CPU time of every
# thread an operation took (steadier than the rates when the machine is busy).
#
# For runs that compare, pin everything to the same cores:
#   taskset -c 12-14 bench/vault_compare.sh
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# bench preset's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source bench/lib.sh
need_tool bc bc
install_needed

bench=$(bench_program)

# openssl: bytes per second of aes-256-gcm on 1 MiB blocks, the best of three.
peer=0
for _ in 1 2 3; do
  line=$(openssl speed -elapsed -seconds 2 -bytes 1048576 -evp aes-256-gcm 2>/dev/null | grep -i '^aes-256-gcm' | tail -1)
  # The figure is in thousands of bytes per second, with a "k" after it.
  kb=$(printf '%s\n' "$line" | awk '{ v = $NF; sub(/k$/, "", v); print v }')
  peer=$(awk -v a="$peer" -v b="$kb" 'BEGIN { print (b * 1000 > a) ? b * 1000 : a }')
done
peer_mib=$(awk -v b="$peer" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "openssl speed -evp aes-256-gcm (1 MiB blocks, cipher alone): ${peer_mib} MiB/s"

# The best of three seconds of `cp` of a 100 MiB file in the folder, and of
# `cp` then `sync` of the copy.
cp_seconds() {
  local folder="$1" with_sync="$2" best="" t0 t1 t
  head -c $((100 << 20)) /dev/urandom > "$folder/cp-source.bin"
  cat "$folder/cp-source.bin" > /dev/null
  for _ in 1 2 3; do
    rm -f "$folder/cp-copy.bin"
    sync -f "$folder"
    t0=$(date +%s.%N)
    cp "$folder/cp-source.bin" "$folder/cp-copy.bin"
    [ "$with_sync" = yes ] && sync "$folder/cp-copy.bin"
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  rm -f "$folder/cp-source.bin" "$folder/cp-copy.bin"
  echo "$best"
}

disk="${TMPDIR:-/var/tmp}"
places=("$disk")
[ -d /dev/shm ] && [ -w /dev/shm ] && places=(/dev/shm "$disk")
for place in "${places[@]}"; do
  work=$(mktemp -d "$place/corvantis-vault-compare-XXXXXX")
  cp_plain=$(cp_seconds "$work" no)
  cp_synced=$(cp_seconds "$work" yes)
  out=$(TMPDIR="$work" "$bench" --benchmark_filter='BM_Vault' --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_format=json)
  rm -rf "$work"
  echo
  echo "in $place: cp of 100 MiB $(awk -v s="$cp_plain" 'BEGIN { printf "%.1f", 100 / s }') MiB/s, cp + sync $(awk -v s="$cp_synced" 'BEGIN { printf "%.1f", 100 / s }') MiB/s"
  printf '%s' "$out" | python3 -c '
import json, sys
peer, cp_plain, cp_synced = float(sys.argv[1]), 100 / float(sys.argv[2]), 100 / float(sys.argv[3])
rows = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "mean"]
names = {"BM_VaultQuarantine": "quarantine, no digest", "BM_VaultQuarantineChecked": "quarantine, digest checked",
         "BM_VaultRestore": "restore into memory", "BM_VaultRestoreToFile": "restore into a file"}
for b in rows:
    name, mib = b["run_name"].split("/")[0], b["run_name"].split("/")[1]
    rate = b["bytes_per_second"] / 1048576
    line = f"{names[name]:27} {mib:>3} MiB: {rate:8.1f} MiB/s  openssl {rate / peer:.2f}"
    if mib == "100":
        line += f"  cp {rate / cp_plain:.2f}  cp+sync {rate / cp_synced:.2f}"
    cpu = b["cpu_time"]
    line += f"  (CPU of all threads {cpu:.1f} ms)"
    print(line)
' "$peer_mib" "$cp_plain" "$cp_synced"
done
