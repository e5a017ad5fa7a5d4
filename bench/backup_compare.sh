#!/usr/bin/env bash
# Backing up a generated mixed tree (many small files, a few large, in nested
# folders, random bytes made from a seed) by our local backup store, by
# `cp -a` of the same tree and by Debian's restic into a local repository, in
# the same run: ours and restic twice (the second time unchanged). Every timed
# run ends with `sync -f` on the work folder (ours with the same call), so the
# disk's writeback counts for all three. Prints MB/s of each first run, each
# second run's time, how often our store wrote its index, and the ratios of
# ours to cp -a and to restic. Then the same tree into the protection
# service's backup vault held in the bench's own process (uploads as the app
# sends them: four at once, base64 pieces in request lines, each version
# flushed), to show the vault's own cost beside the same peers, and the same
# for the small files alone and for the others alone (trees of hard links),
# to show how its time splits between per-file costs and bytes. Every run
# writes into a folder of its own, and the tree, the copies and the
# repository are all deleted only at the end: on a file system without a
# journal, ext4 passes over every inode freed in the last minutes each time
# it makes a file near them, so deleting one run's thousands of files just
# before the next would slow the next one down by the clean-up of the one
# before. The peers run first, ours after them (on this machine a copy made
# after the vault's run of thousands of flushed files went at a fifth of
# its speed before it). The clean-up at the end slows a run started in the
# next six minutes the same way (ext4 skips inodes freed that recently):
# leave that long between runs that compare. Needs about six times the
# tree's size on the disk and leaves at least 8 GB free: it stops before
# generating anything when the disk has less. Installs restic with apt-get
# when it is missing. Not run by CI.
#
#   bench/backup_compare.sh [TREE_MB] [SEED]      (default 2900 MB, a fresh seed)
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

tree_mb="${1:-2900}"
seed="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
work_parent="${TMPDIR:-/tmp}"
free_mb=$(df -Pm "$work_parent" | awk 'NR == 2 { print $4 }')
need_mb=$((tree_mb * 6 + 8192))
if [ "$free_mb" -lt "$need_mb" ]; then
  echo "only ${free_mb} MB free in $work_parent; this run needs ${need_mb} MB (six times the tree and 8 GB left)" >&2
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
# About 150 folders, nested up to four deep.
folders = [root]
while len(folders) < 150:
    parent = rng.choice(folders) if len(folders) > 1 and rng.random() < 0.7 else root
    if parent.count(os.sep) - root.count(os.sep) >= 4:
        parent = root
    folders.append(os.path.join(parent, f"folder-{len(folders):03d}"))
for f in folders:
    os.makedirs(f, exist_ok=True)
def log_uniform(lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))
KiB, MiB = 1024, 1024 * 1024
done = 0
counts = [0, 0, 0]
while done < total:
    # Small, medium and large files about 4000 : 600 : 100.
    pick = rng.random() * 4700
    if pick < 4000:
        kind, size = 0, rng.randint(KiB // 2, 64 * KiB)
    elif pick < 4600:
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
    done += size
print(f"{sum(counts)} files: {counts[0]} small (0.5-64 KiB), {counts[1]} medium (64 KiB-4 MiB), "
      f"{counts[2]} large (8-64 MiB) in {len(folders)} folders")
PY
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
find "$tree" -type f -exec cat {} + > /dev/null
sync -f "$work"

time_of() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; sync -f "$work"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }

# The peers first, so that they meet the file system as the tree left it;
# ours come after them.
echo "cp -a"
cp_first=$(time_of cp -a "$tree" "$work/copy")

echo "restic"
export RESTIC_PASSWORD="bench-only" RESTIC_REPOSITORY="$work/restic"
restic init --quiet
restic_first=$(time_of restic backup --quiet "$tree")
restic_second=$(time_of restic backup --quiet "$tree")

