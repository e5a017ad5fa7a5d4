#!/usr/bin/env bash
# The uninstall password on the installed program, in a throwaway root: with
# the package installed, its service running and a password set in the
# service's folder,
#  1. apt remove without a display is refused with the text that says where
#     the password is asked for: the package stays installed and its service
#     keeps running;
#  2. on a display (Xvfb) the removal shows the password window; a wrong
#     password shows the message in its colour and empties the field, and the
#     fifth wrong one closes the window: the removal is refused, the package
#     and its service stay;
#  3. the company's password shows the company's sentence; Escape closes the
#     window as Cancel does and the removal is refused;
#  4. the right password (the longest the field takes; what is typed past it
#     is not taken) lets the removal go on: the package is removed and its
#     service stopped.
# The window's screenshots are kept with the run's artifacts.
name=30-uninstall-lock
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
# shellcheck source=tests/e2e/root/uninstall_lock_kit.sh
source "$source_folder/tests/e2e/root/uninstall_lock_kit.sh"
: "${package:?}"

# The package, its running service and what it keeps are all still there.
still_installed() {
  [ "$(package_state)" = "ii $version" ] || fail "after the refused removal the package is: $(package_state)"
  kill -0 "$pid" 2>/dev/null || fail "the service was stopped by the refused removal"
  [ "$(service_pid)" = "$pid" ] || fail "the service was restarted by the refused removal"
  says active systemctl is-active "$unit" || fail "the service manager has the service: $(systemctl is-active "$unit")"
  [ -f "$folder/uninstall-lock.json" ] || fail "the refused removal took the password away"
}

apt-get install --yes --no-install-recommends "$package" > "$log" 2>&1 || fail "apt could not install $package"
within 100 says active systemctl is-active "$unit" || fail "the service is not running"
pid=$(service_pid)
within 300 test -d "$folder" || fail "the service did not make its folder"
password='correct horse battery staple'
set_lock "$password" ada false

# 1. No display: nobody can type the password.
if env -u DISPLAY -u WAYLAND_DISPLAY apt-get remove --yes corvantis > "$artifacts/remove-silent.log" 2>&1; then
  fail "apt removed the package without the password"
fi
grep -qF "Corvantis has an uninstall password. Remove it from a desktop session, where the password is asked for, or take the password off in Corvantis's Settings first." \
  "$artifacts/remove-silent.log" || fail "the removal without a display did not say why it stopped"
still_installed
passed "without a display the removal is refused and the program stays installed and running"

# The display the password window opens on.
Xvfb :5 -noreset -nolisten tcp -screen 0 1024x768x24 > "$artifacts/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:5 NO_AT_BRIDGE=1
within 100 xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start"

# 2. Wrong passwords.
remove_with_window wrong
import -window root "$artifacts/uninstall-password.png"
if shows_message; then fail "the window shows the message before any try"; fi
type_password "not the password"
within 100 shows_message || fail "a wrong password did not show the message"
import -window root "$artifacts/uninstall-password-wrong.png"
for try in 2 3 4; do
  type_password "wrong $try"
  sleep 0.5
  xdotool search --onlyvisible --class CorvantisUninstallPassword > /dev/null || fail "the window closed after $try wrong tries"
done
type_password "wrong 5"
within 100 window_gone || fail "the fifth wrong password did not close the window"
if removal_ended; then fail "apt removed the package after five wrong passwords"; fi
grep -qF "The uninstall password was not given, so Corvantis stays installed." "$artifacts/remove-wrong.log" ||
  fail "the refused removal did not say why it stopped"
still_installed
passed "a wrong password shows the message, the fifth closes the window and the removal is refused"

# 3. The company's password, and Escape.
set_lock "the company's own" "" true
remove_with_window company
import -window root "$artifacts/uninstall-password-company.png"
xdotool key Escape
within 100 window_gone || fail "Escape did not close the window"
if removal_ended; then fail "apt removed the package after Escape"; fi
still_installed
passed "Escape closes the company's password window and the removal is refused"

# 4. The right password, as long as the field takes (128 characters): what
# is typed past it is not taken.
long=$(printf 'battery staple %.0s' $(seq 9) | cut -c1-128)
set_lock "$long" ada false
remove_with_window right
type_password "${long}and more"
within 100 window_gone || fail "the right password did not close the window"
removal_ended || fail "apt did not remove the package with the right password: $(tail -5 "$artifacts/remove-right.log")"
case "$(package_state)" in
  rc*|"") ;;
  *) fail "after removal the package is: $(package_state)" ;;
esac
! kill -0 "$pid" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$pid/stat")" = Z ] || fail "the service still runs"
says inactive systemctl is-active "$unit" || fail "the service manager still has the service: $(systemctl is-active "$unit")"
passed "the right password lets apt remove the package and stop its service"
