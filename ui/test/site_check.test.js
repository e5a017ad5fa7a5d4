import assert from "node:assert/strict";
import { test } from "node:test";
import { NOTHING_TYPED, addressToSend, placeLabels, resultView } from "../src/lib/site_check.js";

test("an address is sent trimmed, and nothing typed is said at once", () => {
  assert.deepEqual(addressToSend("  example.com "), { ok: true, address: "example.com" });
  for (const empty of ["", "   ", null, undefined]) assert.deepEqual(addressToSend(empty), { ok: false, error: NOTHING_TYPED });
});

test("a result is drawn with its colour, facts and the page that helps", () => {
  const view = resultView({
    site: "example.com", cause: "clock", status: "warning", title: "This computer's clock is wrong", why: "It says…",
    steps: ["one", 2, "two"], facts: [["Certificate here", "made by X; not trusted"], ["bad"], ["a", 1]],
    place: "date_time",
  });
  assert.equal(view.tone, "warn");
  assert.deepEqual(view.steps, ["one", "two"]);
  assert.deepEqual(view.facts, [["Certificate here", "made by X; not trusted"]]);
  assert.equal(view.placeLabel, placeLabels.date_time);
  assert.equal(resultView({ status: "failing" }).tone, "bad");
  assert.equal(resultView({ status: "ok" }).tone, "ok");
});

test("an answer out of shape still draws, with nothing unknown in it", () => {
  const view = resultView({ status: "moon", place: "kitchen", steps: null, facts: "x" });
  assert.deepEqual([view.status, view.place, view.placeLabel, view.steps, view.facts, view.title],
    ["warning", null, null, [], [], ""]);
  assert.equal(resultView(null).site, "");
});
