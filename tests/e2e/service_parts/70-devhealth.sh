# Device health, usage and location through the service: the person's app
# gets the health report the service read, the service's internet ledger
# answers the person's own programs, and the console's locate slot hands the
# person's app no question while none waits and takes no answer to one that
# was never asked.
# Run by service_e2e.sh with the service and the app running.

dh_ask() {  # one request to the service as the person; prints its answer
  "${person[@]}" "$peer" link "$work" "$1" 2>&1 | sed -n 's/^answer: //p;s/^error: /error: /p'
}

dh_health=$(ask get_device_health '{"fresh": true}' 2>&1) || fail "the device health was not answered: $dh_health"
for dh_area in battery disks memory network camera; do
  printf '%s' "$dh_health" | python3 -c 'import json, sys; r = json.load(sys.stdin); sys.exit(0 if sys.argv[1] in r and r[sys.argv[1]]["summary"] else 1)' "$dh_area" ||
    fail "the device health has no $dh_area area: $dh_health"
done
passed "the person's app shows the device health the service read, every area with its sentence"

dh_net=$(dh_ask '{"op":"usage_net","from":0,"to":4102444800}')
case "$dh_net" in
  \[*) ;;
  *) fail "the service's internet ledger did not answer the person: $dh_net" ;;
esac
passed "the service's internet ledger answers the person's own programs"

dh_waiting=$(dh_ask '{"op":"fleet_locate_waiting"}')
[ "$dh_waiting" = "null" ] || fail "a locate question was handed out while none waits: $dh_waiting"
dh_located=$(dh_ask '{"op":"fleet_located","action":"never-asked","outcome":{"Err":"no_fix"}}')
[ "$dh_located" = "false" ] || fail "the service took an answer to a question it never asked: $dh_located"
passed "the locate slot hands out nothing while no question waits and takes no answer to an unasked one"
