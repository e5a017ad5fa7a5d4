# The junk finder on a desktop with no Windows temporary folder set: a cache
# folder of the run's own with old and new files and one held open, old and
# new thumbnails, and a trash entry deleted ten days ago beside one deleted
# now. The finder lists exactly the old ones with their sizes, and the clean
# deletes exactly those (the trash entry's info file with it), keeping the
# new and the held-open files. The clock is moved two days on so that files
# made now count as old; "new" files are dated after that. Run as root, the
# finder also offers the package archive's old downloads (a cache folder of
# the run's own stands in for the system's, which the run never empties).
# The settings openers run the desktop entries of a data folder of the run's
# own: its date-time panel's entry leaves a mark when it is opened; the proxy
# has no entry there, which the page says plainly.
# Sourced by desktop_e2e.sh.
. "$here/host_env.sh"
hc_cache="$work/host-care-cache"
hc_trash="$XDG_DATA_HOME/Trash"
rm -rf "$hc_cache"
mkdir -p "$hc_cache/oldapp/deep" "$hc_cache/newapp" "$hc_cache/thumbnails/normal" "$hc_trash/files" "$hc_trash/info"
printf 'aaaa' > "$hc_cache/oldapp/a.bin"
printf 'bbbbbb' > "$hc_cache/oldapp/deep/b.bin"
printf 'loose file' > "$hc_cache/loose.bin"
printf 'held' > "$hc_cache/held.bin"
printf 'new' > "$hc_cache/newapp/c.bin"
touch -d '+5 days' "$hc_cache/newapp/c.bin"
printf 'png!' > "$hc_cache/thumbnails/normal/old.png"
printf 'fresh' > "$hc_cache/thumbnails/normal/new.png"
touch -d '+5 days' "$hc_cache/thumbnails/normal/new.png"
printf 'trashed' > "$hc_trash/files/host-care-gone.txt"
printf '[Trash Info]\nPath=%s\nDeletionDate=%s\n' "$HOME/host-care-gone.txt" "$(date -d '10 days ago' +%Y-%m-%dT%H:%M:%S)" \
  > "$hc_trash/info/host-care-gone.txt.trashinfo"
printf 'just now' > "$hc_trash/files/host-care-fresh.txt"
printf '[Trash Info]\nPath=%s\nDeletionDate=%s\n' "$HOME/host-care-fresh.txt" "$(date -d '+5 days' +%Y-%m-%dT%H:%M:%S)" \
  > "$hc_trash/info/host-care-fresh.txt.trashinfo"
# An old file of root's own in the shared temporary folder: root never cleans there.
printf 'roots' > "$TMPDIR/roots.tmp"
exec 7<"$hc_cache/held.bin"
hc_packages="$work/host-care-apt"
rm -rf "$hc_packages"
mkdir -p "$hc_packages/partial"
: > "$hc_packages/lock"
printf 'old package' > "$hc_packages/tool_1.0_amd64.deb"
printf 'half' > "$hc_packages/partial/half_2.0_amd64.deb"
printf 'fetched' > "$hc_packages/fresh_3.0_amd64.deb"
touch -d '+5 days' "$hc_packages/fresh_3.0_amd64.deb"

hc_apps="$work/host-care-apps"
hc_mark="$work/host-care-panel-opened"
rm -rf "$hc_apps" "$hc_mark"
mkdir -p "$hc_apps/applications"
printf '[Desktop Entry]\nType=Application\nName=Date and time\nExec=/bin/sh -c "echo opened > %s" %%U\n' "$hc_mark" \
  > "$hc_apps/applications/gnome-datetime-panel.desktop"

sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_host_care.js" > "$work/drive_host_care.js"
XDG_DATA_DIRS="$hc_apps:/usr/local/share:/usr/share" XDG_CACHE_HOME="$hc_cache" CORVANTIS_APT_CACHE_DIR="$hc_packages" CORVANTIS_CLOCK_SHIFT=172800 \
  CORVANTIS_PAGE_CHECK="$work/drive_host_care.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-care.jsonl" \
  "$program" > "$work/host-care.log" 2>&1 &
