#!/usr/bin/env bash
# End-to-end check of the real desktop app under Xvfb:
#  1. the window loads the front end; a script in the page calls platform_info
#     and get_app_version through the bridge, moves to another page, and the
#     window's screenshots are kept; Quit in the tray asks its question with
#     its exact texts (no protection service answers here), Escape keeps the
#     app running and choosing "Quit" ends it with exit code 0;
#  2. started with --minimized the window stays hidden; a second start with a
#     page's launch text hands it to the first and ends, and the first shows
#     its window on that page;
#  3. SIGTERM ends the app with 0, its database closed (no write-ahead log left);
#  4. with no tray on the desktop, closing the window asks the quit question
#     and keeps the window until it is answered; Quit ends the app with 0;
#  5. every page driven through the window against the real back end and a
#     stand-in of the maker's API: a custom scan of a fixture tree (the
#     standard anti-malware test file and a file the stand-in cloud knows)
#     chosen in the folder chooser, its progress moving, paused and resumed, a
#     finding quarantined from its row (the test file by the scan itself), the
#     quarantine page restoring one, deleting the other and adding and removing
#     an exclusion, the history, the schedule, the integrity monitor, the
#     large-file finder with its progress, the watching page (a proxy whose
#     password is never shown removed and put back, a task left for the absent
#     service, a browser profile's extension listed), device health on the machine's own disks and links with
#     fixture battery, camera, sound and display readings, usage counting
#     switched on and off with its report, settings changed, at 1280x800 and
#     at the smallest window; one screenshot per page;
#  6. after a restart, the changed setting reads back;
#  7. the account page: signing in through a stand-in browser (in place of the
#     opener) that follows the sign-in address to the stand-in web app and
#     calls back; the token stored sealed, the login log and the check-in
#     sent; after a restart still signed in, a scan's cloud look-up signed in,
#     and signing out ends the session and empties the stored token; with an
#     opener that fails, the address the page shows, opened by hand, signs in;
#  8. the Performance page on a fixture computer: junk found and cleaned (a
#     file held open, a new file and a link out of the temporary folder kept),
#     a browser cache emptied, a start-up item switched off and on, the drives
#     and a drive's folders charted, the slowness check, and the driver,
#     Windows Update and restore point checks read from stand-in tools, and a
#     quick fix's global shortcut set from the page and pressed on the desktop
#     with xdotool;
#  9. after a restart the stored shortcut runs its fix again.
# Usage: desktop_e2e.sh PROGRAM ARTIFACTS_FOLDER
set -euo pipefail
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"

