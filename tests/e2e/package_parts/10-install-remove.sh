#!/usr/bin/env bash
# The package as a person installs and removes it, in a throwaway root:
#  1. apt installs it offline (its dependencies are already on the machine);
#     the service's units are enabled, the service runs from the program
#     folder and answers on its pipes, and the program on the path, its tools
#     folder, the menu entry, the icon and the approval policy are in place;
#     the person's app, started as the menu entry starts it, is served by the
#     installed service; the approval tool out of form ends with 2 and says
#     why, starting no app;
#  2. apt installs the next version over it (the build's test package): the
#     service is restarted from the new program and stays enabled;
#  3. apt remove stops the service (it ends on the stop signal) and removes
#     the program and every file the package brought, keeping the machine's
#     data in /var/lib/corvantis; the units stay masked while it is away;
#  4. apt purge removes that data and the units' enablement and masks.
name=10-install-remove
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
: "${package:?}"
units=(corvantis-update.service corvantis-firewall-boot.service corvantis-cutoff-boot.service)
shown+=("$standin/$unit.log" /var/lib/corvantis/service/protection.log)
# Whether a pipe of the service takes a connection.
answers() {
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(2)
s.connect(sys.argv[1])' "/run/corvantis/pipes/$1" 2>/dev/null
}
# Every file the package brought: the program, its link and tools, the units,
# the policy, the menu entry, the icon and the copyright.
files=(/usr/lib/corvantis/corvantis /usr/bin/corvantis /usr/lib/corvantis/tools/netsh
       /usr/lib/systemd/system/corvantis-update.service
       /usr/lib/systemd/system/corvantis-firewall-boot.service
       /usr/lib/systemd/system/corvantis-cutoff-boot.service
       /usr/share/polkit-1/actions/app.corvantis.protection-approve.policy
       /usr/share/applications/corvantis.desktop
       /usr/share/icons/hicolor/scalable/apps/corvantis.svg
       /usr/share/doc/corvantis/copyright)

[ -z "$(package_state)" ] || fail "the root already knows the package: $(package_state)"
[ ! -e /var/lib/corvantis ] || fail "the root already has /var/lib/corvantis"

# The next version's package among the build's test packages.
find_test_packages

# 1. Installation.
apt-get install --yes --no-install-recommends "$package" > "$log" 2>&1 || fail "apt could not install $package"
[ "$(package_state)" = "ii $version" ] || fail "after installation the package is: $(package_state)"
for name in "${units[@]}"; do
  systemctl is-enabled --quiet "$name" || fail "$name is not enabled"
done
[ -L /etc/systemd/system/multi-user.target.wants/$unit ] || fail "$unit is not wanted by multi-user.target"
# Whether the service runs the installed program and serves: it serves only
# when it runs from the program folder, and then marks itself running and
# opens both pipes.
serving() {
  within 100 says active systemctl is-active "$unit" || fail "the service is not running: $(systemctl is-active "$unit")"
  pid=$(service_pid)
  [ "$(readlink "/proc/$pid/exe")" = /usr/lib/corvantis/corvantis ] ||
    fail "the service runs $(readlink "/proc/$pid/exe"), not the installed program"
  [ "$(tr '\0' ' ' < "/proc/$pid/cmdline")" = "/usr/lib/corvantis/corvantis --update-service " ] ||
    fail "the service was started as: $(tr '\0' ' ' < "/proc/$pid/cmdline")"
  # The mark holds the process id and its start time.
  within 300 mark_names "$pid" || fail "the service did not mark itself running: $(cat "$mark" 2>&1)"
  within 300 answers CorvantisUpdate || fail "the update pipe does not answer"
  within 300 answers CorvantisProtection || fail "the protection pipe does not answer"
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null || ! says active systemctl is-active "$unit"; then
    fail "the service did not keep running"
  fi
}
mark=/run/corvantis/services/CorvantisUpdate.pid
mark_names() { [ "$(awk '{print $1}' "$mark" 2>/dev/null)" = "$1" ]; }
serving
passed "apt installs the package; its units are enabled and its service runs from the program folder"

[ "$(readlink -f /usr/bin/corvantis)" = /usr/lib/corvantis/corvantis ] || fail "corvantis on the path leads elsewhere"
[ "$(readlink -f /usr/lib/corvantis/tools/netsh)" = /usr/lib/corvantis/corvantis ] ||
  fail "the tools folder's links do not lead to the program"
grep -qx 'Exec=/usr/lib/corvantis/corvantis' /usr/share/applications/corvantis.desktop ||
  fail "the menu entry does not start the installed program"
grep -qx 'Icon=corvantis' /usr/share/applications/corvantis.desktop || fail "the menu entry names no icon"
said=$(desktop-file-validate /usr/share/applications/corvantis.desktop 2>&1) || fail "the menu entry is not valid: $said"
[ "$(xmllint --xpath 'local-name(/*)' /usr/share/icons/hicolor/scalable/apps/corvantis.svg 2>&1)" = svg ] ||
  fail "the icon is not an SVG picture"
xmllint --noout /usr/share/polkit-1/actions/app.corvantis.protection-approve.policy ||
  fail "the approval policy is not well-formed"
grep -qF '<action id="app.corvantis.protection-approve.web-protection">' \
  /usr/share/polkit-1/actions/app.corvantis.protection-approve.policy || fail "the approval policy is missing"
