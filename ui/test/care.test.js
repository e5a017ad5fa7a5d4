import { test } from "node:test";
import assert from "node:assert/strict";
import { driveBars, driveTop, filterPrograms, junkLeftAlone, junkPaths } from "../src/lib/care.js";

test("the clean is asked for every entry of the scan and the scan says what it kept", () => {
  const scan = { files: [{ path: "/t/a" }, { path: "/t/b" }], recent_bytes: 5, in_use_bytes: 2, in_use_folder_bytes: 1, folders_not_checked: 1 };
  assert.deepEqual(junkPaths(scan), ["/t/a", "/t/b"]);
  assert.deepEqual(junkPaths(null), []);
  const fmt = (n) => `${n} B`;
  assert.deepEqual(junkLeftAlone(scan, fmt), [
    "5 B is less than a day old, so it is kept.",
    "3 B is in use by a program, so it is kept.",
    "1 folder was not looked at in time.",
  ]);
  assert.deepEqual(junkLeftAlone({ files: [], recent_bytes: 0, in_use_bytes: 0, in_use_folder_bytes: 0, folders_not_checked: 0 }, fmt), []);
});

test("drives without a size are not charted; programs filter by name or publisher", () => {
  const bars = driveBars([
    { drive: "C:\\", total_bytes: 100, used_bytes: 40, usage_percent: 40 },
    { drive: "D:\\", total_bytes: 0, used_bytes: 0, usage_percent: 0 },
  ]);
  assert.deepEqual(bars, [{ label: "C:\\", value: 40, title: "C:\\ 40% used" }]);
  // The chart runs to the largest drive, not to a round number past it.
  assert.equal(driveTop([{ total_bytes: 252 }, { total_bytes: 100 }]), 252);
  assert.equal(driveTop([]), 0);
  const programs = [{ name: "Editor", publisher: "Acme" }, { name: "Player", publisher: null }];
  assert.deepEqual(filterPrograms(programs, " acme ").map((p) => p.name), ["Editor"]);
  assert.equal(filterPrograms(programs, "").length, 2);
  // What a failed run left needing repair comes first.
  const broken = [...programs, { name: "Half", publisher: null, needs_repair: true }];
  assert.deepEqual(filterPrograms(broken, "").map((p) => p.name), ["Half", "Editor", "Player"]);
});
