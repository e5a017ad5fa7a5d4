import assert from "node:assert/strict";
import { test } from "node:test";
import { endProcessKind, memoryTestKind, outcomeToast, quickFixKind } from "../src/lib/outcomes.js";

test("an action's answer that says it failed is never a green toast", () => {
  const cases = [
    [quickFixKind, { action: "dns_cache", status: "flushed", done: true, message: "The DNS cache was flushed." }, "ok"],
    [quickFixKind, { action: "dns_cache", status: "unconfirmed", done: false, message: "It may have worked." }, "warn"],
    [quickFixKind, { action: "dns_cache", status: "failed", done: false, message: "The DNS cache could not be flushed." }, "error"],
    [quickFixKind, { action: "explorer", status: "not_back", done: false, message: "Explorer did not come back." }, "error"],
    [quickFixKind, { action: "explorer", status: "refused", done: false, message: "Refused." }, "error"],
    [endProcessKind, { status: "ended", message: "It was ended." }, "ok"],
    [endProcessKind, { status: "protected", message: "It is protected." }, "error"],
    [endProcessKind, { status: "gone", message: "It had ended already." }, "error"],
    [memoryTestKind, { available: true, scheduled: true, can_schedule: true, message: "The test runs at the next restart." }, "ok"],
    [memoryTestKind, { available: true, scheduled: false, can_schedule: true, message: "It could not be scheduled." }, "error"],
  ];
  for (const [kind, answer, want] of cases) {
    assert.deepEqual(outcomeToast(answer, kind), { text: answer.message, kind: want }, JSON.stringify(answer));
  }
});
