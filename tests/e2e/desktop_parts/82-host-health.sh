# Device Health and the driver list on this computer's own devices, through
# the program's own tools folder: a device tree of the run's own whose net,
# block, devices and bus folders are the host's, with a battery made in it.
# The battery holds 80% of its design, the memory card names the size the
# kernel gives, the network lists the host's connected links, the drivers
# card lists the devices of the PCI and virtual-device buses with the drivers
# the kernel bound; no card that this computer can read says "Not available".
# Sourced by desktop_e2e.sh.
. "$here/host_env.sh"
hh_sys="$work/host-sysfs"
host_sysfs_root "$hh_sys"
# The host's other device classes the cards read, where it has them.
for hh_class in video4linux drm bluetooth rfkill sound; do
  if [ -d "/sys/class/$hh_class" ]; then ln -sfn "/sys/class/$hh_class" "$hh_sys/class/$hh_class"; fi
done
hh_battery="$hh_sys/class/power_supply/BAT0"
mkdir -p "$hh_battery"
printf 'Battery\n' > "$hh_battery/type"
printf '50000000\n' > "$hh_battery/energy_full_design"
printf '40000000\n' > "$hh_battery/energy_full"
printf '120\n' > "$hh_battery/cycle_count"

sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_host_health.js" > "$work/drive_host_health.js"
CORVANTIS_PAGE_CHECK="$work/drive_host_health.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-health.jsonl" \
  "$program" > "$work/host-health.log" 2>&1 &
app_pid=$!
serve_wants "$work/host-health.jsonl" 300 || fail "the host's Device Health drive did not finish"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
grep -q '"step":"error"' "$work/host-health.jsonl" &&
  fail "the host's Device Health drive failed: $(grep '"step":"error"' "$work/host-health.jsonl")"

python3 - "$work/host-health.jsonl" <<'PY' || fail "Device Health did not show this computer's own devices"
import json, os, sys
steps = {}
for line in open(sys.argv[1]):
    if line.strip():
        d = json.loads(line)
        steps.setdefault(d.get("step"), d)
areas = steps["health"]["areas"]
battery, memory, network = areas["health-battery"], areas["health-memory"], areas["health-network"]
assert battery["pill"] != "Not available" and "80%" in battery["text"], battery
kib = next(int(l.split()[1]) for l in open("/proc/meminfo") if l.startswith("MemTotal:"))
size = "%.1f GB" % (kib * 1024 / 2**30)
assert memory["pill"] != "Not available" and size in memory["text"], (size, memory)
# The host's hardware links that are up with a carrier, as the kernel lists them.
def read(path):
    try:
        return open(path).read().strip()
    except OSError:
        return ""
up = [n for n in sorted(os.listdir("/sys/class/net"))
      if os.path.exists(f"/sys/class/net/{n}/device") and read(f"/sys/class/net/{n}/operstate") == "up"
      and read(f"/sys/class/net/{n}/carrier") == "1"]
assert up, "this computer has no connected hardware link to show"
for name in up:
    assert any(a.startswith(name) and a.endswith("· connected") for a in steps["health"]["adapters"]), (name, steps["health"]["adapters"])
assert network["pill"] != "Not available" and up[0] in network["text"], network
# Disks: a virtual disk gives no health figures; the card is there all the same.
assert areas["health-disks"]["pill"], areas["health-disks"]
# A camera is there to read only when the kernel lists a video device.
has_camera = os.path.isdir("/sys/class/video4linux") and os.listdir("/sys/class/video4linux")
for area in ("health-battery", "health-memory", "health-network") + (("health-camera",) if has_camera else ()):
    assert areas[area]["pill"] != "Not available", (area, areas[area])
test = steps["health"]["memoryTest"]
assert "Windows" not in test, test
drivers = steps["drivers"]
listed = drivers["drivers"]
assert drivers["lead"].startswith(f"{len(listed)} device"), drivers["lead"]
def bound(bus):
    out = []
    folder = f"/sys/bus/{bus}/devices"
    for d in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        link = f"{folder}/{d}/driver"
        out.append(os.path.basename(os.readlink(link)) if os.path.islink(link) else "")
    return out
for bus in ("pci", "virtio"):
    for driver in bound(bus):
        if driver:
            assert any(d["provider"] == driver and d["status"] == "OK" for d in listed), (bus, driver, listed)
            assert any(driver in line for line in drivers["shown"]), (driver, drivers["shown"])
assert len(drivers["shown"]) == len(listed), drivers["shown"]
assert len(listed) >= len(bound("pci")) + len(bound("virtio")), listed
PY
unset CORVANTIS_SYSFS_ROOT
echo "desktop e2e: Device Health and the drivers show this computer's own devices and a battery of the run's own: passed"
