#!/usr/bin/env bash
# The update runner on the installed program, in a throwaway root: version N
# is installed from its test package (which carries the test key), then the
# runner is given staged jobs as the update service stages them:
#  1. the next version's package with its signature's trusted comment
#     rewritten: nothing is installed, N keeps running, and the outcome says
#     the signature does not verify;
#  2. version N's own package, honestly signed, offered as an update: refused
#     as not newer, nothing installed;
#  3. the next version's package, signed as offered: installed, the service
#     restarted from it and the job folder cleaned;
#  4. the next version's package whose installer hangs: at the runner's limit
#     the outcome says it is still running, the installer is left to finish
#     with its files in place and the job is not cleaned; once it goes on, the
#     next version is installed and its service runs;
#  5. a package signed as the next version of Corvantis whose control file
#     says it is bash (made here from a tiny tree): refused with the sentence
#     that says so, nothing handed to apt, nothing installed;
#  6. the next version again while apt's run ends with an error after dpkg
#     installed it (a hook that fails after every dpkg run): the outcome is
#     "installed", judged by dpkg's record of the installed version.
name=22-update-refused
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
build=${CORVANTIS_E2E_BUILD:?}
outcome=/var/lib/corvantis/update-outcome.json
shown+=("$outcome")
# The outcome of the last job, as the runner logged it (the service reads and
# removes the outcome record itself on its next look).
how() { sed -n "s/^.*\] runner: $1 //p" /var/lib/corvantis/update-service.log | grep -v '^installing\|^over' | tail -1; }

find_test_packages
hang=$packages/hang/corvantis_${next_version}_amd64.deb
[ -f "$hang" ] || fail "no hanging test package"

apt-get install --yes --no-install-recommends "$this" > "$log" 2>&1 || fail "apt could not install $this"
within 100 says active systemctl is-active "$unit" || fail "the service of version $version is not running"
first_pid=$(service_pid)

# Signs a package with the test key: the outer form the update pipe carries.
work=$(mktemp -d)
sign() { # sign PACKAGE FILE_NAME VERSION
  rm -f "$work/sig"
  minisign -S -s "$source_folder/tests/fixtures/update/test-key.key" -m "$1" -x "$work/sig" \
    -t "$(printf 'file:%s\tversion:%s' "$2" "$3")" > /dev/null
  base64 -w0 "$work/sig"
}
# Stages a job as the service does and runs the runner on it.
n=0
run_job() { # run_job PACKAGE VERSION SIGNATURE
  n=$((n + 1))
  job=/var/lib/corvantis/platform/SystemTemp/CorvantisUpdate-e2e$n/CorvantisUpdate-job
  mkdir -p -m 0700 "$job/tmp"
  chmod 0700 "$(dirname "$job")"
  cp "$1" "$job/setup.exe"
  cp /usr/lib/corvantis/corvantis "$job/update-runner.exe"
  printf '{"version":"%s","signature":"%s","app_exe":"/usr/lib/corvantis/corvantis","wait_pid":0,"session":0,"in_the_tray":true}' \
    "$2" "$3" > "$job/job.json"
  "$job/update-runner.exe" --update-runner "$job" || fail "the runner ended with code $?"
}

# 1. A rewritten trusted comment.
signature=$(sign "$next" "corvantis_${next_version}_amd64.deb" "$next_version")
rewritten=$(printf '%s' "$signature" | base64 -d | sed "3s/version:$next_version/version:9.9.9/" | base64 -w0)
run_job "$next" "$next_version" "$rewritten"
[ "$(how "$next_version")" = "not installing: the signature does not verify with the update key built into this program" ] ||
  fail "a rewritten comment: $(how "$next_version")"
[ "$(package_state)" = "ii $version" ] || fail "a rewritten comment installed something: $(package_state)"
[ ! -e "$job" ] || fail "the refused job's folder is still there"
passed "a signature with a rewritten trusted comment installs nothing"

# 2. An older (here the same) version, honestly signed, offered as an update.
run_job "$this" "$version" "$(sign "$this" "corvantis_${version}_amd64.deb" "$version")"
[ "$(how "$version")" = "not installing: $version is not newer than the installed $version" ] ||
  fail "a downgrade: $(how "$version")"
[ "$(package_state)" = "ii $version" ] || fail "a downgrade installed something: $(package_state)"
kill -0 "$first_pid" 2>/dev/null || fail "the service of version $version stopped"
passed "a version that is not newer is refused"

# 3. The next version, signed as it is offered: installed, the service runs
#    the new program, and the job folder is gone.
run_job "$next" "$next_version" "$(sign "$next" "corvantis_${next_version}_amd64.deb" "$next_version")"
[ "$(how "$next_version")" = installed ] || fail "the next version: $(how "$next_version")"
[ "$(package_state)" = "ii $next_version" ] || fail "the next version is not installed: $(package_state)"
within 300 says active systemctl is-active "$unit" || fail "the service of version $next_version is not running"
[ "$(service_pid)" != "$first_pid" ] || fail "the service was not restarted"
[ ! -e "$job" ] && [ ! -e "$(dirname "$job")" ] || fail "the installed job's folder is still there"
passed "the runner installs the next version and the service runs it"

