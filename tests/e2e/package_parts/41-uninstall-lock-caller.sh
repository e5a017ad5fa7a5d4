#!/usr/bin/env bash
# The uninstall password against what the caller of the removal controls, in
# a throwaway root, with the package installed and a password set:
#  1. apt remove with CORVANTIS_DATA_DIR (and the platform root) naming a
#     missing folder is refused all the same: the check takes its folder from
#     the machine's own settings;
#  2. on a display, with GTK_MODULES, GTK3_MODULES and GTK_PATH naming a
#     library of the caller's and XDG_CONFIG_HOME and GDK_PIXBUF_MODULE_FILE
#     set, from a session signed in as ada: the password window is drawn by a
#     process of ada's, whose environment holds none of those, the library
#     is never loaded, and the right password typed there lets the removal go
#     on.
name=41-uninstall-lock-caller
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
# shellcheck source=tests/e2e/root/uninstall_lock_kit.sh
source "$source_folder/tests/e2e/root/uninstall_lock_kit.sh"
: "${package:?}"

apt-get install --yes --no-install-recommends "$package" > "$log" 2>&1 || fail "apt could not install $package"
within 100 says active systemctl is-active "$unit" || fail "the service is not running"
within 300 test -d "$folder" || fail "the service did not make its folder"
password='correct horse battery staple'
set_lock "$password" ada false

# 1. The caller's environment names another data folder.
if env -u DISPLAY -u WAYLAND_DISPLAY CORVANTIS_DATA_DIR=/nonexistent/data CORVANTIS_PLATFORM_ROOT=/nonexistent/root \
  apt-get remove --yes corvantis > "$artifacts/remove-elsewhere.log" 2>&1; then
  fail "apt removed the package while the lock was on, its data folder named elsewhere by the caller"
fi
grep -qF "Corvantis has an uninstall password." "$artifacts/remove-elsewhere.log" ||
  fail "the refused removal did not say why: $(tail -3 "$artifacts/remove-elsewhere.log")"
[ "$(package_state)" = "ii $version" ] || fail "after the refused removal the package is: $(package_state)"
passed "a data folder named by the caller's environment does not pass the lock"

# 2. A library of the caller's, named to every GTK program the caller starts:
# it leaves a mark with its account when it is loaded.
mkdir -p /tmp/callers
cat > /tmp/callers/mark.c <<'C'
#include <stdio.h>
#include <unistd.h>
__attribute__((constructor)) static void mark(void) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/callers/loaded-by-%u", (unsigned)getuid());
  FILE* f = fopen(path, "w");
  if (f) fclose(f);
}
C
gcc -shared -fPIC -o /tmp/callers/libmark.so /tmp/callers/mark.c || fail "the caller's library could not be built"
chmod -R a+rX /tmp/callers
chmod a+w /tmp/callers

Xvfb :6 -noreset -nolisten tcp -screen 0 1024x768x24 > "$artifacts/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:6 NO_AT_BRIDGE=1
within 100 xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start"

hostile=(GTK_MODULES=/tmp/callers/libmark.so GTK3_MODULES=/tmp/callers/libmark.so GTK_PATH=/tmp/callers
         XDG_CONFIG_HOME=/tmp/callers GDK_PIXBUF_MODULE_FILE=/tmp/callers/loaders.cache)
remove_with_window signed-in bash -c 'echo 54321 > /proc/self/loginuid && exec env "$@"' signed_in "${hostile[@]}"
import -window root "$artifacts/uninstall-password-signed-in.png"
window_pid=$(xdotool getwindowpid "$window") || fail "the window names no process"
[ "$(awk '/^Uid:/ {print $2}' "/proc/$window_pid/status")" = 54321 ] ||
  fail "the window is not drawn as the signed-in account: $(grep '^Uid:' "/proc/$window_pid/status")"
drawn_with=$(tr '\0' '\n' < "/proc/$window_pid/environ")
for variable in GTK_MODULES GTK3_MODULES GTK_PATH XDG_CONFIG_HOME GDK_PIXBUF_MODULE_FILE; do
  if grep -q "^$variable=" <<< "$drawn_with"; then fail "the window was given the caller's $variable"; fi
done
grep -qx "DISPLAY=:6" <<< "$drawn_with" || fail "the window was not given its display"
type_password "$password"
within 100 window_gone || fail "the right password did not close the window"
removal_ended || fail "apt did not remove the package with the right password: $(tail -5 "$artifacts/remove-signed-in.log")"
case "$(package_state)" in
  rc*|"") ;;
  *) fail "after removal the package is: $(package_state)" ;;
esac
marks=$(ls /tmp/callers | grep '^loaded-by-' || true)
[ -z "$marks" ] || fail "the caller's library was loaded by the removal's window: $marks"
passed "the window is drawn as the signed-in account with the display's variables only, and takes the password"
