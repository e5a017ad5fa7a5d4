#!/bin/sh
# systemd-run in a throwaway root: its options (the scope, the unit's name and
# properties) are left out and the command after "--", or after the options,
# runs in its place.
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; break ;;
    # The options that take the next word as their value.
    -u|--unit|-p|--property|--description|--slice|-E|--setenv|--uid|--gid|-M|--machine|-H|--host|\
    --working-directory|--nice|--service-type|--on-active|--on-boot|--on-startup|--on-unit-active|\
    --on-unit-inactive|--on-calendar|--timer-property|--path-property|--socket-property)
      shift; [ $# -gt 0 ] && shift ;;
    -*) shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "systemd-run: no command given" >&2; exit 1; }
exec "$@"
