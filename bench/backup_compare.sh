#!/usr/bin/env bash
# Backing up a generated tree of at least 2 GB (files of 1 to 64 MiB of random
# bytes in nested folders), twice, the second time unchanged: by our local
# backup store and by Debian's restic into a local repository, in the same run.
# Prints MB/s of each first run, each second run's time and the ratios of ours
# to restic's. The tree, our store and restic's repository are deleted at the
# end. Needs about three times the tree's size on the disk and leaves at least
# 8 GB free: it stops before generating anything when the disk has less.
# Installs restic with apt-get when it is missing. Not run by CI.
#
#   bench/backup_compare.sh [TREE_MB]      (default 2100)
#
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# bench preset's. Both read the tree from the page cache as far as it fits:
# it is read once before anything is measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source bench/lib.sh
need_tool restic restic
need_tool python3 python3
install_needed

tree_mb="${1:-2100}"
work_parent="${TMPDIR:-/tmp}"
free_mb=$(df -Pm "$work_parent" | awk 'NR == 2 { print $4 }')
need_mb=$((tree_mb * 3 + 8192))
if [ "$free_mb" -lt "$need_mb" ]; then
  echo "only ${free_mb} MB free in $work_parent; this run needs ${need_mb} MB (three times the tree and 8 GB left)" >&2
  exit 1
fi

bench="${CORVANTIS_BENCH_BIN:-}"
if [ -z "$bench" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target corvantis_bench -j3 >/dev/null
  bench=build/bench/corvantis_bench
fi

work=$(mktemp -d "$work_parent/corvantis-backup-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
echo "generating a tree of ${tree_mb} MB"
python3 - "$tree" "$tree_mb" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
rng = random.Random(29)
done = n = 0
while done < total:
    folder = os.path.join(root, f"area-{n % 7}", f"part-{n % 23}")
    os.makedirs(folder, exist_ok=True)
    size = min(rng.randint(1, 64) * 1024 * 1024, total - done)
    with open(os.path.join(folder, f"file-{n:04d}.bin"), "wb") as out:
        left = size
        while left:
            chunk = min(left, 4 * 1024 * 1024)
            out.write(os.urandom(chunk))
            left -= chunk
    done += size
    n += 1
print(f"{n} files")
PY
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
cat "$tree"/*/*/* > /dev/null

echo "ours"
ours=$(CORVANTIS_BACKUP_TREE="$tree" CORVANTIS_BACKUP_STORE="$work/store" \
  "$bench" --benchmark_filter='BM_BackupTreeTwice' --benchmark_format=json 2>/dev/null)
read -r our_first our_second < <(python3 -c 'import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print(b["first_s"], b["second_s"])' <<< "$ours")

echo "restic"
export RESTIC_PASSWORD="bench-only" RESTIC_REPOSITORY="$work/restic"
restic init --quiet
time_of() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
restic_first=$(time_of restic backup --quiet "$tree")
restic_second=$(time_of restic backup --quiet "$tree")

python3 - "$bytes" "$our_first" "$our_second" "$restic_first" "$restic_second" <<'PY'
import sys
b, of, os_, rf, rs = (float(x) for x in sys.argv[1:])
mb = b / 1e6
print(f"tree: {mb:.0f} MB")
print(f"first run   ours {mb / of:8.1f} MB/s ({of:.1f} s)   restic {mb / rf:8.1f} MB/s ({rf:.1f} s)   ours/restic {rf / of:.2f}x the speed")
print(f"second run  ours {os_:8.1f} s   restic {rs:8.1f} s   ours/restic {os_ / rs:.2f}x the time")
PY
