#!/usr/bin/env bash
# Removal and purge leave nothing of the program running, loaded or written,
# in a throwaway root: with the package installed, its service running, Web
# Protection on (the resolver pointed at the filter, the fall-back check's
# timer and service in /etc/systemd/system), a firewall rule loaded in the
# packet filter and the person's app running,
#  1. apt remove ends the app in order (it ends on the stop signal, not
#     killed), gives the resolver back, takes away the fall-back check's units
#     and unloads the firewall's table: no process runs the program, nothing
#     of it is loaded, no unit of it is left in /etc/systemd/system but the
#     masks of the package's own units and their kept enablement;
#  2. apt purge leaves nothing of the program outside the person's folders,
#     which stay as they were.
name=40-removal-leaves-nothing
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
: "${package:?}"
program=/usr/lib/corvantis/corvantis
app_pid=""
resolver_pid=""
cleanup() { for pid in $app_pid $resolver_pid; do kill -KILL "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
app_log=$artifacts/app.log
shown+=("$app_log" /var/lib/corvantis/service/protection.log "$standin/$unit.log" "$artifacts/web.log")

# Every path of the root whose name holds "corvantis", the person's home,
# the checkout, the build and this run's artifacts aside.
named_paths() {
  find / -xdev \( -path /proc -o -path /sys -o -path /home -o -path "$source_folder" -o -path "${CORVANTIS_E2E_BUILD:?}" \
    -o -path "$artifacts" -o -path /run/standin-systemd \) -prune -o -iname '*corvantis*' -print 2>/dev/null | sort
}
# The processes that run the program file, or its removed copy.
program_processes() {
  local exe target
  for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    case "$target" in "$program"|"$program (deleted)") echo "${exe%/exe}" ;; esac
  done
}
tables() { nft list tables 2>/dev/null | grep -o 'corvantis_[a-z_]*' || true; }

# The network's resolver, which Web Protection's filter passes questions on
# to: every question gets the address 203.0.113.7.
python3 "$CORVANTIS_E2E_SOURCE/tests/e2e/dns_answerer.py" 127.0.0.2 53 > "$artifacts/resolver.log" 2>&1 &
resolver_pid=$!
printf 'nameserver 127.0.0.2\n' > /etc/resolv.conf
# The filter asks that resolver: a loopback address is never taken from the
# resolver file, so the machine's settings name it, as on a test machine.
printf 'CORVANTIS_WEB_UPSTREAMS=127.0.0.2:53\n' > /etc/default/corvantis
before=$(named_paths)
resolver_before=$(cat /etc/resolv.conf)
apt-get install --yes --no-install-recommends "$package" > "$log" 2>&1 || fail "apt could not install $package"
within 100 says active systemctl is-active "$unit" || fail "the service is not running"
within 300 test -S /run/corvantis/pipes/CorvantisProtection || fail "the protection pipe is not there"

# Web Protection on, as an administrator signed in to a session switches it.
within 50 bash -c 'echo 0 > /proc/self/loginuid && exec "$@" > "$0" 2>&1' "$artifacts/web.log" \
  "$program" --web-protection on ||
  fail "Web Protection did not switch on: $(tail -3 "$artifacts/web.log")"
for f in corvantis-web-fallback.timer corvantis-web-fallback.service; do
  [ -f "/etc/systemd/system/$f" ] || fail "Web Protection on wrote no $f"
done
within 300 bash -c '[ "$(cat /etc/resolv.conf)" != "$0" ]' "$resolver_before" ||
  fail "Web Protection on did not point the resolver at its filter: $(cat "$artifacts/web.log")"

# The firewall on with a rule, loaded in the program's packet-filter table.
/usr/lib/corvantis/tools/netsh advfirewall set allprofiles state on > "$artifacts/netsh.log" 2>&1 ||
  fail "the firewall was not switched on: $(cat "$artifacts/netsh.log")"
/usr/lib/corvantis/tools/netsh advfirewall firewall add rule name="Block 9" dir=in action=block protocol=TCP \
  localport=9 >> "$artifacts/netsh.log" 2>&1 || fail "the firewall rule was not added: $(cat "$artifacts/netsh.log")"
tables | grep -qx corvantis_firewall || fail "the firewall's table is not loaded: $(nft list tables 2>&1)"

# The person's app, as the menu entry starts it.
bash -c 'echo 54321 > /proc/self/loginuid && exec env -i "$@"' signed_in HOME=/home/ada PATH=/usr/bin:/bin \
  USER=ada CORVANTIS_SHELL=headless setpriv --reuid=54321 --regid=54321 --clear-groups "$program" > "$app_log" 2>&1 &
app_pid=$!
within 600 grep -qF "Moved across to the service" "$app_log" || fail "the person's app did not start: $(tail -5 "$app_log")"
passed "the program runs: its service, Web Protection pointed, a firewall rule loaded and the person's app"

# 1. Removal.
apt-get remove --yes corvantis >> "$log" 2>&1 || fail "apt could not remove the package"
# Ended (a zombie not yet waited for counts) within 15 seconds of the removal.
app_ended() { ! kill -0 "$app_pid" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$app_pid/stat" 2>/dev/null)" = Z ]; }
within 150 app_ended || fail "the person's app still runs after its program was removed"
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" = 0 ] || fail "the person's app did not end in order when its program was removed (exit $code)"
left=$(program_processes)
[ -z "$left" ] || fail "processes still run the removed program: $left"
[ -z "$(tables)" ] || fail "the program's tables are still loaded after removal: $(tables)"
[ "$(cat /etc/resolv.conf)" = "$resolver_before" ] || fail "removal did not give the resolver back: $(cat /etc/resolv.conf)"
# The package's own units stay masked, with their enablement kept for a
# return of the package; nothing else of the program may stay.
units_left=$(find /etc/systemd/system -iname '*corvantis*' ! -lname /dev/null \
  ! -path '*.wants/corvantis-update.service' ! -path '*.wants/corvantis-firewall-boot.service' \
  ! -path '*.wants/corvantis-cutoff-boot.service')
[ -z "$units_left" ] || fail "removal left units of the program: $units_left"
passed "apt remove ends the app, gives the resolver back, and leaves no unit, table or process of the program"

# 2. Purge.
apt-get purge --yes corvantis >> "$log" 2>&1 || fail "apt could not purge the package"
after=$(named_paths)
new=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$new" ] || fail "purge left these of the program: $new"
[ -d /home/ada/.local/share/corvantis ] || fail "purge took the person's own folder"
passed "apt purge leaves nothing of the program but the person's own folders"
