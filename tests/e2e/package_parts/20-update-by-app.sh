#!/usr/bin/env bash
# An update made from the person's app, in a throwaway root: version N is
# installed from its test package and its service runs; the person's app
# (headless, asked through its command socket):
#  1. checks the stand-in release server and sees N+1 with its notes;
#  2. downloads it, its progress moving, until it is ready;
#  3. hands it to the update service and ends; the service's runner installs
#     N+1 with apt, the service comes back as N+1, and the app is started
#     again in the person's session, where it shows what is new in N+1;
#  4. the job's folder and the outcome record are gone.
name=20-update-by-app
# shellcheck source=tests/e2e/root/update_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/update_kit.sh"

# The service asks the server by itself while no app is open: it is told
# nothing is newer first, and then waits hours before it asks again, so the
# update below is the app's.
start_release_server none
install_this
within 200 asked_by "$version" || fail "the service of version $version did not ask the server"
first_pid=$(service_pid)
release_mode slow
start_app
passed "version $version is installed, its service runs, and the person's app is open"

# 1. The check.
checked=$(ask update_check) || fail "the update check failed: $checked"
python3 - "$checked" "$next_version" <<'PY' || fail "the check did not show the next version: $checked"
import json, sys
status = json.loads(sys.argv[1])
assert status["phase"] == "available", status
assert status["available"]["version"] == sys.argv[2], status
assert status["available"]["notes"] == "Faster scans, and Settings shows app updates.", status
assert status["service_updates"] is True, status
PY
passed "the app checks the release server and shows $next_version with its notes"

# 2. The download, its progress read while it runs.
ask update_download > "$kit_work/download.json" 2>&1 &
download_pid=$!
: > "$kit_work/progress"
while kill -0 "$download_pid" 2>/dev/null; do
  status_field progress >> "$kit_work/progress" || true
  sleep 0.2
done
wait "$download_pid" || fail "the download failed: $(cat "$kit_work/download.json")"
[ "$(status_field phase)" = ready ] || fail "the downloaded update is not ready: $(ask update_status)"
python3 - "$kit_work/progress" <<'PY' || fail "the download's progress did not move: $(tr '\n' ' ' < "$kit_work/progress")"
import sys
seen = [int(l) for l in open(sys.argv[1]) if l.strip().isdigit()]
moving = sorted(set(p for p in seen if 0 < p < 100))
assert len(moving) >= 2, seen
assert seen == sorted(seen), seen
PY
passed "the app downloads $next_version with its progress moving, and it is ready"

# 3. The hand-over: the app ends, the runner installs N+1 and starts the app again.
said=$(ask update_install) || fail "the install was not handed over: $said"
[ "$said" = null ] || fail "the install answered: $said"
for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the app did not end after handing over the install"
wait "$app_pid" 2>/dev/null || true
logged "$service_log" "installing $next_version for " || fail "the service did not take the install"
within 900 says "ii $next_version" package_state || fail "version $next_version was not installed: $(package_state)"
within 300 serves_as "$next_version" || fail "the service did not come back as $next_version"
[ "$(service_pid)" != "$first_pid" ] || fail "the service was not restarted"
within 300 logged "$service_log" "runner: $next_version installed" || fail "the runner did not say it installed $next_version"
passed "the update service's runner installs $next_version with apt and the service comes back as it"

within 300 app_runs || fail "the app was not started again in the person's session"
for pid in $(person_apps); do
  [ "$(cat "/proc/$pid/loginuid")" = "$uid" ] || fail "the app started again is not in a session of the person's"
done
within 300 says "$next_version" status_field current_version || fail "the app started again is not $next_version: $(ask update_status 2>&1)"
python3 - "$(ask update_status)" "$version" <<'PY' || fail "the app started again does not show what is new: $(ask update_status)"
import json, sys
status = json.loads(sys.argv[1])
assert status["whats_new_from"] == sys.argv[2], status
assert status["whats_new_notes"] == "Faster scans, and Settings shows app updates.", status
assert status["not_installed"] is None and status["error"] is None, status
PY
passed "the app is started again in the person's session as $next_version and shows what is new"

# 4. What the install left.
leftovers_cleaned
