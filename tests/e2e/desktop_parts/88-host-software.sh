# The Software updates page updating one of this computer's packages with its
# own package tools: a tiny package is installed at 1.0~rc1-1 in a throwaway
# root and a local archive (a file: source) holds 1.0-1. The page's check
# lists that update, its Update button hands it to the background service
# (run here as root), which downloads the archive's package and installs it
# with apt-get; dpkg-query in the throwaway root then tells 1.0-1.
# Then a second tiny package whose install fails while it is set up (its
# maintainer script fails): dpkg holds it half-configured, and the
# Performance page's installed programs and the Software updates check list
# it as needing repair rather than leaving it out.
# The throwaway root is a mount namespace held by one process, in which
# /usr, /etc and /var are overlays whose changes land in memory: the archive
# tools the program runs (apt-get, apt-cache) are entered into it, and the
# package database is read through the holder's root. The machine's own
# /var/lib/dpkg, /etc/apt and /usr never change, however the run ends.
# shellcheck source=/dev/null
. "$here/host_env.sh"
unset CORVANTIS_HOST_PACKAGES CORVANTIS_DPKG_DIR CORVANTIS_APT_GET CORVANTIS_APT_CACHE CORVANTIS_APT_CACHE_DIR
if ! host_is_root || ! command -v dpkg-deb > /dev/null || ! command -v apt-get > /dev/null ||
  ! command -v dpkg-scanpackages > /dev/null || ! command -v nsenter > /dev/null; then
  echo "desktop e2e: the host's software update: left out: needs root, dpkg-deb, dpkg-scanpackages, apt-get and nsenter"
else
  sw=$work/host-software
  sw_name=corvantis-e2e-tiny
  mkdir -p "$sw/archive" "$sw/layers"
  host_state() {
    { sha256sum /var/lib/dpkg/status; find /etc/apt /var/lib/dpkg/info -maxdepth 2 -printf '%p %s %T@\n' | sort
      [ ! -e "/usr/share/$sw_name" ] && echo "no $sw_name in /usr"; } | sha256sum
  }
  host_before=$(host_state)
  # Two versions of the package: 1.0~rc1-1 sorts before 1.0-1.
  for sw_version in 1.0~rc1-1 1.0-1; do
    tree="$sw/tree-$sw_version"
    mkdir -p "$tree/DEBIAN" "$tree/usr/share/$sw_name"
    printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Corvantis Tests <tests@corvantis.invalid>\nDescription: a tiny package of the desktop run\n' \
      "$sw_name" "$sw_version" > "$tree/DEBIAN/control"
    echo "$sw_version" > "$tree/usr/share/$sw_name/version"
    dpkg-deb --root-owner-group -Zgzip --build "$tree" "$sw/${sw_name}_${sw_version}_all.deb" > /dev/null
  done
  cp "$sw/${sw_name}_1.0-1_all.deb" "$sw/archive/"
  # The archive's release file names it Debian's, as the program trusts the
  # packages of the system's own archive (which the source's [trusted=yes]
  # stands for here, in place of the archive's signature).
  (cd "$sw/archive" && dpkg-scanpackages --multiversion . /dev/null 2> /dev/null > Packages &&
    printf 'Origin: Debian\nLabel: Debian\nSuite: stable\nCodename: corvantis-e2e\nDate: %s\nSHA256:\n %s %s Packages\n' \
      "$(date -Ru)" "$(sha256sum Packages | cut -d' ' -f1)" "$(stat -c %s Packages)" > Release)
  # The holder of the throwaway root: its overlays are mounted in its own
  # mount namespace only, and go with it.
  unshare --mount --propagation private bash -c '
    set -e
    mount -t tmpfs -o mode=0755,size=2G corvantis-software "$1"
    for d in usr etc var; do
      mkdir -p "$1/$d.upper" "$1/$d.work"
      mount -t overlay overlay -o "lowerdir=/$d,upperdir=$1/$d.upper,workdir=$1/$d.work" "/$d"
    done
    touch "$1/ready"
    exec sleep 3600' bash "$sw/layers" &
  sw_holder=$!
  cleanups+=("kill $sw_holder")
  for _ in $(seq 1 100); do nsenter --mount="/proc/$sw_holder/ns/mnt" test -e "$sw/layers/ready" 2> /dev/null && break; sleep 0.1; done
  in_root() { nsenter --mount="/proc/$sw_holder/ns/mnt" --wd="$PWD" -- "$@"; }
  in_root test -e "$sw/layers/ready" || fail "the throwaway root was not made"
  # Only the local archive is a source in the throwaway root; it lies in the
  # root itself, where the archive tools' own account can read it.
  in_root sh -c "rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
    cp -r '$sw/archive' /var/lib/corvantis-e2e-archive && chmod -R a+rX /var/lib/corvantis-e2e-archive
    echo 'deb [trusted=yes] file:/var/lib/corvantis-e2e-archive ./' > /etc/apt/sources.list.d/corvantis-e2e.list" ||
    fail "the throwaway root's sources were not set"
  in_root apt-get -q -o APT::Update::Error-Mode=any update > "$sw/apt-update.log" 2>&1 ||
    fail "the local archive was not read: $(tail -5 "$sw/apt-update.log")"
  in_root dpkg -i "$sw/${sw_name}_1.0~rc1-1_all.deb" > "$sw/dpkg-install.log" 2>&1 ||
    fail "the old version was not installed: $(tail -5 "$sw/dpkg-install.log")"
  [ "$(in_root dpkg-query -W -f '${Version}' "$sw_name")" = "1.0~rc1-1" ] || fail "the old version is not installed"
  [ "$(host_state)" = "$host_before" ] || fail "making the throwaway root changed this computer's packages"
  # The archive tools the program runs, entered into the throwaway root.
  mkdir -p "$sw/tools"
  for tool in apt-get apt-cache; do
    printf '#!/bin/sh\nexec nsenter --mount=/proc/%s/ns/mnt --wd="$PWD" -- /usr/bin/%s "$@"\n' "$sw_holder" "$tool" \
      > "$sw/tools/$tool"
    chmod 755 "$sw/tools/$tool"
  done
  export CORVANTIS_APT_GET="$sw/tools/apt-get" CORVANTIS_APT_CACHE="$sw/tools/apt-cache"
  export CORVANTIS_DPKG_DIR="/proc/$sw_holder/root/var/lib/dpkg"
  export CORVANTIS_APT_CACHE_DIR="/proc/$sw_holder/root/var/cache/apt/archives"
  export CORVANTIS_SERVICE_RUNTIME_DIR="$sw/service-run"
  # The background service as root, from the program folder its registry
  # records, as the installer leaves it.
  sw_data="$sw/service-data"
  mkdir -p "$sw_data/platform/registry"
  python3 - "$sw_data/platform/registry/local_machine.json" "$(dirname "$program")" <<'PY'
