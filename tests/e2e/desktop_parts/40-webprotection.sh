# The Web Protection page in a desktop run without the background service.
# Sourced by desktop_e2e.sh (helpers: fail, serve_wants; variables: here,
# work, artifacts, program).
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_webprotection.js" > "$work/drive_web.js"
CORVANTIS_PAGE_CHECK="$work/drive_web.js" CORVANTIS_PAGE_CHECK_OUT="$work/web.jsonl" \
  "$program" > "$work/web.log" 2>&1 &
web_app_pid=$!
serve_wants "$work/web.jsonl" 120 || fail "the Web Protection page drive did not finish"
kill "$web_app_pid" 2>/dev/null || true
wait "$web_app_pid" 2>/dev/null || true
grep -q '"step":"error"' "$work/web.jsonl" && fail "the Web Protection page drive failed: $(grep '"step":"error"' "$work/web.jsonl")"
python3 - "$work/web.jsonl" <<'PY' || fail "the Web Protection page showed something wrong"
import json, sys
steps = {l["step"]: l for l in (json.loads(x) for x in open(sys.argv[1]) if x.strip()) if "step" in l}
web = steps["web"]
assert web["view"] == {"available": False, "status": None, "goes_past": []}, web["view"]
assert "background service" in web["empty"], web["empty"]
assert "background service, which is not running" in (web["check"] or ""), web["check"]
assert web["allow"] and "That is not a website's name." in web["allow"], web["allow"]
PY
echo "desktop e2e: the Web Protection page without the service: passed"
