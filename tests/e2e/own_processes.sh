# Sourced first (right after `set`) by every end-to-end run that starts
# programs: the run ends every process it started, directly or not, on every
# way out of it. The script is run again through own_processes.py in its
# place (everything before the sourcing runs twice):
#  - as a child subreaper, with the same process id: a process whose parent
#    ends before it is handed to the run's shell instead of the system's first
#    process, and so stays among the run's descendants. The app the service
#    starts for a person is one: the service forks twice so as not to reap it,
#    and it runs in a login session of its own, out of every process group and
#    session of the run;
#  - or, when the script sets own_processes_alone=yes before sourcing this and
#    runs as root, as the first process of process and mount namespaces of its
#    own: the run's service then sees the sessions of this run only (not those
#    of another run on the same computer, where it would start its app for the
#    same test account), and the kernel ends whatever the run leaves.
#
# own_processes_end [SECONDS] ends every descendant of the run's shell in
# order: SIGTERM to each (once: a second one stops the app at once), up to
# SECONDS (default 20) for them to end, then SIGKILL to what is left; a signal
# that comes meanwhile is ignored. A run calls it from its EXIT trap after its
# own ordered stops and before it removes its folders; own_processes_trap sets
# such a trap for a run without one. Bash runs the EXIT trap also when a
# signal (SIGTERM, SIGINT, SIGHUP) ends it; the first process of a namespace
# gets signals only through traps, which this sets.
if [ "${CORVANTIS_E2E_REAPER:-}" != "$$" ]; then
  own_processes_how=reaper
  if [ "${own_processes_alone:-}" = yes ] && [ "$(id -u)" = 0 ]; then own_processes_how=alone; fi
  export CORVANTIS_E2E_REAPER=$$ CORVANTIS_E2E_RUN=$$
  exec python3 "$(dirname "${BASH_SOURCE[0]}")/own_processes.py" "$own_processes_how" "$BASH" "$0" "$@"
fi
# The run's process id as the computer sees it (its shell's, or outside its
# namespaces the process that waits for it): for names that must differ
# between runs side by side, such as network namespaces.
own_processes_run=$CORVANTIS_E2E_RUN
own_processes_stopping=""
if [ "$$" = 1 ]; then
  trap '[ -n "$own_processes_stopping" ] || { own_processes_stopping=yes; exit 143; }' TERM
  trap '[ -n "$own_processes_stopping" ] || { own_processes_stopping=yes; exit 130; }' INT
  trap '[ -n "$own_processes_stopping" ] || { own_processes_stopping=yes; exit 129; }' HUP
fi

# The live descendants of the run's shell, one process id a line, without the
# shell that asks and those between it and the run's shell.
own_processes_below() {
  local -A children=() asking=()
  local folder pid line rest state parent
  for folder in /proc/[0-9]*; do
    pid=${folder#/proc/}
    { read -r line < "$folder/stat"; } 2> /dev/null || continue
    rest=${line##*) }
    state=${rest%% *}
    rest=${rest#* }
    parent=${rest%% *}
    case "$state" in Z | X) continue ;; esac
    children[$parent]+=" $pid"
  done
  pid=$BASHPID
  while [ "$pid" -gt 1 ] && [ "$pid" != "$$" ]; do
    asking[$pid]=1
    { read -r line < "/proc/$pid/stat"; } 2> /dev/null || break
    rest=${line##*) }
    rest=${rest#* }
    pid=${rest%% *}
  done
  local queue=($$) next
  while [ ${#queue[@]} -gt 0 ]; do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    for pid in ${children[$next]:-}; do
      [ -n "${asking[$pid]:-}" ] && continue
      echo "$pid"
      queue+=("$pid")
    done
  done
}

own_processes_end() {
  own_processes_stopping=yes
  trap '' TERM INT HUP
  local seconds=${1:-20} pid tenths=0
  local -A termed=()
  local left=()
  while :; do
    mapfile -t left < <(own_processes_below)
    [ ${#left[@]} -gt 0 ] || return 0
    [ "$tenths" -lt $((seconds * 10)) ] || break
    for pid in "${left[@]}"; do
      [ -n "${termed[$pid]:-}" ] && continue
      termed[$pid]=1
      kill -TERM "$pid" 2> /dev/null || true
    done
    sleep 0.1
    tenths=$((tenths + 1))
  done
  echo "own processes: still running $seconds s after SIGTERM, killed:" >&2
  for pid in "${left[@]}"; do
    echo "  $pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)" >&2
    kill -KILL "$pid" 2> /dev/null || true
  done
  for _ in $(seq 1 50); do
    mapfile -t left < <(own_processes_below)
    [ ${#left[@]} -gt 0 ] || return 0
    sleep 0.1
  done
}

own_processes_trap() {
  trap 'own_processes_rc=$?; own_processes_end; exit "$own_processes_rc"' EXIT
}
