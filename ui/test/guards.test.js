import assert from "node:assert/strict";
import { test } from "node:test";
import {
  absentTrusted,
  allowListParts,
  arrivalRows,
  cameraRows,
  identityText,
  processAlerts,
  usbRows,
} from "../src/lib/guards.js";

test("drives are trusted by their identity only, and one without cannot be", () => {
  const drives = [
    { root: "/media/me/HOLIDAY", label: "uuid:4a1f-03c2", name: "HOLIDAY", fixed: false },
    { root: "/media/me/disk", label: "", name: "", fixed: true },
  ];
  const rows = usbRows(drives, ["uuid:4a1f-03c2", "/media/me/disk", "uuid:gone"]);
  assert.deepEqual(
    rows.map((r) => [r.title, r.trusted, r.can_trust]),
    [
      ["HOLIDAY", true, true],
      ["/media/me/disk", false, false],
    ],
  );
  assert.deepEqual(absentTrusted(drives, ["uuid:4a1f-03c2", "uuid:gone"]), ["uuid:gone"]);
  assert.deepEqual(usbRows(undefined, undefined), []);
});

test("identities read as the file system or the device they name", () => {
  assert.equal(identityText("uuid:4a1f-03c2"), "file system 4A1F-03C2");
  assert.equal(identityText("serial:SER-77#1"), "device SER-77, part 1");
  assert.equal(identityText("Backup stick"), "Backup stick");
});

test("uses come newest first, with the device and the verdict in words", () => {
  const rows = cameraRows([
    { process_name: "firefox", device_type: "webcam", timestamp: "t1", allowed: true },
    { process_name: "spy", device_type: "microphone", timestamp: "t2", allowed: false },
  ]);
  assert.deepEqual(
    rows.map((r) => [r.process_name, r.device, r.verdict]),
    [
      ["spy", "Microphone", "not allowed"],
      ["firefox", "Camera", "allowed"],
    ],
  );
});

test("the allow list splits after the 18 built-in names", () => {
  const list = [...Array(18).keys()].map((i) => `b${i}`).concat(["cheese"]);
  const parts = allowListParts(list);
  assert.equal(parts.builtIn.length, 18);
  assert.deepEqual(parts.own, ["cheese"]);
});

test("process alerts are picked from the threat log, newest first", () => {
  const alerts = processAlerts([
    { name: "Process.Suspicious.nc.exe", threat_type: "Suspicious Process", detected_at: "2026-01-01T10:00:00Z" },
    { name: "Camera.Use", threat_type: "Privacy", detected_at: "2026-01-01T11:00:00Z" },
    { name: "Process.Suspicious.mimikatz.exe", threat_type: "Suspicious Process", detected_at: "2026-01-01T12:00:00Z" },
  ]);
  assert.deepEqual(alerts.map((a) => a.tool), ["mimikatz.exe", "nc.exe"]);
});

test("arrived devices read by their kind and status", () => {
  const rows = arrivalRows([
    { kind: "usb_drive", status: "warning", summary: "E: needs a check" },
    { kind: "display", status: "ok", summary: "HDMI fine" },
  ]);
  assert.deepEqual(
    rows.map((r) => [r.what, r.word, r.tone]),
    [
      ["USB drive", "needs a look", "warn"],
      ["Display", "fine", "ok"],
    ],
  );
});
