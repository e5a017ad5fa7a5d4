#!/usr/bin/python3
"""The service manager of a throwaway root, standing in for systemctl.

It knows what the package's maintainer scripts and the program ask of the
service manager: daemon-reload, enable, preset (as enable), disable,
is-enabled, start, stop, restart, try-restart, is-active, show -p MainPID,
list-units (none) and --version.
A started service runs its ExecStart in a session of its own with the unit's
EnvironmentFile and Environment, its RuntimeDirectory and StateDirectory made
first; its process id is kept in /run/standin-systemd/UNIT.pid and its output
in UNIT.log. A stop sends the unit's KillSignal and, after TimeoutStopSec,
SIGKILL (UNIT.stops says which ended it). A one-shot unit runs to its end; a
unit without a command (a timer) is only marked active. Options such as
--no-block, --quiet and --system change nothing.
"""
import os
import shlex
import signal
import sys
import time

UNIT_FOLDERS = ["/etc/systemd/system", "/run/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"]
STATE = "/run/standin-systemd"


def masked(name):
    return any(os.path.realpath(os.path.join(folder, name)) == "/dev/null" for folder in UNIT_FOLDERS[:2])


def unit_file(name):
    if masked(name):
        return None
    for folder in UNIT_FOLDERS:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return None


def read_unit(name):
    path = unit_file(name)
    if path is None:
        return None
    sections = {}
    section = None
    with open(path, encoding="utf-8") as text:
        for raw in text:
            line = raw.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("[") and line.endswith("]"):
                section = sections.setdefault(line[1:-1], {})
                continue
            if section is None or "=" not in line:
                continue
            key, value = line.split("=", 1)
            section.setdefault(key.strip(), []).append(value.strip())
    return sections


def one(unit, section, key, default=""):
    values = unit.get(section, {}).get(key, [])
    return values[-1] if values else default


def full_name(name):
    return name if "." in name else name + ".service"


def pid_file(name):
    return os.path.join(STATE, name + ".pid")


def running_pid(name):
    """The service's process id while it runs (a process that has ended but
    was not collected counts as ended)."""
    try:
        with open(pid_file(name), encoding="ascii") as text:
            pid = int(text.read().strip())
    except (OSError, ValueError):
        return None
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as text:
            state = text.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None
    return None if state in ("Z", "X") else pid


def active(name):
    if running_pid(name) is not None:
        return True
    return os.path.exists(os.path.join(STATE, name + ".active"))


def environment(unit):
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
    for entry in unit.get("Service", {}).get("EnvironmentFile", []):
        optional = entry.startswith("-")
        path = entry[1:] if optional else entry
        try:
            with open(path, encoding="utf-8") as text:
                for raw in text:
                    line = raw.strip()
                    if line and not line.startswith("#") and "=" in line:
                        key, value = line.split("=", 1)
                        env[key.strip()] = " ".join(shlex.split(value))
        except OSError:
            if not optional:
                raise SystemExit(f"systemctl: {path} cannot be read")
    for entry in unit.get("Service", {}).get("Environment", []):
        for word in shlex.split(entry):
            if "=" in word:
                key, value = word.split("=", 1)
                env[key] = value
    return env


def make_folders(unit):
    for key, base in (("RuntimeDirectory", "/run"), ("StateDirectory", "/var/lib")):
        mode = int(one(unit, "Service", key + "Mode", "0755"), 8)
        for name in " ".join(unit.get("Service", {}).get(key, [])).split():
            path = os.path.join(base, name)
            os.makedirs(path, exist_ok=True)
            os.chmod(path, mode)


def command_of(unit):
    line = one(unit, "Service", "ExecStart")
    # The prefixes that change how a command runs ("-", "@", "+", "!") are not used by our units.
    return shlex.split(line.lstrip("-@+!")) if line else []


