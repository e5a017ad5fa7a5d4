# Software updates for everyone: on a seeded catalogue, an app installed for
# everyone is queued in the app, handed to the service, whose job checks the
# download's manifest, hash and signer and runs the stand-in installer; the
# app's record ends updated and the computer lists the new version.
# shellcheck source=/dev/null
. "$here/software_seed.sh"
sw_root="$work/data/platform"
sw_installed="$sw_root/package_manager/installed"
seed_software_app "$sw_root" "$sw_installed" VideoLAN.VLC "VLC media player" VideoLAN machine \
  3.0.20 3.0.21 "$work/software-ran"
chmod 755 "$work/data" "$sw_root" 2>/dev/null || true

sw_check=$(python3 - <<'PY'
import json
check = {"checked_at": "2026-01-01T00:00:00+00:00", "winget": "1.9", "store_apps": 0, "unavailable": None,
         "apps": [{"id": "VideoLAN.VLC", "name": "VLC media player", "publisher": "VideoLAN",
                   "installed": "3.0.20", "available": "3.0.21", "status": "update_available",
                   "for_this_user": False, "keys": [], "offer": {"to": "3.0.21", "new_major": False}}]}
print(json.dumps({"key": "software_check", "value": json.dumps(check)}))
PY
)
ask set_setting "$sw_check" > /dev/null || fail "the software check could not be stored in the app"
# The step before restarted the service: the app hands an update for everyone
# to it only once its link sees it again (before that the update waits as
# "retry later", which is right, but not what this step shows).
sw_link_up() {
  ask get_protection_status 2>/dev/null | python3 -c 'import json, sys; assert not json.load(sys.stdin)["runs_in_app"]' 2>/dev/null
}
within 300 sw_link_up || fail "the app does not see the service before the update"
ask update_software '{"package": "videolan.vlc", "forThisUser": false}' | grep -qE '"package": *"VideoLAN.VLC"' ||
  fail "the update was not queued"
sw_updated() { ask get_software_updates | grep -qE '"state": *"updated"'; }
within 900 sw_updated || fail "the update for everyone did not end updated: $(ask get_software_updates)"
[ -f "$work/software-ran" ] || fail "the service did not run the installer"
grep -qF '"version":"3.0.21"' "$sw_installed/VideoLAN.VLC.json" || fail "the computer does not list the new version"
[ -z "$(ls -A "$work/data/service/software-temp" 2>/dev/null)" ] || fail "the update's folder was left behind"
passed "an app installed for everyone is updated through the service"

# A package the service will not update is refused with its sentence.
ask update_software '{"package": "Some.Other", "forThisUser": false}' > "$work/sw-refused.out" 2>&1 &&
  fail "an app that is not listed was queued"
grep -qF "That isn't an app this computer lists." "$work/sw-refused.out" || fail "the refusal did not say why"
passed "an app the last check does not list is refused"
