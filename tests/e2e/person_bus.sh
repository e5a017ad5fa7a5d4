# A session bus for a person's app in the end-to-end runs. A bus daemon looks
# its callers' accounts up, and the test person has no entry in the account
# list: the bus takes them unnamed, at a socket in the person's own runtime
# folder that no one else can reach.

# person_bus_start RUNTIME_FOLDER WORK_FOLDER: starts the bus (its process id
# in $person_bus_pid) and waits for it; its address is the first line of
# WORK_FOLDER/person-bus, its log WORK_FOLDER/person-bus.log. Fails when it
# does not start.
person_bus_start() {
  local runtime=$1 folder=$2
  cat > "$folder/person-bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$folder/person-bus.conf" --nofork --nopidfile --print-address=3 3> "$folder/person-bus" \
    > "$folder/person-bus.log" 2>&1 &
  person_bus_pid=$!
  local _
  for _ in $(seq 1 100); do [ -s "$folder/person-bus" ] && return 0; sleep 0.1; done
  return 1
}
