# Sourced by the desktop run's parts that try this computer's own facilities
# (the program's own tools folder, the host's firewall tables, device tree and
# packages) instead of stand-ins. Each sourcing starts a fresh platform root,
# so no fixture or stand-in store of an earlier part leaks in, and takes back
# the stand-in choices desktop_e2e.sh makes for its own parts.
# Needs $work (the run's folder) and the run's `cleanups` array.

host_platform="$work/host-platform"
rm -rf "$host_platform"
mkdir -p "$host_platform"
export CORVANTIS_PLATFORM_ROOT="$host_platform"
unset CORVANTIS_TOOLS_DIR TEMP TMP LOCALAPPDATA CORVANTIS_SYSFS_ROOT CORVANTIS_NFT
export TMPDIR="$work/host-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

# Whether the run may change the host (namespaces, firewall tables): root only.
host_is_root() {
  [ "$(id -u)" -eq 0 ]
}

# A device tree of the run's own at $1 whose net, block, devices and bus
# folders are the host's, for fixture entries (a battery ...) to be added
# beside them; the program reads it through CORVANTIS_SYSFS_ROOT.
host_sysfs_root() {
  local root=$1
  mkdir -p "$root/class"
  ln -sfn /sys/class/net "$root/class/net"
  ln -sfn /sys/block "$root/block"
  ln -sfn /sys/devices "$root/devices"
  ln -sfn /sys/bus "$root/bus"
  export CORVANTIS_SYSFS_ROOT="$root"
}

# A network namespace of the run's own named $1, deleted when the run ends,
# and an nft that works inside it ($work/nft-in-ns, handed to the program as
# CORVANTIS_NFT): the program changes that namespace's tables, never the
# host's, while it stays in the host's namespaces itself (its display and the
# session bus keep working).
host_netns() {
  local name=$1
  ip netns add "$name"
  cleanups+=("ip netns delete '$name'")
  printf '#!/bin/sh\nexec ip netns exec %s /usr/sbin/nft "$@"\n' "$name" > "$work/nft-in-ns"
  chmod 755 "$work/nft-in-ns"
  export CORVANTIS_NFT="$work/nft-in-ns"
}
