#!/usr/bin/env bash
# SHA-256 of one file: our hashing (SHA-256 alone, and SHA-256 with MD5 as the
# scanner does) against coreutils' sha256sum, side by side in one run. Prints
# each throughput and the ratios. The file is warm in the page cache for all.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-512}"
cd "$root"
scripts/deps >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target corvantis_bench >/dev/null

file=$(mktemp /tmp/corvantis-sha-XXXXXX.bin)
trap 'rm -f "$file"' EXIT
head -c "$((size_mib << 20))" /dev/urandom > "$file"
cat "$file" > /dev/null

best_ns=""
for _ in 1 2 3; do
  start=$(date +%s%N); sha256sum "$file" > /dev/null; end=$(date +%s%N)
  ns=$((end - start))
  if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
done
peer=$(awk -v b="$((size_mib << 20))" -v ns="$best_ns" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1048576 }')

out=$(CORVANTIS_BENCH_FILE="$file" build/bench/corvantis_bench \
      --benchmark_filter='BM_Sha256File|BM_HashFileSha256AndMd5' --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true --benchmark_format=json)
ours_sha=$(printf '%s' "$out" | python3 -c 'import json,sys; d=json.load(sys.stdin); print("%.1f" % max(b["bytes_per_second"] for b in d["benchmarks"] if b["name"].startswith("BM_Sha256File") and b.get("aggregate_name")=="mean")/1048576)')
ours_both=$(printf '%s' "$out" | python3 -c 'import json,sys; d=json.load(sys.stdin); print("%.1f" % max(b["bytes_per_second"] for b in d["benchmarks"] if b["name"].startswith("BM_HashFileSha256AndMd5") and b.get("aggregate_name")=="mean")/1048576)')

echo "file: ${size_mib} MiB"
echo "sha256sum:                  ${peer} MiB/s"
echo "ours, SHA-256 alone:        ${ours_sha} MiB/s  (ratio to sha256sum: $(awk -v a="$ours_sha" -v b="$peer" 'BEGIN{printf "%.2f", a/b}'))"
echo "ours, SHA-256 + MD5 (scan): ${ours_both} MiB/s  (ratio to sha256sum: $(awk -v a="$ours_both" -v b="$peer" 'BEGIN{printf "%.2f", a/b}'))"
