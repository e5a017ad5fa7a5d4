import assert from "node:assert/strict";
import { test } from "node:test";
import { folderToAdd, headerLine, moduleRows, overallLine, recentEvents } from "../src/lib/protection.js";

const overview = {
  overall_status: "partial",
  security_score: 80,
  runs_in_app: true,
  modules: [
    { id: "realtime", name: "Real-Time Protection", enabled: true, status: "active" },
    { id: "webcam", name: "Webcam Alert", enabled: true, status: "error", note: "microphone only: the system lists no camera" },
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
  assert.equal(rows[1].note, "microphone only: the system lists no camera");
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

test("the header follows start-up, then the protection status, never ready before it is known", () => {
  const ready = { ready: true, failed: null };
  const overview = (o) => ({ overall_status: "protected", security_score: 100, real_time_protection: true, modules: [], ...o });
  const cases = [
    [null, null, "pending", "Starting…", "Corvantis is getting its engines ready."],
    [{ ready: false, failed: null }, overview(), "pending", "Starting…", "Corvantis is getting its engines ready."],
    [{ ready: false, failed: "disk full" }, null, "bad", "Corvantis could not start", "disk full"],
    [ready, null, "pending", "Checking protection…", "Corvantis is reading the state of its modules."],
    [ready, overview(), "ok", "Protected", "Security score 100"],
    [ready, overview({ overall_status: "partial", security_score: 60, real_time_protection: false }), "warn", "Partly protected",
      "Real-time protection is off"],
    [ready, overview({ overall_status: "disabled", security_score: 0, real_time_protection: false }), "bad", "Protection is off",
      "Real-time protection is off"],
    [ready, overview({ service_refused: "The protection service only serves the installed Corvantis (/usr/lib/corvantis/corvantis)." }),
      "ok", "Protected", "The protection service only serves the installed Corvantis (/usr/lib/corvantis/corvantis)."],
  ];
  for (const [startup, o, tone, text, detail] of cases) {
    assert.deepEqual(headerLine(startup, o), { tone, text, detail }, JSON.stringify([startup, o]));
  }
});

test("the overall line says when real-time protection is off, in the header's words", () => {
  const on = { overall_status: "protected", security_score: 100, real_time_protection: true };
  const off = { overall_status: "partial", security_score: 60, real_time_protection: false };
  assert.equal(overallLine(on).realtimeOff, null);
  assert.equal(overallLine(off).realtimeOff, "Real-time protection is off");
  assert.equal(headerLine({ ready: true }, off).detail, overallLine(off).realtimeOff);
  assert.equal(headerLine({ ready: true }, off).text, overallLine(off).word);
});

test("the overall line says why the service refused this app when it did", () => {
  const refused = "The protection service only serves the installed Corvantis (/usr/lib/corvantis/corvantis); this copy runs from /home/a/build/corvantis. Start /usr/lib/corvantis/corvantis to have the service protect this computer.";
  const line = overallLine({ overall_status: "protected", security_score: 90, runs_in_app: true, service_refused: refused });
  assert.equal(line.where, `The app protects this computer itself. ${refused}`);
  assert.equal(overallLine({ overall_status: "protected", runs_in_app: true }).where,
    "The app protects this computer itself: the protection service does not answer.");
});
