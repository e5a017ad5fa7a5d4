#!/usr/bin/env python3
# Stands in for the Windows tools that the security checks read and their
# fixes and the company console's setting fixes run (sc, net, reg,
# manage-bde, powershell), each a link to this file
# named after the tool; netsh is the firewall's own stand-in
# (../firewall_tools/netsh), over the emulated firewall's store. What the
# tools report lives in "state.json" beside the link; what Windows keeps in
# the registry is read and changed in the platform layer's own hive file (its
# folder named by CORVANTIS_PLATFORM_ROOT or by the file "platform_root"
# beside the link), under the hive's lock, so a fix changes what the next
# check reads. Changing the computer needs the rights an administrator has:
# "admin" in the state, else running as root.
import fcntl
import json
import os
import sys

here = os.path.dirname(os.path.abspath(sys.argv[0]))
tool = os.path.basename(sys.argv[0]).lower()
if tool.endswith(".exe"):
    tool = tool[:-4]
args = sys.argv[1:]
state_file = os.path.join(here, "state.json")


def load_state():
    try:
        with open(state_file) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def save_state(state):
    with open(state_file + ".new", "w") as f:
        json.dump(state, f, indent=1)
    os.replace(state_file + ".new", state_file)


state = load_state()
admin = state.get("admin", os.geteuid() == 0)


def denied():
    print("System error 5 has occurred.\n\nAccess is denied.\n")
    sys.exit(5)


def writable(path):
    """Whether the account may write there (the nearest folder that exists)."""
    while not os.path.exists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    return os.access(path, os.W_OK)


def platform_root():
    root = os.environ.get("CORVANTIS_PLATFORM_ROOT")
    if not root:
        with open(os.path.join(here, "platform_root")) as f:
            root = f.read().strip()
    return root


def machine_hive(change):
    """Runs change(root_key) on the local-machine hive under its lock."""
    folder = os.path.join(platform_root(), "registry")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "local_machine.json")
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path) as f:
                doc = json.load(f)
        except FileNotFoundError:
            doc = {"format": 1, "root": {"keys": [], "name": "", "values": []}}
        result = change(doc["root"])
        with open(path + ".new", "w") as f:
            json.dump(doc, f, indent=1)
        os.replace(path + ".new", path)
        return result


def key_at(root, path, create):
    node = root
    for part in [p for p in path.split("\\") if p]:
        found = next((k for k in node["keys"] if k["name"].lower() == part.lower()), None)
        if found is None:
            if not create:
                return None
            found = {"keys": [], "name": part, "values": []}
            node["keys"].append(found)
            node["keys"].sort(key=lambda k: k["name"].lower())
        node = found
    return node


def set_value(key, name, kind, data):
    def change(root):
        node = key_at(root, key, True)
        node["values"] = [v for v in node["values"] if v["name"].lower() != name.lower()]
        node["values"].append({"data": data.hex(), "name": name, "type": kind})
    machine_hive(change)


def set_dword(key, name, value):
    set_value(key, name, 4, value.to_bytes(4, "little"))


def sc():
    services = "SYSTEM\\CurrentControlSet\\Services\\"
    if args[:2] == ["config", "wuauserv"] and args[2:4] == ["start=", "demand"]:
        if not admin:
            print("[SC] OpenService FAILED 5:\n\nAccess is denied.")
            sys.exit(5)
        set_dword(services + "wuauserv", "Start", 3)
        print("[SC] ChangeServiceConfig SUCCESS")
        return
    if args[:2] == ["start", "wuauserv"]:
        if not admin:
            print("[SC] OpenService FAILED 5:\n\nAccess is denied.")
            sys.exit(5)
        running = os.path.join(platform_root(), "scm", "running")
        if os.path.exists(os.path.join(running, "wuauserv")):
            print("[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.")
            sys.exit(1056)
        os.makedirs(running, exist_ok=True)
        open(os.path.join(running, "wuauserv"), "w").close()
        print("SERVICE_NAME: wuauserv\n        STATE              : 2  START_PENDING")
        return
    sys.exit(1)


