# Settings → General → Uninstall password of the app alone: the card says the
# password needs the background service, and setting one is refused by the
# app for the same reason.
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_uninstall_lock.js" > "$work/drive_uninstall_lock.js"
CORVANTIS_PAGE_CHECK="$work/drive_uninstall_lock.js" CORVANTIS_PAGE_CHECK_OUT="$work/uninstall-lock.jsonl" \
  "$program" > "$work/uninstall-lock.log" 2>&1 &
app_pid=$!
serve_wants "$work/uninstall-lock.jsonl" 120 || fail "the uninstall password drive did not finish"
grep -q '"step":"error"' "$work/uninstall-lock.jsonl" &&
  fail "the uninstall password drive failed: $(grep '"step":"error"' "$work/uninstall-lock.jsonl")"
python3 - "$work/uninstall-lock.jsonl" <<'PY' || fail "the uninstall password card showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
c = steps["lock"]
needs = "The uninstall password needs Corvantis's background service, which is not running."
assert c["status"] == {"available": False, "on": False, "managed": False, "signed_in": False}, c
assert c["mode"] == "unavailable" and c["shown"] == needs and c["forms"] == 0, c
assert needs in (c["refused"] or ""), c
PY
[ -f "$artifacts/settings-uninstall-password.png" ] || fail "no screenshot of the uninstall password card"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: Settings → Uninstall password without the service: passed"
