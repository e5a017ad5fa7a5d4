#!/usr/bin/env bash
# A full scan side by side, in two runs.
#
# tree: the tree of bench/scan_bench.cpp (20,000 files and more, mixed sizes,
# known files, zip archives), scanned by our full scan and by Debian's
# clamscan with a hash signature database of the same known files that this
# script writes (no signatures are downloaded). Prints files/s, MB/s and peak
# resident MB of each, the ratios of ours to clamscan's, and how many files
# each found.
#
# corpus: the two corpora of bench/scan_corpus_bench.cpp, one after the other
# (10,000 files each, about 3.5 GB: many small files, and 1 % of 8 to 20 MB
# holding about 40 % of the bytes; 500 rules of two strings; 100,000 hashes
# known to a stand-in cloud):
#  - letters: words of the letters a to p and random bytes, the rules' strings
#    letters searched without regard to case by every tool;
#  - ordinary: slices of this computer's executables, compressed files and
#    source text, the rules' strings 10 to 24 printable characters that the
#    peers search as plain literal strings (the case in which they were put
#    into the files);
# each scanned in one run by our full scan with a cold file-hash cache (every
# file hashed, matched by the rules and asked of the cloud) at one worker and
# at N, and with the cache of an earlier scan (warm) at N, by clamscan with
# the same hashes and rules, and by `yara -p 1` and `yara -p N` with the same
# rules (it hashes nothing), N being the processors this shell may use; every
# one of them is pinned to the same processors (`taskset` with this shell's
# list). Prints each one's best and median wall time and MB/s, the ratios of
# ours to each at equal width (best against best, median against median),
# whether all found the same files, our peak memory and how many cores our
# full-width scan kept busy (processor time over wall time), then both
# corpora's ratios side by side. Each corpus is made under /tmp once its size
# is checked against the free space (5 GB are kept free), and goes once it is
# measured. `letters` or `ordinary` in place of `corpus` runs one of them.
# CORVANTIS_CORPUS_FILES makes them of another number of files;
# CORVANTIS_SCAN_CORPUS_ROOT names a folder to keep them in instead (ROOT/letters,
# ROOT/ordinary), made there once and used again by later runs. N is the
# number of processors in this shell's CPU affinity (`taskset -c 0-7` makes
# it 8), which is also the width of our scan.
#
# Installs clamav and yara (and GNU time) with apt-get when they are missing.
# Not run by CI. The figures only mean something on an otherwise idle machine:
# look at `uptime` first, and compare ratios from one run.
#
#   bench/scan_compare.sh [tree] [corpus | letters | ordinary]      (default: tree corpus)
#
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# bench preset's. CORVANTIS_BENCH_BASE_BIN names another one (an earlier
# build) whose cold corpus scans run in the same run beside ours, for a before
# and after at the same load. clamscan runs on one thread; ours is shown with one worker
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
need_tool yara yara
need_tool /usr/bin/time time
need_tool python3 python3
install_needed

bench="${CORVANTIS_BENCH_BIN:-}"
if [ -z "$bench" ]; then
  scripts/deps >/dev/null
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target corvantis_bench >/dev/null
  bench=build/bench/corvantis_bench
fi

work=$(mktemp -d /tmp/corvantis-scan-compare-XXXXXX)
cloud_pid=""
trap '[ -n "$cloud_pid" ] && kill "$cloud_pid" 2>/dev/null; rm -rf "$work"' EXIT

runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(tree corpus)
: > "$work/summary"

tree_run() {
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
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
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
}

# The best and the median of `times` wall times of a command, in
# nanoseconds ("BEST MEDIAN"). The output of its last run goes to the file
# that `runs_out` names, when it names one.
runs_out=""
best_ns() {
  local times="$1" start end all=()
  shift
  for _ in $(seq "$times"); do
    start=$(date +%s%N)
    "$@" >"${runs_out:-/dev/null}" 2>/dev/null || true
    end=$(date +%s%N)
    all+=($((end - start)))
  done
  printf '%s\n' "${all[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'
}

