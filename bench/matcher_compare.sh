#!/usr/bin/env bash
# Rule matching side by side: the same random string patterns as our rule file,
# as equivalent YARA rules (Debian's yara) and as a ClamAV logical signature
# database (Debian's clamscan), over the same files. Prints each tool's
# throughput, the ratios to ours and whether the three agree on which files
# match. Installs yara and clamav with apt-get when they are missing. Not run
# by CI.
#
#   bench/matcher_compare.sh [pattern counts...]     (default: 10 1000 10000)
#
# The patterns are lower-case words; so is the text of the files, so case-blind
# matching (ours always, "nocase" in YARA, "::i" in ClamAV) and plain matching
# find the same. Some files carry one of the patterns, most carry none. Start-up
# (loading and compiling the rules) is measured on an empty folder and taken off
# the peers' times; ours is the benchmark's time for matching alone. Every tool
# runs on one thread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(10 1000 10000)

source bench/lib.sh
need_tool yara yara
need_tool clamscan clamav
need_tool python3 python3
install_needed

bench="${CORVANTIS_BENCH_BIN:-}"
if [ -z "$bench" ]; then
  scripts/deps >/dev/null
  cmake -S . -B build/matcher-compare -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_BENCH=ON \
        -DCORVANTIS_TESTS=OFF >/dev/null
  cmake --build build/matcher-compare --target corvantis_bench >/dev/null
  bench=build/matcher-compare/corvantis_bench
fi

work=$(mktemp -d /tmp/corvantis-matcher-XXXXXX)
trap 'rm -rf "$work"' EXIT

seconds() {  # seconds the command takes, best of three
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    local ns=$((end - start))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }'
}

for count in "${counts[@]}"; do
  dir="$work/$count"
  mkdir -p "$dir/files" "$dir/empty"
  python3 - "$dir" "$count" <<'PY'
import json, os, random, sys
out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(count)
letters = "abcdefghijklmnopqrstuvwxyz"
patterns = set()
while len(patterns) < count:
    n = rng.randint(6, 12)
    word = [rng.choice(letters) for _ in range(n)]
    word[rng.randrange(n)] = rng.choice(letters[16:])  # a letter the filler text never uses
    patterns.add("".join(word))
patterns = sorted(patterns)

# Our rule file: rules of 100 patterns each, condition "any".
rules = []
for i in range(0, count, 100):
    rules.append({"name": f"Bench{i // 100}", "description": "d", "severity": "medium", "threat_type": "Bench",
                  "strings": [{"id": f"p{i + k}", "value": p} for k, p in enumerate(patterns[i:i + 100])]})
json.dump(rules, open(os.path.join(out, "rules.json"), "w"))

# YARA: the same rules, each string case-blind, any of them.
with open(os.path.join(out, "rules.yar"), "w") as y:
    for i in range(0, count, 100):
        y.write(f"rule Bench{i // 100} {{\n  strings:\n")
        for k, p in enumerate(patterns[i:i + 100]):
            y.write(f'    $p{i + k} = "{p}" nocase\n')
        y.write("  condition:\n    any of them\n}\n")

# ClamAV: logical signatures of at most 64 case-blind subsignatures, any of them.
with open(os.path.join(out, "rules.ldb"), "w") as c:
    for i in range(0, count, 64):
        group = patterns[i:i + 64]
        expr = "|".join(str(k) for k in range(len(group)))
        subs = ";".join(p.encode().hex() + "::i" for p in group)
        c.write(f"Bench.{i // 64};Engine:81-255,Target:0;({expr});{subs}\n")

# The files: four of each size; one in four of each size carries a pattern.
def filler(size):
    words, total = [], 0
    while total < size:
        w = "".join(rng.choice(letters[:16]) for _ in range(rng.randint(1, 8)))
        words.append(w)
        total += len(w) + 1
    return " ".join(words)[:size]
