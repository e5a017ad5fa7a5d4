# ---- The window's start, twenty times ----
# The page watches from the moment it loaded, before the set-up has ended:
# the header leaves "Starting…" and follows the real protection state, the
# start-up card reads "Ready", the shell's own missing-state text is never
# shown, and no module reads as failed or protection as off on the way when
# it is not so once the start has settled. Each start ends before the next.
for start in $(seq 1 20); do
  out="$work/start-$start.jsonl"
  CORVANTIS_PAGE_CHECK="$here/watch_start.js" CORVANTIS_PAGE_CHECK_OUT="$out" \
    "$program" > "$work/start-$start.log" 2>&1 &
  app_pid=$!
  wait_for '"step":"\(start\|error\)"' 60 "$out" || fail "start $start: the page did not report"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  python3 - "$out" "$start" <<'PY' || fail "start $start went wrong: $(head -c 3000 "$out")"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
report = next(l for l in lines if l.get("step") in ("start", "error"))
assert report["step"] == "start", report
last, seen = report["last"], report["seen"]
assert report["settled"], ("the start did not settle within 45 s", last)
assert last["startup"] == "Ready", last
# The header says the protection state itself, as the protection page words it.
assert last["header"] in ("Protected", "Partly protected", "At risk", "Protection is off",
                          "Threats need your attention", "Findings to check"), last
for s in seen:
    assert not s["shellText"], ("the shell's missing-state text was shown", s)
    for p in s["problems"]:
        assert "still starting" in p or "could not be loaded" not in p, ("a card failed while starting", s)
# Nothing shown on the way that the settled state does not bear out.
final_off = "Protection is off" in last["overall"] or last["header"] == "Protection is off"
final_failed = {m for m in last["modules"] if m.endswith("error") or "Not running" in m}
for s in seen:
    if not final_off:
        assert "Protection is off" not in s["overall"] and s["header"] != "Protection is off", ("protection shown off", s)
    for m in s["modules"]:
        if m.endswith("error") or "Not running" in m:
            assert m in final_failed, ("a module shown failed while starting", m, s)
print(f"start {sys.argv[2]}: settled after {last['ms']} ms: {last['header']} · {last['detail']}")
PY
done
echo "desktop e2e: twenty starts of the window follow the real state: passed"
