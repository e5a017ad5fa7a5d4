#!/usr/bin/env bash
# A full scan side by side: the generated tree of bench/scan_bench.cpp (20,000
# files and more, mixed sizes, known files, zip archives), scanned by our full
# scan and by Debian's clamscan with a hash signature database of the same
# known files that this script writes (no signatures are downloaded). Prints
# files/s, MB/s and peak resident MB of each, the ratios of ours to clamscan's,
# and how many files each found. Installs clamav (and GNU time) with apt-get
# when they are missing. Not run by CI.
#
#   bench/scan_compare.sh
#
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# release preset's. clamscan runs on one thread; ours is shown with one worker
# and with the machine's width, with a fresh file-hash cache (cold) and with the
# cache of an earlier scan of the tree (warm). Both read the tree from the page
# cache: it is scanned once by each before anything is measured. Our scan also
# runs the rules and the model over every file, where clamscan has nothing but
# the hash list to match.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source bench/lib.sh
need_tool clamscan clamav
need_tool /usr/bin/time time
need_tool python3 python3
install_needed

bench="${CORVANTIS_BENCH_BIN:-}"
if [ -z "$bench" ]; then
  scripts/deps >/dev/null
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvantis_bench >/dev/null
  bench=build/release/corvantis_bench
fi

work=$(mktemp -d /tmp/corvantis-scan-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
export CORVANTIS_SCAN_TREE="$work/set"
mkdir -p "$CORVANTIS_SCAN_TREE"
tree="$CORVANTIS_SCAN_TREE/tree"

echo "generating the tree"
"$bench" --benchmark_filter='BM_ScanTreeGenerate' >/dev/null 2>&1

# The hash signature database: "sha256:size:name" for every known file, and
# the standard test file, which the tree holds as copies and inside archives.
db="$work/known.hsb"
n=0
while IFS= read -r rel; do
  n=$((n + 1))
  printf '%s:%s:Bench.Known.%d\n' "$(sha256sum "$tree/$rel" | cut -d' ' -f1)" "$(stat -c %s "$tree/$rel")" "$n"
done < "$CORVANTIS_SCAN_TREE/known.txt" > "$db"
test_file=$(find "$tree" -name 'test*.com' -print -quit)
printf '%s:%s:Bench.TestFile\n' "$(sha256sum "$test_file" | cut -d' ' -f1)" "$(stat -c %s "$test_file")" >> "$db"

files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "tree: $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB; $(wc -l < "$db") hash signatures"

# clamscan: best wall time of two runs after one warm-up, its peak memory from
# GNU time, and the files it reported.
clam() {
  local start end status=0
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/clam.time" clamscan -r --no-summary -d "$db" "$tree" > "$work/clam.out" 2>/dev/null ||
    status=$?
  end=$(date +%s%N)
  # 0: nothing found, 1: something found; anything else is a failure.
  if [ "$status" -gt 1 ]; then
    echo "clamscan failed with status $status" >&2
    exit 1
  fi
  echo $((end - start))
}
echo "running clamscan"
clam >/dev/null
best=""
for _ in 1 2; do
  ns=$(clam)
  if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
done
clam_peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/clam.time")
clam_found=$(grep -c ' FOUND$' "$work/clam.out" || true)

echo "running our full scan"
"$bench" --benchmark_filter='BM_FullScan/warm_all_workers' >/dev/null 2>&1  # warms the page cache
# Each case in a process of its own, so that its peak memory is its own.
for case in cold_1_worker cold_all_workers warm_1_worker warm_all_workers; do
  "$bench" --benchmark_filter="BM_FullScan/$case" --benchmark_format=json > "$work/ours-$case.json" 2>/dev/null
done

python3 - "$work" "$files" "$bytes" "$best" "$clam_peak_kib" "$clam_found" <<'EOF'
import json, sys
work, files, size, clam_ns, clam_peak_kib, clam_found = sys.argv[1:]
files, size, clam_s = int(files), int(size), int(clam_ns) / 1e9
clam = {"files/s": files / clam_s, "MB/s": size / 1e6 / clam_s, "peak_MB": int(clam_peak_kib) * 1024 / 1e6}
rows = []
cases = ["cold_1_worker", "cold_all_workers", "warm_1_worker", "warm_all_workers"]
for b in [b for c in cases for b in json.load(open("%s/ours-%s.json" % (work, c)))["benchmarks"]]:
    if b.get("error_occurred"):
        sys.exit("our scan failed: " + b.get("error_message", "?"))
    case = b["name"].split("/")[1]
    rows.append((case, b["files/s"], b["MB/s"], b["peak_MB"]))
print()
print("%-22s %12s %10s %10s   %s" % ("", "files/s", "MB/s", "peak MB", "ratio to clamscan (files/s, peak MB)"))
print("%-22s %12.0f %10.1f %10.1f   found %s" % ("clamscan", clam["files/s"], clam["MB/s"], clam["peak_MB"], clam_found))
for case, fps, mbps, peak in rows:
    print("%-22s %12.0f %10.1f %10.1f   %.2f, %.2f" % ("ours, " + case.replace("_", " "), fps, mbps, peak,
                                                     fps / clam["files/s"], peak / clam["peak_MB"]))
print()
print("Our scan found every known file, test file and archive that holds one (the bench checks it).")
EOF
