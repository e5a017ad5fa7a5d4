# Software updates for everyone: on a seeded catalogue, apps installed for
# everyone are queued in the app and handed one by one to the service, whose
# job checks each download's manifest, hash and signer before it runs the
# stand-in installer. One app updates; one whose installer does not match the
# manifest's hash, one signed by another publisher and one whose manifest
# carries hostile switches are refused without running; an installer that
# leaves a child behind updates and its child is ended; one that hangs is
# ended with its process group at the service's time limit. The update
# records and the activity log say how each ended. The service reaches the
# package manager only through its in-process server files, signed by their
# maker, beside the program.
# shellcheck source=/dev/null
. "$here/software_seed.sh"
sw_root="$work/data/platform"
sw_installed="$sw_root/package_manager/installed"
sw_catalog="$sw_root/package_manager/catalog"
sw_marks="$work/software-marks"
mkdir -p "$sw_marks"
chmod 777 "$sw_marks"
sw_app() { seed_software_app "$sw_root" "$sw_installed" "$1" "$2" "$3" machine "$4" "$5" "$sw_marks/$1"; }
sw_app VideoLAN.VLC "VLC media player" VideoLAN 3.0.20 3.0.21
sw_app Mozilla.Firefox "Firefox" "Mozilla Corporation" 127.0 128.0
sw_app Google.Chrome "Google Chrome" "Someone Else" 125.0 126.0
sw_app Brave.Brave "Brave" "Brave Software, Inc." 1.66 1.67
sw_app Zoom.Zoom "Zoom" "Zoom Communications, Inc." 6.0 6.1
sw_app AnyDesk.AnyDesk "AnyDesk" "AnyDesk Software GmbH" 8.0 8.1
# Firefox's manifest names another installer's digest.
sed -i "s/InstallerSha256: .*/InstallerSha256: $(printf '0%.0s' $(seq 64))/" \
  "$sw_catalog/Mozilla.Firefox/128.0/Mozilla.Firefox.installer.yaml"
# Brave's manifest adds a switch that would run another program.
printf '  InstallerSwitches:\n    Custom: /D=C:\\Windows & calc.exe\n' \
  >> "$sw_catalog/Brave.Brave/1.67/Brave.Brave.installer.yaml"
# Zoom's installer leaves a child running; AnyDesk's never ends. Both are
# signed again after the change, with their manifests' digests put right.
sw_rewrite() {
  local id=$1 version=$2 body=$3 signer=$4 dir="$sw_catalog/$1/$2"
  local script="$dir/$id-setup.sh"
  sed -i "s|^exit 0$|$body|" "$script"
  seed_software_sign "$sw_root" "$script" "$signer"
  sed -i "s/InstallerSha256: .*/InstallerSha256: $(sha256sum "$script" | cut -d' ' -f1)/" "$dir/$id.installer.yaml"
}
# (In the sed replacement "\&" stands for "&".)
sw_rewrite Zoom.Zoom 6.1 'sleep 300 \& echo $! > '"'$sw_marks/zoom-child'"'; exit 0' "Zoom Communications, Inc."
sw_rewrite AnyDesk.AnyDesk 8.1 'echo $$ > '"'$sw_marks/anydesk-pid'"'; exec sleep 600' "AnyDesk Software GmbH"
# The package manager's in-process server beside the program, signed by its maker.
sw_server="$(dirname "$program")/winget"
mkdir -p "$sw_server"
for f in Microsoft.Management.Deployment.InProc.dll WindowsPackageManager.dll; do
  printf 'in-process server %s\n' "$f" > "$sw_server/$f"
  seed_software_sign "$sw_root" "$sw_server/$f" "Microsoft Corporation"
done
chmod 755 "$work/data" "$sw_root" 2>/dev/null || true

sw_check_of() {
  python3 - "$@" <<'PY'
import json, sys
apps = [("VideoLAN.VLC", "VLC media player", "3.0.20", "3.0.21"), ("Mozilla.Firefox", "Firefox", "127.0", "128.0"),
        ("Google.Chrome", "Google Chrome", "125.0", "126.0"), ("Brave.Brave", "Brave", "1.66", "1.67"),
        ("Zoom.Zoom", "Zoom", "6.0", "6.1"), ("AnyDesk.AnyDesk", "AnyDesk", "8.0", "8.1")]
check = {"checked_at": "2026-01-01T00:00:00+00:00", "winget": "1.9", "store_apps": 0, "unavailable": None,
         "apps": [{"id": i, "name": n, "publisher": None, "installed": old, "available": new,
                   "status": "update_available", "for_this_user": False, "keys": [],
                   "offer": {"to": new, "new_major": False}} for i, n, old, new in apps if i not in sys.argv[1:]]}
print(json.dumps({"key": "software_check", "value": json.dumps(check)}))
PY
}
ask set_setting "$(sw_check_of)" > /dev/null || fail "the software check could not be stored in the app"
# The step before restarted the service: the app hands an update for everyone
# to it only once its link sees it again (before that the update waits as
# "retry later", which is right, but not what this step shows).
sw_link_up() {
  ask get_protection_status 2>/dev/null | python3 -c 'import json, sys; assert not json.load(sys.stdin)["runs_in_app"]' 2>/dev/null
}
within 300 sw_link_up || fail "the app does not see the service before the update"
ask update_software '{"package": "videolan.vlc", "forThisUser": false}' | grep -qE '"package": *"VideoLAN.VLC"' ||
  fail "the update was not queued"
