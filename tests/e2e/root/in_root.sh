#!/usr/bin/env bash
# The inside of tests/e2e/root/throwaway_root.sh, started by it in new
# namespaces: builds the root in the empty folder WORK and runs the command in
# it as the first process of its process namespace, so that everything the
# command starts (the service among them) ends with it.
# Usage: in_root.sh WORK [--bind DIR]... [--keep DIR]... [--ca PEM] [--env N=V]... -- COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

work=$1; shift
binds=() keeps=() envs=() ca=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bind) binds+=("$(realpath "$2")"); shift 2 ;;
    --keep) mkdir -p "$2"; keeps+=("$(realpath "$2")"); shift 2 ;;
    --ca) ca=$(realpath "$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "in_root: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "in_root: no command given" >&2; exit 2; }

# The layer the root's changes land in is in memory, off "/"'s own file
# system (an overlay's upper layer cannot lie inside its lower one).
mount -t tmpfs -o mode=0755,size=8G corvantis-root "$work"
mkdir "$work/upper" "$work/work" "$work/root"
root=$work/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for folder in "${binds[@]}"; do
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
  mount -o remount,bind,ro "$root$folder"
done
for folder in "${keeps[@]}"; do
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
done
ip link set lo up
hostname corvantis-e2e

# The service manager of the root: the maintainer scripts find it running.
install -m 0755 "$here/systemctl_standin.py" "$root/usr/bin/systemctl"
install -m 0755 "$here/systemd_run_standin.sh" "$root/usr/bin/systemd-run"
mkdir -p "$root/run/systemd/system"
# A person's computer lets a package start its service (a container's policy
# file, which forbids it, is left out).
rm -f "$root/usr/sbin/policy-rc.d"
# What a run checks before it installs anything: it is in a throwaway root.
echo "$work" > "$root/run/corvantis-throwaway-root"
if [ -n "$ca" ]; then
  install -D -m 0644 "$ca" "$root/usr/local/share/ca-certificates/corvantis-e2e.crt"
  chroot "$root" update-ca-certificates > /dev/null
fi
# A machine Corvantis was never installed on: what the host's own runs of the
# program left (its data folder, its service settings) is hidden in the root.
rm -rf "${root:?}/var/lib/corvantis" "${root:?}/etc/default/corvantis"
# The person of the runs that need one.
chroot "$root" id -u ada > /dev/null 2>&1 || chroot "$root" useradd -m -u 54321 ada

exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 "${envs[@]}" "$@"
