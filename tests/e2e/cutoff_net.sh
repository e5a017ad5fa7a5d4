# The network of the cut-off steps, made here and touching nothing of the
# computer's own: a "client" namespace linked by veth pairs to a "console"
# namespace (192.0.2.2, the client 192.0.2.1) and an "internet" namespace
# (198.51.100.2, the client 198.51.100.1). Sourced by service_e2e.sh's steps;
# each namespace made is deleted with the run's end_steps however it ends.

# cutoff_net_up CLIENT CONSOLE INTERNET LINKS: makes the three namespaces and
# their links (named LINKS followed by a, b, c and d); fails when it cannot.
cutoff_net_up() {
  local client=$1 console=$2 internet=$3 links=$4 ns link
  for ns in "$client" "$console" "$internet"; do
    ip netns add "$ns" || return 1
    end_steps+=("ip netns delete '$ns'")
    ip -n "$ns" link set lo up
  done
  ip link add "${links}a" netns "$client" type veth peer name "${links}b" netns "$console" &&
    ip link add "${links}c" netns "$client" type veth peer name "${links}d" netns "$internet" || return 1
  ip -n "$client" addr add 192.0.2.1/24 dev "${links}a"
  ip -n "$console" addr add 192.0.2.2/24 dev "${links}b"
  ip -n "$client" addr add 198.51.100.1/24 dev "${links}c"
  ip -n "$internet" addr add 198.51.100.2/24 dev "${links}d"
  for link in "$client:${links}a" "$client:${links}c" "$console:${links}b" "$internet:${links}d"; do
    ip -n "${link%%:*}" link set "${link#*:}" up
  done
}

# cutoff_net_listen NS ADDRESS: in the background (its id in $!), a listener
# on port 443 of the address, and at the internet's address a name server that
# answers every A question with the console's address; it ends by itself
# after 15 minutes.
cutoff_net_listen() {
  ip netns exec "$1" python3 - "$2" <<'PY' &
import socket, sys, threading, time
address = sys.argv[1]
end = time.time() + 900
def serve_tcp():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 443))
    s.listen(16)
    s.settimeout(1)
    while time.time() < end:
        try:
            c, _ = s.accept()
            c.close()
        except OSError:
            pass
def answer(q):
    at = 12
    while q[at] != 0:
        at += q[at] + 1
    at += 5
    head = q[:2] + bytes([0x81, 0x80]) + q[4:6] + b"\x00\x01\x00\x00\x00\x00"
    return head + q[12:at] + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + socket.inet_aton("192.0.2.2")
threading.Thread(target=serve_tcp, daemon=True).start()
if address == "198.51.100.2":
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((address, 53))
    u.settimeout(1)
    while time.time() < end:
        try:
            q, peer = u.recvfrom(4096)
            if len(q) >= 12:
                u.sendto(answer(q), peer)
        except OSError:
            pass
else:
    while time.time() < end:
        time.sleep(1)
PY
}
