import assert from "node:assert/strict";
import { test } from "node:test";
import { AREAS, KINDS, groupBy, offerOf, outcomeLines } from "../src/lib/watching.js";

test("entries are grouped in the report's order of areas, empty groups left out", () => {
  const watchers = [
    { id: "this-app", area: "this_app" },
    { id: "a", area: "traffic" },
    { id: "b", area: "management" },
    { id: "c", area: "traffic" },
  ];
  const groups = groupBy(watchers, "area", AREAS);
  assert.deepEqual(
    groups.map((g) => [g.title, g.items.map((i) => i.id)]),
    [
      ["Who manages this computer", ["b"]],
      ["Web traffic", ["a", "c"]],
      ["This app", ["this-app"]],
    ],
  );
  assert.deepEqual(groupBy([{ id: "t", kind: "task" }], "kind", KINDS).map((g) => g.title), ["Scheduled tasks"]);
  assert.deepEqual(groupBy(undefined, "kind", KINDS), []);
});

test("each removal offer says what the person can do", () => {
  const cases = [
    [undefined, { action: null }],
    [{ by: "here" }, { action: "remove", by: "this app" }],
    [{ by: "admin" }, { action: "remove", by: "the protection service" }],
    [{ by: "close" }, { action: "close" }],
    [{ by: "no", why: "It is Windows' own." }, { action: "no", why: "It is Windows' own." }],
  ];
  for (const [removal, want] of cases) assert.deepEqual(offerOf(removal), want);
});

test("an outcome lists what was removed, then what was not and why", () => {
  const lines = outcomeLines(
    { removed: [{ id: "a", title: "Proxy" }], not_removed: [{ id: "b", why: "The protection service is not running." }] },
    (id) => (id === "b" ? "A service" : id),
  );
  assert.deepEqual(lines, [
    { id: "a", ok: true, text: "Removed: Proxy" },
    { id: "b", ok: false, text: "A service: The protection service is not running." },
  ]);
});
