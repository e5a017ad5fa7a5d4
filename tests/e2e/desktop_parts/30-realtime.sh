# ---- Real-time protection on the Protection page ----
# The app runs without the protection service, so it protects by itself: the
# page lists only the folders watched (the person's temporary folder among
# them), and the Desktop, made after the start,
# once it is watched (a test file written there is quarantined); the
# standard test file written into the watched Downloads folder, and one renamed
# into it, are quarantined; a program only the stand-in cloud knows is found by
# the real-time cloud look-up (the stand-in calls it a medium threat, so it is
# reported rather than quarantined); files given a ransom extension in a
# document folder make the ransomware shield alert; with real-time protection
# off a third test file stays, and the header, Home, the Protection page and
# Settings all say it is off.
rt_home="$work/rt-home"
rt_dl="$rt_home/Downloads"
mkdir -p "$rt_dl" "$work/rt-outside" "$rt_home/.config" "$rt_home/.local/share" "$rt_home/.cache" \
         "$rt_home/Documents/letters" "$rt_home/tmp"
rt_cloud_known="$work/rt-cloud-known.exe"
printf 'a program only the stand-in cloud knows %s\n' "$RANDOM$RANDOM" > "$rt_cloud_known"
python3 "$here/api_standin.py" "$work/rt-standin.port" "$work/rt-standin.log" "$rt_cloud_known" &
rt_standin_pid=$!
for _ in $(seq 1 50); do [ -s "$work/rt-standin.port" ] && break; sleep 0.1; done
[ -s "$work/rt-standin.port" ] || fail "the real-time part's API stand-in did not start"
rt_eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_realtime.js" > "$work/drive_realtime.js"
# A home of its own: the earlier parts' exclusions do not reach it.
CORVANTIS_API_BASE_URL="http://127.0.0.1:$(cat "$work/rt-standin.port")" \
HOME="$rt_home" XDG_CONFIG_HOME="$rt_home/.config" XDG_DATA_HOME="$rt_home/.local/share" XDG_CACHE_HOME="$rt_home/.cache" \
  TMPDIR="$rt_home/tmp" CORVANTIS_PAGE_CHECK="$work/drive_realtime.js" CORVANTIS_PAGE_CHECK_OUT="$work/realtime.jsonl" \
  "$program" > "$work/realtime.log" 2>&1 &
app_pid=$!
rt_handled=0
rt_end=$((SECONDS + 180))
while [ $SECONDS -lt $rt_end ]; do
  mapfile -t rt_wants < <(grep '"want"' "$work/realtime.jsonl" 2>/dev/null || true)
  while [ "$rt_handled" -lt "${#rt_wants[@]}" ]; do
    rt_line=${rt_wants[$rt_handled]}
    rt_handled=$((rt_handled + 1))
    read -r rt_kind rt_file < <(python3 -c 'import json, sys; d = json.loads(sys.argv[1]); print(d["want"], d.get("file", "-"))' "$rt_line")
    case "$rt_kind" in
      write) printf '%s' "$rt_eicar" > "$rt_dl/$rt_file" ;;
      makedesk) mkdir -p "$rt_home/Desktop" ;;
      desk) printf '%s' "$rt_eicar" > "$rt_home/Desktop/$rt_file" ;;
      rename) printf '%s' "$rt_eicar" > "$work/rt-outside/$rt_file" && mv "$work/rt-outside/$rt_file" "$rt_dl/$rt_file" ;;
      cloud) cp "$rt_cloud_known" "$rt_dl/$rt_file" ;;
      ransom) for n in 1 2 3 4; do printf 'scrambled %s' "$n" > "$rt_home/Documents/letters/letter-$n.docx.locky"; done ;;
    esac
  done
  grep -q '"step":"\(finished\|error\)"' "$work/realtime.jsonl" 2>/dev/null && break
  sleep 0.1
done
grep -q '"step":"finished"' "$work/realtime.jsonl" || fail "the Protection page drive did not finish: $(grep '"step":"error"' "$work/realtime.jsonl" 2>/dev/null)"
python3 - "$work/realtime.jsonl" "$rt_dl" <<'PY' || fail "real-time protection did not do what it should"
import json, os, sys
steps = {l["step"]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if "step" in l}
dl = sys.argv[2]
on = steps["on"]
assert on["realtime"] is True and on["runsInApp"] is True, on
assert any(w.endswith("/Downloads") for w in on["watches"]), on
assert any(w.endswith("/rt-home/tmp") for w in on["watches"]), ("the person's temporary folder is watched", on)
assert on["header"] == "Security score " + on["score"], ("the header and the page give one score", on)
assert not any(w.endswith("/Desktop") for w in on["watches"]), ("a folder not there yet is listed as watched", on)
desk = steps["desk"]
assert desk["listed"] is True and desk["action"] == "quarantined", ("the Desktop made later", desk)
found = steps["found"]
assert found["written"] == "quarantined" and found["renamed"] == "quarantined", found
assert found["cloud"]["name"] == "Stand-in.Cloud.Known" and found["cloud"]["action"] == "reported", found
assert found["ransom"] and found["ransom"].endswith("/Documents/letters"), found
assert not os.path.exists(os.path.join(dl, "eicar.com")) and not os.path.exists(os.path.join(dl, "moved.com"))
off = steps["off"]
assert off["realtime"] is False and off["found"] is False and off["word"] == "Off", off
says = off["says"]
assert says["headerDetail"] == "Real-time protection is off" == says["pageLine"], ("the header and the page agree", says)
assert says["header"] == says["page"] == says["home"] and says["header"] != "Ready to protect", says
assert says["homeSwitch"] == says["settingsSwitch"] == "false", ("Home and Settings show the switch off", says)
assert os.path.exists(os.path.join(dl, "off.com")), "the file written while off was touched"
PY
grep -q "Real-time file watcher started" "$work/realtime.log" "$rt_home/.local/share/corvantis/logs/corvantis.log" 2>/dev/null ||
  fail "the log does not say the watcher started"
grep -q "POST /api/v1/desktop/threat/lookup" "$work/rt-standin.log" || fail "real-time protection did not ask the stand-in cloud"
kill "$app_pid" "$rt_standin_pid"
wait "$app_pid" 2>/dev/null || true
wait "$rt_standin_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: real-time protection finds, quarantines and stops: passed"
