#!/usr/bin/env bash
# The quarantine vault's encryption and decryption against `openssl speed -evp
# aes-256-gcm` on 1 MiB blocks, in the same run. Our figures are whole vault
# operations on a 1 MiB and a 100 MiB file (read, hash, AES-256-GCM, write and
# flush, remove the original; or read, integrity hash, decrypt and check the
# tag); openssl's is the cipher alone in memory. The files sit in /dev/shm
# (when there is one) so that the disk does not set the pace. Prints MiB/s and
# the ratios to openssl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target corvantis_bench >/dev/null

tmp=/dev/shm
[ -d "$tmp" ] && [ -w "$tmp" ] || tmp="${TMPDIR:-/tmp}"

# openssl: bytes per second of aes-256-gcm on 1 MiB blocks, the best of three.
peer=0
for _ in 1 2 3; do
  line=$(openssl speed -elapsed -seconds 2 -bytes 1048576 -evp aes-256-gcm 2>/dev/null | grep -i '^aes-256-gcm' | tail -1)
  # The figure is in thousands of bytes per second, with a "k" after it.
  kb=$(printf '%s\n' "$line" | awk '{ v = $NF; sub(/k$/, "", v); print v }')
  peer=$(awk -v a="$peer" -v b="$kb" 'BEGIN { print (b * 1000 > a) ? b * 1000 : a }')
done
peer_mib=$(awk -v b="$peer" 'BEGIN { printf "%.1f", b / 1048576 }')

out=$(TMPDIR="$tmp" build/bench/corvantis_bench --benchmark_filter='BM_Vault' --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true --benchmark_format=json)

echo "openssl speed -evp aes-256-gcm (1 MiB blocks, cipher alone): ${peer_mib} MiB/s"
printf '%s' "$out" | python3 -c '
import json, sys
peer = float(sys.argv[1])
rows = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "mean"]
names = {"BM_VaultQuarantine": "vault encrypt (quarantine)", "BM_VaultRestore": "vault decrypt (restore)"}
for b in rows:
    name, mib = b["run_name"].split("/")[0], b["run_name"].split("/")[1]
    rate = b["bytes_per_second"] / 1048576
    print(f"{names[name]:28} {mib:>3} MiB file: {rate:8.1f} MiB/s  (ratio to openssl: {rate / peer:.2f})")
' "$peer_mib"
