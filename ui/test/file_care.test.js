import { test } from "node:test";
import assert from "node:assert/strict";
import { afterDelete, duplicateBars, extraCopies, largeRoots } from "../src/lib/file_care.js";

test("the large-file search offers a chosen folder and every drive that has space", () => {
  const roots = largeRoots([
    { drive: "C:\\", total_bytes: 100 },
    { drive: "D:\\", total_bytes: 0 },
    { drive: "E:\\", total_bytes: 5 },
  ]);
  assert.deepEqual(roots.map((r) => r.value), ["", "C:\\", "E:\\"]);
  assert.equal(roots[1].label, "The whole C:\\ drive");
  assert.deepEqual(largeRoots(undefined).map((r) => r.value), [""]);
});

test("duplicate groups are charted by what their extra copies take, and one copy of each stays chosen out", () => {
  const groups = [
    { size_bytes: 10, files: [{ id: "a", name: "a.jpg" }, { id: "b", name: "b.jpg" }] },
    { size_bytes: 4, files: [{ id: "c", name: "c.doc" }, { id: "d" }, { id: "e" }] },
    { size_bytes: 0, files: [{ id: "f", name: "empty" }, { id: "g" }] },
  ];
  assert.deepEqual(duplicateBars(groups), [
    { label: "a.jpg", value: 10 },
    { label: "c.doc", value: 8 },
  ]);
  assert.deepEqual(duplicateBars(groups, 1).length, 1);
  assert.deepEqual(extraCopies(groups), ["b", "d", "e", "g"]);
  const left = afterDelete(groups, ["b", "d"]);
  assert.deepEqual(left.map((g) => g.files.map((f) => f.id)), [["c", "e"], ["f", "g"]]);
});
