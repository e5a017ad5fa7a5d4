import assert from "node:assert/strict";
import { test } from "node:test";
import {
  addBatteryReading,
  appPoints,
  axisNumber,
  batteryPoints,
  diskPoints,
  statusTone,
  usagePoints,
} from "../src/lib/health.js";

test("each device status has its tone, and an unknown one reads as not available", () => {
  assert.deepEqual(
    ["ok", "warning", "failing", "not_available", undefined].map((s) => statusTone(s).tone),
    ["ok", "warn", "bad", "neutral", "neutral"],
  );
});

test("disks without the figure are left out of its chart", () => {
  const disks = [
    { name: "SSD", wear_percent: 12, temperature_c: 41 },
    { name: "Old disk", wear_percent: null, temperature_c: 0 },
  ];
  assert.deepEqual(diskPoints(disks, "wear_percent"), [{ label: "SSD", value: 12 }]);
  assert.deepEqual(diskPoints(disks, "temperature_c").map((p) => p.value), [41, 0]);
  assert.deepEqual(diskPoints(undefined, "wear_percent"), []);
});

test("the battery history keeps one reading a day, in order, and only checks that read a capacity", () => {
  const report = (pct) => ({ battery: { batteries: [{ health_percent: pct }] } });
  let history = addBatteryReading([], report(90), "2026-12-02");
  history = addBatteryReading(history, report(95), "2026-12-01");
  history = addBatteryReading(history, report(89), "2026-12-02");
  history = addBatteryReading(history, { battery: { batteries: [] } }, "2026-12-03");
  assert.deepEqual(history, [
    { day: "2026-12-01", capacity: [95] },
    { day: "2026-12-02", capacity: [89] },
  ]);
  assert.equal(addBatteryReading(history, report(80), "2026-12-04", 2).length, 2);
  assert.deepEqual(batteryPoints(history).map((p) => [p.label, p.value]), [["12-01", 95], ["12-02", 89]]);
});

test("usage bars are labelled by their local hour or day, apps by name with minutes in use", () => {
  const bar = (start, inUse) => ({ start, times: { in_use_ms: inUse, idle_ms: 0 } });
  const byHour = { by: "hour", bars: [bar("2024-03-15T09:00:00+01:00", 30 * 60000)] };
  assert.deepEqual(usagePoints(byHour).map((p) => [p.label, p.value]), [["09", 30]]);
  const byDay = { by: "day", bars: [bar("2024-03-10T00:00:00+01:00", 90000)] };
  assert.deepEqual(usagePoints(byDay).map((p) => [p.label, p.value]), [["03-10", 2]]);
  const apps = [
    { name: "Editor", in_use_ms: 120000, front_ms: 120000 },
    { name: "Sync", in_use_ms: 0, front_ms: 0 },
  ];
  assert.deepEqual(appPoints({ apps }), [{ label: "Editor", value: 2 }]);
});

test("chart axes keep small fractions apart and round the rest", () => {
  assert.deepEqual([0, 0.5, 1, 12.4, 100].map(axisNumber), ["0", "0.5", "1", "12", "100"]);
});
