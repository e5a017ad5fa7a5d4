#!/usr/bin/env bash
# Backing up a generated mixed tree (many small files, some medium, a few
# large, in about 1,200 nested folders, random bytes made from a seed, with
# files and folders of several modes and old modification times) as a person
# does, through the app's command `backup_directory` with its sub-folders,
# beside `cp -a` of the same tree and Debian's restic into a local
# repository, in the same run: ours and restic twice (the second time
# unchanged), then the tree put back by each: `restic restore` into a folder
# of its own and ours by the command `restore_backup_folder` after the tree
# was moved aside, checked against the original (each file's size, mode and
# time, each folder's mode and time). Then the same into the protection
# service's backup vault held in the bench's own process behind the service's
# link (uploads as the app sends them: sixteen at once, base64 pieces in request
# lines, each version flushed; its version and size limits raised so the
# whole tree fits). Every timed run ends with `sync -f` on the work folder
# (ours with the same call), so the disk's writeback counts for all. Prints
# each run's time and the ratios of ours to cp -a and to restic.
#
# Every run writes into a folder of its own, and the tree, the copies and the
# repository are all deleted only at the end: on a file system without a
# journal, ext4 passes over every inode freed in the last minutes each time
# it makes a file near them, so deleting one run's thousands of files just
# before the next would slow the next one down by the clean-up of the one
# before. The peers run first, ours after them. The clean-up at the end slows
# a run started in the next six minutes the same way (ext4 skips inodes freed
# that recently): leave that long between runs that compare. Needs about
# seven times the tree's size on the disk and leaves at least 8 GB free: it
# stops before generating anything when the disk has less. Installs restic
# with apt-get when it is missing. Not run by CI.
#
#   bench/backup_compare.sh [TREE_MB] [SEED]      (default 1900 MB, a fresh seed)
#
# The seed is printed, so a run can be repeated on the same tree. For runs
# that compare, pin everything to the same cores: taskset -c 12-14 bench/...
# CORVANTIS_BENCH_BIN names a bench binary to use instead of building the
# bench preset's. The tree is read once before anything is measured, so all
# read it from the page cache as far as it fits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source bench/lib.sh
need_tool restic restic
need_tool python3 python3
need_tool bc bc
install_needed

tree_mb="${1:-1900}"
seed="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
work_parent="${TMPDIR:-/tmp}"
free_mb=$(df -Pm "$work_parent" | awk 'NR == 2 { print $4 }')
need_mb=$((tree_mb * 7 + 8192))
if [ "$free_mb" -lt "$need_mb" ]; then
  echo "only ${free_mb} MB free in $work_parent; this run needs ${need_mb} MB (seven times the tree and 8 GB left)" >&2
  exit 1
fi

bench=$(bench_program)

work=$(mktemp -d "$work_parent/corvantis-backup-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
echo "generating a mixed tree of ${tree_mb} MB from seed ${seed}"
python3 - "$tree" "$tree_mb" "$seed" <<'PY'
import math, os, random, sys
root, total, seed = sys.argv[1], int(sys.argv[2]) * 1000 * 1000, int(sys.argv[3])
rng = random.Random(seed)
# About 1,200 folders, nested up to five deep.
folders = [root]
while len(folders) < 1200:
    parent = rng.choice(folders) if len(folders) > 1 and rng.random() < 0.7 else root
    if parent.count(os.sep) - root.count(os.sep) >= 5:
        parent = root
    folders.append(os.path.join(parent, f"folder-{len(folders):04d}"))
for f in folders:
    os.makedirs(f, exist_ok=True)
def log_uniform(lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))
KiB, MiB = 1024, 1024 * 1024
now = 1.7e9
done = 0
counts = [0, 0, 0]
while done < total:
    # Small, medium and large files about 13,500 : 1,150 : 25.
    pick = rng.random() * 14675
    if pick < 13500:
        kind, size = 0, rng.randint(KiB // 2, 48 * KiB)
    elif pick < 14650:
        kind, size = 1, log_uniform(64 * KiB, 4 * MiB)
    else:
        kind, size = 2, log_uniform(8 * MiB, 64 * MiB)
    size = min(size, total - done)
    counts[kind] += 1
    name = os.path.join(rng.choice(folders), f"file-{sum(counts):05d}.bin")
    with open(name, "wb") as out:
        left = size
        while left:
            chunk = min(left, 4 * MiB)
            out.write(rng.randbytes(chunk))
            left -= chunk
    os.chmod(name, rng.choice([0o644, 0o600, 0o755, 0o640]))
    at = now - rng.uniform(0, 3e8)
    os.utime(name, ns=(int(at * 1e9), int(at * 1e9) + rng.randint(0, 999999999)))
    done += size
# The folders' modes and times last, the deepest first, so that nothing made
# inside a folder afterwards changes its time.
for f in sorted(folders, key=lambda p: -p.count(os.sep)):
    os.chmod(f, rng.choice([0o755, 0o700, 0o750, 0o775]))
    at = now - rng.uniform(0, 3e8)
    os.utime(f, ns=(int(at * 1e9), int(at * 1e9)))
print(f"{sum(counts)} files: {counts[0]} small (0.5-48 KiB), {counts[1]} medium (64 KiB-4 MiB), "
      f"{counts[2]} large (8-64 MiB) in {len(folders)} folders")
PY
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
find "$tree" -type f -exec cat {} + > /dev/null
sync -f "$work"

# Each time is told as it is taken, so that a run cut short under a heavy
# load still shows what it measured.
told() { printf '%s %.1f s\n' "$1" "$2"; }
time_of() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; sync -f "$work"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }

