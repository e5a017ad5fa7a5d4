#!/usr/bin/env python3
"""Writes the machine's registry file with the program folder recorded, as the
installer does: the service serves only programs from there.
Usage: program_registry.py REGISTRY_FILE PROGRAM_FOLDER"""
import json
import sys


def key(name, keys=(), values=()):
    return {"name": name, "values": list(values), "keys": list(keys)}


folder = (sys.argv[2] + "\0").encode("utf-16-le").hex()
current = key("CurrentVersion", values=[{"name": "ProgramFilesDir", "type": 1, "data": folder}])
root = key("", keys=[key("SOFTWARE", keys=[key("Microsoft", keys=[key("Windows", keys=[current])])])])
with open(sys.argv[1], "w") as out:
    json.dump({"format": 1, "root": root}, out)
