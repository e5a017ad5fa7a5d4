# What the resolver checks share, sourced inside the mount and network
# namespace each makes for itself (tests/e2e/resolved_check.sh,
# tests/e2e/resolvconf_check.sh, tests/e2e/private_resolver.sh). Needs: work (the check's work folder),
# program (the program under test), check_name (the checks' prefix for their
# lines) and check_logs (the logs shown when a check fails); the sourcing
# script has sourced tests/e2e/own_processes.sh first, so every process it
# starts ends with it.
#  - fail, within: stop with the reason; run a check until it holds;
#  - network_link: the namespace's loopback and a "network" link whose far
#    end is the network's DNS server 192.0.2.1;
#  - start_network_server LOG: that server, answering every A with 192.0.2.2
#    and logging the names it is asked;
#  - setup_service: the program's service with data of its own (data,
#    env_ours, start_service, service_pid) and the administrator's mode
#    changes (mode, mode_status);
#  - private_resolver SOCKET: the resolver service from its unpacked package
#    in $pkg on a system bus of its own (rctl, start_resolved, stop_resolved).

own_processes_trap
fail() {
  echo "$check_name: $*" >&2
  for log in "$work/service.out" "$work/data/service/update-service.log" "$work/data/service/protection.log" \
             "${check_logs[@]}"; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}
# shellcheck source=tests/e2e/says.sh
source "$(dirname "${BASH_SOURCE[0]}")/says.sh"
# Runs a check every tenth of a second until it holds, at most $1 times.
within() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done
  "$@" > /dev/null 2>&1
}

network_link() {
  ip link set lo up
  ip link add cvnet0 type veth peer name cvnet1
  ip address add 192.0.2.100/24 dev cvnet0
  ip address add 192.0.2.1/24 dev cvnet1
  ip link set cvnet0 up
  ip link set cvnet1 up
}

start_network_server() {
  cat > "$work/standin.py" <<'PY'
import socket, sys
host, port, answer, log = sys.argv[1], int(sys.argv[2]), bytes(int(x) for x in sys.argv[3].split(".")), sys.argv[4]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((host, port))
while True:
    q, peer = s.recvfrom(4096)
    if len(q) < 17:
        continue
    end, labels = 12, []
    while end < len(q) and q[end] != 0:
        labels.append(q[end + 1:end + 1 + q[end]].decode(errors="replace"))
        end += q[end] + 1
    qtype = int.from_bytes(q[end + 1:end + 3], "big")
    end += 5
    with open(log, "a") as out:
        out.write(".".join(labels).lower() + "\n")
    head = q[:2] + b"\x81\x80" + q[4:6]
    if qtype == 1:
        reply = head + b"\x00\x01\x00\x00\x00\x00" + q[12:end] + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + answer
    else:
        reply = head + b"\x00\x00\x00\x00\x00\x00" + q[12:end]
    s.sendto(reply, peer)
PY
  python3 "$work/standin.py" 192.0.2.1 53 192.0.2.2 "$1" &
}

# The program's service in the namespace, its filter on 127.0.0.1:53 and
# [::1]:53 (its defaults), the network's servers read from the system; its
# environment takes the PATH as it is when this runs.
setup_service() {
  data="$work/data"
  mkdir -p "$data/platform/registry"
  # The machine's registry records the program folder, as the installer
  # does: the service serves only from there.
  python3 "$(dirname "${BASH_SOURCE[0]}")/program_registry.py" "$data/platform/registry/local_machine.json" \
    "$(dirname "$program")"
  # The fall-back check's units go to a folder of the check's, never the
  # system's.
  env_ours=(env CORVANTIS_DATA_DIR="$data" CORVANTIS_PLATFORM_ROOT="$data/platform" CORVANTIS_SERVICE_RUNTIME_DIR="$work/run"
            CORVANTIS_RUNTIME_DIR="$work/run-root" CORVANTIS_TOOLS_DIR="$work/tools" CORVANTIS_APP_DATA_DIR="$work/root-app"
            CORVANTIS_USER_CONFIG_DIR="$work/root-config" CORVANTIS_API_BASE_URL=http://127.0.0.1:9
            CORVANTIS_SYSTEMD_UNIT_DIR="$work/units" PATH="$PATH")
  service_pid=""
}
start_service() {
  rm -f "$work/run/services/CorvantisUpdate.pid"
  "${env_ours[@]}" "$program" --update-service >> "$work/service.out" 2>&1 &
  service_pid=$!
  within 600 test -f "$work/run/services/CorvantisUpdate.pid" || fail "the service did not start"
}
# The mode is an administrator's change, asked as root from a login session
# of its own (the login uid written starts one).
signed_in=(bash -c 'echo 54321 > /proc/self/loginuid &&
                    exec env -i XDG_SESSION_ID="$(cat /proc/self/sessionid)" "$@"' signed_in)
mode() { "${signed_in[@]}" "${env_ours[@]:1}" "$program" --web-protection "$1" > "$work/mode.out" 2>&1; }
mode_status() { "${signed_in[@]}" "${env_ours[@]:1}" "$program" --web-protection status 2>&1 || true; }

# The resolver service, from its unpacked package in $pkg, as a plain process
# with a system bus of its own listening on SOCKET (a path in $work lets
# programs outside the namespace reach it; /run/dbus/system_bus_socket is the
# usual address), a /run of the namespace's own, its global server the
# network's (192.0.2.1) and a resolver file that sends programs to its stub.
# Defines rctl (resolvectl with a time limit), start_resolved and
# stop_resolved, and starts the resolver; the PATH gains the package's tools.
private_resolver() {
  local socket=$1
  mount -t tmpfs -o mode=0755 run /run
  mkdir -p /run/dbus /run/systemd/resolved.conf.d "$work/etc" "$(dirname "$socket")"
  printf '[Resolve]\nDNS=192.0.2.1\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\n' > /run/systemd/resolved.conf.d/check.conf
  printf 'nameserver 127.0.0.53\noptions edns0\n' > "$work/etc/resolv.conf"
  mount --bind "$work/etc/resolv.conf" /etc/resolv.conf
  # The resolver drops its rights to the user "systemd-resolve": the user list
  # the namespace sees has it.
  cp /etc/passwd /etc/group "$work/etc/"
  getent passwd systemd-resolve > /dev/null ||
    echo 'systemd-resolve:x:64953:64953:resolver of the check:/:/usr/sbin/nologin' >> "$work/etc/passwd"
  getent group systemd-resolve > /dev/null || echo 'systemd-resolve:x:64953:' >> "$work/etc/group"
  mount --bind "$work/etc/passwd" /etc/passwd
  mount --bind "$work/etc/group" /etc/group
  cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2> "$work/bus.log" &
  within 50 test -S "$socket" || fail "the private system bus did not start: $(cat "$work/bus.log")"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$socket"
  export PATH="$pkg/root/usr/bin:$PATH"
  start_resolved
}
# A resolver that does not answer holds a call for 25 seconds; the checks
# give up sooner.
rctl() { timeout 5 resolvectl "$@"; }
resolved_pid=""
start_resolved() {
  "$pkg/root/lib/systemd/systemd-resolved" >> "$work/resolved.log" 2>&1 &
  resolved_pid=$!
  within 100 rctl status --no-pager || fail "the resolver did not answer on the private bus"
}
stop_resolved() {
  kill "$resolved_pid"
  wait "$resolved_pid" 2> /dev/null || true
}