# The peers first, so that they meet the file system as the tree left it;
# ours come after them.
echo "cp -a"
cp_first=$(time_of cp -a "$tree" "$work/copy")
told "  cp -a + sync" "$cp_first"

echo "restic"
export RESTIC_PASSWORD="bench-only" RESTIC_REPOSITORY="$work/restic"
restic init --quiet
restic_first=$(time_of restic backup --quiet "$tree")
told "  first" "$restic_first"
restic_second=$(time_of restic backup --quiet "$tree")
told "  second" "$restic_second"
restic_restore=$(time_of restic restore --quiet latest --target "$work/restic-restore")
told "  restore" "$restic_restore"
# What restic put back, against the original, as ours is checked.
restic_wrong=$(python3 - "$tree" "$work/restic-restore$tree" <<'PY'
import os, sys
a, b = sys.argv[1], sys.argv[2]
def facts(p):
    try:
        s = os.lstat(p)
    except OSError:
        return None
    return (s.st_mode, s.st_size if not os.path.isdir(p) else 0, s.st_mtime_ns)
wrong = int(facts(a) != facts(b))
for d, subs, files in os.walk(a):
    for n in subs + files:
        p = os.path.join(d, n)
        wrong += facts(p) != facts(os.path.join(b, os.path.relpath(p, a)))
print(wrong)
PY
)

# Ours: one case through the commands with the local store, one with the
# service's vault; each prints its times as JSON counters.
counters() {  # counters CASE: the case's counters as "name=value" words
  CORVANTIS_BACKUP_TREE="$tree" CORVANTIS_BACKUP_STORE="$work/ours" \
    "$bench" --benchmark_filter="^$1/" --benchmark_format=json 2>"$work/$1.err" | python3 -c 'import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("the case failed: " + b.get("error_message", ""))
print(" ".join(f"{k}={v}" for k, v in b.items() if isinstance(v, (int, float))))'
  # The entries the case found restored differently, named on the error stream.
  grep "restored differently" "$work/$1.err" >&2 || true
  sync -f "$work"
}
export CORVANTIS_BACKUP_KEEP_STORE=1
echo "ours, the local store, through the commands"
local_counters=$(counters BM_BackupCommandLocal)
echo "  $local_counters"
echo "ours, the service's vault in process, through the commands"
vault_counters=$(counters BM_BackupCommandVault)
echo "  $vault_counters"

python3 - "$bytes" "$cp_first" "$restic_first" "$restic_second" "$restic_restore" "$restic_wrong" \
  "$local_counters" "$vault_counters" <<'PY'
import sys
b, cf, rf, rs, rr = (float(x) for x in sys.argv[1:6])
rwrong = int(sys.argv[6])
def read(words):
    return {k: float(v) for k, v in (w.split("=", 1) for w in words.split())}
lo, va = read(sys.argv[7]), read(sys.argv[8])
mb = b / 1e6
print(f"tree: {mb:.0f} MB, {lo['files']:.0f} files kept by the local store "
      f"({lo['not_kept']:.0f} not kept), {va['files']:.0f} by the vault ({va['not_kept']:.0f} not kept)")
print(f"cp -a + sync {cf:6.1f} s   restic first {rf:6.1f} s, second {rs:6.1f} s, restore {rr:6.1f} s "
      f"({rwrong} facts differ after its restore)")
print(f"local store  first {lo['first_s']:6.1f} s   {lo['first_s'] / cf:.2f}x cp -a's time   "
      f"{lo['first_s'] / rf:.2f}x restic's time")
print(f"             second {lo['second_s']:5.1f} s   {lo['second_s'] / rs:.2f}x restic's second run")
print(f"             restore {lo['restore_s']:4.1f} s   {lo['restore_s'] / rr:.2f}x restic restore's time   "
      f"{lo['restore_mismatches']:.0f} facts differ")
print(f"vault        first {va['first_s']:6.1f} s   {va['first_s'] / cf:.2f}x cp -a's time   "
      f"{va['first_s'] / rf:.2f}x restic's time")
print(f"             restore {va['restore_s']:4.1f} s   {va['restore_s'] / rr:.2f}x restic restore's time   "
      f"{va['restore_mismatches']:.0f} facts differ")
PY