import json, sys
def sz(text):
    return (text + "\0").encode("utf-16-le").hex()
def key(name, keys=(), values=()):
    return {"name": name, "values": list(values), "keys": list(keys)}
folder = key("CurrentVersion", values=[{"name": "ProgramFilesDir", "type": 1, "data": sz(sys.argv[2])}])
root = key("", keys=[key("SOFTWARE", keys=[key("Microsoft", keys=[key("Windows", keys=[folder])])])])
with open(sys.argv[1], "w") as out:
    json.dump({"format": 1, "root": root}, out)
PY
  CORVANTIS_DATA_DIR="$sw_data" CORVANTIS_PLATFORM_ROOT="$sw_data/platform" \
    CORVANTIS_TOOLS_DIR="$(dirname "$program")/tools" CORVANTIS_RUNTIME_DIR="$sw/service-root-run" \
    CORVANTIS_APP_DATA_DIR="$sw/service-app" CORVANTIS_USER_CONFIG_DIR="$sw/service-config" \
    "$program" --update-service > "$work/host-software-service.log" 2>&1 &
  sw_service=$!
  for _ in $(seq 1 600); do [ -f "$sw/service-run/services/CorvantisUpdate.pid" ] && break; sleep 0.1; done
  [ -f "$sw/service-run/services/CorvantisUpdate.pid" ] || fail "the background service did not start"
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@PACKAGE@|$sw_name|g" "$here/page_kit.js" "$here/drive_host_software.js" \
    > "$work/drive_host_software.js"
  rm -f "$artifacts/host-software.png"
  # The service serves only apps in a signed-in session: the app signs in
  # (its login uid written, which gives it a session of its own) before it starts.
  CORVANTIS_PAGE_CHECK="$work/drive_host_software.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-software.jsonl" \
    bash -c 'echo "$(id -u)" > /proc/self/loginuid && exec "$@"' signed_in "$program" > "$work/host-software.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/host-software.jsonl" 900 || fail "the host's software update drive did not finish"
  grep -q '"step":"error"' "$work/host-software.jsonl" &&
    fail "the host's software update drive failed: $(grep '"step":"error"' "$work/host-software.jsonl")"
  python3 - "$work/host-software.jsonl" "apt:$sw_name" <<'PY' || fail "the host's software update showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
