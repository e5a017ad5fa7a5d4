import assert from "node:assert/strict";
import { test } from "node:test";
import { actionText, actionTone, canDeleteFile, canMarkReviewed, exclusionText } from "../src/lib/quarantine.js";

test("a detection offers the actions its state allows", () => {
  const table = [
    [{ action: "reported", still_there: true, review: "check" }, true, true],
    [{ action: "reported", still_there: false, review: "check", reviewed: true }, false, false],
    [{ action: "quarantined" }, false, false],
    [{ action: "alerted", review: "alert" }, true, false],
    [{ action: "reported" }, false, false],
  ];
  for (const [entry, review, remove] of table) {
    assert.equal(canMarkReviewed(entry), review, JSON.stringify(entry));
    assert.equal(canDeleteFile(entry), remove, JSON.stringify(entry));
  }
  assert.deepEqual(["quarantined", "reported", "restored", "something_new", ""].map(actionText),
    ["Quarantined", "Left in place", "Restored", "something_new", "Unknown"]);
  assert.deepEqual(["quarantined", "reported", "x"].map(actionTone), ["ok", "warn", "neutral"]);
});

test("an exclusion says what it covers", () => {
  assert.equal(exclusionText({ kind: "folder", sha256: null }), "Folder and everything in it");
  assert.equal(exclusionText({ kind: "file", sha256: "0123456789abcdef" }), "This file's content (0123456789ab…)");
});
