# ---- Device Health on stand-in devices: failing, then good ----
# Every device kind the page shows is read from its stand-in under the
# platform root (the disks' storage query, the System log's memory events,
# the battery, the camera, the network, sound, a display and a USB drive):
# first with failing or warning readings, then with good ones, each area
# showing its state and sentence.
dh_devices="$CORVANTIS_DATA_DIR/platform/devices"
dh_log="$CORVANTIS_DATA_DIR/platform/eventlog/System.jsonl"
dh_saved="$work/devhealth-saved"
rm -rf "$dh_saved"
mkdir -p "$dh_saved" "$dh_devices/wmi" "$(dirname "$dh_log")"
cp -a "$dh_devices/." "$dh_saved/" 2>/dev/null || true
[ -f "$dh_log" ] && cp -a "$dh_log" "$dh_saved/System.jsonl"

dh_lay() {  # failing|good
  local bad=$1
  if [ "$bad" = failing ]; then
    printf '%s' '{"present":true,"batteries":[{"designed":50000,"full_charge":20000,"cycle_count":900}]}' > "$dh_devices/battery.json"
    printf '%s' '[{"DeviceId":"0","FriendlyName":"Main SSD","MediaType":4,"BusType":17,"Size":512110190592,"HealthStatus":2,"OperationalStatus":[53252]}]' > "$dh_devices/wmi/MSFT_PhysicalDisk.json"
    printf '%s' '[{"DeviceId":"0","Wear":95,"Temperature":71}]' > "$dh_devices/wmi/MSFT_StorageReliabilityCounter.json"
    printf '%s' '[{"name":"Front camera","kind":"problem","problem":10}]' > "$dh_devices/cameras.json"
    printf '%s' '{"interfaces":[{"alias":"Ethernet","description":"Intel","type":6,"up":true}],"internet":false}' > "$dh_devices/network.json"
    printf '%s\n%s\n' '{"id":6005,"time":"2026-03-01T08:00:00Z"}' '{"id":46,"time":"2026-03-04T08:00:00Z"}' > "$dh_log"
    printf '%s' '[{"id":"1","name":"Desk speakers","form_factor":1,"output":true,"active":false}]' > "$dh_devices/sound.json"
    printf '%s' '[{"letter":"F","state":"unrecognised"}]' > "$dh_devices/usb_drives.json"
  else
    printf '%s' '{"present":true,"batteries":[{"designed":50000,"full_charge":46000,"cycle_count":40}]}' > "$dh_devices/battery.json"
    printf '%s' '[{"DeviceId":"0","FriendlyName":"Main SSD","MediaType":4,"BusType":17,"Size":512110190592,"HealthStatus":0,"OperationalStatus":[2]}]' > "$dh_devices/wmi/MSFT_PhysicalDisk.json"
    printf '%s' '[{"DeviceId":"0","Wear":4,"Temperature":36}]' > "$dh_devices/wmi/MSFT_StorageReliabilityCounter.json"
    printf '%s' '[{"name":"Front camera","kind":"working"}]' > "$dh_devices/cameras.json"
    printf '%s' '{"interfaces":[{"alias":"Ethernet","description":"Intel","type":6,"up":true}],"internet":true}' > "$dh_devices/network.json"
    printf '%s\n%s\n' '{"id":6005,"time":"2026-03-01T08:00:00Z"}' '{"id":1201,"time":"2026-03-02T08:00:00Z"}' > "$dh_log"
    printf '%s' '[{"id":"1","name":"Desk speakers","form_factor":1,"output":true,"active":true,"default":true}]' > "$dh_devices/sound.json"
    printf '%s' '[{"letter":"E","state":"ready","label":"BACKUP","file_system":"NTFS","serial":7,"size":64000000000,"free":1000000000}]' > "$dh_devices/usb_drives.json"
  fi
  printf '%s' '[]' > "$dh_devices/wmi/MSStorageDriver_FailurePredictStatus.json"
  printf '%s' '[]' > "$dh_devices/wmi/Win32_DiskDrive.json"
}

for dh_phase in failing good; do
  dh_lay "$dh_phase"
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@PHASE@|$dh_phase|g" "$here/page_kit.js" "$here/drive_health.js" > "$work/drive_health.js"
  CORVANTIS_PAGE_CHECK="$work/drive_health.js" CORVANTIS_PAGE_CHECK_OUT="$work/health-$dh_phase.jsonl" \
    "$program" > "$work/health-$dh_phase.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/health-$dh_phase.jsonl" 180 || fail "the Device Health page drive ($dh_phase) did not finish"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  grep -q '"step":"error"' "$work/health-$dh_phase.jsonl" &&
    fail "the Device Health page drive ($dh_phase) failed: $(grep '"step":"error"' "$work/health-$dh_phase.jsonl")"
done

python3 - "$work/health-failing.jsonl" "$work/health-good.jsonl" <<'PY' || fail "the Device Health page showed a stand-in device wrongly"
import json, sys
def step(path, name):
    return next(json.loads(l) for l in open(path) if l.strip() and json.loads(l).get("step") == name)
bad = step(sys.argv[1], "failing")
good = step(sys.argv[2], "good")
a, g = bad["areas"], good["areas"]
assert a["health-battery"]["pill"] == "Failing" and "40%" in a["health-battery"]["text"], a["health-battery"]
assert a["health-disks"]["pill"] == "Failing", a["health-disks"]
assert a["health-memory"]["pill"] == "Failing", a["health-memory"]
assert a["health-camera"]["pill"] == "Failing" and "Front camera" in a["health-camera"]["text"], a["health-camera"]
assert a["health-network"]["pill"] == "Needs a look" and "no internet access" in a["health-network"]["text"], a["health-network"]
assert "Desk speakers" in bad["connected"] and "F:" in bad["connected"], bad["connected"]
for area in ("health-battery", "health-disks", "health-memory", "health-camera", "health-network"):
    assert g[area]["pill"] == "Good", (area, g[area])
assert "92%" in g["health-battery"]["text"], g["health-battery"]
assert "Connected to the internet through Ethernet" in g["health-network"]["text"], g["health-network"]
assert "BACKUP" in good["connected"], good["connected"]
PY

# The stand-ins the run laid before this part come back.
rm -rf "$dh_devices/wmi" "$dh_log"
rm -f "$dh_devices"/{battery,cameras,network,sound,usb_drives}.json
cp -a "$dh_saved/." "$dh_devices/" 2>/dev/null || true
[ -f "$dh_saved/System.jsonl" ] && mv "$dh_devices/System.jsonl" "$dh_log"
rm -f "$dh_devices/System.jsonl"
echo "desktop e2e: Device Health shows failing and then good readings of every stand-in device: passed"
