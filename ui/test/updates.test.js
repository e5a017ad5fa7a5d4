import assert from "node:assert/strict";
import { test } from "node:test";
import { ACTIONS, releaseHistory, updateView } from "../src/lib/updates.js";

const base = {
  phase: "idle", current_version: "1.2.3", available: null, progress: null, error: null, not_installed: null,
  last_checked_at: null, auto_check: true, service_updates: true, whats_new_from: null, whats_new_notes: null,
};
const offer = { version: "1.3.0", date: "2026-12-28T09:30:00Z", notes: "Faster scans." };

test("each phase has its line and the one button that moves the update on", () => {
  const rows = [
    [{ phase: "idle" }, ACTIONS.check, "Corvantis has not looked for updates since it started."],
    [{ phase: "checking" }, ACTIONS.check, "Checking for updates…"],
    [{ phase: "up_to_date" }, ACTIONS.check, "Corvantis 1.2.3 is up to date."],
    [{ phase: "available", available: offer }, ACTIONS.download, "Version 1.3.0 is available."],
    [{ phase: "downloading", available: offer, progress: 42 }, null, "Downloading version 1.3.0… 42%"],
    [{ phase: "ready", available: offer, progress: 100 }, ACTIONS.install,
      "Version 1.3.0 is downloaded and checked. Restart Corvantis to install it."],
    [{ phase: "error", error: "Could not check for updates." }, ACTIONS.check, "The last check for updates did not get through."],
    [{ phase: "managed_by_store" }, null, "This copy is kept up to date by the store it was installed from."],
  ];
  for (const [change, action, line] of rows) {
    const view = updateView({ ...base, ...change });
    assert.equal(view.action, action, change.phase);
    assert.equal(view.line, line, change.phase);
  }
  assert.equal(updateView({ ...base, phase: "managed_by_store" }).canSwitch, false);
});

test("progress shows only while downloading, and a download of unknown length has none", () => {
  assert.equal(updateView({ ...base, phase: "downloading", available: offer, progress: 42 }).progress, 0.42);
  assert.equal(updateView({ ...base, phase: "downloading", available: offer, progress: null }).progress, null);
  assert.equal(updateView({ ...base, phase: "downloading", available: offer, progress: null }).line, "Downloading version 1.3.0…");
  assert.equal(updateView({ ...base, phase: "ready", available: offer, progress: 100 }).progress, null);
});

test("the messages, the offer and the what's-new hint are drawn as the status has them", () => {
  const view = updateView({
    ...base, phase: "available", available: { version: "1.3.0", date: null, notes: "   " },
    error: "The update did not download or did not verify, so nothing was installed. Try again in a few minutes. Reference 0A1B2C.",
    not_installed: "Version 1.3.0 did not pass the update service's checks, so it was not installed.",
    whats_new_from: "1.2.0", whats_new_notes: "Faster scans.",
  });
  assert.deepEqual(view.available, { version: "1.3.0", date: null, notes: null });
  assert.match(view.error, /Reference 0A1B2C\.$/);
  assert.match(view.notInstalled, /did not pass/);
  assert.deepEqual(view.whatsNew, { from: "1.2.0", to: "1.2.3", notes: "Faster scans." });
  assert.equal(view.recheck, true);
  assert.equal(view.tone, "warn");
});

test("a status out of shape draws as nothing known", () => {
  const view = updateView({ phase: "moon", available: { version: 5 }, progress: "x", auto_check: "yes" });
  assert.deepEqual([view.phase, view.available, view.progress, view.autoCheck, view.whatsNew, view.title],
    ["idle", null, null, false, null, "Corvantis"]);
  assert.equal(updateView(null).action, ACTIONS.check);
});

test("the release history keeps the server's order and drops what is not a release", () => {
  assert.deepEqual(releaseHistory([
    { version: "1.3.0", published_at: "2026-12-28T09:30:00Z", notes: "Faster scans." },
    { version: "" }, null, "x",
    { version: "1.2.0", published_at: 7 },
  ]), [
    { version: "1.3.0", publishedAt: "2026-12-28T09:30:00Z", notes: "Faster scans." },
    { version: "1.2.0", publishedAt: "", notes: "" },
  ]);
  assert.deepEqual(releaseHistory({}), []);
});
