# File backups kept by the service as the person sees them from the app: a
# folder of the person's backed up through the service (nothing of it in the
# app's own folder), changed and backed up again, its versions listed, an old
# version restored byte for byte with its mode and owned by the person; a
# stored name with ".." and a restore through a link into another account's
# folder refused.
# Run by service_e2e.sh with the service and the app running.

backme="$home/backme"
mkdir -p "$backme"
printf 'the first words\n' > "$backme/a.txt"
chmod 755 "$backme/a.txt"
head -c 300000 /dev/urandom > "$backme/b.bin"
chown -R "$uid:$uid" "$backme"
first_b=$(sha256sum < "$backme/b.bin")

versions_of() {  # the version numbers held for the path $1, space-separated
  ask get_file_backup_versions "{\"originalPath\": \"$1\"}" 2>/dev/null | python3 -c '
import json, sys
print(" ".join(str(e["version"]) for e in json.load(sys.stdin)))'
}

made=$(ask backup_directory "{\"path\": \"$backme\"}" 2>&1) || fail "the folder was not backed up: $made"
[ "$(python3 -c 'import json, sys; a = json.loads(sys.argv[1]); print(len(a["backed_up"]), len(a["not_backed_up"]))' "$made")" = "2 0" ] ||
  fail "the folder's backup did not make two versions: $made"
stats=$(ask get_backup_stats 2>&1) || fail "the backup figures were not given: $stats"
python3 -c 'import json, sys; t = json.loads(sys.argv[1]); sys.exit(0 if t["protected"] and t["total_versions"] == 2 and t["backup_dir"] == "" else 1)' "$stats" ||
  fail "the versions are not the service's: $stats"
store="$work/data/service/backups/S-1-22-1-$uid"
[ "$(find "$store" -maxdepth 1 -name '*.bak' | wc -l)" = 2 ] || fail "the service's vault does not hold the two versions"
[ ! -s "$data/ransomware_backups/backup_index.json" ] ||
  python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1])) == {} else 1)' \
    "$data/ransomware_backups/backup_index.json" || fail "the app's own backup folder holds versions"
passed "a folder of the person's is backed up into the service's vault"

printf 'other words, written later\n' > "$backme/a.txt"
chmod 600 "$backme/a.txt"
again=$(ask backup_file "{\"path\": \"  \\\"$backme/a.txt\\\" \"}" 2>&1) || fail "the changed file was not backed up: $again"
[ "$(versions_of "$backme/a.txt")" = "1 2" ] || fail "the versions listed are not 1 and 2: $(versions_of "$backme/a.txt")"
restored=$(ask restore_backup "{\"originalPath\": \"$backme/a.txt\", \"version\": 1}" 2>&1) ||
  fail "the old version was not restored: $restored"
[ "$(cat "$backme/a.txt")" = "the first words" ] || fail "the restored file is not the first version"
[ "$(stat -c %u "$backme/a.txt")" = "$uid" ] || fail "the restored file is owned by uid $(stat -c %u "$backme/a.txt")"
[ "$(stat -c %a "$backme/a.txt")" = 755 ] || fail "the restored file has the mode $(stat -c %a "$backme/a.txt"), not 755"
[ "$(versions_of "$backme/a.txt")" = "1 2" ] ||
  fail "the restore kept bytes that version 2 holds again: $(versions_of "$backme/a.txt")"
head -c 1000 /dev/urandom >> "$backme/b.bin"
restored=$(ask restore_backup "{\"originalPath\": \"$backme/b.bin\"}" 2>&1) || fail "the binary file was not restored: $restored"
[ "$(sha256sum < "$backme/b.bin")" = "$first_b" ] || fail "the restored binary file is not byte for byte the one kept"
[ "$(versions_of "$backme/b.bin")" = "1 2" ] || fail "the content in place was not kept before the restore"
passed "versions are listed and an old one restored byte for byte through the service, with its mode, owned by the person"

# A version kept under a name with "..": its restore is refused.
dotted="$home/backme/../backme/a.txt"
kept=$(ask backup_file "{\"path\": \"$dotted\"}" 2>&1) || fail "the file named with .. was not backed up: $kept"
refused=$(ask restore_backup "{\"originalPath\": \"$dotted\", \"keepCurrent\": false}" 2>&1) &&
  fail "a restore to a stored name with .. was done: $refused"
# The person's folder swapped for a link into another account's folder.
mv "$backme" "$backme.real"
ln -s "$work/other/private" "$backme"
chown -h "$uid:$uid" "$backme"
through=$(ask restore_backup "{\"originalPath\": \"$backme/a.txt\", \"version\": 2}" 2>&1) &&
  fail "a restore through a link into another account's folder was done: $through"
[ ! -e "$work/other/private/a.txt" ] || fail "the restore through a link wrote into another account's folder"
rm "$backme"
mv "$backme.real" "$backme"
[ "$(versions_of "$backme/a.txt")" = "1 2" ] || fail "a refused restore changed the versions"
passed "a stored name with .. and a restore through a link are refused"
