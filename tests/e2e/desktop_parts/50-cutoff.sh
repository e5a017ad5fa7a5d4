# The Network cut-off page of the app alone: not cut off, and a release code
# refused by the app because no background service can check it.
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_cutoff.js" > "$work/drive_cutoff.js"
CORVANTIS_PAGE_CHECK="$work/drive_cutoff.js" CORVANTIS_PAGE_CHECK_OUT="$work/cutoff.jsonl" \
  "$program" > "$work/cutoff.log" 2>&1 &
app_pid=$!
serve_wants "$work/cutoff.jsonl" 120 || fail "the cut-off page drive did not finish"
grep -q '"step":"error"' "$work/cutoff.jsonl" && fail "the cut-off page drive failed: $(grep '"step":"error"' "$work/cutoff.jsonl")"
python3 - "$work/cutoff.jsonl" <<'PY' || fail "the cut-off page showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
c = steps["cutoff"]
assert c["status"] == {"on": False}, c
assert "not cut off" in c["shown"], c
assert "background service is not running" in (c["refused"] or ""), c
assert "not a release code" in (c["long"] or ""), c
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Network cut-off page without the service: passed"
