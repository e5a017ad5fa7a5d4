import assert from "node:assert/strict";
import { test } from "node:test";
import { isNotBuilt, isStarting, personText } from "../src/lib/errors.js";
import { startupPollDelay, startingRetryDelay } from "../src/lib/startup.js";
import { axisTicks, dropToast, filterHistory, findingsSeries, niceMax, pageOf, pushToast, searchFraction, sizeBars } from "../src/lib/lists.js";
import { controls, elapsedSeconds, filesFound, filesText, pollDelay, splitFindings, statusText } from "../src/lib/scan.js";

const progress = (o) => ({ status: "scanning", scan_type: "custom", progress: 0, files_scanned: 0, threats: [],
  reviewable_ids: [], quarantined_ids: [], duration: 0, ...o });

test("the scan's controls, pace and texts follow its status", () => {
  const table = [
    ["idle", { start: true, pause: false, resume: false, cancel: false }, null, "No scan has run since Corvantis started"],
    ["scanning", { start: false, pause: true, resume: false, cancel: true }, 500, "Custom scan running"],
    ["paused", { start: false, pause: false, resume: true, cancel: true }, 1500, "Custom scan paused"],
    ["completed", { start: true, pause: false, resume: false, cancel: false }, null, "Custom scan finished"],
    ["cancelled", { start: true, pause: false, resume: false, cancel: false }, null, "Custom scan stopped"],
  ];
  for (const [status, buttons, delay, text] of table) {
    const p = progress({ status });
    assert.deepEqual(controls(p), buttons, status);
    assert.equal(pollDelay(p), delay, status);
    assert.equal(statusText(p), text, status);
  }
  assert.equal(pollDelay(null), 2000, "no answer yet: ask again");
  assert.equal(statusText(progress({ scan_type: "recheck" })), "Re-check running");
});

test("files found are worked back from the percentage only where it is exact", () => {
  assert.equal(filesFound(progress({ files_scanned: 320, progress: 32 })), 1000);
  assert.equal(filesText(progress({ files_scanned: 320, progress: 32 })), "320 of 1,000 files checked");
  assert.equal(filesFound(progress({ files_scanned: 990, progress: 99 })), null, "the 99 % cap hides the total");
  assert.equal(filesFound(progress({ files_scanned: 0, progress: 0 })), null);
  assert.equal(filesText(progress({ files_scanned: 1, progress: 0 })), "1 file checked");
  assert.equal(filesFound(progress({ status: "completed", files_scanned: 7, progress: 100 })), 7);
});

test("elapsed time counts from when the page saw the scan, and the driver's figure at the end", () => {
  assert.equal(elapsedSeconds(progress({}), { runMs: 0, since: 1000, status: "scanning" }, 66500), 65);
  assert.equal(elapsedSeconds(progress({}), null, 5000), 0);
  assert.equal(elapsedSeconds(progress({ status: "completed", duration: 42 }), null, 999999), 42);
});

test("findings say which can be trusted: open ones that are not known malware", () => {
  const p = progress({
    threats: [
      { id: "a", verdict: "malicious", path: "/a", severity: "high" },
      { id: "b", verdict: "suspicious", path: "/b", severity: "medium" },
      { id: "c", verdict: "suspicious", path: "/c", severity: "low" },
    ],
    reviewable_ids: ["a", "b"],
    quarantined_ids: ["c"],
  });
  assert.deepEqual(splitFindings(p).map((f) => [f.id, f.open, f.trustable, f.quarantined]),
    [["a", true, false, false], ["b", true, true, false], ["c", false, false, true]]);
  assert.deepEqual(splitFindings(null), []);
});

test("a command not in this build is said in the person's words; other errors stay unchanged", () => {
  const raw = "get_threat_log is not available in this build of Corvantis yet.";
  assert.ok(isNotBuilt(raw));
  assert.equal(personText(raw, "The threat log"), "The threat log is not part of this version of Corvantis yet.");
  assert.equal(personText("A scan is already running. Wait for it to finish, or stop it first."),
    "A scan is already running. Wait for it to finish, or stop it first.");
  assert.ok(!isNotBuilt("Command x not found"));
  assert.equal(personText(new Error("boom")), "boom");
  assert.equal(personText(""), "Something went wrong.");
  const early = "state not managed for field `link` on command `start_scan`. You must call `.manage()` before using this command";
  assert.equal(personText(early, "Scanning"), "Scanning is still starting. Try again in a moment.");
});

