#!/usr/bin/env bash
# Runs one command as root in a throwaway root: an overlay of "/" whose
# changes land in memory and are gone when the command ends, in namespaces of
# its own (mounts, processes, network with only loopback, host name, IPC), with
# a stand-in service manager. The host's own /usr, /etc and package database
# are never written. Needs root.
# Usage: throwaway_root.sh [--bind DIR]... [--keep DIR]... [--ca PEM] [--env NAME=VALUE]...
#                          -- COMMAND [ARG...]
#   --bind DIR   the host's DIR at its own path in the root, read-only
#   --keep DIR   the host's DIR at its own path in the root, writable (what the
#                run leaves behind: logs, screenshots)
#   --ca PEM     a certificate authority the root's programs trust
#   --env N=V    set in the command's environment (which is otherwise clean)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" != 0 ]; then
  echo "throwaway root: needs root" >&2
  exit 77
fi
work=$(mktemp -d /tmp/corvantis-root.XXXXXX)
# The root's memory file system is mounted inside the namespace only: once the
# command has ended, the folder is empty again on the host.
trap 'rm -rf --one-file-system "$work"' EXIT
unshare --mount --propagation private --pid --fork --kill-child --net --uts --ipc \
  "$here/in_root.sh" "$work" "$@"
