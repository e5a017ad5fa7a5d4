# The Security checks page on this computer's own facilities, through the
# program's own tools folder (no stand-in tools): the OS version, automatic
# updates and Secure Boot rows are judged, each by what the computer itself
# says: the release in /etc/os-release, APT's settings (apt-config) and the
# unattended-upgrades package (dpkg), and the firmware tree (/sys/firmware/efi).
# Sourced by desktop_e2e.sh.
. "$here/host_env.sh"
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_host_security.js" > "$work/drive_host_security.js"
CORVANTIS_PAGE_CHECK="$work/drive_host_security.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-security.jsonl" \
  "$program" > "$work/host-security.log" 2>&1 &
app_pid=$!
serve_wants "$work/host-security.jsonl" 180 || fail "the host's Security checks drive did not finish"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
grep -q '"step":"error"' "$work/host-security.jsonl" &&
  fail "the host's Security checks drive failed: $(grep '"step":"error"' "$work/host-security.jsonl")"

# What the computer says, by its own tools.
hs_release=$(. /etc/os-release 2>/dev/null && printf '%s|%s|%s' "$ID" "$VERSION_ID" "$PRETTY_NAME")
hs_unattended=$(apt-config shell V APT::Periodic::Unattended-Upgrade 2>/dev/null | sed -n "s/^V='\(.*\)'$/\1/p")
hs_lists=$(apt-config shell V APT::Periodic::Update-Package-Lists 2>/dev/null | sed -n "s/^V='\(.*\)'$/\1/p")
hs_installed=$(dpkg-query -W -f='${Status}' unattended-upgrades 2>/dev/null || true)
hs_timer=$(systemctl is-enabled apt-daily-upgrade.timer 2>/dev/null || true)
python3 - "$work/host-security.jsonl" "$hs_release" "$hs_unattended" "$hs_lists" "$hs_installed" "$hs_timer" <<'PY' \
  || fail "the Security checks page did not judge this computer's own facts"
import datetime, json, os, sys
steps = {}
for line in open(sys.argv[1]):
    if line.strip():
        d = json.loads(line)
        steps.setdefault(d.get("step"), d)
rows = steps["checks"]["rows"]
assert len(rows) == 12, rows
release, unattended, lists, installed, timer = sys.argv[2:7]

# OS version: this computer's release against the end of Debian's support.
os_row = rows["os_version"]
ident, version, pretty = (release.split("|", 2) + ["", "", ""])[:3]
assert pretty and pretty in os_row["description"], (pretty, os_row)
ends = {"8": "2020-06-30", "9": "2022-06-30", "10": "2024-06-30", "11": "2026-08-31", "12": "2028-06-30",
        "13": "2030-06-30"}
if ident == "debian" and version.split(".")[0] in ends:
    past = datetime.date.today().isoformat() >= ends[version.split(".")[0]]
    assert os_row["status"] == ("Warning" if past else "Pass"), (version, os_row)
    assert ("out of date" in os_row["description"]) == past, os_row
elif ident == "debian" and not version:
    assert os_row["status"] == "Warning" and "testing or unstable" in os_row["description"], os_row
else:
    assert os_row["status"] == "Unknown", os_row

# Automatic updates: the package, then APT's two settings, then the timer.
def on(value):
    v = value.strip()
    if len(v) > 1 and v[-1] in "smhd":
        v = v[:-1]
    return v.strip("0") != ""
upd = rows["auto_updates"]
if installed != "install ok installed":
    assert upd["status"] == "Warning" and "unattended-upgrades is not installed" in upd["description"], upd
elif not on(unattended):
    assert upd["status"] == "Warning" and "APT::Periodic::Unattended-Upgrade" in upd["description"], upd
elif not on(lists):
    assert upd["status"] == "Warning" and "APT::Periodic::Update-Package-Lists" in upd["description"], upd
elif timer != "enabled":
    assert upd["status"] == "Warning" and "apt-daily-upgrade.timer" in upd["description"], upd
else:
    assert upd["status"] == "Pass", upd

# Secure Boot: a BIOS start said plainly, else the firmware's own value.
sb = rows["secure_boot"]
variable = "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c"
if not os.path.isdir("/sys/firmware/efi"):
    assert sb["status"] == "Warning" and "starts without UEFI" in sb["description"], sb
elif os.path.exists(variable):
    value = open(variable, "rb").read()[4]
    assert sb["status"] == {1: "Pass", 0: "Warning"}.get(value, "Unknown"), (value, sb)
else:
    assert sb["status"] != "Pass", sb
# None of the three is left unjudged on a computer that can tell, and no row speaks of Windows' own places.
for check in ("os_version", "auto_updates", "secure_boot"):
    assert rows[check]["status"] != "Unknown" or check == "os_version" and ident != "debian", (check, rows[check])
for check in ("os_version", "auto_updates", "remote_desktop", "secure_boot", "disk_encryption"):
    assert "Windows" not in rows[check]["description"] and "C:" not in rows[check]["description"], rows[check]
PY
[ -s "$artifacts/host-security.png" ] || fail "the host's Security checks page left no screenshot"
echo "desktop e2e: the Security checks page judges this computer's release, automatic updates and Secure Boot: passed"