# One corpus of the kind given (letters or ordinary, see
# bench/scan_corpus_bench.cpp) made, scanned by every tool and compared; its
# ratios go to $work/summary for the table of both at the end.
corpus_run() {
  local kind="$1"
  local version="scan-corpus 1"
  [ "$kind" = ordinary ] && version="scan-corpus-ordinary 1"
  local corpus files=${CORVANTIS_CORPUS_FILES:-10000} own_corpus=yes
  if [ -n "${CORVANTIS_SCAN_CORPUS_ROOT:-}" ]; then
    corpus="$CORVANTIS_SCAN_CORPUS_ROOT/$kind"
    own_corpus=no
  else
    corpus="$work/corpus-$kind"
  fi
  if [ ! -f "$corpus/.complete" ] || [ "$(cat "$corpus/.complete")" != "$version $files" ]; then
    # About 360 KB a file, and 5 GB to spare for everyone else on the disk.
    local need_kb=$((files * 400)) free_kb
    mkdir -p "$corpus"
    free_kb=$(df -Pk "$corpus" | awk 'NR == 2 { print $4 }')
    if [ "$free_kb" -lt $((need_kb + 5 * 1024 * 1024)) ]; then
      echo "the corpus needs about $((need_kb / 1024 / 1024)) GB and 5 GB to spare;" \
           "$corpus has $((free_kb / 1024 / 1024)) GB free" >&2
      return 1
    fi
  fi
  export CORVANTIS_SCAN_CORPUS="$corpus" CORVANTIS_CORPUS_KIND="$kind"
  echo
  echo "== the $kind corpus"
  echo "generating the corpus"
  "$bench" --benchmark_filter='BM_CorpusGenerate' >/dev/null 2>&1
  local tree="$corpus/tree"
  local n_files bytes
  n_files=$(find "$tree" -type f | wc -l)
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  local large_bytes
  large_bytes=$(find "$tree" -type f -size +7999999c -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  echo "corpus: $n_files files, $(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1e9 }') GB," \
       "$(find "$tree" -type f -size +7999999c | wc -l) files of 8 MB and more holding" \
       "$(awk -v a="$large_bytes" -v b="$bytes" 'BEGIN { printf "%.0f", a * 100 / b }') % of the bytes;" \
       "$(grep -c . "$corpus/cloud.txt") hashes known to the cloud, $(grep -c '^rule' "$corpus/rules.yar") rules"

  rm -f "$work/cloud.port"
  python3 bench/scan_cloud.py "$corpus/cloud.txt" "$work/cloud.port" &
  cloud_pid=$!
  for _ in $(seq 100); do [ -s "$work/cloud.port" ] && break; sleep 0.1; done
  export CORVANTIS_BENCH_CLOUD="http://127.0.0.1:$(cat "$work/cloud.port")"

  local width cpus
  width=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
  cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
  local pin=(taskset -c "$cpus")
  mkdir -p "$work/empty"

  # clamscan: the cloud's hashes as hash signatures, the rules as logical
  # signatures; the start-up (loading 100,000 signatures) is measured on an
  # empty folder and taken off.
  local clam=("${pin[@]}" clamscan -r --no-summary --infected -d "$corpus/cloud.hsb" -d "$corpus/rules.ldb")
  # Each tool reads the corpus from the page cache: it is read in again
  # before each one's runs.
  warm_corpus() { find "$tree" -type f -print0 | xargs -0 cat > /dev/null; }
  echo "running clamscan"
  warm_corpus
  local clam_all clam_base
  runs_out="$work/clam.out"
  clam_all=$(best_ns 2 "${clam[@]}" "$tree")
  runs_out=""
  clam_base=$(best_ns 2 "${clam[@]}" "$work/empty")
  { grep ' FOUND$' "$work/clam.out" || true; } | sed 's/: .*//' | sed "s|^$tree/||" | sort -u > "$work/clam.found"

  # yara: the same rules, compiled once, on one thread and on N.
  yarac "$corpus/rules.yar" "$work/rules.yarc"
  local yara=("${pin[@]}" yara -C -p "$width" -r "$work/rules.yarc")
  local yara1=("${pin[@]}" yara -C -p 1 -r "$work/rules.yarc")
  echo "running yara -p 1 and yara -p $width"
  warm_corpus
  local yara_all yara_base yara1_all yara1_base
  runs_out="$work/yara1.out"
  yara1_all=$(best_ns 3 "${yara1[@]}" "$tree")
  runs_out="$work/yara.out"
  yara_all=$(best_ns 5 "${yara[@]}" "$tree")
  runs_out=""
  yara1_base=$(best_ns 3 "${yara1[@]}" "$work/empty")
  yara_base=$(best_ns 3 "${yara[@]}" "$work/empty")
  awk '{ print $2 }' "$work/yara.out" | sed "s|^$tree/||" | sort -u > "$work/yara.found"
  awk '{ print $2 }' "$work/yara1.out" | sed "s|^$tree/||" | sort -u > "$work/yara1.found"

  echo "running our full scan"
  warm_corpus
  local case
  # Each case in a process of its own, its peak memory (KiB) from GNU time.
  ours_case() {
    /usr/bin/time -f %M -o "$work/$2.kib" "${pin[@]}" "$1" --benchmark_filter="BM_CorpusScan/$3/" \
      --benchmark_format=json > "$work/$2.json" 2>/dev/null
  }
  for case in cold_1_worker cold_all_workers warm_all_workers; do
    ours_case "$bench" "corpus-$case" "$case"
    if [ -n "${CORVANTIS_BENCH_BASE_BIN:-}" ] && [ "$case" != warm_all_workers ]; then
      ours_case "$CORVANTIS_BENCH_BASE_BIN" "corpus-base-$case" "$case"
    fi
  done
  kill "$cloud_pid" 2>/dev/null || true
  wait "$cloud_pid" 2>/dev/null || true
  cloud_pid=""

  sort -u "$corpus/rule_hits.txt" > "$work/rule_hits"
  sort -u "$corpus/rule_hits.txt" "$corpus/known_files.txt" > "$work/all_hits"
  local clam_agrees=no yara_agrees=no
  cmp -s "$work/clam.found" "$work/all_hits" && clam_agrees=yes
  cmp -s "$work/yara.found" "$work/rule_hits" && cmp -s "$work/yara1.found" "$work/rule_hits" && yara_agrees=yes

  python3 - "$work" "$bytes" "$width" "$clam_all" "$clam_base" "$yara_all" "$yara_base" \
    "$(wc -l < "$work/clam.found")" "$clam_agrees" "$(wc -l < "$work/yara.found")" "$yara_agrees" \
    "$(wc -l < "$work/all_hits")" "$(wc -l < "$work/rule_hits")" "$yara1_all" "$yara1_base" "$kind" <<'EOF'
import json, os, sys
(work, size, width, clam_all, clam_base, yara_all, yara_base, clam_n, clam_ok, yara_n, yara_ok,
 all_n, rule_n, yara1_all, yara1_base, kind) = sys.argv[1:]
size, width = int(size), int(width)
def peer(all_ns, base_ns):
    # Best and median seconds, each with the best start-up taken off.
    best, median = (int(v) for v in all_ns.split())
    base = int(base_ns.split()[0])
    return max(best - base, 1) / 1e9, max(median - base, 1) / 1e9, base / 1e9
clam_s, clam_med, clam_start = peer(clam_all, clam_base)
yara_s, yara_med, yara_start = peer(yara_all, yara_base)
yara1_s, yara1_med, yara1_start = peer(yara1_all, yara1_base)
def scans(prefix, cases):
    found = {}
    for case in cases:
        path = "%s/%s%s.json" % (work, prefix, case)
        if not os.path.exists(path):
            continue
        for b in json.load(open(path))["benchmarks"]:
            if b.get("error_occurred"):
                sys.exit("our scan failed: " + b.get("error_message", "?"))
            b["peak_MB"] = int(open("%s/%s%s.kib" % (work, prefix, case)).read().split()[-1]) * 1024 / 1e6
            b["cpu_s"] = b["cores_busy"] * b["wall_s"]
            found[case] = b
    return found
ours = scans("corpus-", ("cold_1_worker", "cold_all_workers", "warm_all_workers"))
base = scans("corpus-base-", ("cold_1_worker", "cold_all_workers"))
one, full, warm = ours["cold_1_worker"], ours["cold_all_workers"], ours["warm_all_workers"]
print()
print("%-34s %9s %9s %9s" % ("", "best s", "median s", "MB/s"))
print("%-34s %9.2f %9.2f %9.1f   start-up %.2f s taken off; found %s files, %s" % (
    "clamscan (1 thread)", clam_s, clam_med, size / 1e6 / clam_s, clam_start, clam_n,
    "the same as ours" if clam_ok == "yes" else "NOT the %s ours found" % all_n))
print("%-34s %9.2f %9.2f %9.1f   start-up %.2f s taken off" % (
    "yara -p 1 (rules only)", yara1_s, yara1_med, size / 1e6 / yara1_s, yara1_start))
print("%-34s %9.2f %9.2f %9.1f   start-up %.2f s taken off; both found %s files, %s" % (
    "yara -p %d (rules only)" % width, yara_s, yara_med, size / 1e6 / yara_s, yara_start, yara_n,
    "the same as our rules" if yara_ok == "yes" else "NOT the %s our rules found" % rule_n))
rows = [("ours, %d worker, cold cache" % one["workers"], one),
        ("ours, %d workers, cold cache" % full["workers"], full),
        ("ours, %d workers, warm cache" % warm["workers"], warm)]
rows += [("base build, %d worker%s, cold cache" % (b["workers"], "" if b["workers"] == 1 else "s"), b)
         for b in base.values()]
for label, b in rows:
    print("%-34s %9.2f %9.2f %9.1f   %.1f cores busy, %.2f CPU-s, peak %.1f MB" % (
        label, b["wall_best_s"], b["wall_median_s"], size / 1e6 / b["wall_best_s"], b["cores_busy"],
        b["cpu_s"], b["peak_MB"]))
print()
for case, b in base.items():
    print("%s, ours / base build: CPU-s %.2f, wall %.2f, peak memory %.2f" % (
        case, ours[case]["cpu_s"] / b["cpu_s"], ours[case]["wall_best_s"] / b["wall_best_s"],
        ours[case]["peak_MB"] / b["peak_MB"]))
    print("%s, yara -p %s wall / base build's wall: %.2f" % (
        case, 1 if b["workers"] == 1 else width, (yara1_s if b["workers"] == 1 else yara_s) / b["wall_best_s"]))
# Each ratio best against best, and median against median in brackets.
ratios = {
    "clam": (clam_s / one["wall_best_s"], clam_med / one["wall_median_s"]),
    "yara1": (yara1_s / one["wall_best_s"], yara1_med / one["wall_median_s"]),
    "yaraN": (yara_s / full["wall_best_s"], yara_med / full["wall_median_s"]),
    "warm": (yara_s / warm["wall_best_s"], yara_med / warm["wall_median_s"]),
}
print("(best against best; in brackets median against median)")
print("clamscan wall / ours at 1 worker wall:         %.2f (%.2f)   (aim: at least 5)" % ratios["clam"])
print("yara -p 1 wall / ours at 1 worker wall:        %.2f (%.2f)   (aim: at least 1, ours hashing every file too)"
      % ratios["yara1"])
print("yara -p %d wall / ours at %d workers wall:      %.2f (%.2f)   (aim: at least 1.5)" % (
    (width, full["workers"]) + ratios["yaraN"]))
print("yara -p %d wall / ours at %d workers wall, warm: %.2f (%.2f)   (aim: at least 3)" % (
    (width, warm["workers"]) + ratios["warm"]))
print("cores busy at %d workers:                       %.1f, %.0f %% of the workers   (aim: at least 80 %%)" % (
    full["workers"], full["cores_busy"], full["cores_busy"] * 100 / full["workers"]))
agree = "yes" if clam_ok == "yes" and yara_ok == "yes" else "NO"
with open(work + "/summary", "a") as out:
    out.write("%-9s %6.2f (%4.2f) %6.2f (%4.2f) %6.2f (%4.2f) %6.2f (%5.2f) %8.1f %8.1f   %s\n" % (
        (kind,) + ratios["clam"] + ratios["yara1"] + ratios["yaraN"] + ratios["warm"] +
        (one["peak_MB"], full["peak_MB"], agree)))
EOF
  if [ "$own_corpus" = yes ]; then rm -rf "$corpus"; fi
}

for run in "${runs[@]}"; do
  case "$run" in
    tree) tree_run ;;
    corpus) corpus_run letters && corpus_run ordinary ;;
    letters | ordinary) corpus_run "$run" ;;
    *) echo "no such run: $run (tree, corpus, letters or ordinary)" >&2; exit 2 ;;
  esac
done
if [ -s "$work/summary" ]; then
  echo
  echo "== the corpora side by side (best against best; in brackets median against median)"
  printf '%-9s %13s %13s %13s %14s %8s %8s   %s\n' corpus "clam/1w" "yara-p1/1w" "yara-pN/Nw" \
    "yara-pN/warm" "peak 1w" "peak Nw" "all found the same"
  cat "$work/summary"
fi
