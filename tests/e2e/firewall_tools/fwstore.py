# The emulated firewall's store, shared by the stand-in tools: the same file
# the program's firewall interface reads (<platform root>/firewall/firewall.json).
import json
import os
import sys

PROFILES = ("Domain", "Private", "Public")


def store_path():
    # The platform root: the environment's, else the file "platform_root"
    # beside the tool's link (as the security checks' stand-ins read it), else
    # the data folder's.
    root = os.environ.get("CORVANTIS_PLATFORM_ROOT")
    beside = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "platform_root")
    if not root and os.path.isfile(beside):
        with open(beside, encoding="utf-8") as f:
            root = f.read().strip()
    if not root:
        root = os.path.join(os.environ.get("CORVANTIS_DATA_DIR") or "/var/lib/corvantis", "platform")
    return os.path.join(root, "firewall", "firewall.json")


def load():
    try:
        with open(store_path(), encoding="utf-8") as f:
            store = json.load(f)
    except FileNotFoundError:
        store = {}
    store.setdefault("profiles", {})
    for name in PROFILES:
        store["profiles"].setdefault(name, False)
    store.setdefault("rules", [])
    return store


def may_change(store):
    """Changes need an administrator: a locked store, or one this account
    cannot write, is refused."""
    if store.get("locked"):
        return False
    place = store_path()
    while not os.path.exists(place):
        place = os.path.dirname(place)
    if os.path.isfile(place):
        return os.access(place, os.W_OK) and os.access(os.path.dirname(place), os.W_OK)
    return os.access(place, os.W_OK)


def save(store):
    path = store_path()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(store, f, indent=1)
    os.replace(path + ".new", path)