grep -qx 'EnvironmentFile=-/etc/default/corvantis' /usr/lib/systemd/system/$unit ||
  fail "the service does not read /etc/default/corvantis"
dpkg --verify corvantis || fail "the installed files differ from the package's checksums"
passed "the program on the path, its tools, the menu entry, the icon and the approval policy are installed"

# The approval tool out of form, as root beside the running service: it says
# why and ends with 2 at once, never starting the app (which as root would
# serve a command socket, or hand over to a running copy and end with 0).
digest=$(printf 'x' | sha256sum | cut -d' ' -f1)
for form in "--protection-approve" "--protection-approve $digest" "--protection-approve g" \
            "--protection-approve=firewall" "--protection-approve=firewall ${digest:1}" \
            "--protection-approve=firewall ${digest}0" "--protection-approve=firewall ${digest:1}g" \
            "--protection-approve=nothing $digest"; do
  read -r -a words <<< "$form"
  code=0
  said=$(timeout 20 /usr/bin/corvantis "${words[@]}" 2>&1) || code=$?
  [ "$code" = 2 ] || fail "corvantis $form ended with $code, not 2: $said"
  [ "$(printf '%s\n' "$said" | wc -l)" = 1 ] && [[ "$said" == *. ]] || fail "corvantis $form did not say why: $said"
done
said=$(timeout 20 /usr/bin/corvantis --protection-approve "$digest" 2>&1) || true
[[ "$said" == "An approval names the kind of change it lets through:"* ]] ||
  fail "the approval tool without its kind did not say that an approval names its kind: $said"
passed "the approval tool with a missing or bad kind or digest says why and ends with 2, starting no app"

# The person's app, started with the menu entry's command in a signed-in
# session of its own: the service takes it as this program's app and the app
# moves its protection data across to the service.
read -r -a command <<< "$(sed -n 's/^Exec=//p' /usr/share/applications/corvantis.desktop)"
app_log=$CORVANTIS_E2E_ARTIFACTS/app.log
bash -c 'echo 54321 > /proc/self/loginuid && exec env -i "$@"' signed_in HOME=/home/ada PATH=/usr/bin:/bin \
  USER=ada CORVANTIS_SHELL=headless setpriv --reuid=54321 --regid=54321 --clear-groups "${command[@]}" > "$app_log" 2>&1 &
app_pid=$!
moved() { grep -qF "Moved across to the service" "$app_log"; }
within 600 moved || fail "the person's app was not served by the installed service: $(tail -5 "$app_log")"
if grep -F "only serves the installed Corvantis" "$app_log"; then fail "the service refused the installed app"; fi
kill -TERM "$app_pid"
wait "$app_pid" || fail "the person's app did not end in order on SIGTERM"
passed "the person's app, started as the menu starts it, is served by the installed service"

# 2. Upgrade.
first_pid=$pid
stops_before=0
if [ -f "$standin/$unit.stops" ]; then stops_before=$(wc -l < "$standin/$unit.stops"); fi
apt-get install --yes --no-install-recommends "$next" >> "$log" 2>&1 || fail "apt could not install $next over $version"
[ "$(package_state)" = "ii $next_version" ] || fail "after the upgrade the package is: $(package_state)"
serving
[ "$pid" != "$first_pid" ] || fail "the upgrade did not restart the service"
if [ "$(wc -l < "$standin/$unit.stops")" -ne $((stops_before + 1)) ] || [ "$(tail -1 "$standin/$unit.stops")" != ended ]; then
  fail "the upgrade's restart did not end the old service on the stop signal"
fi
systemctl is-enabled --quiet "$unit" || fail "$unit is not enabled after the upgrade"
passed "apt installs the next version over it and the service is restarted from the new program"

# 3. Removal.
apt-get remove --yes corvantis >> "$log" 2>&1 || fail "apt could not remove the package"
! kill -0 "$pid" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$pid/stat")" = Z ] || fail "the service still runs"
says inactive systemctl is-active "$unit" || fail "the service manager still has the service: $(systemctl is-active "$unit")"
[ "$(tail -1 "$standin/$unit.stops")" = ended ] || fail "the service did not end on the stop signal; it was killed"
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is still there after removal"; fi
done
[ ! -e /usr/lib/corvantis ] || fail "the program folder is still there after removal"
case "$(package_state)" in
  rc*|"") ;;
  *) fail "after removal the package is: $(package_state)" ;;
esac
[ -d /var/lib/corvantis ] || fail "removal (not purge) took the machine's data"
[ "$(readlink /etc/systemd/system/$unit)" = /dev/null ] || fail "the removed package's service is not masked"
passed "apt remove stops the service and removes the package's files, keeping the machine's data"

# 4. Purge.
apt-get purge --yes corvantis >> "$log" 2>&1 || fail "apt could not purge the package"
[ -z "$(package_state)" ] || [ "$(package_state | cut -c1-2)" = un ] ||
  fail "after purge the package is: $(package_state)"
[ ! -e /var/lib/corvantis ] || fail "purge left /var/lib/corvantis"
for name in "${units[@]}"; do
  if compgen -G "/etc/systemd/system/*.wants/$name" > /dev/null; then fail "purge left $name enabled"; fi
  if [ -e "/etc/systemd/system/$name" ] || [ -L "/etc/systemd/system/$name" ]; then fail "purge left $name masked"; fi
done
passed "apt purge removes the machine's data and the units' enablement and masks"
