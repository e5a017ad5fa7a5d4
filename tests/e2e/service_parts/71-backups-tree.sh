# A tree of the person's backed up through the service in one command with
# its sub-folders, moved away and put back by one folder restore: every file
# with its bytes, mode and modification time, every folder with its mode and
# time, owned by the person. Then a tree larger than the vault's 5,000
# versions: the command answers every file not kept with the vault's
# sentence, and the files kept and not kept add up to the tree.
# Run by service_e2e.sh with the service and the app running, after
# 70-backups.

tree="$home/backtree"
python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(71)
folders = [root] + [os.path.join(root, *p) for p in (("docs",), ("docs", "old"), ("private",), ("private", "keys"), ("media",))]
for f in folders:
    os.makedirs(f, exist_ok=True)
for i in range(40):
    name = os.path.join(rng.choice(folders), f"file-{i:02d}.bin")
    with open(name, "wb") as out:
        out.write(rng.randbytes(rng.choice([0, 10, 4000, 200000])))
    os.chmod(name, rng.choice([0o644, 0o600, 0o755, 0o640]))
    at = 1500000000 + rng.randint(0, 10**8)
    os.utime(name, ns=(at * 10**9, at * 10**9 + rng.randint(0, 999999999)))
for f in sorted(folders, key=lambda p: -p.count(os.sep)):
    os.chmod(f, rng.choice([0o755, 0o700, 0o750]))
    at = 1400000000 + rng.randint(0, 10**8)
    os.utime(f, ns=(at * 10**9, at * 10**9 + 5000))
PY
chown -R "$uid:$uid" "$tree"

facts_of_tree() {  # every entry's relative path, kind, mode, owner, size, time and digest
  python3 - "$1" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
def line(p):
    s = os.lstat(p)
    digest = "" if os.path.isdir(p) else hashlib.sha256(open(p, "rb").read()).hexdigest()
    return f"{os.path.relpath(p, root)} {oct(s.st_mode)} {s.st_uid} {0 if os.path.isdir(p) else s.st_size} {s.st_mtime_ns} {digest}"
out = [line(root)]
for d, subs, files in os.walk(root):
    out += [line(os.path.join(d, n)) for n in subs + files]
print("\n".join(sorted(out)))
PY
}
before=$(facts_of_tree "$tree")
made=$(ask backup_directory "{\"path\": \"$tree\", \"subfolders\": true}" 2>&1) || fail "the tree was not backed up: $made"
[ "$(python3 -c 'import json, sys; a = json.loads(sys.argv[1]); print(len(a["backed_up"]), len(a["not_backed_up"]))' "$made")" = "40 0" ] ||
  fail "the tree's backup did not keep its 40 files in one command: $made"
mv "$tree" "$tree.moved"
restored=$(ask restore_backup_folder "{\"folder\": \"$tree\"}" 2>&1) || fail "the tree was not restored: $restored"
python3 -c 'import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if a["restored"] == 40 and a["not_restored"] == [] else 1)' "$restored" ||
  fail "the folder's restore did not put back 40 files: $restored"
after=$(facts_of_tree "$tree")
[ "$before" = "$after" ] || fail "the restored tree differs from the one backed up: $(diff <(echo "$before") <(echo "$after") | head -20)"
passed "a tree is backed up in one command and put back whole, with every file's and folder's mode and time, owned by the person"

# Past the vault's 5,000 versions: every file not kept is in the answer.
held=$(ask get_backup_stats 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin)["total_versions"])')
many="$home/many"
mkdir -p "$many/a" "$many/b"
python3 - "$many" "$((5000 - held + 25))" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(root, "ab"[i % 2], f"f{i:05d}.txt"), "w") as out:
        out.write(str(i))
PY
chown -R "$uid:$uid" "$many"
ask backup_directory "{\"path\": \"$many\", \"subfolders\": true}" > "$work/many.json" 2>&1 ||
  fail "the large tree's backup failed as a whole: $(head -c 2000 "$work/many.json")"
python3 - "$work/many.json" "$((5000 - held + 25))" "$((5000 - held))" <<'PY' || fail "the files the vault did not keep are not all in the answer"
import json, sys
a, total, room = json.load(open(sys.argv[1])), int(sys.argv[2]), int(sys.argv[3])
kept, refused = a["backed_up"], a["not_backed_up"]
assert len(kept) == room and len(kept) + len(refused) == total, (len(kept), len(refused), total, room)
want = "No more versions can be kept: there are 5,000, the most there can be. Delete some you no longer need."
assert all(f["error"] == want for f in refused), {f["error"] for f in refused}
PY
passed "a tree past the vault's 5,000 versions answers each file not kept with the vault's sentence"
