import assert from "node:assert/strict";
import { test } from "node:test";
import { describe, normalizeCode, triesText, waitMinutes } from "../src/lib/cutoff.js";

test("typed codes are read as the service reads them", () => {
  assert.equal(normalizeCode("b3xn 8jlc-2hvf"), "B3XN8J1C2HVF");
  assert.equal(normalizeCode("IIII-LLLL-OOOO"), "111111110000");
  assert.equal(normalizeCode("B3XN-8JLC-2HVU"), null);
  assert.equal(normalizeCode("B3XN-8JLC-2HV"), null);
  assert.equal(normalizeCode("B3XN-8JLC-2HVFX"), null);
  assert.equal(normalizeCode(""), null);
  assert.equal(normalizeCode(undefined), null);
});

test("tries and the wait read as sentences", () => {
  assert.equal(triesText(5), "5 tries left");
  assert.equal(triesText(1), "1 try left");
  assert.equal(triesText(0), "No tries left for now");
  const now = Date.parse("2026-01-01T10:00:00+00:00");
  assert.equal(waitMinutes("2026-01-01T10:14:01+00:00", now), 15);
  assert.equal(waitMinutes("2026-01-01T10:00:30+00:00", now), 1);
  assert.equal(waitMinutes("2026-01-01T09:59:00+00:00", now), 0);
  assert.equal(waitMinutes(null, now), 0);
  assert.equal(waitMinutes("not a time", now), 0);
});

test("the status for the person", () => {
  assert.deepEqual(describe({ on: false }), { on: false, title: "This computer is not cut off", lines: [], canTry: false, wait: 0 });
  assert.equal(describe(null).on, false);
  const now = Date.parse("2026-01-01T10:00:00+00:00");
  const on = { on: true, organization: "Example Ltd", by: "Ada", reason: "Lost laptop", contact: "it@example.com",
    since: "2026-01-01T09:00:00+00:00", trial: false, ends_at: null, tries_left: 3, wait_until: null, problem: null };
  const view = describe(on, now);
  assert.equal(view.on, true);
  assert.deepEqual(view.lines, ["Example Ltd cut this computer off the network (Ada).", "Reason: Lost laptop", "Contact: it@example.com"]);
  assert.equal(view.tries, "3 tries left");
  assert.equal(view.canTry, true);
  const waiting = describe({ ...on, tries_left: 0, wait_until: "2026-01-01T10:10:00+00:00" }, now);
  assert.equal(waiting.canTry, false);
  assert.equal(waiting.tries, "Too many wrong codes: try again in 10 minutes.");
  const over = describe({ ...on, tries_left: 5, wait_until: null }, now);
  assert.equal(over.canTry, true);
});