test("pages hold within range and filters combine", () => {
  const items = Array.from({ length: 23 }, (_, i) => i);
  assert.deepEqual(pageOf(items, 3, 10), { items: [20, 21, 22], page: 3, pages: 3 });
  assert.equal(pageOf(items, 9, 10).page, 3);
  assert.equal(pageOf(items, 0, 10).page, 1);
  assert.deepEqual(pageOf([], 1, 10), { items: [], page: 1, pages: 1 });
  const rows = [
    { scan_type: "quick", threats_found: 0, completed_at: "2024-05-02T10:00:00Z" },
    { scan_type: "custom", threats_found: 2, completed_at: "2024-05-01T10:00:00Z" },
    { scan_type: "quick", threats_found: 1, completed_at: "2024-05-03T10:00:00Z" },
  ];
  assert.equal(filterHistory(rows, { kind: "quick", withThreats: true }).length, 1);
  assert.equal(filterHistory(rows, { kind: "all" }).length, 3);
  assert.deepEqual(findingsSeries(rows).map((p) => p.value), [2, 0, 1], "oldest first");
  assert.deepEqual([0, 1, 3, 7, 10, 11, 420].map(niceMax), [1, 1, 5, 10, 10, 20, 500]);
});

test("toasts: newest last, a repeated text replaces its copy, at most four", () => {
  let list = [];
  for (let id = 1; id <= 5; id++) list = pushToast(list, { id, text: `t${id}`, kind: "ok" });
  assert.deepEqual(list.map((t) => t.id), [2, 3, 4, 5]);
  list = pushToast(list, { id: 6, text: "t3", kind: "ok" });
  assert.deepEqual(list.map((t) => t.id), [2, 4, 5, 6]);
  assert.deepEqual(dropToast(list, 4).map((t) => t.id), [2, 5, 6]);
});

test("the finder's bars and progress fraction", () => {
  const bars = sizeBars([{ size_bytes: 50 }, { size_bytes: 200 }, { size_bytes: 100 }], 2);
  assert.deepEqual(bars.map((b) => [b.size_bytes, b.share]), [[200, 1], [100, 0.5]]);
  assert.equal(searchFraction({ phase: "looking", files: 10, files_total: 0, bytes_total: 0 }), null);
  assert.equal(searchFraction({ phase: "comparing", files: 5, files_total: 20, bytes_total: 0 }), 0.25);
  assert.equal(searchFraction({ phase: "reading", bytes_done: 30, bytes_total: 20 }), 1);
});

test("a command asked while Corvantis starts reads as starting, never as the shell's text", () => {
  const starting = [
    "state not managed for field `link` on command `get_scan_history`. You must call `.manage()` before using this command",
    "Corvantis is still starting. Try again in a moment.",
    "Protection is still starting",
    "The app is still starting.",
  ];
  for (const text of starting) {
    assert.equal(isStarting(new Error(text)), true, text);
    assert.equal(personText(text, "Scan history"), "Scan history is still starting. Try again in a moment.");
  }
  for (const text of ["Corvantis could not start: disk full", "Access denied", ""]) assert.equal(isStarting(text), false, text);
});

test("the start-up state is asked again until it settles, and a starting answer again a little later", () => {
  const cases = [
    [null, 0, 1000],
    [{ ready: false, failed: null }, 5000, 1000],
    [{ ready: false, failed: null }, 119999, 1000],
    [{ ready: false, failed: null }, 120000, 10000],
    [{ ready: true, failed: null }, 1000, null],
    [{ ready: false, failed: "disk full" }, 1000, null],
  ];
  for (const [status, elapsed, delay] of cases) assert.equal(startupPollDelay(status, elapsed), delay, JSON.stringify([status, elapsed]));
  assert.equal(startingRetryDelay(0), 1000);
  assert.equal(startingRetryDelay(59), 1000);
  assert.equal(startingRetryDelay(60), null, "after a minute the card says it is still starting");
});

test("a chart of whole counts never labels a half as nought", () => {
  const cases = [
    [1, true, [0, 1]],
    [2, true, [0, 1, 2]],
    [5, true, [0, 5]],
    [10, true, [0, 5, 10]],
    [5, false, [0, 2.5, 5]],
    [1, false, [0, 0.5, 1]],
  ];
  for (const [max, whole, ticks] of cases) assert.deepEqual(axisTicks(max, whole), ticks, `${max} ${whole}`);
  assert.deepEqual(axisTicks(niceMax(1), true), [0, 1], "one finding: the axis reads 0 and 1");
});