def net():
    if args == ["accounts"]:
        length = state.get("min_password_length")
        if length is None:
            return
        print("Force user logoff how long after time expires?:       Never")
        print("Minimum password age (days):                          0")
        print("Maximum password age (days):                          42")
        print(f"Minimum password length:                              {length}")
        print("Length of password history maintained:               None")
        print("The command completed successfully.\n")
        return
    if args == ["accounts", "/minpwlen:8"]:
        if not admin:
            denied()
        state["min_password_length"] = 8
        save_state(state)
        print("The command completed successfully.")
        return
    if args == ["user", "Guest"]:
        active = state.get("guest_active")
        if active is None:
            return
        print("User name                    Guest")
        print("Full Name")
        print("Account active               " + ("Yes" if active else "No"))
        print("The command completed successfully.\n")
        return
    if args == ["user", "Guest", "/active:no"]:
        if not admin:
            denied()
        state["guest_active"] = False
        save_state(state)
        print("The command completed successfully.")
        return
    if args == ["share"]:
        shares = state.get("shares")
        if shares is None:
            return
        print("\nShare name   Resource                        Remark\n")
        print("-" * 79)
        print("C$           C:\\                             Default share")
        print("IPC$                                         Remote IPC")
        print("ADMIN$       C:\\Windows                      Remote Admin")
        for line in shares:
            print(line)
        print("The command completed successfully.\n")
        return
    sys.exit(1)


NOT_FOUND = "ERROR: The system was unable to find the specified registry key or value."


def machine_key(text):
    """The key's path inside the local-machine hive, or None for another hive."""
    hive, _, key = text.partition("\\")
    if hive.upper() not in ("HKLM", "HKEY_LOCAL_MACHINE"):
        return None
    return key


def value_text(value):
    data = bytes.fromhex(value["data"])
    if value["type"] in (1, 2):
        return "REG_SZ" if value["type"] == 1 else "REG_EXPAND_SZ", data.decode("utf-16-le").rstrip("\0")
    if value["type"] == 4:
        return "REG_DWORD", hex(int.from_bytes(data[:4], "little"))
    return "REG_BINARY", data.hex().upper()


def reg_query(key, name):
    def read(root):
        node = key_at(root, key, False)
        if node is None:
            return None
        return next((v for v in node["values"] if v["name"].lower() == name.lower()), None)
    value = machine_hive(read)
    if value is None:
        print(NOT_FOUND, file=sys.stderr)
        sys.exit(1)
    kind, text = value_text(value)
    print(f"\nHKEY_LOCAL_MACHINE\\{key}\n    {value['name']}    {kind}    {text}\n")


def reg_delete(key, name):
    if not admin or not writable(os.path.join(platform_root(), "registry")):
        print("ERROR: Access is denied.", file=sys.stderr)
        sys.exit(1)

    def remove(root):
        node = key_at(root, key, False)
        if node is None:
            return False
        kept = [v for v in node["values"] if v["name"].lower() != name.lower()]
        found = len(kept) != len(node["values"])
        node["values"] = kept
        return found
    if not machine_hive(remove):
        print(NOT_FOUND, file=sys.stderr)
        sys.exit(1)
    print("The operation completed successfully.")


def reg():
    if len(args) == 4 and args[0].lower() == "query" and args[2].lower() == "/v":
        key = machine_key(args[1])
        if key is None:
            sys.exit(1)
        return reg_query(key, args[3])
    if len(args) == 5 and args[0].lower() == "delete" and args[2].lower() == "/v" and args[4].lower() == "/f":
        key = machine_key(args[1])
        if key is None:
            sys.exit(1)
        return reg_delete(key, args[3])
    if len(args) >= 9 and args[0].lower() == "add" and args[2] == "/v" and args[4] == "/t" and args[6] == "/d":
        hive, _, key = args[1].partition("\\")
        if hive.upper() not in ("HKLM", "HKEY_LOCAL_MACHINE") or args[5] not in ("REG_DWORD", "REG_SZ"):
            sys.exit(1)
        if not admin or not writable(os.path.join(platform_root(), "registry")):
            print("ERROR: Access is denied.")
            sys.exit(1)
        if args[5] == "REG_DWORD":
            set_value(key, args[3], 4, int(args[7]).to_bytes(4, "little"))
        else:
            set_value(key, args[3], 1, (args[7] + "\0").encode("utf-16-le"))
        print("The operation completed successfully.")
        return
    sys.exit(1)


def manage_bde():
    said = state.get("bitlocker")
    if said is None:
        return
    print("BitLocker Drive Encryption: Configuration Tool\n")
    print(f"Volume {args[1] if len(args) > 1 else 'C:'} [OS]")
    print(f"    Protection Status:    {said}")


def powershell():
    script = args[3] if len(args) > 3 else ""
    if "AntiVirusProduct" in script:
        for name, product_state in state.get("antivirus", []):
            print(f"{name}|{product_state}")


{"sc": sc, "net": net, "reg": reg, "manage-bde": manage_bde, "powershell": powershell}[tool]()
