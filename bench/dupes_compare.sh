#!/usr/bin/env bash
# The duplicate finder side by side with Debian's fdupes and jdupes on the same
# generated tree of 100,000 files (bench/care_bench.cpp: mixed small sizes,
# about a fifth copies of others), in one run: files/s (best and median of the
# rounds, which alternate the three), processor seconds of one pass and peak
# resident MB of each, the ratios of ours to each peer's, and whether the three
# found the same groups, every group listed and compared path by path. Then the
# junk scan's files/s over its own tree. Installs fdupes, jdupes (and GNU time)
# with apt-get when they are missing. Not run by CI.
#
#   taskset -c 0-7 bench/dupes_compare.sh
#
# Every side runs on the cores the script is given. CORVANTIS_BENCH_BIN names
# a bench binary to use instead of building the bench preset's;
# CORVANTIS_DUP_ROUNDS the number of rounds (5). Each side reads the tree from
# the page cache: each goes over it once before anything is measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source bench/lib.sh
need_tool fdupes fdupes
need_tool jdupes jdupes
need_tool /usr/bin/time time
need_tool python3 python3
install_needed

bench="${CORVANTIS_BENCH_BIN:-}"
if [ -z "$bench" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target corvantis_bench >/dev/null
  bench=build/bench/corvantis_bench
fi
rounds="${CORVANTIS_DUP_ROUNDS:-5}"

work=$(mktemp -d /tmp/corvantis-dupes-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
export CORVANTIS_DUP_TREE="$work/tree"
mkdir -p "$CORVANTIS_DUP_TREE"
echo "generating the tree"
"$bench" --benchmark_filter='BM_DupTreeGenerate' >/dev/null 2>&1
files=$(find "$CORVANTIS_DUP_TREE" -type f -name '*.bin' | wc -l)

# One timed pass of a peer: its wall nanoseconds and GNU time's record, and
# the groups it printed (separated by blank lines) in $work/NAME.out.
peer() {
  local name="$1" start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/$name.time" "$@" "$CORVANTIS_DUP_TREE" > "$work/$name.out"
  end=$(date +%s%N)
  echo $((end - start)) >> "$work/$name.ns"
  awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$work/$name.time" >> "$work/$name.cpu"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$name.time" > "$work/$name.kib"
}
# One process of ours (three passes of the search, each timed): its groups
# in $work/ours.out, its processor seconds from GNU time.
ours() {
  CORVANTIS_DUP_GROUPS="$work/ours.out" /usr/bin/time -v -o "$work/ours.time" \
    "$bench" --benchmark_filter='BM_FindDuplicates' --benchmark_format=json > "$work/ours.json" 2>/dev/null
  python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; sys.exit(b.get("error_message","?")) if b.get("error_occurred") else print(b["real_time"] * 1e6, b["peak_MB"], int(b["iterations"]))' \
    "$work/ours.json" >> "$work/ours.runs"
  awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$work/ours.time" >> "$work/ours.cpu"
}

echo "warming the page cache"
fdupes -r -q "$CORVANTIS_DUP_TREE" >/dev/null
jdupes -r -q "$CORVANTIS_DUP_TREE" >/dev/null
for round in $(seq "$rounds"); do
  echo "round $round of $rounds: fdupes, jdupes, ours"
  peer fdupes fdupes -r -q
  peer jdupes jdupes -r -q
  ours
done

echo "running the junk scan"
"$bench" --benchmark_filter='BM_JunkScan' --benchmark_format=json > "$work/junk.json" 2>/dev/null

python3 - "$work" "$files" <<'PY'
import json, statistics, sys
work, files = sys.argv[1], int(sys.argv[2])

def lines(name):
    return [float(x) for x in open("%s/%s" % (work, name)).read().split()]

def groups(name):
    found, group = set(), []
    for line in open("%s/%s.out" % (work, name)).read().split("\n") + [""]:
        if line:
            group.append(line)
        else:
            if len(group) > 1:
                found.add(frozenset(group))
            group = []
    return found

sides = {}
for name in ("fdupes", "jdupes"):
    secs = [ns / 1e9 for ns in lines(name + ".ns")]
    kib = int(open("%s/%s.kib" % (work, name)).read().split()[0])
    sides[name] = {"rates": [files / s for s in secs], "cpu": statistics.median(lines(name + ".cpu")),
                   "peak_MB": kib * 1024 / 1e6, "groups": groups(name)}
runs = [[float(x) for x in line.split()] for line in open(work + "/ours.runs").read().splitlines()]
sides["ours"] = {"rates": [files / (ns / 1e9) for ns, _, _ in runs],
                 "cpu": statistics.median(c / int(runs[0][2]) for c in lines("ours.cpu")),
                 "peak_MB": max(mb for _, mb, _ in runs), "groups": groups("ours")}
junk = json.load(open(work + "/junk.json"))["benchmarks"][0]
if junk.get("error_occurred"):
    sys.exit("our junk scan failed: " + junk.get("error_message", "?"))

print()
print("tree: %d files, %d rounds" % (files, len(runs)))
print("%-24s %12s %12s %10s %10s %8s" % ("", "best files/s", "median", "cpu s/pass", "peak MB", "groups"))
for label, name in (("fdupes -r", "fdupes"), ("jdupes -r", "jdupes"), ("ours, duplicate finder", "ours")):
    side = sides[name]
    print("%-24s %12.0f %12.0f %10.2f %10.1f %8d" % (label, max(side["rates"]), statistics.median(side["rates"]),
                                                     side["cpu"], side["peak_MB"], len(side["groups"])))
for name in ("fdupes", "jdupes"):
    peer, ours = sides[name], sides["ours"]
    print("ratio ours / %s: files/s best %.2f, median %.2f; peak MB %.2f" % (
        name, max(ours["rates"]) / max(peer["rates"]),
        statistics.median(ours["rates"]) / statistics.median(peer["rates"]), ours["peak_MB"] / peer["peak_MB"]))
same = True
for name in ("fdupes", "jdupes"):
    only_ours = sides["ours"]["groups"] - sides[name]["groups"]
    only_peer = sides[name]["groups"] - sides["ours"]["groups"]
    if only_ours or only_peer:
        same = False
        print("groups differ from %s: %d only ours, %d only %s" % (name, len(only_ours), len(only_peer), name))
print("groups: the same in all three, path by path" if same else "groups: NOT the same")
print()
print("junk scan, 20,000 old files: %.0f files/s, peak %.1f MB" % (junk["files/s"], junk["peak_MB"]))
PY
