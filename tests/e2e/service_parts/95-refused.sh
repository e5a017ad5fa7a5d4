# ---- A copy of the program elsewhere: the service refuses it, and says why ----
# The person runs a copy that is not the installed program: the service
# serves only its own program, and the app tells the person so in their
# words in its protection status, instead of only "does not answer".
stop_app
elsewhere="$work/elsewhere"
mkdir -p "$elsewhere"
cp "$program" "$elsewhere/corvantis"
chmod 755 "$elsewhere" "$elsewhere/corvantis"
"${signed_in[@]}" "${person_env[@]}" "${as_person[@]}" "$elsewhere/corvantis" >> "$app_log" 2>&1 &
app_pid=$!
within 300 ask platform_info > /dev/null 2>&1 || fail "the copied app's developer socket does not answer"
refused_said() {
  ask get_protection_status 2>/dev/null | python3 -c 'import json, sys
said = json.load(sys.stdin).get("service_refused", "")
sys.exit(0 if said.startswith(sys.argv[1]) else 1)' "The protection service only serves the installed Corvantis ($program); this copy runs from $elsewhere/corvantis."
}
within 300 refused_said || fail "the copied app did not say why the service refused it: $(ask get_protection_status 2>&1 | tail -c 600)"
# The service's own log, wherever its data folder keeps it. An account's
# refusals are written once a minute: the copy asks again every watch cycle,
# so its refusal is written at the latest a minute after the person's last.
refusal_logged() { grep -rqF "protection: refused: process" "$work/data" && grep -rqF "is $elsewhere/corvantis, not $program" "$work/data"; }
within 900 refusal_logged || fail "the service did not log the refusal"
stop_app
# The same copy run by root: an administrator may look at the service's
# process, sees that it runs another program file, and says so in the same
# words rather than that the service is not running.
root_copy=(env -i HOME="$work/root-copy" PATH=/usr/bin:/bin CORVANTIS_SHELL=headless
           CORVANTIS_SERVICE_RUNTIME_DIR="$work/run" CORVANTIS_RUNTIME_DIR="$work/root-copy/run"
           CORVANTIS_DATA_DIR="$work/root-copy/machine" CORVANTIS_APP_DATA_DIR="$work/root-copy/app"
           CORVANTIS_USER_CONFIG_DIR="$work/root-copy/config"
           ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"})
mkdir -p "$work/root-copy"
"${root_copy[@]}" "$elsewhere/corvantis" >> "$work/root-copy.log" 2>&1 &
root_copy_pid=$!
root_refused_said() {
  "${root_copy[@]}" "$invoke" get_protection_status 2>/dev/null | python3 -c 'import json, sys
said = json.load(sys.stdin).get("service_refused", "")
sys.exit(0 if said.startswith(sys.argv[1]) else 1)' "The protection service only serves the installed Corvantis ($program); this copy runs from $elsewhere/corvantis."
}
within 300 root_refused_said ||
  fail "the copy run by root did not say why the service does not serve it: $("${root_copy[@]}" "$invoke" get_protection_status 2>&1 | tail -c 600) $(tail -5 "$work/root-copy.log")"
end_app "$root_copy_pid"
start_app "$home/scanme"
ask get_protection_status | grep -qF '"service_refused"' && fail "the installed program was told it is refused"
passed "a copy of the program elsewhere is refused, and the app says why in the person's words, run by the person or by root"
