#!/usr/bin/env bash
# A resolver service with a filled cache for a check outside: run as
#   unshare --mount --net --propagation private bash private_resolver.sh PKG WORK
# it starts, in that namespace, the network's DNS server and the resolver
# (from its unpacked package PKG) on a system bus whose socket is
# WORK/system_bus_socket, so that programs outside reach it with
# DBUS_SYSTEM_BUS_ADDRESS=unix:path=WORK/system_bus_socket. It asks the stub
# for a few names (the cache then holds them), writes WORK/resolver-ready and
# keeps running until WORK/resolver-stop appears (ten minutes at most). The
# resolver drops its rights before it joins the bus: every folder on the way
# to WORK must be one other users may enter.
set -euo pipefail
# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "$0")/own_processes.sh"
pkg=$1
work=$2
program=""
check_name="private resolver"
check_logs=("$work/resolved.log")
source "$(dirname "$0")/resolver_kit.sh"
network_link
start_network_server "$work/network.log"
private_resolver "$work/system_bus_socket"
for name in one.cache-fill.example.com two.cache-fill.example.com; do
  within 50 test "$(dig @127.0.0.53 +time=2 +tries=1 +short "$name" A)" = 192.0.2.2 ||
    fail "the resolver does not answer $name from the network's server"
done
touch "$work/resolver-ready"
for _ in $(seq 6000); do [ -e "$work/resolver-stop" ] && break; sleep 0.1; done
