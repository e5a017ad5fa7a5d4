# PC care's file finder and process check on a fixture computer: the
# large-file search over a fixture drive and the duplicate search over the
# person's own folders, both with their progress, chosen files moved to the
# trash (each with its note of where it came from) while one copy of every
# duplicate group is always kept, also when the kept copy changed after the
# search; a busy program ended from the slowness check; and the browser caches
# of fixture profiles measured and one emptied; the memory test read from the
# boot manager's recorded listing. Sourced by desktop_e2e.sh.
cf="$work/care-files"
cf_drive="$cf/drive"
mkdir -p "$cf_drive/Videos" "$cf_drive/Backups" "$cf_drive/Small" \
  "$cf/Local/Google/Chrome/User Data/Default/Cache" "$cf/Local/Google/Chrome/User Data/Profile 1/Code Cache/js" \
  "$cf/Local/Mozilla/Firefox/Profiles/abcd.default/cache2/entries" \
  "$HOME/Documents" "$HOME/Downloads" "$HOME/Pictures" "$HOME/Desktop"
# Sparse large files: their listed sizes count, not the blocks they hold.
truncate -s 120M "$cf_drive/Backups/old-disk.iso"
truncate -s 70M "$cf_drive/Videos/holiday.mp4"
truncate -s 55M "$cf_drive/Videos/clip.mov"
head -c 4000 /dev/urandom > "$cf_drive/Small/notes.txt"
# Duplicates of at least 100 KiB in the person's folders: two copies of a
# report, three of a photo, and a file of the same size but other content.
head -c 300000 /dev/urandom > "$HOME/Documents/report.pdf"
cp "$HOME/Documents/report.pdf" "$HOME/Downloads/report.pdf"
head -c 200000 /dev/urandom > "$HOME/Pictures/beach.jpg"
cp "$HOME/Pictures/beach.jpg" "$HOME/Desktop/beach.jpg"
cp "$HOME/Pictures/beach.jpg" "$HOME/Documents/beach.jpg"
head -c 200000 /dev/urandom > "$HOME/Downloads/other.jpg"
head -c 6000 /dev/urandom > "$cf/Local/Google/Chrome/User Data/Default/Cache/data_0"
head -c 3000 /dev/urandom > "$cf/Local/Google/Chrome/User Data/Profile 1/Code Cache/js/code_1"
head -c 5000 /dev/urandom > "$cf/Local/Mozilla/Firefox/Profiles/abcd.default/cache2/entries/E1"
# A busy program of the person's to end from the slowness check.
cp "$(command -v yes)" "$cf/care-busy"
if [ "$(id -u)" -eq 0 ]; then nice -n -5 "$cf/care-busy" > /dev/null & else "$cf/care-busy" > /dev/null & fi
cf_busy=$!
# Its start in whole seconds since 1970, as the process list gives it.
sleep 0.2
cf_busy_started=$(( $(awk '/^btime/ { print $2 }' /proc/stat) + $(awk '{ print $22 }' "/proc/$cf_busy/stat") / $(getconf CLK_TCK) ))
cf_trash="$XDG_DATA_HOME/Trash"

sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@BUSY_PID@|$cf_busy|g" -e "s|@BUSY_STARTED@|$cf_busy_started|g" "$here/page_kit.js" "$here/drive_care_files.js" \
  > "$work/drive_care_files.js"
CORVANTIS_DRIVES="C=$cf_drive" LOCALAPPDATA="$cf/Local" CORVANTIS_TOOLS_DIR="$here/care_tools" \
  CORVANTIS_PAGE_CHECK="$work/drive_care_files.js" CORVANTIS_PAGE_CHECK_OUT="$work/care-files.jsonl" \
  "$program" > "$work/care-files.log" 2>&1 &
app_pid=$!

# The page's wants: "grow" changes a listed file after the search.
cf_handled=0
cf_end=$((SECONDS + 240))
cf_done=""
while [ $SECONDS -lt $cf_end ]; do
  mapfile -t cf_wants < <(grep '"want"' "$work/care-files.jsonl" 2>/dev/null || true)
  while [ "$cf_handled" -lt "${#cf_wants[@]}" ]; do
    cf_path=$(python3 -c 'import json, sys; d = json.loads(sys.argv[1]); print(d.get("path", ""))' "${cf_wants[$cf_handled]}")
    cf_handled=$((cf_handled + 1))
    [ -f "$cf_path" ] && printf 'changed after the search\n' >> "$cf_path"
  done
  if grep -q '"step":"\(finished\|error\)"' "$work/care-files.jsonl" 2>/dev/null; then cf_done=1; break; fi
  sleep 0.1
done
[ -n "$cf_done" ] || fail "the file finder and process drive did not finish"
grep -q '"step":"error"' "$work/care-files.jsonl" &&
  fail "the file finder and process drive failed: $(grep '"step":"error"' "$work/care-files.jsonl")"
