#!/usr/bin/env bash
# The service updating by itself, in a throwaway root, with no app open (the
# test programs settle for 2 seconds and look every second):
#  1. version N's service, pointed at the stand-in release server, asks once,
#     downloads N+1 once and hands it to its own install as "no app"; the
#     runner installs N+1 with apt and the service comes back as N+1;
#  2. what it remembers: the install id it asked with and the one try of N+1;
#  3. pacing: N+1's service asks once, is told nothing is newer, and does not
#     ask again in the seconds that follow (the next attempt is hours away);
#  4. the outcome record and the job's folder are gone.
name=21-update-by-itself
# shellcheck source=tests/e2e/root/update_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/update_kit.sh"
state=/var/lib/corvantis/update-service.json
shown+=("$state")

install_this
# The service is pointed at the stand-in the Debian way and restarted, as an
# administrator would after changing /etc/default/corvantis.
start_release_server offer
unpointed_pid=$(service_pid)
systemctl restart "$unit" || fail "the service could not be restarted"
within 300 not_pid "$unpointed_pid" || fail "the service was not restarted"
first_pid=$(service_pid)
passed "version $version is installed and its service runs, with no app open"

# 1. One whole attempt.
within 300 logged "$service_log" "no app is open: $next_version was offered and is being installed" ||
  fail "the service did not take up $next_version by itself"
logged "$service_log" "installing $next_version for no app (runner " || fail "the install was not the service's own"
within 900 says "ii $next_version" package_state || fail "version $next_version was not installed: $(package_state)"
within 300 serves_as "$next_version" || fail "the service did not come back as $next_version"
[ "$(service_pid)" != "$first_pid" ] || fail "the service was not restarted"
within 300 logged "$service_log" "runner: $next_version installed" || fail "the runner did not say it installed $next_version"
[ "$(update_checks "$version")" = 1 ] || fail "version $version asked the server $(update_checks "$version") times, not once"
[ "$(grep -c '^GET /downloads/' "$release/requests.log")" = 1 ] || fail "the package was not downloaded exactly once"
passed "the service asks once, downloads $next_version once, installs it as no app, and comes back as $next_version"

# 2. What the service remembers.
python3 - "$state" "$release/requests.log" "$version" "$next_version" <<'PY' || fail "the service's memory is wrong: $(cat "$state")"
import json, re, sys
state = json.load(open(sys.argv[1]))
version, nxt = sys.argv[3], sys.argv[4]
install_id = state["install_id"]
assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", install_id), state
asked = [l for l in open(sys.argv[2]) if l.startswith(f"GET /api/v1/desktop/update/linux/x86_64/{version} ")]
assert asked == [f"GET /api/v1/desktop/update/linux/x86_64/{version} install-id={install_id}\n"], asked
assert nxt in (state["tries"] or ""), state
PY
passed "the service asked with the install id it keeps and counted one try of $next_version"

# 3. Pacing.
within 300 asked_by "$next_version" || fail "version $next_version's service did not ask the server"
within 100 logged "$service_log" "no app is open: up to date" || fail "version $next_version's service was not told it is up to date"
sleep 6
[ "$(update_checks "$next_version")" = 1 ] ||
  fail "version $next_version's service asked $(update_checks "$next_version") times within seconds"
[ "$(update_checks "$version")" = 1 ] || fail "version $version was asked for again"
passed "after its attempt the service waits: version $next_version asks once and not again"

# 4. What the install left.
leftovers_cleaned
