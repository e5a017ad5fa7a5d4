# The uninstall password's card in the app's window, with the service
# running: the person, signed in, sets a password on Settings (approved
# through the elevation agent), changes it, is refused removing it with a
# wrong one and removes it with the right one; then the stand-in company
# console's report answer sets the company's password, which the card shows
# as the company's with nothing to change, and takes it off again. The page
# is driven as a person does it (tests/e2e/drive_uninstall_lock_service.js);
# the lock file is looked at after each step.
# Run by service_e2e.sh with the service and the headless app running
# (helpers: ask, within, passed, fail, start_app, stop_app, start_window_app,
# use_elevation_agent; variables: work, here, home, uid, artifacts).

# shellcheck source=tests/e2e/lock_kit.sh
. "$here/lock_kit.sh"
use_elevation_agent
lock_sign_in
lock_console_start LOCK-KEY-2
within 100 lock_status '{"available":true,"on":false,"managed":false}' ||
  fail "uninstall password window: the status before the card: $lock_said"

lw="$work/lock-window"
mkdir -p "$lw/shots"
chown -R "$uid:$uid" "$lw"
sed -e "s|@ARTIFACTS@|$lw/shots|g" "$here/page_kit.js" "$here/drive_uninstall_lock_service.js" > "$lw/drive.js"
stop_app
start_window_app "$lw/drive.js" "$lw/drive.jsonl"

# The lock file as it is now, kept under the name $1 ("null" when there is none).
lw_snapshot() {
  if [ -f "$lock_file" ]; then cp "$lock_file" "$lw/$1.json"; else echo null > "$lw/$1.json"; fi
}
# Carries out the page's "want" lines until it reports its end.
lw_serve() {
  local handled=0 line kind title wants
  local end=$((SECONDS + 600))
  while [ $SECONDS -lt $end ]; do
    mapfile -t wants < <(grep '"want"' "$lw/drive.jsonl" 2>/dev/null || true)
    while [ "$handled" -lt "${#wants[@]}" ]; do
      line=${wants[$handled]}
      handled=$((handled + 1))
      IFS=$'\t' read -r kind title < <(python3 -c 'import json, sys
d = json.loads(sys.argv[1])
print(d["want"], d["title"], sep="\t")' "$line")
      case "$kind:$title" in
        snapshot:*) lw_snapshot "$title" ;;
        company:on)
          lock_company "company password" corvantis-salt-4
          within 600 lock_file_is_company || fail "uninstall password window: the company's password did not arrive" ;;
        company:off)
          lock_company ""
          within 600 test ! -f "$lock_file" || fail "uninstall password window: the console's off did not remove it" ;;
      esac
    done
    grep -q '"step":"\(finished\|error\)"' "$lw/drive.jsonl" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "uninstall password window: the app with its window ended"
    sleep 0.1
  done
  return 1
}
lw_serve || fail "uninstall password window: the page drive did not finish: $(cat "$lw/drive.jsonl")"
stop_app
grep -q '"step":"error"' "$lw/drive.jsonl" &&
  fail "uninstall password window: the page drive failed: $(grep '"step":"error"' "$lw/drive.jsonl")"
python3 - "$lw" "$company_salt" "$company_hash" <<'PY' || fail "uninstall password window: the card or the lock file was wrong: $(cat "$lw/drive.jsonl")"
import json, os, re, sys
folder, company_salt, company_hash = sys.argv[1:4]
lines = [json.loads(l) for l in open(os.path.join(folder, "drive.jsonl")) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
def lock(title):
    return json.load(open(os.path.join(folder, title + ".json")))
off_line = "No uninstall password is set. With one, removing Corvantis asks for it first."
company = "Your company set this password. Only its owner can change it, in the company console."

s = steps["set"]
assert s["before"]["mode"] == "off" and s["before"]["shown"] == off_line, s
assert s["before"]["forms"] == ["lock-form-set"], s
assert s["notSame"] == "The two passwords are not the same.", s
assert "The uninstall password is set" in s["toast"], s
assert s["after"]["mode"] == "on" and s["after"]["forms"] == [], s
assert s["after"]["shown"].endswith("An uninstall password is set."), s
assert {"Change", "Remove", "Forgot it?"} <= set(s["after"]["buttons"]), s
first = lock("set")
assert list(first) == ["salt", "hash", "account", "managed"], first
assert re.fullmatch("[0-9a-f]{32}", first["salt"]) and re.fullmatch("[0-9a-f]{64}", first["hash"]), first
assert first["account"] == "user-e2e" and first["managed"] is False, first

c = steps["change"]
assert c["form"]["forms"] == ["lock-form-change"], c
assert "The uninstall password is changed" in c["toast"] and c["after"]["mode"] == "on", c
second = lock("changed")
assert second["account"] == "user-e2e" and second["managed"] is False, second
assert second["salt"] != first["salt"] and second["hash"] != first["hash"], (first, second)

w = steps["wrong"]
assert w["refused"] == "That is not the current password.", w
assert w["after"]["mode"] == "on" and w["after"]["forms"] == ["lock-form-remove"], w
assert lock("wrong") == second, lock("wrong")

r = steps["removed"]
assert "The uninstall password is off" in r["toast"], r
assert r["after"]["mode"] == "off" and r["after"]["shown"] == off_line, r
assert lock("removed") is None, lock("removed")

m = steps["company"]["after"]
assert m["mode"] == "managed" and m["shown"] == "Set by your company " + company, m
assert m["forms"] == [] and m["buttons"] == [], m
# The company's words on the card as they stand, not capitalised by the pill.
assert steps["company"]["pill"] == {"text": "Set by your company", "shown": "none"}, steps["company"]
assert lock("company") == {"salt": company_salt, "hash": company_hash, "account": "", "managed": True}, lock("company")

o = steps["company-off"]["after"]
assert o["mode"] == "off" and o["shown"] == off_line and o["forms"] == ["lock-form-set"], o
assert lock("company-off") is None, lock("company-off")
PY
for shot in on wrong company off; do
  [ -s "$lw/shots/settings-uninstall-password-$shot.png" ] ||
    fail "uninstall password window: no screenshot of the card $shot"
  cp "$lw/shots/settings-uninstall-password-$shot.png" "$artifacts/"
done
passed "uninstall password window: set, changed, refused with a wrong password, removed, and the company's shown, on the card"

# Back as before: the headless app, out of the company, the service without the console.
start_app "$home/scanme"
lock_console_stop
