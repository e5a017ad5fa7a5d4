# Sourced by the runs of the program as an ordinary person (after
# own_processes.sh, with `program` and `invoke` set): a folder of the run's
# own with the person's home (uid 65534) and three small files in its
# Downloads, `person` (the account and environment to put before a command:
# the default folders, no CORVANTIS_* settings but the headless shell, a
# sanitizer build's options along) and `ask COMMAND [ARGS]` through the
# developer socket; `wait_for_app PID TRIES` waits until the app of PID answers on
# it (tries are a tenth of a second apart). The folder goes with everything in it when the run ends.
uid=65534
work=$(mktemp -d)
cleanup() {
  own_processes_end
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home/Downloads"
for name in setup.exe tool.ps1 page.js; do echo "a small file named $name" > "$home/Downloads/$name"; done
chown -R "$uid:$uid" "$work"
chmod 755 "$work"
data="$home/.local/share/corvantis"

person=(setpriv --reuid="$uid" --regid="$uid" --clear-groups
        env -i HOME="$home" PATH=/usr/bin:/bin CORVANTIS_SHELL=headless
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"})

ask() { "${person[@]}" "$invoke" "$@"; }

wait_for_app() {
  local pid=$1 tries=$2
  for _ in $(seq 1 "$tries"); do
    ask platform_info > /dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended at start"
    sleep 0.1
  done
  ask platform_info > /dev/null || fail "the developer socket does not answer"
}
