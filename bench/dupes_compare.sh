#!/usr/bin/env bash
# The duplicate finder side by side with Debian's fdupes on the same generated
# tree of 100,000 files (bench/care_bench.cpp: mixed small sizes, about a fifth
# copies of others), in one run: files/s and peak resident MB of each, the
# ratios of ours to fdupes', and the duplicate groups each found. Then the junk
# scan's files/s over its own tree. Installs fdupes (and GNU time) with
# apt-get when they are missing. Not run by CI.
#
#   bench/dupes_compare.sh
#
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# bench preset's. Both read the tree from the page cache: each goes over it
# once before anything is measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source bench/lib.sh
need_tool fdupes fdupes
need_tool /usr/bin/time time
need_tool python3 python3
install_needed

bench="${CORVANTIS_BENCH_BIN:-}"
if [ -z "$bench" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target corvantis_bench >/dev/null
  bench=build/bench/corvantis_bench
fi

work=$(mktemp -d /tmp/corvantis-dupes-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
export CORVANTIS_DUP_TREE="$work/tree"
mkdir -p "$CORVANTIS_DUP_TREE"
echo "generating the tree"
"$bench" --benchmark_filter='BM_DupTreeGenerate' >/dev/null 2>&1
files=$(find "$CORVANTIS_DUP_TREE" -type f -name '*.bin' | wc -l)

# fdupes: best wall time of two runs after one warm-up, its peak memory from
# GNU time, and the groups it printed (separated by blank lines).
peer() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/peer.time" fdupes -r -q "$CORVANTIS_DUP_TREE" > "$work/peer.out"
  end=$(date +%s%N)
  echo $((end - start))
}
echo "running fdupes"
peer >/dev/null
best=""
for _ in 1 2; do
  ns=$(peer)
  if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
done
peer_peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/peer.time")
peer_groups=$(awk 'NF == 0 { if (n > 1) g++; n = 0; next } { n++ } END { if (n > 1) g++; print g + 0 }' "$work/peer.out")

echo "running our duplicate finder and junk scan"
# Each in a process of its own, so that its peak memory is its own.
"$bench" --benchmark_filter='BM_FindDuplicates' --benchmark_format=json > "$work/ours.json" 2>/dev/null
"$bench" --benchmark_filter='BM_JunkScan' --benchmark_format=json > "$work/junk.json" 2>/dev/null

python3 - "$work" "$files" "$best" "$peer_peak_kib" "$peer_groups" <<'PY'
import json, sys
work, files, peer_ns, peer_kib, peer_groups = sys.argv[1:]
files, peer_s = int(files), int(peer_ns) / 1e9
peer = {"files/s": files / peer_s, "peak_MB": int(peer_kib) * 1024 / 1e6}
ours = json.load(open(work + "/ours.json"))["benchmarks"][0]
junk = json.load(open(work + "/junk.json"))["benchmarks"][0]
for b in (ours, junk):
    if b.get("error_occurred"):
        sys.exit("our run failed: " + b.get("error_message", "?"))
print()
print("tree: %d files" % files)
print("%-24s %12s %10s %8s" % ("", "files/s", "peak MB", "groups"))
print("%-24s %12.0f %10.1f %8s" % ("fdupes -r", peer["files/s"], peer["peak_MB"], peer_groups))
print("%-24s %12.0f %10.1f %8d" % ("ours, duplicate finder", ours["files/s"], ours["peak_MB"], ours["groups"]))
print("ratio ours / fdupes: files/s %.2f, peak MB %.2f" % (ours["files/s"] / peer["files/s"], ours["peak_MB"] / peer["peak_MB"]))
print()
print("junk scan, 20,000 old files: %.0f files/s, peak %.1f MB" % (junk["files/s"], junk["peak_MB"]))
PY
