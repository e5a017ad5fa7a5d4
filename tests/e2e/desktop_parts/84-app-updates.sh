# Settings → App Updates against the stand-in release server on loopback
# HTTP: nothing offered, then the next version offered with its notes; a
# download whose bytes were changed on the way is refused and said plainly; a
# slow download moves its progress. A program that carries the test update
# key downloads it whole and, with no update service here and the
# administrator's permission declined, says why it was not installed. The
# what's-new card of an update just made shows its notes and is dismissed.
# Started afresh with automatic updating off, the "Update automatically"
# switch turned on makes the app check and download the offer by itself.
up="$work/app-updates"
mkdir -p "$up/tree/DEBIAN" "$up/tree/usr/share/corvantis-e2e"
current=$(sed -n 's/^project(corvantis VERSION \([0-9.]*\) .*/\1/p' "$here/../../CMakeLists.txt")
next=$(echo "$current" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
printf 'Package: corvantis\nVersion: %s\nArchitecture: amd64\nMaintainer: Corvantis <support@corvantis.com>\nDescription: test package\n' \
  "$next" > "$up/tree/DEBIAN/control"
head -c 4194304 /dev/urandom > "$up/tree/usr/share/corvantis-e2e/filler"
dpkg-deb --root-owner-group -Znone --build "$up/tree" "$up/corvantis_${next}_amd64.deb" >/dev/null
minisign -S -s "$here/../fixtures/update/test-key.key" -m "$up/corvantis_${next}_amd64.deb" \
  -x "$up/corvantis_${next}_amd64.deb.minisig" \
  -t "$(printf 'file:corvantis_%s_amd64.deb\tversion:%s' "$next" "$next")" </dev/null >/dev/null ||
  fail "the test package could not be signed"
# Whether this program carries the test update key (test builds do; the
# release build carries the maker's key, so nothing the run signs verifies).
test_key=no
grep -qaF "$(base64 -w0 "$here/../fixtures/update/test-key.pub")" "$program" && test_key=yes
printf 'offer\n' > "$up/mode"
python3 "$here/release_standin.py" "$up/port" "$up/requests.log" "$up/mode" --version "$next" \
  --package "$up/corvantis_${next}_amd64.deb" --minisig "$up/corvantis_${next}_amd64.deb.minisig" &
release_pid=$!
for _ in $(seq 1 50); do [ -s "$up/port" ] && break; sleep 0.1; done
[ -s "$up/port" ] || fail "the release stand-in did not start"
part_snapshot() { printf '%s\n' "$1" > "$up/mode"; }
# An update from 0.1.0 to this version was just made, with its notes kept
# (in the database of an earlier start; one start makes it when none has).
if [ -z "$(find "$HOME" -name corvantis.db | head -1)" ]; then
  printf '(async () => pageKit.report({ step: "finished" }))();\n' |
    cat "$here/page_kit.js" - > "$work/updates-first.js"
  CORVANTIS_PAGE_CHECK="$work/updates-first.js" CORVANTIS_PAGE_CHECK_OUT="$work/updates-first.jsonl" \
    "$program" > "$work/updates-first.log" 2>&1 &
  app_pid=$!
  wait_for '"step":"finished"' 120 "$work/updates-first.jsonl" || fail "the first start did not finish"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
fi
python3 - "$(find "$HOME" -name corvantis.db | head -1)" "$current" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
notes = json.dumps({"notes": "Settings shows app updates.", "version": sys.argv[2]}, separators=(",", ":"))
for key, value in (("updates_last_run_version", "0.1.0"), ("updates_installed_notes", notes),
                   ("updates_not_installed", ""), ("updates_auto_check", "false")):
    db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", (key, value))
db.commit()
PY
# The administrator's permission is declined, as a person closing the question does.
printf '#!/bin/sh\nexit 126\n' > "$up/decline"
chmod +x "$up/decline"
# Starts the app on the release stand-in with the page drive's pass (manual or
# automatic) and serves its wants into $work/{NAME}.jsonl.
drive_updates() {
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@UPDATES_PASS@|$1|g" "$here/page_kit.js" "$here/drive_updates.js" \
    > "$work/$2.js"
  CORVANTIS_API_BASE_URL="http://127.0.0.1:$(cat "$up/port")" CORVANTIS_ELEVATION_AGENT="$up/decline" \
    CORVANTIS_PAGE_CHECK="$work/$2.js" CORVANTIS_PAGE_CHECK_OUT="$work/$2.jsonl" \
    "$program" > "$work/$2.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/$2.jsonl" 300
}
drive_updates manual updates || fail "the App Updates drive did not finish"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
# The automatic pass: a fresh start, nothing to tell, automatic updating off.
python3 - "$(find "$HOME" -name corvantis.db | head -1)" "$current" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for key, value in (("updates_last_run_version", sys.argv[2]), ("updates_whats_new_from", ""),
                   ("updates_installed_notes", ""), ("updates_not_installed", ""), ("updates_auto_check", "false")):
    db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", (key, value))
db.commit()
PY
printf 'offer\n' > "$up/mode"
asked_before=$(grep -c "^GET /api/v1/desktop/update/" "$up/requests.log" || true)
drive_updates automatic updates-auto || fail "the automatic App Updates drive did not finish"
unset -f part_snapshot drive_updates
kill "$release_pid" 2>/dev/null || true
wait "$release_pid" 2>/dev/null || true
grep -q '"step":"error"' "$work/updates-auto.jsonl" &&
  fail "the automatic App Updates drive failed: $(grep '"step":"error"' "$work/updates-auto.jsonl")"
[ "$(grep -c "^GET /api/v1/desktop/update/" "$up/requests.log")" -gt "$asked_before" ] ||
  fail "switched on, the app did not ask the release server by itself"
python3 - "$work/updates-auto.jsonl" "$next" "$test_key" <<'PY' || fail "automatic updating showed something wrong"
import json, sys
steps = {l["step"]: l for l in (json.loads(l) for l in open(sys.argv[1]) if l.strip()) if "step" in l}
nxt, test_key = sys.argv[2], sys.argv[3] == "yes"
before, auto = steps["automatic-before"], steps["automatic"]
assert before["phase"] == "idle" and before["on"] is False, before
for seen in ("checking", "available", "downloading"):
    assert seen in auto["phases"], auto
if test_key:
    assert auto["phase"] == "ready", auto
else:
    # The release build carries the maker's key: the stand-in's package does not verify.
    assert auto["phase"] == "available" and auto["line"].endswith(f"Version {nxt} is available."), auto
    assert "The update did not download or did not verify" in auto["error"], auto
PY
[ -f "$artifacts/app-updates-automatic.png" ] || fail "no screenshot of automatic updating"
grep -q '"step":"error"' "$work/updates.jsonl" &&
  fail "the App Updates drive failed: $(grep '"step":"error"' "$work/updates.jsonl")"
python3 - "$work/updates.jsonl" "$current" "$next" "$test_key" <<'PY' || fail "App Updates showed something wrong"
import json, re, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
current, nxt, test_key = sys.argv[2], sys.argv[3], sys.argv[4] == "yes"
assert steps["whats-new"]["title"] == f"What's new in {current}", steps["whats-new"]
assert steps["whats-new"]["notes"] == "Settings shows app updates.", steps["whats-new"]
assert steps["history"]["versions"] == [nxt, "0.1.0"], steps["history"]
assert steps["up-to-date"]["line"].endswith(f"Corvantis {current} is up to date."), steps["up-to-date"]
assert steps["available"]["line"].endswith(f"Version {nxt} is available."), steps["available"]
assert steps["available"]["notes"] == "Faster scans, and Settings shows app updates.", steps["available"]
refused = "The update did not download or did not verify, so nothing was installed. Try again in a few minutes."
assert re.search(re.escape(refused) + r" Reference [0-9A-F]{6}\.$", steps["refused"]["error"]), steps["refused"]
done = steps["downloaded"]
moving = [p for p in done["progress"] if isinstance(p, int) and 0 < p < 100]
assert len(moving) >= 3 and moving == sorted(moving), ("the progress did not move", done)
if test_key:
    assert done["phase"] == "ready" and done["progress"][-1] == 100, done
    install = steps["install"]
    assert install["phase"] == "ready", install
    declined = (f"The installer did not start, so version {nxt} was not installed: an administrator's password "
                "was not given when it was asked for")
    # Said once, as the update that was not installed.
    assert declined in install["notInstalled"] and install["refused"] is None, install
    assert re.search(r"Reference [0-9A-F]{6}\.$", install["notInstalled"]), install
else:
    assert done["phase"] == "available" and done["error"] and refused in done["error"], done
PY
grep -q "^GET /api/v1/desktop/update/linux/x86_64/$current install-id=[0-9a-f-]\{36\}$" "$up/requests.log" ||
  fail "the update check did not ask with this version and the install id: $(head -3 "$up/requests.log")"
[ -f "$artifacts/app-updates.png" ] || fail "no screenshot of App Updates"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: Settings → App Updates checks, shows the offer and its notes, downloads with progress, says what was refused, and switched to automatic checks and downloads by itself: passed"