echo "ours"
export CORVANTIS_BACKUP_KEEP_STORE=1
ours=$(CORVANTIS_BACKUP_TREE="$tree" CORVANTIS_BACKUP_STORE="$work/store" \
  "$bench" --benchmark_filter='BM_BackupTreeTwice' --benchmark_format=json 2>/dev/null)
read -r our_first our_second index_writes folders < <(python3 -c 'import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print(b["first_s"], b["second_s"], int(b["index_writes"]), int(b["folders"]))' <<< "$ours")
sync -f "$work"

echo "ours, the service's vault in process"
vault=$(CORVANTIS_BACKUP_TREE="$tree" CORVANTIS_BACKUP_STORE="$work/vault" \
  "$bench" --benchmark_filter='BM_VaultStoreTree' --benchmark_format=json 2>/dev/null)
read -r vault_first vault_files < <(python3 -c 'import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print(b["first_s"], int(b["files"]))' <<< "$vault")
sync -f "$work"

# The same again for the small files alone (64 KiB at most) and for the
# others alone, each a tree of hard links to the first's files in the same
# folders, to show how the vault's time splits between the per-file costs
# and the bytes.
split_tree() {  # split_tree DEST FIND-SIZE-TEST
  (cd "$tree" && find . -type d) | (cd "$work" && while read -r d; do mkdir -p "$1/$d"; done)
  (cd "$tree" && find . -type f "${@:2}" -exec sh -c 'for f; do ln "$f" "$0/$f"; done' "$work/$1" {} +)
}
split_tree small -size -65537c
split_tree rest -size +65536c
vault_part() {  # vault_part TREE: seconds and files kept
  CORVANTIS_BACKUP_TREE="$work/$1" CORVANTIS_BACKUP_STORE="$work/vault-$1" \
    "$bench" --benchmark_filter='BM_VaultStoreTree' --benchmark_format=json 2>/dev/null |
    python3 -c 'import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print(b["first_s"], int(b["files"]), b["tree_MB"])'
  sync -f "$work"
}
echo "ours, the service's vault, small files and the others apart"
read -r small_s small_files small_mb < <(vault_part small)
read -r rest_s rest_files rest_mb < <(vault_part rest)

python3 - "$bytes" "$our_first" "$our_second" "$cp_first" "$restic_first" "$restic_second" \
  "$index_writes" "$folders" "$vault_first" "$vault_files" \
  "$small_s" "$small_files" "$small_mb" "$rest_s" "$rest_files" "$rest_mb" <<'PY'
import sys
b, of, os_, cf, rf, rs = (float(x) for x in sys.argv[1:7])
writes, folders = int(sys.argv[7]), int(sys.argv[8])
vf, vfiles = float(sys.argv[9]), int(sys.argv[10])
ss, sfiles, smb, rs_, rfiles, rmb = (float(x) for x in sys.argv[11:17])
mb = b / 1e6
print(f"tree: {mb:.0f} MB in {folders} folders; our index written {writes} times over both runs")
print(f"first run   ours {mb / of:8.1f} MB/s ({of:.1f} s)   cp -a {mb / cf:8.1f} MB/s ({cf:.1f} s)   "
      f"restic {mb / rf:8.1f} MB/s ({rf:.1f} s)")
print(f"            ours/cp -a {cf / of:.2f}x the speed   ours/restic {rf / of:.2f}x the speed")
print(f"second run  ours {os_:8.1f} s   restic {rs:8.1f} s   ours/restic {os_ / rs:.2f}x the time")
print(f"service vault in process, first run {mb / vf:8.1f} MB/s ({vf:.1f} s, {vfiles} files kept)   "
      f"vault/cp -a {cf / vf:.2f}x the speed   vault/restic {rf / vf:.2f}x the speed")
print(f"            of it apart: {sfiles:.0f} small files ({smb:.0f} MB) {ss:.1f} s, "
      f"{ss * 1000 / max(sfiles, 1):.2f} ms a file; the other {rfiles:.0f} ({rmb:.0f} MB) {rs_:.1f} s, "
      f"{rmb / max(rs_, 1e-9):.0f} MB/s")
PY
