# Web Protection's state on its page, from a real background service: the
# service (as root, in a network namespace of its own with only its loopback,
# its filter on port 53 there) is switched on while the network's DNS server
# gives it no answer, so it does not point the resolver file at the filter:
# the page shows "On, not in use" with why, never a green "On". Once the
# server answers and the mode is set again, the resolver file names the
# filter (its search line kept) and the page shows "On". Screenshots of both.
# Sourced by desktop_e2e.sh (helpers: fail, serve_wants; variables: here,
# work, artifacts, program). Needs root.
if [ "$(id -u)" -ne 0 ]; then
  echo "desktop e2e: Web Protection's state from the service: skipped (needs root)"
else
ws="$work/webstate"
ws_ns="cvwst$$"
mkdir -p "$ws/data/platform/registry" "$ws/units"
ip netns add "$ws_ns" || fail "web state: no network namespace"
cleanups+=("ip netns delete '$ws_ns'")
ip -n "$ws_ns" link set lo up
# The program folder recorded in the machine's registry, as the installer does.
python3 "$here/program_registry.py" "$ws/data/platform/registry/local_machine.json" "$(dirname "$program")"
# The network's DNS server: silent until $ws/answer exists, then an address
# for every A question.
ip netns exec "$ws_ns" python3 "$here/dns_answerer.py" 127.0.0.1 53599 "$ws/answer" &
ws_up_pid=$!
ws_resolv="$ws/resolv.conf"
printf 'search corp.example\nnameserver 192.0.2.53\noptions edns0\n' > "$ws_resolv"
ws_env=(env CORVANTIS_DATA_DIR="$ws/data" CORVANTIS_PLATFORM_ROOT="$ws/data/platform"
        CORVANTIS_SERVICE_RUNTIME_DIR="$ws/run" CORVANTIS_RUNTIME_DIR="$ws/run-root")
ip netns exec "$ws_ns" "${ws_env[@]}" CORVANTIS_WEB_LISTEN="127.0.0.1:53" CORVANTIS_WEB_UPSTREAMS="127.0.0.1:53599" \
  CORVANTIS_WEB_RESOLV_CONF="$ws_resolv" CORVANTIS_SYSTEMD_UNIT_DIR="$ws/units" CORVANTIS_API_BASE_URL="http://127.0.0.1:9" \
  "$program" --update-service > "$ws/service.out" 2>&1 &
ws_service_pid=$!
ws_end() {
  kill "$ws_service_pid" "$ws_up_pid" 2>/dev/null || true
  wait "$ws_service_pid" "$ws_up_pid" 2>/dev/null || true
}
ws_fail() {
  ws_end
  fail "web state: $* ($(tail -5 "$ws/service.out" 2>/dev/null); $(tail -5 "$ws/data/service/protection.log" 2>/dev/null))"
}
for _ in $(seq 1 600); do [ -f "$ws/run/services/CorvantisUpdate.pid" ] && break; sleep 0.1; done
[ -f "$ws/run/services/CorvantisUpdate.pid" ] || ws_fail "the service did not start"
# The mode is an administrator's change, asked as root from a login session
# of its own (the login uid written starts one).
ws_signed_in=(bash -c 'echo 54321 > /proc/self/loginuid &&
                       exec env -i XDG_SESSION_ID="$(cat /proc/self/sessionid)" "$@"' signed_in)
ws_mode_on() {
  for _ in $(seq 1 100); do
    "${ws_signed_in[@]}" "${ws_env[@]:1}" "$program" --web-protection on > "$ws/mode.out" 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
ws_mode_on || ws_fail "the mode on was not taken: $(cat "$ws/mode.out")"

sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_webprotection_state.js" > "$work/drive_web_state.js"
# The app beside the service answers a person signed in: it runs in a login
# session of its own, with the run's environment.
bash -c 'echo 54321 > /proc/self/loginuid && XDG_SESSION_ID="$(cat /proc/self/sessionid)" exec "$@"' signed_in \
  env CORVANTIS_SERVICE_RUNTIME_DIR="$ws/run" CORVANTIS_PAGE_CHECK="$work/drive_web_state.js" \
  CORVANTIS_PAGE_CHECK_OUT="$ws/page.jsonl" "$program" > "$ws/app.log" 2>&1 &
ws_app_pid=$!
# Once the page has shown the state without the filter in use, the network's
# server answers and the mode is set again: the service points the resolver.
for _ in $(seq 1 1200); do grep -q '"step":"not_pointed"\|"step":"error"' "$ws/page.jsonl" 2>/dev/null && break; sleep 0.1; done
touch "$ws/answer"
ws_mode_on || ws_fail "the mode on was not taken again: $(cat "$ws/mode.out")"
serve_wants "$ws/page.jsonl" 180 || { kill "$ws_app_pid" 2>/dev/null; ws_fail "the page drive did not finish"; }
kill "$ws_app_pid" 2>/dev/null || true
wait "$ws_app_pid" 2>/dev/null || true
ws_pointed_file=$(cat "$ws_resolv")
ws_end
grep -q '"step":"error"' "$ws/page.jsonl" &&
  fail "web state: the page drive failed: $(grep '"step":"error"' "$ws/page.jsonl"); $(tail -5 "$ws/app.log")"
python3 - "$ws/page.jsonl" "$ws_pointed_file" <<'PY' || fail "web state: the page did not say what is true"
import json, sys
steps = {l["step"]: l for l in (json.loads(x) for x in open(sys.argv[1]) if x.strip()) if "step" in l}
off = steps["not_pointed"]
assert off["status"]["mode"] == "on" and not off["status"]["pointed"], off["status"]
assert off["pill"] == "On, not in use" and "pill-warn" in off["pill_class"], off
assert off["note"].startswith("This computer's lookups do not go to the filter."), off["note"]
assert off["status"]["pointing_error"] and off["status"]["pointing_error"] in off["note"], off
on = steps["pointed"]
assert on["status"]["pointed"] and on["pill"] == "On" and "pill-ok" in on["pill_class"], on
assert not on["note"], on["note"]
pointed = sys.argv[2]
assert "nameserver 127.0.0.1" in pointed and "search corp.example" in pointed and "192.0.2.53" not in pointed, pointed
PY
echo "desktop e2e: Web Protection's state from the service, on but not in use and on: passed"
fi
