# Device health through the service: the person's app gets the health report
# the service read. (The service serves only this program's own processes in
# a signed-in session, so its internet ledger and locate slot, which only the
# app's own readers ask, are shown by the dispatcher's tests.)
# Run by service_e2e.sh with the service and the app running.

dh_health=$(ask get_device_health '{"fresh": true}' 2>&1) || fail "the device health was not answered: $dh_health"
for dh_area in battery disks memory network camera; do
  printf '%s' "$dh_health" | python3 -c 'import json, sys; r = json.load(sys.stdin); sys.exit(0 if sys.argv[1] in r and r[sys.argv[1]]["summary"] else 1)' "$dh_area" ||
    fail "the device health has no $dh_area area: $dh_health"
done
passed "the person's app shows the device health the service read, every area with its sentence"
