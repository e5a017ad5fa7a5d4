# The Performance page's installed programs and the Software updates check on
# this computer's own packages: the count of installed packages and the
# package manager's own version and publisher as the package database tells
# them, when its program was last opened (this computer keeps no record of
# use, so the usage counter's own record of dpkg-query in front stands), and
# apps with the archive's candidate versions as its policy listing tells
# them. Nothing is installed: the package database is the same after.
# shellcheck source=/dev/null
. "$here/host_env.sh"
unset CORVANTIS_HOST_PACKAGES CORVANTIS_DPKG_DIR CORVANTIS_APT_GET CORVANTIS_APT_CACHE
if ! command -v dpkg-query > /dev/null || ! command -v apt-cache > /dev/null; then
  echo "desktop e2e: the host's programs and software check: left out: this computer has no package archive"
else
  status_before=$(sha256sum /var/lib/dpkg/status)
  # The usage counter saw dpkg's query program in front at this moment.
  opened_at=1710504000
  python3 - "$(find "$HOME" -name corvantis.db | head -1)" "$opened_at" <<'PY' || fail "no usage row could be put in"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT OR REPLACE INTO usage_apps (app, kind, name, path, last_front) VALUES (?, 'program', 'dpkg-query', ?, ?)",
           ("/usr/bin/dpkg-query", "/usr/bin/dpkg-query", int(sys.argv[2])))
db.commit()
PY
  sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_host_programs.js" > "$work/drive_host_programs.js"
  CORVANTIS_PAGE_CHECK="$work/drive_host_programs.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-programs.jsonl" \
    "$program" > "$work/host-programs.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/host-programs.jsonl" 360 || fail "the host programs drive did not finish"
  grep -q '"step":"error"' "$work/host-programs.jsonl" &&
    fail "the host programs drive failed: $(grep '"step":"error"' "$work/host-programs.jsonl")"
  # Every package whose files are there: installed, or left half set up by
  # a failed run (which the list shows as needing repair).
  installed=$(dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^.[iUFHWt]')
  bundles=0
  if [ -x /usr/bin/flatpak ]; then bundles=$(/usr/bin/flatpak list --app --columns=application | grep -c . || true); fi
  dpkg_version=$(dpkg-query -W -f '${Version}' dpkg)
  dpkg_publisher=$(dpkg-query -W -f '${Maintainer}' dpkg | sed -e 's/ *<.*//')
  python3 - "$work/host-programs.jsonl" "$((installed + bundles))" "$dpkg_version" "$dpkg_publisher" "$opened_at" <<'PY' ||
import json, re, subprocess, sys, time
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
count, version, publisher = int(sys.argv[2]), sys.argv[3], sys.argv[4]
opened = time.strftime("%Y-%m-%d %H:%M", time.localtime(int(sys.argv[5])))
shown = steps["programs"]["count"].strip().replace(",", "")
assert re.fullmatch(rf"{count} programs?", shown), (steps["programs"], count)
dpkg = steps["dpkg"]
assert dpkg["version"] == version and dpkg["publisher"] == publisher, (dpkg, version, publisher)
assert dpkg["opened"] == opened, (dpkg, opened)
sw = steps["software"]
assert sw["apps"] > 0 and sw["rows"] > 0, sw
if sw["sample"]:
    assert "Everything is up to date" not in sw["summary"], sw
assert sw["updates"] == 0, sw
for app in sw["sample"][:1]:
    name = app["id"].removeprefix("apt:")
    policy = subprocess.run(["apt-cache", "policy", "--", name], capture_output=True, text=True, check=True).stdout
    candidate = re.search(r"^\s*Candidate:\s*(\S+)", policy, re.M).group(1)
    installed = re.search(r"^\s*Installed:\s*(\S+)", policy, re.M).group(1)
    assert app["available"] == candidate and app["installed"] == installed, (app, candidate, installed)
PY
    fail "the host's programs or software check showed something wrong"
  [ "$(sha256sum /var/lib/dpkg/status)" = "$status_before" ] || fail "a package was installed or removed"
  [ -f "$artifacts/host-programs.png" ] || fail "no screenshot of the host's programs"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  echo "desktop e2e: the host's programs and software check: passed"
fi