# Back to version N for the next job.
dpkg -i "$this" >> "$log" 2>&1 || fail "dpkg could not go back to $version: $(tail -1 "$log")"
within 300 says active systemctl is-active "$unit" || fail "the service of version $version is not running again"
first_pid=$(service_pid)

# 4. An installer that hangs.
mkdir -p /var/lib/corvantis-e2e
touch /var/lib/corvantis-e2e/hang
run_job "$hang" "$next_version" "$(sign "$hang" "corvantis_${next_version}_amd64.deb" "$next_version")"
[ "$(how "$next_version")" = "the installer did not finish: still running after 20 seconds" ] ||
  fail "a hung installer: $(how "$next_version")"
[ -f "$job/setup.exe" ] && [ -f "$job/tmp/corvantis_${next_version}_amd64.deb" ] ||
  fail "the files of the installer still at work were removed"
pgrep -f "apt-get install .*corvantis_${next_version}_amd64.deb" > /dev/null || fail "the installer was stopped"
rm -f /var/lib/corvantis-e2e/hang
within 1200 says "ii $next_version" package_state || fail "the installer did not finish once it went on: $(package_state)"
within 300 says active systemctl is-active "$unit" || fail "the service of version $next_version is not running"
[ "$(service_pid)" != "$first_pid" ] || fail "the service was not restarted"
passed "an installer still running at the limit is left to finish, and the next version is installed"

# Back to version N for the next jobs, once the hung installer's apt has
# ended: dpkg records the version before apt lets go of the package lock.
installer_gone() { ! pgrep -f "apt-get install .*corvantis_${next_version}_amd64.deb" > /dev/null; }
within 1200 installer_gone || fail "the installer that went on did not end"
dpkg -i "$this" >> "$log" 2>&1 || fail "dpkg could not go back to $version: $(tail -1 "$log")"
within 300 says active systemctl is-active "$unit" || fail "the service of version $version is not running again"

# 5. A signed package whose control file names another package.
mkdir -p "$work/bash/DEBIAN" "$work/bash/usr/share/doc/bash-e2e"
printf 'Package: bash\nVersion: %s\nArchitecture: amd64\nMaintainer: Nobody <n@example.invalid>\nDescription: not Corvantis\n' \
  "$next_version" > "$work/bash/DEBIAN/control"
echo "not the shell" > "$work/bash/usr/share/doc/bash-e2e/note"
dpkg-deb --root-owner-group -Zgzip --build "$work/bash" "$work/bash.deb" > /dev/null || fail "the bash package was not made"
bash_before=$(dpkg-query -W -f '${Version}' bash)
handed_before=$(grep -c "runner: installing $next_version" /var/lib/corvantis/update-service.log || true)
run_job "$work/bash.deb" "$next_version" "$(sign "$work/bash.deb" "corvantis_${next_version}_amd64.deb" "$next_version")"
[ "$(how "$next_version")" = "not installing: the package is bash, not corvantis" ] ||
  fail "a package that is bash: $(how "$next_version")"
[ "$(package_state)" = "ii $version" ] || fail "the bash package changed Corvantis: $(package_state)"
[ "$(dpkg-query -W -f '${Version}' bash)" = "$bash_before" ] || fail "the bash package was installed"
[ "$(grep -c "runner: installing $next_version" /var/lib/corvantis/update-service.log || true)" = "$handed_before" ] ||
  fail "the bash package was handed to apt"
passed "a signed package whose control file says it is bash is refused"

# 6. apt ends with an error after dpkg installed the next version.
echo 'DPkg::Post-Invoke { "/bin/false"; };' > /etc/apt/apt.conf.d/99corvantis-e2e-fail
run_job "$next" "$next_version" "$(sign "$next" "corvantis_${next_version}_amd64.deb" "$next_version")"
rm -f /etc/apt/apt.conf.d/99corvantis-e2e-fail
[ "$(package_state)" = "ii $next_version" ] || fail "dpkg does not hold the next version: $(package_state)"
[ "$(how "$next_version")" = installed ] || fail "installed while apt said failed: $(how "$next_version")"
grep -q "runner: the installer ended with code [0-9]*, and dpkg holds $next_version installed" \
  /var/lib/corvantis/update-service.log || fail "the runner did not say apt's code and dpkg's record"
within 300 says active systemctl is-active "$unit" || fail "the service of version $next_version is not running"
passed "an install that apt calls failed while dpkg holds the new version counts as installed"
rm -rf "$work"
