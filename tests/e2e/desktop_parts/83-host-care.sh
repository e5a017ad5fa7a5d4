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
# The DNS quick fix: on this computer as it is, with no resolver service
# that keeps a cache, it says so and is not shown as done; run as root, a
# resolver service from its Debian package (unpacked, never installed) runs
# with a filled cache on a system bus of its own in a namespace of the run's,
# the fix flushes it, says "DNS cache flushed." and the resolver's cache is
# empty after it.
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
# The space left on a disk moves while other work writes beside this run: df
# is read over and over while the page reads it, and the page's figure must
# lie within what df said meanwhile.
( while :; do df -B1 --output=target,used,avail 2>/dev/null | tail -n +2; sleep 0.2; done ) > "$work/host-care-df.txt" &
hc_df_pid=$!
hc_done=0
serve_wants "$work/host-care.jsonl" 300 || hc_done=1
kill "$hc_df_pid" 2>/dev/null || true
wait "$hc_df_pid" 2>/dev/null || true
[ "$hc_done" = 0 ] || fail "the host's junk drive did not finish"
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
python3 - "$work/host-care.jsonl" "$hc_cache" "$hc_trash" "$TMPDIR" "$hc_packages" "$(id -u)" "$hc_proxy_panel" "$work/host-care-df.txt" <<'PY' || fail "the Performance page did not show this computer's junk and disks as they are"
import json, os, subprocess, sys
path, cache, trash, tmp, packages, uid, proxy_panel, df_samples = sys.argv[1:]
seen = {}
for line in open(df_samples):
    parts = line.split()
    if len(parts) == 3 and parts[1].isdigit() and parts[2].isdigit():
        seen.setdefault(parts[0], []).append((int(parts[1]), int(parts[2])))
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
# The disk card's disks are the mount points df lists, the root first, each
# with the space df says is used and this account may still write (the
# blocks kept for the administrator are neither), and df's Use%.
disks = steps["disks"]["disks"]
assert disks and disks[0]["drive"] == "/", disks
slack = 64 << 20
for disk in disks:
    assert ":\\" not in disk["drive"], disk
    out = subprocess.run(["df", "-B1", "--output=target,used,avail", disk["drive"]], capture_output=True, text=True,
                         check=True).stdout.splitlines()[1].split()
    assert out[0] == disk["drive"], (out, disk)
    said = seen.get(disk["drive"], []) + [(int(out[1]), int(out[2]))]
    used = [u for u, _ in said]
    free = [a for _, a in said]
    assert min(free) - slack <= disk["free_bytes"] <= max(free) + slack, (min(free), max(free), disk)
    assert min(used) - slack <= disk["used_bytes"] <= max(used) + slack, (min(used), max(used), disk)
    assert disk["used_bytes"] + disk["free_bytes"] <= disk["total_bytes"], disk
    share = 100.0 * disk["used_bytes"] / (disk["used_bytes"] + disk["free_bytes"])
    assert abs(share - disk["usage_percent"]) < 0.01, (share, disk)
assert steps["disks"]["buttons"][0].startswith("/ "), steps["disks"]
assert steps["disks"]["folders"] > 0, steps["disks"]
PY
for _ in $(seq 50); do [ -s "$hc_mark" ] && break; sleep 0.1; done
[ "$(cat "$hc_mark" 2>/dev/null)" = opened ] || fail "the date and time button did not open the desktop entry's panel"
echo "desktop e2e: the disk card lists the mounted disks by mount point with the space df says is available, and the root's fullest folders: passed"
echo "desktop e2e: the junk finder finds and cleans exactly the old files of the desktop's cache, thumbnails, trash and (as root) package cache, and the settings openers open the desktop's panels or say there is none: passed"

