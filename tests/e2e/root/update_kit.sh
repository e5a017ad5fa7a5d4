# Sourced by the update runs of package_parts/ in a throwaway root: the test
# packages of this version (N) and the next (N+1), the stand-in release server
# over HTTPS with a certificate authority made for the run and trusted by the
# root, the person ada signed in to a session of their own, and the person's
# app asked through its command socket.
# The sourcing run sets `name` (the run's name) before sourcing.
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
build=${CORVANTIS_E2E_BUILD:?}
apt_log=$log
service_log=/var/lib/corvantis/update-service.log
outcome=/var/lib/corvantis/update-outcome.json
program=/usr/lib/corvantis/corvantis
kit_work=$(mktemp -d)
release=$kit_work/release
mkdir -p "$release"
# The files a failure shows the end of; a run adds its own.
shown+=("$outcome" "$release/requests.log")
# The service's log and what the stand-in was asked stay with the run's artifacts.
keep_logs() { cp -f "$service_log" "$release/requests.log" "$artifacts/" 2>/dev/null || true; }
before_failing() { keep_logs; }
# Whether the service runs under another process than $1 (for a wait).
not_pid() { [ "$(service_pid)" != "$1" ]; }
logged() { grep -qF -- "$2" "$1" 2>/dev/null; }

find_test_packages

# The next version's package signed with the test key, as the maker signs a
# release: the file name and the version in the trusted comment.
minisign -S -s "$source_folder/tests/fixtures/update/test-key.key" -m "$next" -x "$release/next.minisig" \
  -t "$(printf 'file:corvantis_%s_amd64.deb\tversion:%s' "$next_version" "$next_version")" </dev/null >/dev/null ||
  fail "the next version's package could not be signed"

# A certificate authority of this run, trusted by the root's programs, and the
# stand-in's certificate for the loopback address.
tls=$kit_work/tls
mkdir -p "$tls"
(
  cd "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Corvantis e2e" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout server.key -out server.csr
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.pem
) > "$tls/openssl.log" 2>&1 || fail "the run's certificates could not be made: $(tail -3 "$tls/openssl.log")"
install -D -m 0644 "$tls/ca.pem" /usr/local/share/ca-certificates/corvantis-e2e.crt
update-ca-certificates > /dev/null 2>&1 || fail "the run's certificate authority could not be trusted"

# The stand-in release server offering the next version; what it answers is
# the word in $release/mode. The service is pointed at it the Debian way
# (/etc/default/corvantis, read by its unit), the person's app by its
# environment.
release_pid=""
start_release_server() { # start_release_server MODE
  printf '%s\n' "$1" > "$release/mode"
  python3 "$source_folder/tests/e2e/release_standin.py" "$release/port" "$release/requests.log" "$release/mode" \
    --version "$next_version" --package "$next" --minisig "$release/next.minisig" \
    --tls "$tls/server.pem" "$tls/server.key" > "$release/server.log" 2>&1 &
  release_pid=$!
  within 100 test -s "$release/port" || fail "the release stand-in did not start: $(cat "$release/server.log")"
  release_url="https://127.0.0.1:$(cat "$release/port")"
  printf 'CORVANTIS_API_BASE_URL=%s\n' "$release_url" > /etc/default/corvantis
}
release_mode() { printf '%s\n' "$1" > "$release/mode"; }
# The update checks the stand-in was asked, one line each.
update_checks() { grep -c "^GET /api/v1/desktop/update/linux/x86_64/$1 " "$release/requests.log" 2>/dev/null || true; }
# Whether the stand-in was asked for updates of version $1 (for a wait).
asked_by() { [ "$(update_checks "$1")" -ge 1 ]; }

install_this() {
  apt-get install --yes --no-install-recommends "$this" >> "$apt_log" 2>&1 || fail "apt could not install $this"
  within 100 says active systemctl is-active "$unit" || fail "the service of version $version is not running"
  within 300 logged "$service_log" "Corvantis $version ready on" || fail "the service of version $version does not serve"
}
# Whether the service runs the installed program of version $1 and serves.
serves_as() {
  local pid
  pid=$(service_pid)
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && logged "$service_log" "Corvantis $1 ready on"
}

# The person: signed in to a session of their own (the login uid written
# starts a kernel session), in which a long-lived process of theirs stays, as
# a desktop session's do, after the app ends. A program started for them in
# that session gets this environment.
uid=54321
person_env=(HOME=/home/ada PATH=/usr/bin:/bin USER=ada LANG=C.UTF-8 CORVANTIS_SHELL=headless
            CORVANTIS_API_BASE_URL="${release_url:-}")
as_person=(setpriv --reuid=$uid --regid=$uid --clear-groups)
app_log=$artifacts/app.log
shown+=("$app_log" /home/ada/.local/share/corvantis/logs/corvantis.log)
app_pid=""
# Starts the app as the menu entry does, in the person's session.
start_app() {
  person_env[-1]=CORVANTIS_API_BASE_URL=$release_url
  bash -c 'echo '$uid' > /proc/self/loginuid && exec env -i "$@"' signed_in "${person_env[@]}" "${as_person[@]}" \
    bash -c 'sleep 3600 & exec "$0"' "$program" >> "$app_log" 2>&1 &
  app_pid=$!
  within 600 ask update_status > /dev/null || fail "the person's app does not answer on its command socket"
}
# A command to the person's app and its answer.
ask() { env -i "${person_env[@]}" "${as_person[@]}" "$build/corvantis_invoke" "$@"; }
# A field of the app's update status.
status_field() { ask update_status 2>/dev/null | python3 -c 'import json, sys
v = json.load(sys.stdin).get(sys.argv[1])
print("" if v is None else v if isinstance(v, str) else json.dumps(v))' "$1"; }
# The person's copies of the program that run, one process id a line.
person_apps() {
  local pid
  for pid in $(pgrep -u $uid -x corvantis || true); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then echo "$pid"; fi
  done
}
# Whether a copy of the program runs as the person (for a wait).
app_runs() { [ -n "$(person_apps)" ]; }

# After an install that took effect: the service takes up the runner's
# outcome record on its next look, and the runner has removed the job's
# folder; then the run's own files go.
leftovers_cleaned() {
  within 300 test ! -e "$outcome" || fail "the service did not take up the install's outcome: $(cat "$outcome")"
  if compgen -G "/var/lib/corvantis/platform/SystemTemp/CorvantisUpdate-*" > /dev/null; then
    fail "the job's folder is still there: $(ls /var/lib/corvantis/platform/SystemTemp)"
  fi
  passed "the job's folder and the outcome record are gone"
  keep_logs
  kill "$release_pid" 2>/dev/null || true
  rm -rf "$kit_work"
}
