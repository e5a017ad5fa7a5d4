# The Software updates page on a seeded catalogue: the check lists an app of
# this person with an update and one of everyone; the person updates the
# first from the page (the app itself runs the checked stand-in installer)
# and ignores the other's offered version.
# shellcheck source=/dev/null
. "$here/software_seed.sh"
sw_root="$CORVANTIS_DATA_DIR/platform"
sw_pm="$sw_root/package_manager"
seed_software_app "$sw_root" "$sw_pm/installed" Notepad++.Notepad++ "Notepad++" "NOTEPAD++" user \
  8.6.0 8.6.9 "$work/software-ran"
seed_software_app "$sw_root" "$sw_pm/installed" Mozilla.Firefox "Firefox" "Mozilla Corporation" machine \
  127.0 128.0 "$work/software-ran-machine"
# The advisory service's last ask failed: the page must not call the apps
# checked against it.
python3 - "$(find "$HOME" -name corvantis.db | head -1)" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('software_advisories_failed', ?)",
           ('{"at":"2026-12-30T10:00:00+00:00","message":"the server could not be reached: refused"}',))
db.commit()
PY
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_software.js" > "$work/drive_software.js"
CORVANTIS_PAGE_CHECK="$work/drive_software.js" CORVANTIS_PAGE_CHECK_OUT="$work/software.jsonl" \
  "$program" > "$work/software.log" 2>&1 &
app_pid=$!
serve_wants "$work/software.jsonl" 240 || fail "the Software updates page drive did not finish"
grep -q '"step":"error"' "$work/software.jsonl" &&
  fail "the Software updates page drive failed: $(grep '"step":"error"' "$work/software.jsonl")"
python3 - "$work/software.jsonl" <<'PY' || fail "the Software updates page showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
listed = steps["listed"]
assert set(listed["apps"]) == {"Notepad++.Notepad++", "Mozilla.Firefox"}, listed
assert "could not reach its advisory service (the server could not be reached: refused)" in listed["summary"], listed
assert steps["updated"]["state"] == "updated", steps["updated"]
assert steps["ignored"]["ignored"] is True, steps["ignored"]
PY
[ -f "$work/software-ran" ] || fail "the person's installer did not run"
[ -f "$work/software-ran-machine" ] && fail "an app of everyone was installed by the app"
grep -qF '"version":"8.6.9"' "$sw_pm/installed/Notepad__.Notepad__.json" || fail "the new version is not listed"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Software updates page updates and ignores apps: passed"