for size in (1 << 10, 64 << 10, 1 << 20, 5 << 20):
    for k in range(4):
        text = filler(size)
        if k == 0:
            p = rng.choice(patterns)
            at = rng.randrange(0, size - len(p) - 2)
            text = text[:at] + " " + p + " " + text[at + len(p) + 2:]
        open(os.path.join(out, "files", f"f{size}_{k}.txt"), "w").write(text[:size])
PY
  total_bytes=$(du -cb "$dir"/files/* | tail -1 | cut -f1)

  # Ours.
  json=$(CORVANTIS_MATCH_RULES="$dir/rules.json" CORVANTIS_MATCH_DIR="$dir/files" CORVANTIS_MATCH_OUT="$dir/ours.txt" \
         "$bench" --benchmark_filter='^BM_MatchFiles$' --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null)
  ours=$(printf '%s' "$json" | python3 -c 'import json,sys; d=json.load(sys.stdin); print("%.1f" % (max(b["bytes_per_second"] for b in d["benchmarks"] if b.get("run_type")=="iteration")/1e6))')

  # YARA, rules compiled once.
  yarac "$dir/rules.yar" "$dir/rules.yarc" 2>/dev/null
  yara_all=$(seconds yara -C -p 1 -r "$dir/rules.yarc" "$dir/files")
  yara_base=$(seconds yara -C -p 1 -r "$dir/rules.yarc" "$dir/empty")
  { yara -C -p 1 -r "$dir/rules.yarc" "$dir/files" 2>/dev/null || true; } |
    awk '{print $2}' | xargs -r -n1 basename | sort -u > "$dir/yara.txt"

  # ClamAV.
  clam=(clamscan --no-summary --infected -d "$dir/rules.ldb" --max-filesize=100M --max-scansize=100M)
  clam_all=$(seconds "${clam[@]}" -r "$dir/files")
  clam_base=$(seconds "${clam[@]}" -r "$dir/empty")
  # clamscan exits 1 when it found something.
  { "${clam[@]}" -r "$dir/files" 2>/dev/null || true; } |
    { grep ' FOUND$' || true; } | sed 's/: .*//' | xargs -r -n1 basename | sort -u > "$dir/clam.txt"

  rate() { awk -v b="$total_bytes" -v all="$1" -v base="$2" 'BEGIN { t = all - base; if (t < 1e-6) t = 1e-6; printf "%.1f", b / t / 1e6 }'; }
  yara_rate=$(rate "$yara_all" "$yara_base")
  clam_rate=$(rate "$clam_all" "$clam_base")
  sort -u "$dir/ours.txt" -o "$dir/ours.txt"
  if cmp -s "$dir/ours.txt" "$dir/yara.txt" && cmp -s "$dir/ours.txt" "$dir/clam.txt"; then
    agree="yes ($(wc -l < "$dir/ours.txt") of $(ls "$dir/files" | wc -l) files match)"
  else
    agree="NO: ours [$(tr '\n' ' ' < "$dir/ours.txt")] yara [$(tr '\n' ' ' < "$dir/yara.txt")] clamscan [$(tr '\n' ' ' < "$dir/clam.txt")]"
  fi

  echo "== ${count} patterns, $((total_bytes / 1048576)) MiB in $(ls "$dir/files" | wc -l) files (1 KiB to 5 MiB)"
  echo "ours:     ${ours} MB/s"
  echo "yara:     ${yara_rate} MB/s  (start-up ${yara_base} s taken off; ours / yara = $(awk -v a="$ours" -v b="$yara_rate" 'BEGIN{printf "%.2f", a/b}'))"
  echo "clamscan: ${clam_rate} MB/s  (start-up ${clam_base} s taken off; ours / clamscan = $(awk -v a="$ours" -v b="$clam_rate" 'BEGIN{printf "%.2f", a/b}'))"
  echo "agree on matching files: ${agree}"
done