app_pid=$!
serve_wants "$work/host-care.jsonl" 300 || fail "the host's junk drive did not finish"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
exec 7<&-
grep -q '"step":"error"' "$work/host-care.jsonl" &&
  fail "the host's junk drive failed: $(grep '"step":"error"' "$work/host-care.jsonl")"

# The proxy's panel is said to be missing unless the computer itself has one.
hc_proxy_panel=no
for entry in gnome-network-panel kcm_proxy; do
  for folder in /usr/local/share/applications /usr/share/applications; do
    [ -e "$folder/$entry.desktop" ] && hc_proxy_panel=yes
  done
done
python3 - "$work/host-care.jsonl" "$hc_cache" "$hc_trash" "$TMPDIR" "$hc_packages" "$(id -u)" "$hc_proxy_panel" <<'PY' || fail "the junk finder did not find and clean exactly the desktop's old files"
import json, os, sys
path, cache, trash, tmp, packages, uid, proxy_panel = sys.argv[1:]
steps = {}
for line in open(path):
    if line.strip():
        d = json.loads(line)
        steps.setdefault(d.get("step"), d)
scan = steps["found"]["scan"]
listed = {f["path"]: (f["category"], f["size_bytes"]) for f in scan["files"]}
expected = {
    f"{cache}/oldapp": ("Cache Files", 10),
    f"{cache}/loose.bin": ("Cache Files", 10),
    f"{cache}/thumbnails/normal/old.png": ("Thumbnails", 4),
    f"{trash}/files/host-care-gone.txt": ("Trash", 7),
}
# Only root is offered the package cache.
if uid == "0":
    expected[f"{packages}/tool_1.0_amd64.deb"] = ("Package Cache", 11)
    expected[f"{packages}/partial/half_2.0_amd64.deb"] = ("Package Cache", 4)
else:
    assert not any(p.startswith(packages) for p in listed), listed
# The program's own start-up may add to the cache (its fonts ...); of the
# run's fixtures exactly the old ones are listed, and none that is kept.
kept = [f"{cache}/held.bin", f"{cache}/newapp", f"{cache}/newapp/c.bin", f"{cache}/thumbnails/normal/new.png",
        f"{trash}/files/host-care-fresh.txt", f"{tmp}/roots.tmp", f"{packages}/fresh_3.0_amd64.deb",
        f"{packages}/lock"]
for p, v in expected.items():
    assert listed.get(p) == v, (p, listed.get(p), v)
for p in kept:
    assert p not in listed, (p, listed)
assert not any(p.startswith(tmp) for p in listed), listed
assert scan["in_use_files"] >= 1, scan
for gone in ("oldapp", "loose.bin", "thumbnails/normal/old.png"):
    assert not os.path.exists(f"{cache}/{gone}"), gone
assert not os.path.exists(f"{trash}/files/host-care-gone.txt")
assert not os.path.exists(f"{trash}/info/host-care-gone.txt.trashinfo")
if uid == "0":
    assert not os.path.exists(f"{packages}/tool_1.0_amd64.deb")
    assert not os.path.exists(f"{packages}/partial/half_2.0_amd64.deb")
for p in kept + [f"{trash}/info/host-care-fresh.txt.trashinfo"]:
    assert os.path.exists(p), p
assert steps["cleaned"]["freed"], steps["cleaned"]
if proxy_panel == "no":
    assert "This computer has no settings panel for the proxy" in steps["openers"]["none"], steps["openers"]
PY
for _ in $(seq 50); do [ -s "$hc_mark" ] && break; sleep 0.1; done
[ "$(cat "$hc_mark" 2>/dev/null)" = opened ] || fail "the date and time button did not open the desktop entry's panel"
echo "desktop e2e: the junk finder finds and cleans exactly the old files of the desktop's cache, thumbnails, trash and (as root) package cache, and the settings openers open the desktop's panels or say there is none: passed"