app = steps["listed"]["app"]
assert app and app["installed"] == "1.0~rc1-1" and app["available"] == "1.0-1", steps["listed"]
assert steps["listed"]["offered"] == [sys.argv[2]], steps["listed"]
assert "1.0-1" in steps["listed"]["row"], steps["listed"]
updated = steps["updated"]
assert updated["state"] == "updated", updated
assert updated["last"]["kind"] == "updated", updated
PY
  [ "$(in_root dpkg-query -W -f '${Version} ${db:Status-Abbrev}' "$sw_name")" = "1.0-1 ii " ] ||
    fail "dpkg-query does not tell 1.0-1 installed: $(in_root dpkg-query -W -f '${Version} ${db:Status-Abbrev}' "$sw_name")"
  [ "$(in_root cat "/usr/share/$sw_name/version")" = "1.0-1" ] || fail "the new version's files are not in place"
  [ -f "$artifacts/host-software.png" ] || fail "no screenshot of the host's software update"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  # A package whose set-up fails: dpkg leaves it half-configured.
  broken_name=corvantis-e2e-broken
  broken=$sw/tree-broken
  mkdir -p "$broken/DEBIAN" "$broken/usr/share/$broken_name"
  printf 'Package: %s\nVersion: 1.0-1\nArchitecture: all\nMaintainer: Corvantis Tests <tests@corvantis.invalid>\nDescription: a package whose set-up fails\n' \
    "$broken_name" > "$broken/DEBIAN/control"
  printf '#!/bin/sh\necho "the set-up fails on purpose" >&2\nexit 1\n' > "$broken/DEBIAN/postinst"
  chmod 755 "$broken/DEBIAN/postinst"
  echo broken > "$broken/usr/share/$broken_name/note"
  dpkg-deb --root-owner-group -Zgzip --build "$broken" "$sw/${broken_name}_1.0-1_all.deb" > /dev/null
  in_root dpkg -i "$sw/${broken_name}_1.0-1_all.deb" > "$sw/dpkg-broken.log" 2>&1 &&
    fail "the broken package's set-up did not fail"
  [ "$(in_root dpkg-query -W -f '${db:Status-Abbrev}' "$broken_name")" = "iF " ] ||
    fail "dpkg does not hold the broken package half-configured: $(in_root dpkg-query -W -f '${db:Status-Abbrev}' "$broken_name")"
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@PACKAGE@|$broken_name|g" "$here/page_kit.js" "$here/drive_host_repair.js" \
    > "$work/drive_host_repair.js"
  CORVANTIS_PAGE_CHECK="$work/drive_host_repair.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-repair.jsonl" \
    "$program" > "$work/host-repair.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/host-repair.jsonl" 600 || fail "the host's repair drive did not finish"
  grep -q '"step":"error"' "$work/host-repair.jsonl" &&
    fail "the host's repair drive failed: $(grep '"step":"error"' "$work/host-repair.jsonl")"
  python3 - "$work/host-repair.jsonl" <<'PY' || fail "a half-configured package was not shown as needing repair"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
programs = steps["programs"]
assert programs["repair"] == "yes" and "Needs repair" in programs["row"], programs
assert "repair: a failed install or update left" in programs["note"], programs
software = steps["software"]
assert software["repair"] and "half set up" in software["repair"] and "Needs repair" in software["text"], software
PY
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill -TERM "$sw_service" 2>/dev/null || true
  wait "$sw_service" 2>/dev/null || true
  kill "$sw_holder" 2>/dev/null || true
  wait "$sw_holder" 2>/dev/null || true
  unset CORVANTIS_APT_GET CORVANTIS_APT_CACHE CORVANTIS_DPKG_DIR CORVANTIS_APT_CACHE_DIR CORVANTIS_SERVICE_RUNTIME_DIR
  [ "$(host_state)" = "$host_before" ] || fail "this computer's packages changed"
  echo "desktop e2e: the host's software update from a local archive, and a package left half set up shown as needing repair: passed"
fi
