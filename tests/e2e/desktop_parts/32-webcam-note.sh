# ---- The Protection page on a computer with no camera and no microphone ----
# The webcam module's card says that the system lists neither, and names no
# microphone, which it would only watch were one listed. The app runs on a
# platform folder of its own whose device readings list no camera and a
# sound device that only plays.
note_platform="$work/webcam-note-platform"
rm -rf "$note_platform"
mkdir -p "$note_platform/devices"
printf '%s' '[]' > "$note_platform/devices/cameras.json"
printf '%s' '[{"id":"1","name":"Desk speakers","form_factor":1,"output":true,"active":true,"default":true}]' \
  > "$note_platform/devices/sound.json"
start_page_drive drive_webcam_note webcam-note "$work/webcam-note-home" CORVANTIS_PLATFORM_ROOT="$note_platform"
wait_for '"step":"\(finished\|error\)"' 120 "$work/webcam-note.jsonl" || fail "the Protection page drive did not finish"
grep -q '"step":"finished"' "$work/webcam-note.jsonl" ||
  fail "the Protection page drive failed: $(grep '"step":"error"' "$work/webcam-note.jsonl")"
python3 - "$work/webcam-note.jsonl" <<'PY' || fail "the webcam card's note is wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
note = next(l for l in lines if l.get("step") == "finished")["note"]
assert "the system lists no camera and no microphone" in note, note
assert "microphone only" not in note, note
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the webcam card names no microphone on a computer that lists none: passed"
