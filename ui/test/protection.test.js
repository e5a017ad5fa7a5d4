import assert from "node:assert/strict";
import { test } from "node:test";
import { folderToAdd, moduleRows, overallLine, recentEvents } from "../src/lib/protection.js";

const overview = {
  overall_status: "partial",
  security_score: 80,
  runs_in_app: true,
  modules: [
    { id: "realtime", name: "Real-Time Protection", enabled: true, status: "active" },
    { id: "webcam", name: "Webcam Alert", enabled: true, status: "error", note: "microphone only: Windows lists no camera" },
    { id: "process", name: "Process Monitor", enabled: false, status: "inactive" },
  ],
};

test("each module row joins its status with what it covers", () => {
  const rows = moduleRows(overview, [
    { id: "realtime", watches: ["/home/p/Downloads"], how: "Checks each file", alerts: 2, last_alert: "2026-01-02T00:00:00+00:00" },
  ]);
  assert.deepEqual(rows.map((r) => [r.id, r.word, r.tone]), [
    ["realtime", "On", "ok"],
    ["webcam", "Not running", "bad"],
    ["process", "Off", "neutral"],
  ]);
  assert.deepEqual(rows[0].watches, ["/home/p/Downloads"]);
  assert.equal(rows[0].alerts, 2);
  assert.equal(rows[1].alerts, 0, "no coverage yet: nothing counted");
  assert.equal(rows[1].note, "microphone only: Windows lists no camera");
  assert.deepEqual(moduleRows(undefined, undefined), []);
});

test("the headline says how protected and by whom", () => {
  const line = overallLine(overview);
  assert.equal(line.word, "Partly protected");
  assert.equal(line.score, 80);
  assert.match(line.where, /app protects/);
  assert.match(overallLine({ ...overview, runs_in_app: false, overall_status: "protected" }).where, /service/);
  assert.equal(overallLine(null), null);
});

test("recent events are the real-time findings and shield alerts, newest first", () => {
  const rows = [
    { id: "1", source: "realtime", action: "quarantined", name: "EICAR", path: "/d/a.com", detected_at: "2026-01-01T10:00:00+00:00", threat_type: "test" },
    { id: "2", source: "scan", action: "reported", name: "X", path: "/d/b", detected_at: "2026-01-01T11:00:00+00:00", threat_type: "trojan" },
    { id: "3", source: null, action: "alerted", name: "Ransomware Behavior Detected", path: "/d", detected_at: "2026-01-01T12:00:00+00:00", threat_type: "ransomware" },
    { id: "4", source: "realtime", action: "reported", name: "Y", path: "/d/c", detected_at: "2026-01-01T09:00:00+00:00", threat_type: "pua" },
  ];
  const events = recentEvents(rows);
  assert.deepEqual(events.map((e) => [e.id, e.module, e.tone]), [
    ["3", "ransomware", "bad"],
    ["1", "realtime", "ok"],
    ["4", "realtime", "warn"],
  ]);
  assert.equal(recentEvents(rows, 1).length, 1);
  assert.deepEqual(recentEvents(undefined), []);
});

test("a blank folder is not sent", () => {
  assert.equal(folderToAdd("  "), null);
  assert.equal(folderToAdd(" /home/p/Work "), "/home/p/Work");
});
