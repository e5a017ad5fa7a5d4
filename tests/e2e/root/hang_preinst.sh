#!/bin/sh
# The preinst of the test package that stands for an installer that hangs:
# it waits while the run's marker file exists (at most an hour), so the run
# decides when the installation goes on.
set -e
marker=/var/lib/corvantis-e2e/hang
waited=0
while [ -e "$marker" ] && [ "$waited" -lt 3600 ]; do
  sleep 1
  waited=$((waited + 1))
done
exit 0