program=$(realpath "$1")
artifacts=$(mkdir -p "$2" && realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

# The run itself goes on under a display and a session bus of its own; what
# is left when they have ended (a program the bus started, or one that left
# the run) ends here.
if [ -z "${CORVANTIS_E2E_INNER:-}" ]; then
  export CORVANTIS_E2E_INNER=1
  own_processes_trap
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$@"
  exit 0
fi

work=$(mktemp -d)
app_pid=""
standin_pid=""
# Commands a part adds to be run when the run ends (a namespace to delete ...),
# after every process the run started has ended.
cleanups=()
cleanup() {
  own_processes_end
  local step
  for step in "${cleanups[@]}"; do eval "$step" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/xdg-run"
# The person's own temporary folder, where a quick scan looks too.
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A download for the quick scan from Home.
mkdir -p "$HOME/Downloads" && printf 'a setup program\n' > "$HOME/Downloads/setup.exe"
export CORVANTIS_DATA_DIR="$work/machine" CORVANTIS_RUNTIME_DIR="$work/run"
# No Windows tools answer unless a part names its stand-ins; the parts that
# try this computer's own tools (tests/e2e/host_env.sh) take this back.
mkdir -p "$work/no-tools"
export CORVANTIS_TOOLS_DIR="$work/no-tools"
unset CORVANTIS_SHELL
# The folder chooser opens in the current folder, not in "Recent", where a
# typed location cannot be chosen.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" > "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
# Software GL under Xvfb draws nothing in compositing mode.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# WebKit's sandbox does not start for root; the people who use the app are
# not root, so it is only turned off in that case.
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

fail() {
  echo "desktop e2e: FAILED: $*" >&2
  for f in "$work"/*.log "$work"/*.jsonl; do
    [ -f "$f" ] && { echo "--- $f" >&2; grep -v dbus-daemon "$f" | tail -40 >&2 || true; }
  done
  exit 1
}
# A step that stops the run without its own message still says where.
trap 'fail "the step at line $LINENO ended with $?"' ERR

# Waits up to $3 seconds for grep with the flags $1 to find $2 in file $4.
wait_grep() {
  local flags=$1 what=$2 seconds=$3 file=$4
  for _ in $(seq 1 $((seconds * 10))); do
    if [ -f "$file" ] && grep "$flags" -- "$what" "$file"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds for the pattern $1 in file $3.
wait_for() { wait_grep -q "$@"; }

# The same for a fixed text.
wait_for_text() { wait_grep -qF "$@"; }

count_in() { grep -cF -- "$1" "$2" 2>/dev/null || true; }

# The shown main window's id, empty when none is shown. xdotool's search can
# end with an error, as when a window it is reading goes away meanwhile (the
# app makes and drops windows as it starts), so an empty answer is asked again
# once, and a failed search never ends the run by itself.
visible_main() {
  local window=""
  for _ in 1 2; do
    window=$(xdotool search --onlyvisible --name '^Corvantis$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.05
  done
  echo "$window"
}

# The shown window of the quit question, waited for up to 15 seconds; empty when it is not shown.
quit_dialog() {
  local dialog=""
  for _ in $(seq 1 150); do
    dialog=$(xdotool search --onlyvisible --name '^Quit Corvantis\?$' 2>/dev/null | head -1) && [ -n "$dialog" ] && break
    sleep 0.1
  done
  echo "$dialog"
}

# Waits up to 10 seconds for the app to end and sets `code` to its exit code
# (empty while it runs). Not in a subshell: only this shell can wait for it.
wait_for_app_end() {
  code=""
  for _ in $(seq 1 100); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" && code=0 || code=$?
      app_pid=""
      break
    fi
    sleep 0.1
  done
}

# Chooses "Quit" in the quit question's window $1 and waits for the app to
# end. "Keep running" has the focus and the next button is "Quit"; keys sent
# before the dialog takes the focus are lost, so while the question is still
# shown they are sent again.
choose_quit() {
  local dialog=$1
  for _ in 1 2 3; do
    sleep 0.5
    xdotool windowfocus --sync "$dialog" key Tab key Return 2>/dev/null || true
    wait_for_app_end
    [ -n "$code" ] && return 0
    [ -n "$(xdotool search --onlyvisible --name '^Quit Corvantis\?$' 2>/dev/null | head -1)" ] || return 0
  done
}

# ---- 1. The window, the bridge, another page, the quit question ----
sed "s|@ARTIFACTS@|$artifacts|g" "$here/check_bridge.js" > "$work/check_bridge.js"
rm -f "$artifacts/desktop-home.png" "$artifacts/desktop-scan.png" "$artifacts/desktop-quit.png"
CORVANTIS_PAGE_CHECK="$work/check_bridge.js" CORVANTIS_PAGE_CHECK_OUT="$work/check.jsonl" \
  "$program" > "$work/app.log" 2>&1 &
app_pid=$!

wait_for '"screenshot_saved":".*desktop-scan.png"' 60 "$work/check.jsonl" || fail "the page check did not finish"
grep -q '"step":"error"' "$work/check.jsonl" && fail "the page check failed"
python3 - "$work/check.jsonl" <<'PY' || fail "the page check's answers are wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
bridge = steps["bridge"]
assert bridge["platform"] == {"arch": "x86_64", "os": "windows"}, bridge
assert isinstance(bridge["version"], str) and bridge["version"], bridge
assert bridge["unknown"] == "Command no_such_command not found", bridge
assert steps["home"]["version"] == "Corvantis " + bridge["version"], steps["home"]
assert steps["navigated"] == {"step": "navigated", "route": "#/scan", "heading": "Scan"}, steps["navigated"]
saved = [l["screenshot_saved"] for l in lines if "screenshot_saved" in l]
assert len(saved) == 2, lines
PY
[ -s "$artifacts/desktop-home.png" ] && [ -s "$artifacts/desktop-scan.png" ] || fail "no screenshot"

question='Dialog "Quit Corvantis?": Corvantis'"'"'s protection stops until it is opened again, real-time protection included. [Quit] [Keep running]'
wait_for_text "$question" 20 "$work/app.log" || fail "Quit in the tray did not ask its question"
dialog=$(quit_dialog)
[ -n "$dialog" ] || fail "the quit question's window is not shown"
sleep 0.5
import -window root "$artifacts/desktop-quit.png"
xdotool windowfocus --sync "$dialog" key Escape
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "closing the question ended the app"

for _ in $(seq 1 100); do
  [ "$(count_in "$question" "$work/app.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(count_in "$question" "$work/app.log")" -ge 2 ] || fail "the second Quit did not ask again"
dialog=$(quit_dialog)
[ -n "$dialog" ] || fail "the second quit question's window is not shown"
choose_quit "$dialog"
[ "$code" = "0" ] || fail "choosing Quit did not end the app with 0 (got '${code:-still running}')"
grep -qF "Quit from the tray, after being told what stops" "$work/app.log" || fail "the quit was not logged"
echo "desktop e2e: window, bridge, navigation and the quit question: passed"

# ---- 2. Started at login, then a second start with a page ----
CORVANTIS_PAGE_CHECK="$here/watch_pages.js" CORVANTIS_PAGE_CHECK_OUT="$work/pages.jsonl" \
  "$program" --minimized > "$work/minimized.log" 2>&1 &
app_pid=$!
wait_for '"step":"loaded"' 60 "$work/pages.jsonl" || fail "the hidden window's page did not load"
sleep 4  # past the first-show moment
[ -z "$(visible_main)" ] || fail "the window was shown although started with --minimized"
timeout 20 "$program" "corvantis-app:open/scan" > "$work/second.log" 2>&1 || fail "the second start did not end with 0"
wait_for '"route":"/scan"' 20 "$work/pages.jsonl" || fail "the first app did not move to the handed page"
for _ in $(seq 1 50); do [ -n "$(visible_main)" ] && break; sleep 0.1; done
[ -n "$(visible_main)" ] || fail "the second start did not bring the window up"
sleep 1
import -window root "$artifacts/desktop-second-start.png"
echo "desktop e2e: --minimized stays hidden and a second start hands its page over: passed"

# ---- 3. SIGTERM ends the windowed app in order ----
kill -TERM "$app_pid"
wait_for_app_end
[ "$code" = "0" ] || fail "SIGTERM did not end the app with 0 (got '${code:-still running}')"
wal="$XDG_DATA_HOME/corvantis/corvantis.db-wal"
[ ! -s "$wal" ] || fail "SIGTERM left $(stat -c %s "$wal") bytes in the write-ahead log"
grep -qF "Database closed at" "$XDG_DATA_HOME/corvantis/logs/corvantis.log" || fail "the log does not say the database was closed"
echo "desktop e2e: SIGTERM closes the database and ends with 0: passed"

# ---- 4. With no tray on the desktop, closing the window quits ----
# Nothing here shows tray icons (no status-notifier host, no X11 tray).
"$program" > "$work/no-tray.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 300); do [ -n "$(visible_main)" ] && break; sleep 0.1; done
main=$(visible_main)
[ -n "$main" ] || fail "the window did not come up"
python3 "$here/close_window.py" "$main" || fail "the window could not be asked to close"
dialog=$(quit_dialog)
[ -n "$dialog" ] || fail "closing the window without a tray did not ask the quit question"
[ -n "$(visible_main)" ] || fail "the window was hidden although no tray can bring it back"
choose_quit "$dialog"
[ "$code" = "0" ] || fail "quitting from the closed window did not end the app with 0 (got '${code:-still running}')"
echo "desktop e2e: with no tray, closing the window asks and quits: passed"

# ---- 5. Every page against the real back end ----

# Answers the folder chooser titled $1 with the folder $2, as a person types it.
choose_folder() {
  local title=$1 folder=$2 dialog=""
  for _ in $(seq 1 200); do
    dialog=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1) && [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "the folder chooser \"$title\" did not open"
  sleep 0.7
  xdotool windowfocus --sync "$dialog" key ctrl+l
  sleep 0.3
  xdotool type --delay 5 "$folder"
  # Delete drops the name the chooser completes on its own.
  sleep 0.6
  xdotool key Delete Return
  for _ in $(seq 1 50); do
    [ -z "$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "the folder chooser \"$title\" did not take $folder"
}

# Starts the app with the page drive tests/e2e/DRIVER.js (after the page kit,
# @ARTIFACTS@ filled in) in a fresh home of its own, HOME_DIR, with the further
# VAR=VALUE settings given: the drive writes $work/OUT.jsonl, the app's output
# goes to $work/OUT.log, and app_pid is the app's.
#   start_page_drive DRIVER OUT HOME_DIR [VAR=VALUE...]
start_page_drive() {
  local driver=$1 out=$2 home_dir=$3
  shift 3
  sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/$driver.js" > "$work/$driver.js"
  : > "$work/$out.jsonl"
  mkdir -p "$home_dir"
  env HOME="$home_dir" XDG_CONFIG_HOME="$home_dir/.config" XDG_DATA_HOME="$home_dir/.local/share" \
    XDG_CACHE_HOME="$home_dir/.cache" "$@" \
    CORVANTIS_PAGE_CHECK="$work/$driver.js" CORVANTIS_PAGE_CHECK_OUT="$work/$out.jsonl" \
    "$program" > "$work/$out.log" 2>&1 &
  app_pid=$!
}

# Carries out the page's "want" lines in $1 until it reports the end.
serve_wants() {
  local out=$1 seconds=$2 handled=0
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    mapfile -t wants < <(grep '"want"' "$out" 2>/dev/null || true)
    while [ "$handled" -lt "${#wants[@]}" ]; do
      local line=${wants[$handled]}
      handled=$((handled + 1))
      IFS=$'\t' read -r kind width height title folder keys < <(python3 -c 'import json, sys
d = json.loads(sys.argv[1])
print(*(str(d.get(k, "-")) for k in ("want", "width", "height", "title", "folder", "keys")), sep="\t")' "$line")
      case "$kind" in
        size) xdotool windowsize "$(visible_main)" "$width" "$height" ;;
        folder) choose_folder "$title" "$folder" ;;
        change) printf 'the changed report\n' > "$backup_tree/report.txt" ;;
        keys) xdotool key "$keys" ;;
        # The person opens the sign-in address by hand in a browser.
        browse) "$here/standin_browser.py" "$folder" ;;
        # A part looks at the computer between two steps of its page.
        snapshot) if declare -F part_snapshot >/dev/null; then part_snapshot "$title"; fi ;;
      esac
    done
    grep -q '"step":"\(finished\|error\)"' "$out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The fixture tree: the standard anti-malware test file, a file that only the
# stand-in cloud knows, and enough clean files for the progress to move.
tree="$work/tree"
mkdir -p "$tree"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$tree/eicar.com"
# An old time and a mode of its own, which the restore gives back.
touch -d '2024-02-03 04:05:06' "$tree/eicar.com"
chmod 640 "$tree/eicar.com"
printf 'a file the stand-in cloud knows %s\n' "$RANDOM$RANDOM" > "$tree/cloud-known.dat"
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(240):
    folder = os.path.join(root, f"folder-{d:02d}")
    os.makedirs(folder)
    for f in range(125):
        with open(os.path.join(folder, f"note-{f:03d}.txt"), "w") as out:
            out.write(f"clean note {d} {f}\n" * 40)
PY
# Large files (sparse) under a few folders for the large-file finder.
big="$work/big"
mkdir -p "$big/videos/2024" "$big/backups" "$big/small"
truncate -s 120M "$big/videos/2024/holiday.mkv"
truncate -s 80M "$big/backups/old-disk.img"
truncate -s 60M "$big/videos/talk.mp4"
truncate -s 1M "$big/small/notes.txt"
# A link to it, through which the quarantine page excludes it.
ln -s "$big" "$work/big-link"

python3 "$here/api_standin.py" "$work/standin.port" "$work/standin.log" "$tree/cloud-known.dat" &
standin_pid=$!
for _ in $(seq 1 50); do [ -s "$work/standin.port" ] && break; sleep 0.1; done
[ -s "$work/standin.port" ] || fail "the API stand-in did not start"
export CORVANTIS_API_BASE_URL="http://127.0.0.1:$(cat "$work/standin.port")"
export CORVANTIS_BREACH_RANGE_URL="$CORVANTIS_API_BASE_URL"

# The watching page's computer: the person's proxy (with a password in it)
# sends traffic to a port where nothing listens, and a remote-access tool's
# scheduled task runs a program that is gone. The registry's hive files and the
# task store are written as the platform layer keeps them.
python3 - "$work" "$(id -u)" <<'PY'
import json, os, socket, sys
work, uid = sys.argv[1], int(sys.argv[2])
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
def hive(values_by_key, existing):
    root = {"keys": [], "name": "", "values": []}
    if os.path.exists(existing):
        with open(existing) as f:
            root = json.load(f)["root"]
    for path, values in values_by_key.items():
        node = root
        for part in path.split("\\"):
            found = next((k for k in node["keys"] if k["name"].lower() == part.lower()), None)
            if found is None:
                found = {"keys": [], "name": part, "values": []}
                node["keys"].append(found)
                node["keys"].sort(key=lambda k: k["name"].lower())
            node = found
        for name, (kind, data) in values.items():
            node["values"].append({"data": data.hex(), "name": name, "type": kind})
    return json.dumps({"format": 1, "root": root}, indent=1) + "\n"
text = lambda t: (t + "\0").encode("utf-16-le")
dword = lambda n: n.to_bytes(4, "little")
address = f"alice:s3cret@127.0.0.1:{port}"
folder = os.path.join(work, "machine", "platform", "registry", "users") if uid == 0 else \
    os.path.join(work, "home", ".config", "corvantis", "platform", "registry", "users")
os.makedirs(folder, exist_ok=True)
file = os.path.join(folder, f"{uid}.json")
person = hive({"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings": {
    "ProxyEnable": (4, dword(1)), "ProxyServer": (1, text(address))}}, file)
with open(file, "w") as f:
    f.write(person)
# A Chrome profile where Chrome keeps it here (~/.config/google-chrome), with
# an extension loaded from a folder that reads every page.
profile = os.path.join(work, "home", ".config", "google-chrome", "Default")
reader = os.path.join(work, "home", "dev", "reader")
os.makedirs(profile, exist_ok=True)
os.makedirs(reader, exist_ok=True)
with open(os.path.join(reader, "manifest.json"), "w") as f:
    json.dump({"name": "Page Reader", "manifest_version": 3, "host_permissions": ["<all_urls>"]}, f)
with open(os.path.join(profile, "Preferences"), "w") as f:
    json.dump({"extensions": {"settings": {"pagereaderpagereaderpagereaderaa": {"location": 4,
        "path": reader}}}}, f)
tasks = os.path.join(work, "machine", "platform", "tasks", "RemoteTool")
os.makedirs(tasks, exist_ok=True)
with open(os.path.join(tasks, "Update"), "w") as f:
    f.write('<?xml version="1.0"?><Task><Actions><Exec><Command>C:\\Program Files\\RemoteTool\\update.exe</Command>'
            '</Exec></Actions></Task>')
PY
# Fixture readings for the device kinds this machine lacks: a worn battery, a
# camera, a sound device and a display.
devices="$CORVANTIS_DATA_DIR/platform/devices"
mkdir -p "$devices"
printf '%s' '{"present":true,"batteries":[{"designed":50000,"full_charge":30000,"cycle_count":410}]}' > "$devices/battery.json"
printf '%s' '[{"name":"Front camera","kind":"working"}]' > "$devices/cameras.json"
printf '%s' '[{"id":"1","name":"Desk speakers","form_factor":1,"output":true,"active":true,"default":true}]' > "$devices/sound.json"
printf '%s' '[{"name":"Desk monitor","path":"p1","refresh_hz":60,"width":1920,"height":1080,"preferred_width":2560,"preferred_height":1440,"technology":5,"active":true}]' > "$devices/displays.json"

# A stand-in for the desktop's file manager: "Open folder" buttons hand it
# the folder, which it notes in $work/opened.txt.
mkdir -p "$work/opener"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$work/opened.txt" > "$work/opener/xdg-open"
chmod +x "$work/opener/xdg-open"

# The folder the backups page backs up, changes and restores.
backup_tree="$work/to-back-up"
mkdir -p "$backup_tree"
printf 'the first report\n' > "$backup_tree/report.txt"
printf 'Zürich, ünïcode name\n' > "$backup_tree/notes ü.txt"
truncate -s 101M "$backup_tree/too large.iso"
sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@TREE@|$tree|g" -e "s|@BIG@|$big|g" -e "s|@BIGLINK@|$work/big-link|g" -e "s|@BACKUP@|$backup_tree|g" \
  "$here/page_kit.js" "$here/drive_pages.js" > "$work/drive_pages.js"
rm -f "$artifacts"/page-*.png
PATH="$work/opener:$PATH" CORVANTIS_PAGE_CHECK="$work/drive_pages.js" CORVANTIS_PAGE_CHECK_OUT="$work/drive.jsonl" \
  "$program" > "$work/pages.log" 2>&1 &
app_pid=$!
serve_wants "$work/drive.jsonl" 240 || fail "the page drive did not finish"
grep -q '"step":"error"' "$work/drive.jsonl" && fail "the page drive failed"
grep -qxF "$backup_tree" "$work/opened.txt" || fail "Open folder of a backed-up file did not open $backup_tree"
python3 - "$work/drive.jsonl" "$artifacts" "$big" <<'PY' || fail "the pages showed something wrong"
import json, os, re, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
home = steps["home"]
assert home["version"].startswith("Corvantis "), home
# Once started, the header shows the protection state in the Protection page's words.
assert any(w in home["header"] for w in ("Protected", "Partly protected", "At risk", "Protection is off",
                                          "Threats need your attention", "Findings to check")), home
assert "Security score" in home["header"] or "Real-time protection is off" in home["header"], home
# The quick scan from Home checks the person's downloads, never nothing.
quick = steps["quick"]
assert quick["files"] >= 1 and not quick["empty"], quick
assert "No threats found" in quick["findings"], quick
# The protection modules are listed with their switches.
assert "module-realtime" in home["modules"] and "module-ransomware" in home["modules"], home
assert "not available in this build" not in home["modulesText"], home
# The side bar draws its own names: no native tooltip is left behind on a change of page.
assert home["sidebarTitles"] == 0, home
assert steps["setting"] == {"step": "setting", "before": "true", "after": "false"}, steps["setting"]
# The usage tab says in words whether usage is counted, never a raw dump.
assert "{" not in steps["settings-tabs"]["tabs"]["usage"], steps["settings-tabs"]["tabs"]["usage"]
assert "count" in steps["settings-tabs"]["tabs"]["usage"], steps["settings-tabs"]["tabs"]["usage"]
# Settings → Organisation, which the watching page names, is there.
assert "This computer is not part of a company" in steps["settings-tabs"]["tabs"]["organisation"], steps["settings-tabs"]
assert steps["settings-tabs"]["autostart"] == "Start on Boot", steps["settings-tabs"]
for name, text in steps["settings-tabs"]["tabs"].items():
    assert "not available in this build" not in text, (name, text)
    assert "could not be loaded" not in text, (name, text)
progress = steps["progress"]
percents = [float(re.match(r"[\d.]+", p).group()) for p in progress["seen"]]
assert percents == sorted(percents), progress
assert any(0 < p < 100 for p in percents), progress
assert percents[-1] == 100 and progress["paused"], progress
assert "finished" in progress["status"], progress
assert "paused" in steps["paused"]["status"], steps["paused"]
texts = [f["text"] for f in steps["findings"]["findings"]]
assert any("EICAR" in t.upper() and "malicious" in t for t in texts), texts
assert any("Stand-in.Cloud.Known" in t and "suspicious" in t for t in texts), texts
quarantine = steps["quarantine"]
assert "was moved to quarantine" in quarantine["toast"], quarantine
assert "Quarantined" in quarantine["malwareRow"] and quarantine["malwareButtons"] == 0, quarantine
assert "Quarantined" in quarantine["cloudRow"] and quarantine["link"], quarantine
page = steps["quarantine-page"]
assert len(page["items"]) == 2 and any("eicar.com" in i for i in page["items"]), page
assert any("Stand-in.Cloud.Known" in i for i in page["items"]), page
assert "eicar.com" in page["restoredExclusion"] and "This file's content" in page["restoredExclusion"], page
assert len(page["exclusions"]) == 2 and page["after"] == 1, page
# The folder chosen through its link is kept as the folder it leads to.
assert any(sys.argv[3] in e and "big-link" not in e for e in page["exclusions"]), page
assert "eicar.com" in steps["threat"]["text"], steps["threat"]
history = steps["history"]
assert any(r[1] == "Custom scan" and r[3].strip() == "2" for r in history["rows"]), history
assert history["bars"] >= 1 and history["threatLog"] == "list", history
assert any("Quarantined" in d and "EICAR" in d.upper() for d in history["detections"]), history
assert any("Quarantined" in d and "Stand-in.Cloud.Known" in d for d in history["detections"]), history
schedule = steps["schedule"]["saved"]
assert schedule["saved"] and schedule["day_of_week"] == 3, schedule
assert "watched" in steps["integrity"]["summary"], steps["integrity"]
assert "unchanged" in steps["integrity"]["pickedState"], steps["integrity"]
large = steps["large"]
assert len(large["files"]) == 3 and "holiday.mkv" in large["files"][0], large
assert large["bars"] == 3 and large["progressEvents"] >= 1, large
assert large["lastProgress"]["tool"] == "large", large
health = steps["health"]
assert health["battery"]["pill"] == "Needs a look" and "60" in health["battery"]["text"], health["battery"]
assert health["capacityBars"] >= 1, health
assert health["disks"]["pill"] in ("Good", "Needs a look", "Failing", "Not available"), health["disks"]
assert "Front camera" in health["camera"]["text"], health["camera"]
assert "Desk speakers" in health["connected"] and "Desk monitor" in health["connected"], health["connected"]
assert "2560 × 1440" in health["connected"], health["connected"]
for area in ("battery", "disks", "memory", "network", "camera"):
    assert "not available in this build" not in health[area]["text"], (area, health[area])
usage = steps["usage"]
assert usage["before"] == "false" and usage["counting"]["counting"] is True and usage["counting"]["since"], usage
assert usage["after"]["counting"] is False and usage["after"]["since"] is None, usage
assert usage["todayBars"] >= 1, usage
assert "not available in this build" not in usage["battery"], usage
backups = steps["backups"]
assert backups["versions"] == ["2", "1"] and backups["files"] == "2", backups
assert "What was there matches version 2." in backups["restored"], backups
assert not backups["openProblem"], backups
assert backups["restoredBeforeTheQuestion"] is False, backups
assert backups["kind"] == "error" and backups["toast"].startswith("1 file was not backed up: File too large for backup (>100MB). 2 were backed up."), backups
assert "too large.iso" in backups["failed"] and "File too large for backup (>100MB)" in backups["failed"], backups
passwords = steps["passwords"]
assert passwords["rows"] == 2 and "2 passwords were imported" in passwords["imported"], passwords
assert passwords["shown"] == 'pa"ss,wörd', passwords
assert passwords["exported"].startswith("name,url,username,password,notes,category\n"), passwords
assert '"pa""ss,wörd"' in passwords["exported"] and '"line one\nline two"' in passwords["exported"], passwords
assert "3,730,471 times" in passwords["breach"] and passwords["generated"] == 24, passwords
assert passwords["watch"] == "Signed out" and "Reference" not in passwords["page"], passwords
browser = steps["passwords-browser"]
assert len(browser["rows"]) == 3 and any("mail.example.org" in r for r in browser["rows"]), browser
assert not any("shop.example" in r for r in browser["rows"]), browser
assert "This page arrives with its feature." in steps["later"]["text"], steps["later"]
watching = steps["watching"]
assert "Web traffic is sent to a proxy that is not there" in watching["leftovers"], watching
assert "A scheduled task runs something that is not there: Update" in watching["leftovers"], watching
assert "s3cret" not in watching["page"] and "alice" not in watching["page"], watching
assert "Page Reader (Google Chrome) can read and change every page you open" in watching["page"], watching
assert "loaded from a folder (" + os.environ["HOME"] + "/dev/reader)" in watching["page"], watching
assert watching["removed"].startswith("Removed: Web traffic is sent to a proxy"), watching
assert "The protection service is not running" in watching["serviceDown"], watching
assert watching["listed"] and watching["undone"].startswith("Put back: Web traffic is sent to a proxy"), watching
assert watching["afterUndo"] == watching["before"], watching
assert "There is no page /no-such-page." in steps["missing"]["text"], steps["missing"]
saved = [l["screenshot_saved"] for l in lines if "screenshot_saved" in l]
wanted = [l["screenshot"] for l in lines if "screenshot" in l]
assert len(saved) == len(wanted) >= 14, (saved, wanted)
for path in saved:
    assert os.path.getsize(path) > 10000, path
PY
grep -q "POST /api/v1/desktop/threat/lookup" "$work/standin.log" || fail "the scan did not ask the stand-in cloud"
[ "$(cat "$backup_tree/report.txt")" = "the first report" ] || fail "version 1 was not restored byte for byte"
[ "$(stat -c '%Y %a' "$tree/eicar.com")" = "$(date -d '2024-02-03 04:05:06' +%s) 640" ] ||
  fail "the restored test file lost its time or mode: $(stat -c '%y %a' "$tree/eicar.com")"
grep -q "GET /range/5BAA6 " "$work/standin.log" || fail "the breach check did not ask the range by its prefix"
if grep -q "1E4C9B93F3F0682250B6CF8331B7EE68FD8" "$work/standin.log"; then
  fail "the breach check sent more than the hash prefix"
fi
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: every page against the real back end: passed"

# ---- 6. The changed setting after a restart ----
CORVANTIS_PAGE_CHECK="$here/read_back.js" CORVANTIS_PAGE_CHECK_OUT="$work/read_back.jsonl" \
  "$program" > "$work/read_back.log" 2>&1 &
app_pid=$!
wait_for '"step":"\(read-back\|error\)"' 60 "$work/read_back.jsonl" || fail "the restarted app did not read its settings"
grep -qF '{"step":"read-back","stored":"false","shown":"false"}' "$work/read_back.jsonl" ||
  fail "the setting changed before the restart did not read back: $(cat "$work/read_back.jsonl")"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: a setting changed in the window reads back after a restart: passed"

# ---- 7. The account: sign in through the browser, restart, sign out ----
kill "$standin_pid" 2>/dev/null || true
wait "$standin_pid" 2>/dev/null || true
mkdir -p "$work/browser" "$work/signed-scan"
ln -sf "$here/standin_browser.py" "$work/browser/xdg-open"
printf 'another file the stand-in cloud knows %s\n' "$RANDOM$RANDOM" > "$work/signed-scan/cloud-known-2.dat"
python3 "$here/api_standin.py" "$work/account.port" "$work/account-standin.log" "$work/signed-scan/cloud-known-2.dat" &
standin_pid=$!
for _ in $(seq 1 50); do [ -s "$work/account.port" ] && break; sleep 0.1; done
[ -s "$work/account.port" ] || fail "the API stand-in of the account part did not start"
export CORVANTIS_API_BASE_URL="http://127.0.0.1:$(cat "$work/account.port")"
export STANDIN_BROWSER_LOG="$work/browser.log"
rm -f "$artifacts"/page-account-*.png
for phase in sign-in restart by-hand; do
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@SCAN@|$work/signed-scan|g" -e "s|@PHASE@|$phase|g" \
    "$here/page_kit.js" "$here/account_pages.js" > "$work/account-$phase.js"
done

# Whether the database's files hold the text $1 anywhere.
store_holds() { grep -rqaF -- "$1" "$(dirname "$(find "$HOME" -name corvantis.db | head -1)")"; }
stored_token() {
  python3 - "$(find "$HOME" -name corvantis.db | head -1)" <<'PY'
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM settings WHERE key = 'auth_token'").fetchone()
print("<none>" if row is None else row[0])
PY
}

PATH="$work/browser:$PATH" CORVANTIS_PAGE_CHECK="$work/account-sign-in.js" CORVANTIS_PAGE_CHECK_OUT="$work/account-sign-in.jsonl" \
  "$program" > "$work/account-sign-in.log" 2>&1 &
app_pid=$!
serve_wants "$work/account-sign-in.jsonl" 120 || fail "the sign-in from the account page did not finish"
grep -q '"step":"error"' "$work/account-sign-in.jsonl" && fail "the sign-in from the account page failed"
python3 - "$work/account-sign-in.jsonl" <<'PY' || fail "the account page showed something wrong after signing in"
import json, sys
steps = {l["step"]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if "step" in l}
assert steps["signed-out"]["authenticated"] is False, steps["signed-out"]
assert "You are not signed in" in steps["signed-out"]["text"], steps["signed-out"]
signed_in = steps["signed-in"]
assert signed_in["name"] == "Ada Lovelace" and signed_in["email"] == "ada@example.test", signed_in
assert signed_in["provider"] == "Google" and signed_in["twoFactor"] == "On", signed_in
assert signed_in["avatar"] == "AL" and signed_in["authenticated"] is True, signed_in
PY
grep -qF "CALLBACK 200 Signed in - Corvantis" "$work/browser.log" || fail "the browser's tab was not told it signed in: $(cat "$work/browser.log")"
wait_for "^POST /api/v1/desktop/check-in auth=yes" 30 "$work/account-standin.log" || fail "no check-in after the sign-in"
wait_for "^POST /api/v1/auth/login-log auth=yes" 30 "$work/account-standin.log" || fail "no login log after the sign-in"
python3 - "$work/account-standin.log" <<'PY' || fail "the check-in did not carry the computer's facts"
import json, sys
body = next(json.loads(l.split(" ", 2)[2]) for l in open(sys.argv[1]) if l.startswith("BODY /api/v1/desktop/check-in "))
assert body["device_name"] and body["os_name"] and body["app_version"], body
assert list(body)[:4] == ["device_name", "os_name", "os_version", "app_version"], body
PY
token=$(sed -n 's/^ISSUED //p' "$work/account-standin.log" | tail -1)
[ -n "$token" ] || fail "the stand-in web app issued no token"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
case "$(stored_token)" in dpapi1:*) ;; *) fail "the stored sign-in is not sealed: $(stored_token)" ;; esac
store_holds "$token" && fail "the token lies in the database in the clear"
grep -qF -- "$token" "$work/account-sign-in.log" && fail "the token reached the app's log"

PATH="$work/browser:$PATH" CORVANTIS_PAGE_CHECK="$work/account-restart.js" CORVANTIS_PAGE_CHECK_OUT="$work/account-restart.jsonl" \
  "$program" > "$work/account-restart.log" 2>&1 &
app_pid=$!
serve_wants "$work/account-restart.jsonl" 180 || fail "the restarted account page did not finish"
grep -q '"step":"error"' "$work/account-restart.jsonl" && fail "the restarted account page failed"
python3 - "$work/account-restart.jsonl" <<'PY' || fail "the restarted app showed the account wrong"
import json, sys
steps = {l["step"]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if "step" in l}
again = steps["restarted"]
assert again["name"] == "Ada Lovelace" and again["twoFactor"] == "On", again
assert again["authenticated"] is True and again["stored"] is True, again
assert steps["scanned"]["progress"] == "completed", steps["scanned"]
out = steps["signed-out-again"]
assert out["authenticated"] is False and out["stored"] is False and out["profile"] is None, out
PY
grep -q "^POST /api/v1/desktop/threat/lookup auth=yes" "$work/account-standin.log" || fail "the scan's cloud look-up was not signed in"
grep -q "^DELETE /api/v1/desktop/session auth=yes" "$work/account-standin.log" || fail "signing out did not end the session on the server"
[ "$(stored_token)" = "" ] || fail "signing out left a stored sign-in: $(stored_token)"
grep -qF -- "$token" "$work/account-restart.log" && fail "the token reached the restarted app's log"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: signing in through the browser, still signed in after a restart, signing out: passed"

# No browser opens (the opener fails): the page shows the sign-in address,
# which opened by hand signs in all the same.
mkdir -p "$work/no-browser"
printf '#!/bin/sh\nexit 1\n' > "$work/no-browser/xdg-open"
chmod +x "$work/no-browser/xdg-open"
PATH="$work/no-browser:$PATH" CORVANTIS_PAGE_CHECK="$work/account-by-hand.js" CORVANTIS_PAGE_CHECK_OUT="$work/account-by-hand.jsonl" \
  "$program" > "$work/account-by-hand.log" 2>&1 &
app_pid=$!
serve_wants "$work/account-by-hand.jsonl" 120 || fail "the sign-in by hand did not finish"
grep -q '"step":"error"' "$work/account-by-hand.jsonl" && fail "the sign-in by hand failed: $(grep '"step":"error"' "$work/account-by-hand.jsonl")"
python3 - "$work/account-by-hand.jsonl" <<'PY' || fail "the account page did not offer the sign-in address"
import json, sys
steps = {l["step"]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if "step" in l}
told = steps["address"]
assert told["text"].startswith("No web browser opened"), told
assert "/desktop/auth?port=" in told["address"], told
assert steps["signed-in-by-hand"]["name"] == "Ada Lovelace", steps["signed-in-by-hand"]
assert steps["signed-in-by-hand"]["authenticated"] is True, steps["signed-in-by-hand"]
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: with no browser, the sign-in address shown on the page and opened by hand signs in: passed"

# ---- 8. The Performance page on a fixture computer ----
care="$work/care"
mkdir -p "$care/Temp/cache/deep" "$care/Outside" "$care/Local/Temp" "$care/Local/Google/Chrome/User Data/Default/Cache" \
  "$care/My Apps" "$care/xdg/autostart" "$XDG_CONFIG_HOME/autostart"
head -c 5000 /dev/urandom > "$care/Temp/old.tmp"
head -c 3000 /dev/urandom > "$care/Temp/cache/a.bin"
head -c 2000 /dev/urandom > "$care/Temp/cache/deep/b.bin"
head -c 700 /dev/urandom > "$care/Temp/held.tmp"
head -c 400 /dev/urandom > "$care/Temp/future.tmp"
touch -d '+3 days' "$care/Temp/future.tmp"
printf 'keep me\n' > "$care/Outside/precious.txt"
ln -s "$care/Outside" "$care/Temp/outside-link"
printf 'setup log\n' > "$care/Local/Temp/setup.log"
head -c 9000 /dev/urandom > "$care/Local/Google/Chrome/User Data/Default/Cache/data_1"
# Start-up items: the person's autostart entry for a program in a folder with
# a blank, and a system entry under the run's own XDG_CONFIG_DIRS.
printf '#!/bin/sh\n' > "$care/My Apps/notes-app"
chmod 755 "$care/My Apps/notes-app"
printf '[Desktop Entry]\nType=Application\nName=Notes\nExec="%s" --quiet\n# the person'"'"'s note\n' \
  "$care/My Apps/notes-app" > "$XDG_CONFIG_HOME/autostart/notes.desktop"
printf '[Desktop Entry]\nType=Application\nName=Vendor Agent\nExec=/usr/bin/true --agent\n' \
  > "$care/xdg/autostart/agent.desktop"
# What the autostart files say after each switch of the page.
part_snapshot() {
  local own="$XDG_CONFIG_HOME/autostart"
  python3 - "$1" "$own/notes.desktop" "$own/agent.desktop" "$care/xdg/autostart/agent.desktop" \
    >> "$work/startup-files.jsonl" <<'PY'
import json, os, sys
title, notes, agent_copy, agent = sys.argv[1:]
def read(p):
    return open(p).read() if os.path.exists(p) else None
print(json.dumps({"after": title, "notes": read(notes), "agent_copy": read(agent_copy), "agent": read(agent)}))
PY
}
# A program holds held.tmp open while the page cleans.
(exec 3<"$care/Temp/held.tmp"; exec sleep 300) &
holder_pid=$!
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_care.js" > "$work/drive_care.js"
# The age rules see the fixture's files two days on.
TEMP="$care/Temp" TMP="$care/Temp" LOCALAPPDATA="$care/Local" APPDATA="$care/Roaming" XDG_CONFIG_DIRS="$care/xdg" \
  CORVANTIS_CLOCK_SHIFT=172800 CORVANTIS_TOOLS_DIR="$here/care_tools" \
  CORVANTIS_PAGE_CHECK="$work/drive_care.js" CORVANTIS_PAGE_CHECK_OUT="$work/care.jsonl" \
  PATH="$work/opener:$PATH" "$program" > "$work/care.log" 2>&1 &
app_pid=$!
serve_wants "$work/care.jsonl" 180 || fail "the Performance page drive did not finish"
kill "$holder_pid" 2>/dev/null || true
grep -q '"step":"error"' "$work/care.jsonl" && fail "the Performance page drive failed: $(grep '"step":"error"' "$work/care.jsonl")"
unset -f part_snapshot
grep -qxF "$care/My Apps" "$work/opened.txt" ||
  fail "Open folder of a start-up item did not open its program's folder"
python3 - "$work/startup-files.jsonl" <<'PY' || fail "the start-up switches did not write the desktop's files"
import json, sys
snaps = {s["after"]: s for s in (json.loads(l) for l in open(sys.argv[1]) if l.strip())}
# The person's entry is switched in its own file, its other lines kept.
off, on = snaps["notes-off"]["notes"], snaps["notes-on"]["notes"]
assert "X-GNOME-Autostart-enabled=false" in off and "Hidden=true" in off and "# the person's note" in off, off
assert "X-GNOME-Autostart-enabled=true" in on and "Hidden=true" not in on and "# the person's note" in on, on
# The system entry is hidden by the person's copy, and on again the copy is gone.
copy = snaps["agent-off"]["agent_copy"]
assert copy and "Hidden=true" in copy and "Exec=/usr/bin/true --agent" in copy, copy
assert snaps["agent-on"]["agent_copy"] is None, snaps["agent-on"]
assert all(s["agent"] and "Hidden" not in s["agent"] for s in snaps.values()), snaps
PY
rm -f "$XDG_CONFIG_HOME/autostart/notes.desktop" "$XDG_CONFIG_HOME/autostart/agent.desktop"
python3 - "$work/care.jsonl" <<'PY' || fail "the Performance page showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
junk = steps["junk"]
# old.tmp (5000), the cache folder (5000) and setup.log (10): 9.8 KB.
assert junk["found"] == "9.8 KB", junk
assert any(k.startswith("Temporary Folders") for k in junk["kinds"]), junk
assert any("in use" in k for k in junk["kept"]) and any("less than a day" in k for k in junk["kept"]), junk
assert junk["freed"] == "9.8 KB", junk
assert junk["progress"] and junk["progress"][-1]["files_cleaned"] == 4, junk
browsers = steps["browsers"]
assert "8.8 KB" in browsers["before"] and "0 B" in browsers["after"], browsers
startup = steps["startup"]
assert startup["label"] == "Notes" and startup["states"] == ["true", "false", "true"], startup
assert startup["agentStates"] == ["true", "false", "true"], startup
assert "for everyone" in startup["agentText"], startup
assert not startup["openProblem"], startup
# The app's own start is set in its settings, never switched from here.
assert startup["ownLocked"] in (True, None), startup
assert steps["disk"]["drives"] >= 1 and steps["disk"]["folders"] >= 1, steps["disk"]
checks = steps["checks"]
assert checks["issues"] and checks["processes"] >= 1, checks
assert any("No driver" in d for d in checks["drivers"]) and any("code 43" in d for d in checks["drivers"]), checks
assert checks["updates"] == "1 update available", checks
assert "Before installing Editor" in checks["restore"], checks
# The shortcut set from the page, pressed on the desktop, ran its fix once.
shortcut = steps["shortcut"]
assert shortcut["dns"] == {"action": "dns_cache", "shortcut": "Ctrl+Alt+J", "active": True, "problem": None, "offered": True}, shortcut
assert shortcut["runs"] == 1 and shortcut["outcome"]["action"] == "dns_cache", shortcut
assert shortcut["outcome"]["message"] and shortcut["shown"] == shortcut["outcome"]["message"], shortcut
PY
for kept in "$care/Temp/held.tmp" "$care/Temp/future.tmp" "$care/Outside/precious.txt"; do
  [ -f "$kept" ] || fail "the junk clean removed $kept"
done
[ -L "$care/Temp/outside-link" ] || fail "the junk clean removed the link out of the temporary folder"
for gone in "$care/Temp/old.tmp" "$care/Temp/cache" "$care/Local/Temp/setup.log" \
  "$care/Local/Google/Chrome/User Data/Default/Cache/data_1"; do
  [ ! -e "$gone" ] || fail "the clean left $gone"
done
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Performance page on a fixture computer: passed"

# ---- 9. The stored shortcut after a restart ----
# Each press of the shortcut adds one row for its fix to the activity feed.
feed_rows() {
  python3 - "$(find "$HOME" -name corvantis.db | head -1)" <<'PY'
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM activity_log WHERE kind = 'quick_fix.dns_cache'").fetchone()[0])
PY
}
before=$(feed_rows)
[ "$before" -ge 1 ] || fail "the shortcut pressed on the Performance page left no row in the activity feed"
"$program" > "$work/shortcut-restart.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 300); do [ -n "$(visible_main)" ] && break; sleep 0.1; done
[ -n "$(visible_main)" ] || fail "the window did not come up after the restart"
# The stored shortcuts are registered in the set-up, which may still run.
for _ in $(seq 1 20); do
  xdotool key ctrl+alt+j
  sleep 3
  [ "$(feed_rows)" -gt "$before" ] && break
done
[ "$(feed_rows)" -gt "$before" ] || fail "the stored shortcut did nothing after a restart"
grep -qF "Quick fix shortcuts are not available" "$work/shortcut-restart.log" "$work/care.log" &&
  fail "the window's shortcuts were not installed"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the stored quick-fix shortcut works after a restart: passed"
# Further parts, one file per feature in tests/e2e/desktop_parts/, each run
# in this shell with its helpers (fail, serve_wants, visible_main ...) and
# ending with its own "passed" line.
passed_parts=9
# CORVANTIS_E2E_PARTS, a pattern of part names ("8*-host-*"), runs only those
# parts after the nine above, for a quicker look at one feature.
for part in "$here"/desktop_parts/*.sh; do
  [ -f "$part" ] || continue
  # shellcheck disable=SC2053
  [[ $(basename "$part") == ${CORVANTIS_E2E_PARTS:-*} ]] || continue
  # shellcheck source=/dev/null
  . "$part"
  passed_parts=$((passed_parts + 1))
done
echo "desktop-e2e: $passed_parts passed, 0 failed"