python3 - "$work/care-files.jsonl" "$HOME" <<'PY' || fail "the file finder or the process check showed something wrong"
import json, sys
home = sys.argv[2]
steps = {l["step"]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if "step" in l}
large = steps["large"]
# Largest first, the small file not listed; the largest went to the trash.
assert large["files"] == ["old-disk.iso", "holiday.mp4", "clip.mov"], large
assert large["left"] == ["holiday.mp4", "clip.mov"] and large["bars"] == 2, large
assert large["progress"] >= 1 and "looking" in large["phases"], large
dups = steps["duplicates"]
found = dups["found"]
assert sorted(found["report"]) == sorted([home + "/Documents/report.pdf", home + "/Downloads/report.pdf"]), found
assert len(found["beach"]) == 3 and found["chart"] >= 2, found
assert found["progress"] >= 1 and "comparing" in found["phases"], found
refused = steps["refused"]
assert "Every copy was chosen: one is always kept." in refused["everyCopy"], refused
assert "The copy kept is no longer as it was listed" in refused["changed"], refused
# The changed copy is no longer a duplicate; the other two are.
again = dups["again"]
assert len(again["report"]) == 2 and len(again["beach"]) == 2, again
assert dups["chosen"] >= 2 and "sent to the Trash" in dups["sent"], dups
ended = steps["ended"]
assert ended["name"] == "care-busy" and "Ended care-busy." in ended["toast"], ended
b = steps["browsers"]
caches = {c["browser"]: c for c in b["caches"]}
assert [c["browser"] for c in b["caches"]] == ["Google Chrome", "Microsoft Edge", "Mozilla Firefox", "Brave"], b
chrome = caches["Google Chrome"]
assert chrome["found"] and chrome["cache_size_bytes"] == 9000 and len(chrome["cache_paths"]) == 2, chrome
assert chrome["cache_paths"][0].endswith("Default/Cache") and chrome["cache_paths"][1].endswith("Profile 1/Code Cache"), chrome
assert not caches["Microsoft Edge"]["found"] and not caches["Brave"]["found"], caches
assert caches["Mozilla Firefox"]["cache_size_bytes"] == 5000, caches
assert b["cleaned"] == {"browser": "Mozilla Firefox", "cleaned_bytes": 5000, "files_removed": 1, "files_left": 0, "bytes_left": 0}, b
after = {c["browser"]: c for c in b["after"]}
assert after["Mozilla Firefox"]["found"] and after["Mozilla Firefox"]["cache_size_bytes"] == 0, after
assert after["Google Chrome"]["cache_size_bytes"] == 9000, after
assert b["wrongCase"]["cleaned_bytes"] == 0 and b["wrongCase"]["files_removed"] == 0, b
memory = steps["memory"]["test"]
assert memory["available"] is True and memory["scheduled"] is True, memory
assert memory["message"].startswith("Windows Memory Diagnostic will test this computer's memory"), memory
PY
# In the trash with their notes: the large file and one copy of each
# duplicate group; out of it: one copy of each, the changed copy, the small file.
cf_trashed() { grep -lxF "Path=$1" "$cf_trash"/info/*.trashinfo 2>/dev/null | head -1; }
[ -n "$(cf_trashed "$cf_drive/Backups/old-disk.iso")" ] || fail "the large file has no note in the trash"
[ ! -e "$cf_drive/Backups/old-disk.iso" ] || fail "the large file is still in its folder"
[ "$(stat -c %s "$cf_trash/files/old-disk.iso" 2>/dev/null)" = "125829120" ] || fail "the large file is not in the trash whole"
for cf_group in "$HOME/Documents/report.pdf $HOME/Downloads/report.pdf" "$HOME/Desktop/beach.jpg $HOME/Documents/beach.jpg $HOME/Pictures/beach.jpg"; do
  cf_left=0
  cf_gone=0
  for cf_copy in $cf_group; do
    if [ -f "$cf_copy" ]; then cf_left=$((cf_left + 1)); else cf_gone=$((cf_gone + 1)); fi
  done
  [ "$cf_gone" -ge 1 ] && [ "$cf_left" -ge 1 ] || fail "the group $cf_group kept $cf_left and moved $cf_gone"
done
grep -qs 'changed after the search' "$HOME/Desktop/beach.jpg" "$HOME/Documents/beach.jpg" "$HOME/Pictures/beach.jpg" ||
  fail "the copy changed after the search is gone"
[ -f "$HOME/Downloads/other.jpg" ] && [ -f "$cf_drive/Small/notes.txt" ] || fail "a file that was not chosen is gone"
[ -d "$cf/Local/Mozilla/Firefox/Profiles/abcd.default/cache2/entries" ] || fail "emptying Firefox's cache removed its folder"
[ -f "$cf/Local/Google/Chrome/User Data/Default/Cache/data_0" ] || fail "emptying Firefox's cache touched Chrome's"
# The busy program was ended: gone, or only waiting for this shell to reap it.
cf_state=$(awk '{ print $3 }' "/proc/$cf_busy/stat" 2>/dev/null || true)
if [ -n "$cf_state" ] && [ "$cf_state" != "Z" ]; then
  kill "$cf_busy" 2>/dev/null || true
  fail "the busy program still runs"
fi
wait "$cf_busy" 2>/dev/null || true
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: PC care's file finder, trash, ending a program and browser caches: passed"
