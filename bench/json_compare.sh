#!/usr/bin/env bash
# The typed read of a 50 MB JSON file side by side with serde_json's: the file
# of bench/json_bench.cpp's BM_TextReader50MB (an array of 180,000 findings:
# seven texts, an optional text, a size, a score, a list of tags and a time),
# read into the same typed records by our record reader and by a small Rust
# reader (bench/json_serde) built with Debian's packaged crates (serde,
# serde_derive, serde_json; cargo offline against /usr/share/cargo/registry).
# Each side runs in a process of its own, pinned to the same core, in
# alternating rounds; every read is timed with the list it made dropped
# inside the timing, as the benchmark's loop does. Prints the best and the
# median read of each side and the ratio of ours to serde_json's (goal: at
# most 1).
#
#   bench/json_compare.sh [rounds]      (default: 5 rounds of 5 reads each)
#
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# bench preset's; CORVANTIS_JSON_CORE the core both run on (default: the
# first one this shell may use). Installs cargo, rustc and the crates with
# apt-get when they are missing. Not run by CI: look at `uptime` first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
rounds="${1:-5}"
reads=5

source bench/lib.sh
need_tool /usr/bin/cargo cargo
need_tool /usr/bin/rustc rustc
need_tool python3 python3
for crate in serde serde_derive serde_json; do
  if ! compgen -G "/usr/share/cargo/registry/$crate-1.*" >/dev/null; then
    need+=("librust-${crate//_/-}-dev")
  fi
done
install_needed
bench=$(bench_program)

work=$(mktemp -d /tmp/corvantis-json-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The Rust reader, built offline from Debian's crates with Debian's compiler.
cp -r bench/json_serde "$work/serde"
mkdir -p "$work/serde/.cargo"
cat > "$work/serde/.cargo/config.toml" <<'EOF'
[source.crates-io]
replace-with = "debian"
[source.debian]
directory = "/usr/share/cargo/registry"
[net]
offline = true
EOF
echo "building the serde_json reader"
(cd "$work/serde" && RUSTC=/usr/bin/rustc CARGO_TARGET_DIR="$work/target" /usr/bin/cargo build --release --quiet)
serde="$work/target/release/json_serde_read"

core="${CORVANTIS_JSON_CORE:-$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')}"
export CORVANTIS_JSON_FILE="$work/findings.json"
echo "writing the file"
"$bench" --benchmark_filter='BM_TextReader50MB$' --benchmark_repetitions=1 --benchmark_min_time=0.01 >/dev/null 2>&1
echo "file: $(stat -c %s "$CORVANTIS_JSON_FILE") bytes; both sides on core $core; $(uptime)"

: > "$work/ours.ns"
: > "$work/serde.ns"
for round in $(seq "$rounds"); do
  # Ours: the benchmark's read, `reads` times, each a repetition of one read.
  taskset -c "$core" "$bench" --benchmark_filter='BM_TextReader50MB$' --benchmark_repetitions="$reads" \
    --benchmark_min_time=0.000001 --benchmark_format=json 2>/dev/null > "$work/ours.json"
  python3 - "$work/ours.json" >> "$work/ours.ns" <<'EOF'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        if b.get("error_occurred"):
            sys.exit("our read failed: " + b.get("error_message", "?"))
        print(int(b["real_time"] * {"ms": 1e6, "us": 1e3, "ns": 1}[b["time_unit"]] / b["iterations"]))
EOF
  taskset -c "$core" "$serde" "$CORVANTIS_JSON_FILE" "$reads" | awk '{ print $1 }' >> "$work/serde.ns"
  echo "round $round: ours $(tail -n "$reads" "$work/ours.ns" | sort -n | head -1 | awk '{ printf "%.1f", $1 / 1e6 }') ms," \
       "serde_json $(tail -n "$reads" "$work/serde.ns" | sort -n | head -1 | awk '{ printf "%.1f", $1 / 1e6 }') ms (best of the round)"
done

python3 - "$work/ours.ns" "$work/serde.ns" "$(stat -c %s "$CORVANTIS_JSON_FILE")" <<'EOF'
import statistics, sys
ours = [int(l) for l in open(sys.argv[1]) if l.strip()]
serde = [int(l) for l in open(sys.argv[2]) if l.strip()]
size = int(sys.argv[3])
print()
print("%-12s %10s %10s %10s   reads" % ("", "best ms", "median ms", "MB/s"))
for name, v in (("ours", ours), ("serde_json", serde)):
    print("%-12s %10.1f %10.1f %10.1f   %d" % (name, min(v) / 1e6, statistics.median(v) / 1e6,
                                            size / 1e6 / (min(v) / 1e9), len(v)))
print()
print("ours / serde_json time: best %.2f, median %.2f   (goal: at most 1)" % (
    min(ours) / min(serde), statistics.median(ours) / statistics.median(serde)))
EOF
