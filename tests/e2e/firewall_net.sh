# The network of the firewall's end-to-end steps, touching nothing of the
# computer's own: a namespace whose packet filter is under test, joined by a
# veth pair with link-local IPv6 addresses only (fe80::cf:a inside, fe80::cf:b
# in the peer) to a peer namespace that tries its ports. Sourced by the runs'
# firewall steps, which make the two namespaces (and delete them when they
# end) and then call these.

# firewall_net_link NS PEER LINK_A LINK_B: the veth pair LINK_A (in NS) and
# LINK_B (in PEER), up with their addresses, and both loopbacks up.
firewall_net_link() {
  ip link add "$3" netns "$1" type veth peer name "$4" netns "$2" || return 1
  ip -n "$1" link set lo up
  ip -n "$2" link set lo up
  ip -n "$1" link set "$3" up
  ip -n "$2" link set "$4" up
  ip -n "$1" -6 addr add fe80::cf:a/64 dev "$3" nodad
  ip -n "$2" -6 addr add fe80::cf:b/64 dev "$4" nodad
}

# firewall_net_probe PEER LINK_B PORT...: from the peer, one line of
# PORT=open|dropped|refused:ERRNO for the namespace's ports.
firewall_net_probe() {
  local peer=$1 link=$2
  shift 2
  ip netns exec "$peer" python3 "$(dirname "${BASH_SOURCE[0]}")/firewall_net.py" probe "$link" fe80::cf:a "$@"
}
