# Protection modules switched through the service: switching one off needs an
# administrator's approval, which the app asks of the system's elevation agent
# (here a stand-in made set-user-ID root in this run's folder, since this
# machine has none); a declined approval leaves the module on; the switch is
# the service's and outlives its restart.
# Run by service_e2e.sh with the service and the app running. The agent stays
# named for the steps after this one.

use_elevation_agent

# Whether the module's switch in the app's overview reads as $2 ("True" or
# "False") while the service protects.
module_is() {
  overview=$(ask get_protection_status 2>/dev/null) &&
    python3 -c '
import json, sys
s = json.loads(sys.argv[1])
m = next(m for m in s["modules"] if m["id"] == sys.argv[2])
assert not s["runs_in_app"] and str(m["enabled"]) == sys.argv[3], s' "$overview" "$1" "$2" 2>/dev/null
}

# Whether the service itself runs module $1 ("true" or "false" in $2), as its
# status tells the app: the overview shows a switched-off module as off
# whether or not it still runs.
service_runs() {
  local op=get_usb_guard_status
  [ "$1" = process ] && op=get_process_monitor_status
  runs=$(ask "$op" 2>/dev/null) && [ "$runs" = "$2" ]
}

within 300 module_is usb-guard True || fail "the USB guard is not on through the service: $overview"
touch "$decline"
said=$(ask toggle_protection_module '{"moduleId": "usb-guard", "enabled": false}' 2>&1) &&
  fail "a declined approval switched the USB guard off: $said"
[[ "$said" == *"Administrator permission was not given."* ]] || fail "a declined approval answered: $said"
module_is usb-guard True || fail "the USB guard went off without an approval: $overview"
passed "switching a service module off without an administrator's approval is refused and changes nothing"

rm -f "$decline"
said=$(ask toggle_protection_module '{"moduleId": "usb-guard", "enabled": false}' 2>&1) ||
  fail "the approved switch-off failed: $said"
within 100 module_is usb-guard False || fail "the approved switch-off did not reach the service: $overview"
within 100 service_runs usb-guard false || fail "the USB guard still runs in the service after its switch-off: $runs"
passed "an administrator's approval through the elevation agent switches the service's USB guard off"

within 300 service_runs process true || fail "the process monitor does not run in the service: $runs"
said=$(ask toggle_protection_module '{"moduleId": "process", "enabled": false}' 2>&1) ||
  fail "the approved switch-off of the process monitor failed: $said"
within 100 service_runs process false || fail "the process monitor still runs after its switch-off: $runs"

stop_service
start_service
within 300 module_is usb-guard False || fail "the switch did not outlive the service's restart: $overview"
module_is process False || fail "the process monitor's switch did not outlive the service's restart: $overview"
service_runs usb-guard false || fail "the USB guard started again at the service's restart though switched off: $runs"
service_runs process false || fail "the process monitor started again at the service's restart though switched off: $runs"
passed "guards switched off stay stopped across the service's restart"
# Switching on asks no approval: an agent that declines changes nothing.
touch "$decline"
said=$(ask toggle_protection_module '{"moduleId": "usb-guard", "enabled": true}' 2>&1) ||
  fail "switching the USB guard back on failed: $said"
within 100 module_is usb-guard True || fail "the USB guard did not come back on: $overview"
within 100 service_runs usb-guard true || fail "the USB guard does not run after switching back on: $runs"
said=$(ask toggle_protection_module '{"moduleId": "process", "enabled": true}' 2>&1) ||
  fail "switching the process monitor back on failed: $said"
within 100 service_runs process true || fail "the process monitor does not run after switching back on: $runs"
passed "the service's module switch outlives its restart, and switching on needs no approval"
rm -f "$decline"