# Runs the DNS quick fix in an app of its own with the environment given
# (VAR=value ...), its answer read into $work/host-flush-$1.jsonl.
hc_flush() {
  local name=$1
  shift
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@SHOT@|$name|g" "$here/page_kit.js" "$here/drive_host_flush.js" \
    > "$work/drive_$name.js"
  env "$@" CORVANTIS_PAGE_CHECK="$work/drive_$name.js" CORVANTIS_PAGE_CHECK_OUT="$work/$name.jsonl" \
    "$program" > "$work/$name.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/$name.jsonl" 300 || fail "the DNS quick fix's drive ($name) did not finish"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  grep -q '"step":"error"' "$work/$name.jsonl" &&
    fail "the DNS quick fix's drive ($name) failed: $(grep '"step":"error"' "$work/$name.jsonl")"
  python3 -c 'import json,sys; d=[json.loads(l) for l in open(sys.argv[1]) if "\"flush\"" in l][0]; print(d["kind"]); print(d["message"])' \
    "$work/$name.jsonl"
}
hc_host_resolver=no
for folder in /usr/bin /bin /usr/sbin /sbin; do [ -x "$folder/resolvectl" ] && hc_host_resolver=yes; done
if [ "$hc_host_resolver" = no ]; then
  said=$(hc_flush host-flush-none HOME="$HOME")
  [ "$(head -n 1 <<< "$said")" = error ] || fail "with no resolver service the DNS quick fix was not shown as failed: $said"
  grep -q "no resolver service that keeps a DNS cache runs on this computer" <<< "$said" ||
    fail "with no resolver service the DNS quick fix did not say so plainly: $said"
  echo "desktop e2e: with no resolver service on this computer the DNS quick fix says so and is not shown as done: passed"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "desktop e2e: the DNS quick fix against a running resolver service: left out: needs root"
else
  # shellcheck source=tests/e2e/resolved_pkg.sh
  . "$here/resolved_pkg.sh"
  hc_pkg=$(realpath -m "${CORVANTIS_RESOLVED_PKG:-$here/../../build/resolved-pkg}")
  hc_status=0
  hc_why=$(resolved_pkg_ready "$hc_pkg" 2>&1) || hc_status=$?
  if [ "$hc_status" -eq 77 ]; then
    echo "desktop e2e: the DNS quick fix against a running resolver service: left out: $hc_why"
  elif [ "$hc_status" -ne 0 ]; then
    fail "the resolver service's package: $hc_why"
  else
    # The resolver reaches its bus after dropping its rights: the folder of
    # the bus's socket is one every user may enter (the run's is not).
    hc_ns=$(mktemp -d /tmp/cv-flush-XXXXXX)
    chmod 755 "$hc_ns"
    cleanups+=("rm -rf '$hc_ns'")
    unshare --mount --net --propagation private bash "$here/private_resolver.sh" "$hc_pkg" "$hc_ns" \
      > "$hc_ns/out.log" 2>&1 &
    hc_resolver_pid=$!
    hc_stop_resolver() {
      touch "$hc_ns/resolver-stop"
      wait "$hc_resolver_pid" 2>/dev/null || true
    }
    for _ in $(seq 300); do
      [ -e "$hc_ns/resolver-ready" ] && break
      kill -0 "$hc_resolver_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -e "$hc_ns/resolver-ready" ] || { hc_stop_resolver; fail "the private resolver did not start: $(tail -n 20 "$hc_ns/out.log")"; }
    hc_bus="unix:path=$hc_ns/system_bus_socket"
    hc_cache_size() {
      DBUS_SYSTEM_BUS_ADDRESS="$hc_bus" timeout 5 "$hc_pkg/root/usr/bin/resolvectl" statistics --no-pager |
        sed -n 's/^ *Current Cache Size: *//p'
    }
    hc_before=$(hc_cache_size)
    [ -n "$hc_before" ] && [ "$hc_before" -gt 0 ] || { hc_stop_resolver; fail "the private resolver's cache is not filled: '$hc_before'"; }
    # The fix finds the resolver's tool where a computer with the resolver
    # has it; here that is the run's own tools folder holding the unpacked one.
    mkdir -p "$work/host-flush-tools"
    ln -sf "$hc_pkg/root/usr/bin/resolvectl" "$work/host-flush-tools/resolvectl"
    said=$(hc_flush host-flush HOME="$HOME" CORVANTIS_TOOLS_DIR="$work/host-flush-tools" DBUS_SYSTEM_BUS_ADDRESS="$hc_bus") ||
      { hc_stop_resolver; exit 1; }
    hc_after=$(hc_cache_size)
    hc_stop_resolver
    [ "$said" = "ok
DNS cache flushed." ] || fail "the DNS quick fix did not say it flushed the resolver's cache: $said"
    [ "$hc_after" = 0 ] || fail "the resolver's cache holds $hc_after entries after the flush (it held $hc_before)"
    echo "desktop e2e: the DNS quick fix flushes a running resolver service's cache ($hc_before entries, then none) and says so: passed"
  fi
fi
