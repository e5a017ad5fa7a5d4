# Shared pieces of the DNS filter's benches; sourced, not run.

# bench_cores: `cores`, the cores this run may use, one by one.
bench_cores() {
  cores=()
  local part c
  for part in $(taskset -pc $$ | sed 's/.*: //' | tr ',' ' '); do
    if [[ "$part" == *-* ]]; then
      for c in $(seq "${part%-*}" "${part#*-}"); do cores+=("$c"); done
    else
      cores+=("$part")
    fi
  done
}

join_cores() { local IFS=,; echo "$*"; }

# bench_namespace NAME: `work`, a folder of the run's own, and the network
# namespace NAME with only its loopback; both go, with every process in
# `pids`, when the run ends.
bench_namespace() {
  work=$(mktemp -d)
  ns=$1
  pids=()
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
  ip netns add "$ns"
  ip -n "$ns" link set lo up
}
bench_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work"
}

# bench_upstream COUNT [SILENT_PREFIX] [LATE_PREFIX]: COUNT processes on the
# one port 5399 of the namespace (run on the cores of `load_on`) answering
# every A question at once, but for names that begin with SILENT_PREFIX (when
# given), which they never answer, and those that begin with LATE_PREFIX (when
# given), answered 1.9 s after they came.
bench_upstream() {
  local count=$1 silent=${2:-} late=${3:-} n
  for n in $(seq 1 "$count"); do
    "${load_on[@]}" ip netns exec "$ns" python3 - "$silent" "$late" <<'PY' &
import heapq, select, socket, sys, time
silent = sys.argv[1].encode()
late = sys.argv[2].encode()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("127.0.0.1", 5399))
waiting = []  # (when, order, answer, peer)
order = 0
while True:
    if waiting:
        ready, _, _ = select.select([s], [], [], max(0.0, waiting[0][0] - time.monotonic()))
        now = time.monotonic()
        while waiting and waiting[0][0] <= now:
            _, _, answer, peer = heapq.heappop(waiting)
            s.sendto(answer, peer)
        if not ready:
            continue
    q, peer = s.recvfrom(4096)
    if silent and q[13:13 + len(silent)] == silent:
        continue
    end = 12
    while end < len(q) and q[end] != 0:
        end += q[end] + 1
    end += 5
    answer = (q[:2] + b"\x81\x80" + q[4:6] + b"\x00\x01\x00\x00\x00\x00" + q[12:end]
              + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\x00\x02\x01")
    if late and q[13:13 + len(late)] == late:
        order += 1
        heapq.heappush(waiting, (time.monotonic() + 1.9, order, answer, peer))
        continue
    s.sendto(answer, peer)
PY
    pids+=($!)
  done
}

# bench_start_ours PROGRAM WORKERS API_URL: the service in the namespace (on
# the cores of `serve_on`), its filter on 127.0.0.1:5300 asking 127.0.0.1:5399,
# from the program folder the machine's registry records; `data`, `env_ours`
# and `ours_pid` for the caller, and `set_mode MODE`, asked as an
# administrator from a login session of its own.
bench_start_ours() {
  local program=$1 workers=$2 api=$3
  data="$work/data"
  mkdir -p "$data/platform/registry"
  python3 "$bench/../tests/e2e/program_registry.py" "$data/platform/registry/local_machine.json" "$(dirname "$program")"
  env_ours=(env CORVANTIS_DATA_DIR="$data" CORVANTIS_PLATFORM_ROOT="$data/platform" CORVANTIS_SERVICE_RUNTIME_DIR="$work/run"
            CORVANTIS_RUNTIME_DIR="$work/run-root" CORVANTIS_TOOLS_DIR="$work/tools" CORVANTIS_APP_DATA_DIR="$work/root-app"
            CORVANTIS_USER_CONFIG_DIR="$work/root-config" CORVANTIS_WEB_LISTEN=127.0.0.1:5300
            CORVANTIS_WEB_UPSTREAMS=127.0.0.1:5399 CORVANTIS_WEB_RESOLV_CONF="$work/resolv.conf"
            CORVANTIS_WEB_WORKERS="$workers" CORVANTIS_API_BASE_URL="$api")
  "${serve_on[@]}" ip netns exec "$ns" "${env_ours[@]}" "$program" --update-service > "$work/ours.log" 2>&1 &
  ours_pid=$!
  pids+=($ours_pid)
  local _
  for _ in $(seq 1 600); do [ -f "$work/run/services/CorvantisUpdate.pid" ] && break; sleep 0.1; done
  ours_program=$program
}
signed_in=(bash -c 'echo 54321 > /proc/self/loginuid &&
                    exec env -i XDG_SESSION_ID="$(cat /proc/self/sessionid)" "$@"' signed_in)
mode() { "${signed_in[@]}" "${env_ours[@]:1}" "$ours_program" --web-protection "$1" > "$work/mode.out" 2>&1; }
set_mode() {
  local _
  for _ in $(seq 1 100); do mode "$1" && return 0; sleep 0.2; done
  echo "$(basename "$0"): the filter's mode $1 was not taken: $(cat "$work/mode.out")" >&2
  exit 1
}
