#!/usr/bin/env python3
"""Runs an end-to-end script again so that it keeps every process it starts
(tests/e2e/own_processes.sh starts it in the script's place).

usage: own_processes.py reaper SHELL SCRIPT [ARG...]
       own_processes.py alone SHELL SCRIPT [ARG...]

reaper: this process becomes a child subreaper and then the script itself (the
  same process id): a process whose parent ends before it is handed to the
  script, not to the system's first process.
alone: the script runs as the first process of process and mount namespaces
  of their own, with /proc showing only the run's processes: the run's
  programs see no process of another run on this computer (nor another run
  theirs), and when the script ends the kernel ends whatever is left in them.
  This process stays outside and waits: it hands SIGTERM, SIGINT and SIGHUP on
  to the script, ends with the script's exit code, and when it is itself
  killed the script gets SIGTERM.
"""
import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
CLONE_NEWNS = 0x00020000
CLONE_NEWPID = 0x20000000
MS_NOSUID, MS_NODEV, MS_NOEXEC = 2, 4, 8
MS_REC = 0x4000
MS_PRIVATE = 1 << 18

libc = ctypes.CDLL(None, use_errno=True)


def checked(result, what):
    if result != 0:
        sys.exit(f"own processes: {what}: {os.strerror(ctypes.get_errno())}")


def reaper(command):
    checked(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), "the run cannot keep what it starts")
    os.execv(command[0], command)


def alone(command):
    checked(libc.unshare(CLONE_NEWPID | CLONE_NEWNS), "no process namespace of the run's own")
    child = os.fork()
    if child == 0:
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        # Mounts made from here on stay in the run's namespace.
        checked(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "no mount namespace of the run's own")
        checked(libc.mount(b"proc", b"/proc", b"proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, None),
                "no /proc of the run's own")
        # The script is the first process of its namespace: it keeps what it
        # starts without being a subreaper.
        os.environ["CORVANTIS_E2E_REAPER"] = "1"
        os.execv(command[0], command)

    def hand_on(number, _frame):
        try:
            os.kill(child, number)
        except ProcessLookupError:
            pass

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, hand_on)
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    sys.exit(128 - code if code < 0 else code)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("reaper", "alone"):
        sys.exit(__doc__)
    (reaper if sys.argv[1] == "reaper" else alone)(sys.argv[2:])


if __name__ == "__main__":
    main()