sw_state() {
  ask get_software_updates | python3 -c '
import json, sys
records = {r["package"]: r for r in json.load(sys.stdin)["updates"]}
r = records.get(sys.argv[1])
print(r["state"] if r else "none")' "$1"
}
sw_updated() { [ "$(sw_state VideoLAN.VLC)" = updated ]; }
within 900 sw_updated || fail "the update for everyone did not end updated: $(ask get_software_updates)"
[ -f "$sw_marks/VideoLAN.VLC" ] || fail "the service did not run the installer"
grep -qF '"version":"3.0.21"' "$sw_installed/VideoLAN.VLC.json" || fail "the computer does not list the new version"
[ -z "$(ls -A "$work/data/service/software-temp" 2>/dev/null)" ] || fail "the update's folder was left behind"
passed "an app installed for everyone is updated through the service"

# After an update the app checks the software again; once that has ended,
# the check lists the rest, and every app of it that may be updated is
# queued at once.
sw_checked_again() {
  ask get_software_updates | python3 -c '
import json, sys
s = json.load(sys.stdin)
sys.exit(0 if not s["checking"] and (s["failed"] or (s["check"] or {}).get("checked_at") != "2026-01-01T00:00:00+00:00") else 1)'
}
within 600 sw_checked_again || true
ask set_setting "$(sw_check_of VideoLAN.VLC)" > /dev/null || fail "the software check could not be stored again"
ask update_all_software > /dev/null || fail "the other updates were not queued"
sw_settled() {
  for id in Mozilla.Firefox Google.Chrome Brave.Brave Zoom.Zoom AnyDesk.AnyDesk; do
    case "$(sw_state "$id")" in waiting | running | waiting_to_close | none) return 1 ;; esac
  done
}
within 3000 sw_settled || fail "the updates did not all end: $(ask get_software_updates)"
ask get_software_updates > "$work/sw-status.json"
ask get_activity_log '{"limit": 200}' > "$work/sw-activity.json"
python3 - "$work/sw-status.json" "$work/sw-activity.json" <<'PY' || fail "the updates did not end as they should"
import json, sys
records = {r["package"]: r for r in json.load(open(sys.argv[1]))["updates"]}
activity = [a for a in json.load(open(sys.argv[2])) if a["kind"] == "software.update"]
def ended(package, state, kind, reason=None, detail=None):
    r = records[package]
    assert r["state"] == state, (package, r)
    last = r["last"]
    assert last["kind"] == kind, (package, last)
    if reason:
        assert last["reason"] == reason, (package, last)
    if detail:
        assert detail in last.get("detail", ""), (package, last)
    said = [a for a in activity if a["message"].startswith(r["name"] + " " + r["to"])]
    assert said and said[0]["status"] == (reason or kind), (package, said)
ended("VideoLAN.VLC", "updated", "updated")
ended("Mozilla.Firefox", "refused", "failed", "hash_mismatch", "expected 0000000000")
ended("Google.Chrome", "refused", "failed", "wrong_signer", "signed by Someone Else")
ended("Brave.Brave", "refused", "failed", "installer_kind", "is not one Corvantis runs")
ended("Zoom.Zoom", "updated", "updated")
ended("AnyDesk.AnyDesk", "retry_later", "failed", "timed_out")
assert records["AnyDesk.AnyDesk"]["attempts"] == 1, records["AnyDesk.AnyDesk"]
PY
for id in Mozilla.Firefox Google.Chrome Brave.Brave; do
  [ -f "$sw_marks/$id" ] && fail "the installer of $id ran although its check failed"
done
[ -f "$sw_marks/Zoom.Zoom" ] && [ -f "$sw_marks/AnyDesk.AnyDesk" ] || fail "the checked installers did not run"
sw_gone() { ! kill -0 "$(cat "$1")" 2>/dev/null; }
within 100 sw_gone "$sw_marks/zoom-child" || fail "the child the Zoom installer left behind still runs"
within 100 sw_gone "$sw_marks/anydesk-pid" || fail "the hanging installer still runs after its time limit"
grep -qF '"version":"6.1"' "$sw_installed/Zoom.Zoom.json" || fail "the computer does not list Zoom's new version"
[ -z "$(ls -A "$work/data/service/software-temp" 2>/dev/null)" ] || fail "an update's folder was left behind"
passed "bad hashes, other signers and hostile switches are refused; children and hung installers are ended"

# A package the service will not update is refused with its sentence.
ask update_software '{"package": "Some.Other", "forThisUser": false}' > "$work/sw-refused.out" 2>&1 &&
  fail "an app that is not listed was queued"
grep -qF "That isn't an app this computer lists." "$work/sw-refused.out" || fail "the refusal did not say why"
passed "an app the last check does not list is refused"

# Without its in-process server's files signed by their maker, the service
# updates nothing (it keeps its first load, so only a fresh service sees it).
rm -rf "$sw_server"
