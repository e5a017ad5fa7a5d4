import assert from "node:assert/strict";
import { test } from "node:test";
import {
  baseName,
  formatBytes,
  formatCount,
  formatDuration,
  formatPercent,
  formatRelative,
  plural,
  shortenPath,
} from "../src/lib/format.js";

test("sizes use 1024 steps, one decimal below ten of a unit, and never read 1024 of a unit", () => {
  const cases = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [1024 * 1024 - 1, "1.0 MB"],
    [120 * 1048576, "120 MB"],
    [5 * 1024 ** 4, "5.0 TB"],
    [-1, "–"],
    ["x", "–"],
  ];
  for (const [bytes, text] of cases) assert.equal(formatBytes(bytes), text, `${bytes}`);
});

test("counts group thousands and plurals follow the number", () => {
  assert.equal(formatCount(1234567), "1,234,567");
  assert.equal(formatCount(-1234.9), "-1,234");
  assert.equal(formatCount(undefined), "–");
  assert.equal(plural(1, "file"), "1 file");
  assert.equal(plural(0, "file"), "0 files");
  assert.equal(plural(2048, "copy", "copies"), "2,048 copies");
});

test("durations and percentages", () => {
  const durations = [
    [0, "0 s"],
    [59.9, "59 s"],
    [65, "1 min 05 s"],
    [3600 + 4 * 60 + 59, "1 h 04 min"],
    [-5, "0 s"],
  ];
  for (const [s, text] of durations) assert.equal(formatDuration(s), text, `${s}`);
  assert.equal(formatPercent(0), "0 %");
  assert.equal(formatPercent(3.14159), "3.1 %");
  assert.equal(formatPercent(99.9), "99 %");
  assert.equal(formatPercent(140), "100 %");
});

test("relative times look both ways and fall back to the date", () => {
  const now = new Date("2024-05-10T12:00:00Z");
  const cases = [
    ["2024-05-10T11:59:50Z", "just now"],
    ["2024-05-10T11:55:00Z", "5 minutes ago"],
    ["2024-05-10T09:00:00Z", "3 hours ago"],
    ["2024-05-09T12:00:00Z", "yesterday"],
    ["2024-05-11T12:00:00Z", "tomorrow"],
    ["2024-05-10T12:01:00Z", "in 1 minute"],
    ["2024-05-07T12:00:00Z", "3 days ago"],
    ["not a time", "not a time"],
    [null, "never"],
  ];
  for (const [at, text] of cases) assert.equal(formatRelative(at, now), text, `${at}`);
  assert.match(formatRelative("2024-01-01T12:00:00Z", now), /^2024-01-01$/);
});

test("paths keep their file name when cut", () => {
  assert.equal(baseName("C:\\Users\\a\\eicar.com"), "eicar.com");
  assert.equal(baseName("/tmp/tree/"), "/tmp/tree/");
  const long = `C:\\Users\\someone\\${"deep\\".repeat(20)}report-final.docx`;
  const short = shortenPath(long, 50);
  assert.equal(short.length, 50);
  assert.ok(short.startsWith("C:\\") && short.endsWith("report-final.docx"), short);
  assert.equal(shortenPath("C:\\a.txt", 50), "C:\\a.txt");
});