def start(name):
    unit = read_unit(name)
    if unit is None:
        said = "is masked" if masked(name) else "not found"
        print(f"Failed to start {name}: Unit {name} {said}.", file=sys.stderr)
        return 1 if masked(name) else 5
    if active(name):
        return 0
    os.makedirs(STATE, exist_ok=True)
    command = command_of(unit)
    if not command:
        open(os.path.join(STATE, name + ".active"), "w").close()
        return 0
    make_folders(unit)
    env = environment(unit)
    log = os.open(os.path.join(STATE, name + ".log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    if one(unit, "Service", "Type", "simple") == "oneshot":
        pid = os.fork()
        if pid == 0:
            os.dup2(log, 1)
            os.dup2(log, 2)
            os.execve(command[0], command, env)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            return 1
        if one(unit, "Service", "RemainAfterExit", "no") in ("yes", "true", "1"):
            open(os.path.join(STATE, name + ".active"), "w").close()
        return 0
    # The service leaves this process's family: it is started in a session of
    # its own by a child that ends at once, as the manager's services are.
    read_end, write_end = os.pipe()
    first = os.fork()
    if first == 0:
        os.setsid()
        second = os.fork()
        if second != 0:
            os.write(write_end, str(second).encode())
            os._exit(0)
        os.chdir("/")
        null = os.open("/dev/null", os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.closerange(3, 1024)
        os.execve(command[0], command, env)
    os.close(write_end)
    pid = int(os.read(read_end, 32).decode())
    os.waitpid(first, 0)
    with open(pid_file(name) + ".new", "w", encoding="ascii") as text:
        text.write(f"{pid}\n")
    os.rename(pid_file(name) + ".new", pid_file(name))
    return 0


def seconds(text, default):
    text = text.strip()
    try:
        return float(text[:-1] if text.endswith("s") else text)
    except ValueError:
        return default


def stop(name):
    for marker in (name + ".active",):
        try:
            os.remove(os.path.join(STATE, marker))
        except FileNotFoundError:
            pass
    pid = running_pid(name)
    unit = read_unit(name) or {}
    if pid is not None:
        kill = getattr(signal, one(unit, "Service", "KillSignal", "SIGTERM"), signal.SIGTERM)
        os.kill(pid, kill)
        deadline = time.monotonic() + seconds(one(unit, "Service", "TimeoutStopSec", "90"), 90)
        while running_pid(name) is not None and time.monotonic() < deadline:
            time.sleep(0.05)
        how = "ended"
        if running_pid(name) is not None:
            how = "killed"
            os.kill(pid, signal.SIGKILL)
            while running_pid(name) is not None:
                time.sleep(0.05)
        # How each stop went: "ended" when the service ended on the stop
        # signal within its time, "killed" when it had to be killed.
        with open(os.path.join(STATE, name + ".stops"), "a", encoding="ascii") as text:
            text.write(how + "\n")
    try:
        os.remove(pid_file(name))
    except FileNotFoundError:
        pass
    preserve = one(unit, "Service", "RuntimeDirectoryPreserve", "no")
    if preserve not in ("yes", "true", "1"):
        for folder in " ".join(unit.get("Service", {}).get("RuntimeDirectory", [])).split():
            path = os.path.join("/run", folder)
            if os.path.isdir(path):
                for top, folders, files in os.walk(path, topdown=False):
                    for entry in files:
                        os.remove(os.path.join(top, entry))
                    for entry in folders:
                        os.rmdir(os.path.join(top, entry))
                os.rmdir(path)
    return 0


def wants_links(name):
    unit = read_unit(name) or {}
    links = []
    for key, suffix in (("WantedBy", ".wants"), ("RequiredBy", ".requires")):
        for target in " ".join(unit.get("Install", {}).get(key, [])).split():
            links.append(os.path.join("/etc/systemd/system", target + suffix, name))
    return links


def enable(name):
    path = unit_file(name)
    if path is None:
        print(f"Failed to enable unit: Unit file {name} does not exist.", file=sys.stderr)
        return 1
    for link in wants_links(name):
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if not os.path.lexists(link):
            os.symlink(path, link)
    return 0


def disable(name):
    for link in wants_links(name):
        if os.path.lexists(link):
            os.remove(link)
    return 0


def is_enabled(name, quiet):
    if masked(name):
        state = "masked"
    else:
        links = wants_links(name)
        state = "enabled" if links and all(os.path.lexists(link) for link in links) else "disabled"
    if not quiet:
        print(state)
    return 0 if state == "enabled" else 1


def main(argv):
    words = [word for word in argv if not word.startswith("-")]
    options = [word for word in argv if word.startswith("-")]
    if "--version" in options:
        # The release the machine's helper scripts compare against.
        print("systemd 252 (252)")
        return 0
    if not words:
        print("systemctl: no command given", file=sys.stderr)
        return 1
    verb, names = words[0], [full_name(name) for name in words[1:]]
    quiet = "--quiet" in options or "-q" in options
    if verb == "daemon-reload":
        os.makedirs(STATE, exist_ok=True)
        with open(os.path.join(STATE, "reloads"), "a", encoding="ascii") as text:
            text.write("reload\n")
        return 0
    if verb == "list-units":
        # No unit runs for a person's own service manager here.
        return 0
    if verb == "show":
        # show -p MainPID UNIT (the option's value is read as a word)
        property_names = [w for w in words[1:] if "." not in w]
        units = [full_name(w) for w in words[1:] if "." in w]
        for unit in units:
            for prop in property_names:
                if prop == "MainPID":
                    print(f"MainPID={running_pid(unit) or 0}")
                elif prop == "ActiveState":
                    print(f"ActiveState={'active' if active(unit) else 'inactive'}")
        return 0
    handlers = {
        "start": start,
        "stop": stop,
        "restart": lambda name: stop(name) or start(name),
        "try-restart": lambda name: (stop(name) or start(name)) if active(name) else 0,
        "reload-or-restart": lambda name: stop(name) or start(name),
        "enable": enable,
        # Every unit is enabled by the presets of this machine.
        "preset": enable,
        "disable": disable,
        "is-enabled": lambda name: is_enabled(name, quiet),
    }
    if verb == "is-active":
        code = 0
        for name in names:
            state = "active" if active(name) else "inactive"
            if not quiet:
                print(state)
            if state != "active":
                code = 3
        return code
    handler = handlers.get(verb)
    if handler is None:
        print(f"systemctl: {verb} is not known to the stand-in service manager", file=sys.stderr)
        return 1
    code = 0
    for name in names:
        code = handler(name) or code
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
