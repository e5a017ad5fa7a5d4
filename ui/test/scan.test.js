import assert from "node:assert/strict";
import { test } from "node:test";
import { cloudText, elapsedSeconds, emptyResultText, nextClock, splitFindings, STOPPED_CLOCK } from "../src/lib/scan.js";

test("a scan that checked no file never reads as clean, and one that checked files has no such words", () => {
  const cases = [
    [{ status: "completed", scan_type: "quick", files_scanned: 0 }, "None of the places a quick scan looks at held a file it checks."],
    [{ status: "cancelled", scan_type: "quick", files_scanned: 0 }, "None of the places a quick scan looks at held a file it checks."],
    [{ status: "completed", scan_type: "custom", files_scanned: 0 }, "The folder held no files to check."],
    [
      { status: "cancelled", scan_type: "custom", files_scanned: 0, current_file: "The folder /home/ann/Old could not be read: No such file or directory" },
      "The folder /home/ann/Old could not be read: No such file or directory",
    ],
    [{ status: "cancelled", scan_type: "custom", files_scanned: 0, current_file: "Finding files to scan..." }, "The folder held no files to check."],
    [{ status: "completed", scan_type: "full" }, "No file was found to check."],
    [{ status: "completed", scan_type: "quick", files_scanned: 3 }, null],
    [{ status: "scanning", scan_type: "quick", files_scanned: 0 }, null],
    [{ status: "paused", scan_type: "quick", files_scanned: 0 }, null],
    [{ status: "idle", scan_type: "", files_scanned: 0 }, null],
    [null, null],
  ];
  for (const [progress, text] of cases) {
    const got = emptyResultText(progress);
    assert.equal(got?.text ?? null, text, JSON.stringify(progress));
    if (text) assert.equal(got.title, "No files were checked");
  }
});

test("the elapsed clock runs only while the scan runs, holds on pause and keeps its time after a cancel", () => {
  const at = (status, extra = {}) => ({ status, scan_type: "full", ...extra });
  // [progress seen, at ms, seconds shown then]
  const steps = [
    [at("scanning"), 0, 0],
    [at("scanning"), 5000, 5],
    [at("paused"), 7000, 7],
    [at("paused"), 60000, 7], // a pause holds the clock
    [at("scanning"), 61000, 7], // resumed: counts on from where it stood
    [at("scanning"), 64000, 10],
    [at("cancelled"), 65000, 11],
    [at("cancelled"), 90000, 11], // not 0, and not running on
    [at("scanning"), 100000, 0], // a new scan starts from nothing
    [at("completed", { duration: 42 }), 120000, 42], // the driver's own figure
    [at("idle"), 130000, 0],
  ];
  let clock = STOPPED_CLOCK;
  for (const [progress, now, seconds] of steps) {
    clock = nextClock(clock, progress, now);
    assert.equal(elapsedSeconds(progress, clock, now), seconds, `${progress.status} at ${now}`);
  }
});

test("look-ups the threat database did not answer are said on the scan, not only logged", () => {
  assert.equal(cloudText({ status: "scanning", cloud_unchecked: 0 }), null);
  assert.equal(cloudText({ status: "scanning" }), null);
  assert.equal(cloudText({ status: "scanning", cloud_unchecked: 1 }),
    "The threat database could not be reached: 1 file was checked on this computer only.");
  assert.equal(cloudText({ status: "completed", cloud_unchecked: 1200 }),
    "The threat database could not be reached: 1,200 files were checked on this computer only.");
});

test("a finding in the system's own files is told apart from one that was handled", () => {
  const progress = {
    threats: [{ id: "s1", verdict: "suspicious" }, { id: "h1", verdict: "suspicious" }, { id: "o1", verdict: "suspicious" }],
    reviewable_ids: ["o1"],
    quarantined_ids: [],
    system_ids: ["s1"],
  };
  const [system, handled, open] = splitFindings(progress);
  assert.deepEqual([system.system, system.open, system.trustable], [true, false, false]);
  assert.deepEqual([handled.system, handled.open], [false, false]);
  assert.deepEqual([open.system, open.open, open.trustable], [false, true, true]);
  // A service that lists no system findings leaves every finding as it was.
  assert.equal(splitFindings({ threats: [{ id: "x" }] })[0].system, false);
});
