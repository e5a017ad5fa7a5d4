import assert from "node:assert/strict";
import { test } from "node:test";
import { appsWithUpdates, recordFor, recordLine, rowActions, sameApp, summaryText, unavailableText } from "../src/lib/software.js";

const app = (over) => ({
  id: "VideoLAN.VLC",
  name: "VLC",
  installed: "3.0.20",
  available: "3.0.21",
  status: "update_available",
  for_this_user: false,
  keys: [],
  offer: { to: "3.0.21", new_major: false },
  ...over,
});

test("an app is the same app by package id ignoring ASCII case and by scope", () => {
  assert.ok(sameApp("VideoLAN.VLC", false, "videolan.vlc", false));
  assert.ok(!sameApp("VideoLAN.VLC", false, "VideoLAN.VLC", true));
  const records = [{ package: "videolan.VLC", for_this_user: false, state: "running" }];
  assert.equal(recordFor(records, app()).state, "running");
  assert.equal(recordFor(records, app({ for_this_user: true })), null);
});

test("what a row offers follows the queueing rules", () => {
  const cases = [
    [app(), null, true, ""],
    [app({ offer: undefined }), null, false, "Update it from the app itself"],
    [app({ offer: undefined, available: null }), null, false, "No newer version known"],
    [app({ status: "newer_from_publisher" }), null, false, "No update that can be put in place"],
    [app({ offer: { to: "4.0", new_major: true } }), null, false, "A new major version: update it yourself"],
    [app({ status: "end_of_life", offer: { to: "4.0", new_major: true } }), null, true, ""],
    [app({ id: "" }), null, false, "Not an app Corvantis can update"],
    [app(), { state: "running" }, false, "Updating now"],
    [app(), { state: "retry_later" }, false, "Queued"],
    [app(), { state: "gave_up" }, true, ""],
  ];
  for (const [row, record, can, why] of cases) {
    const actions = rowActions(row, record);
    assert.equal(actions.update.can, can, JSON.stringify(row));
    assert.equal(actions.update.why, why, JSON.stringify(row));
  }
  assert.deepEqual(rowActions(app({ ignored: true }), null).ignore, { can: true, ignored: true, version: "3.0.21" });
  assert.equal(rowActions(app({ offer: undefined, available: null }), null).ignore.can, false);
  assert.equal(rowActions(app(), { state: "running" }).cancel, false);
  assert.equal(rowActions(app(), { state: "refused" }).cancel, true);
});

test("update all counts what it would queue", () => {
  const check = {
    apps: [
      app(),
      app({ id: "A.Ignored", ignored: true }),
      app({ id: "B.Major", offer: { to: "9", new_major: true } }),
      app({ id: "C.Current", status: "up_to_date", offer: undefined }),
      app({ id: "D.Security", status: "security_update" }),
      // Left half set up by a failed run: shown, though nothing newer is known.
      app({ id: "E.Broken", status: "up_to_date", offer: undefined, needs_repair: true }),
    ],
  };
  const { apps, queueable } = appsWithUpdates(check);
  assert.deepEqual(apps.map((a) => a.id), ["VideoLAN.VLC", "A.Ignored", "B.Major", "D.Security", "E.Broken"]);
  assert.equal(queueable, 2);
  assert.equal(summaryText({ check: { apps: [check.apps[5]] } }), null, "never \"up to date\" beside a repair");
  assert.deepEqual(rowActions(check.apps[5], null), { update: { can: false, why: "" }, ignore: { can: false }, cancel: false });
  assert.deepEqual(appsWithUpdates(null), { apps: [], queueable: 0 });
});

test("a record line says how the update stands", () => {
  const base = { name: "VLC", from: "3.0.20", to: "3.0.21", state: "retry_later" };
  const failed = recordLine({ ...base, last: { kind: "failed", reason: "download", message: "The download didn't finish.", retry: true } });
  assert.deepEqual(failed, { title: "VLC 3.0.20 → 3.0.21", state: "Will try again later", said: "The download didn't finish.", tone: "info" });
  assert.equal(recordLine({ ...base, state: "waiting_to_close", last: { kind: "needs_close", programs: ["vlc.exe"] } }).said, "Close vlc.exe first.");
  assert.equal(recordLine({ ...base, state: "updated", last: { kind: "updated", from: "3.0.20", to: "3.0.21", restart: true } }).said,
    "Updated to 3.0.21; restart the computer to finish.");
  assert.equal(recordLine({ ...base, from: null, state: "refused", last: null }).title, "VLC ? → 3.0.21");
  assert.equal(recordLine({ ...base, state: "gave_up", last: null }).tone, "bad");
});

test("a check without a list says why", () => {
  assert.equal(unavailableText({ unavailable: null }), null);
  assert.match(unavailableText({ unavailable: { kind: "no_winget" } }), /package tools/);
  assert.equal(unavailableText({ unavailable: { kind: "failed", message: "winget did not answer within 3 minutes" } }),
    "The check did not finish: winget did not answer within 3 minutes");
});

test("a check that listed nothing, or could not reach the advisories, never says up to date", () => {
  const app = (o) => ({ id: "a", name: "Editor", status: "current", ...o });
  const cases = [
    [{ check: { apps: [], checked_at: "x" } }, "warn", "No installed apps were listed, so nothing could be checked."],
    [{ check: { apps: [app()] }, advisories_failed: "connection refused" }, "warn",
      "Corvantis could not reach its advisory service (connection refused), so security updates and unsupported versions could not be checked."],
    [{ check: { apps: [app()] } }, "ok", "No installed app has a newer version."],
  ];
  for (const [status, tone, text] of cases) assert.deepEqual([summaryText(status).tone, summaryText(status).text], [tone, text]);
  assert.equal(summaryText({ check: null }), null);
  assert.equal(summaryText({ check: { unavailable: { kind: "not_windows" } } }), null);
});
