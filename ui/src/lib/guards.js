// The guards page's pure parts: the USB drives with their trust, the trusted
// drives that are not plugged in, the camera and microphone uses newest first,
// the allow list split into the built-in names and the person's own, and the
// process alerts out of the threat log. The node test runner checks them
// without a window.

// The built-in allow-list names come first in the guard's list: 14 programs
// and 4 packaged apps ("msteams" is both and listed once). They cannot be
// removed.
export const BUILT_IN_ALLOWED = 18;

// The drives plugged in now, each with whether the person trusts it. A drive
// without an identity cannot be trusted.
export function usbRows(drives, trusted) {
  const held = new Set(trusted ?? []);
  return (drives ?? []).map((d) => ({
    ...d,
    title: d.name || d.root,
    trusted: d.label !== "" && held.has(d.label),
    can_trust: d.label !== "",
  }));
}

// Trusted identities of drives that are not plugged in now.
export function absentTrusted(drives, trusted) {
  const present = new Set((drives ?? []).map((d) => d.label));
  return (trusted ?? []).filter((label) => !present.has(label));
}

// How a trusted identity reads to the person.
export function identityText(label) {
  if (label.startsWith("uuid:")) return `file system ${label.slice(5).toUpperCase()}`;
  if (label.startsWith("serial:")) {
    const [serial, part] = label.slice(7).split("#");
    return `device ${serial}, part ${part ?? "?"}`;
  }
  return label;
}

export const deviceWords = { webcam: "Camera", microphone: "Microphone" };

// The uses newest first (the guard keeps them oldest first).
export function cameraRows(events) {
  return [...(events ?? [])].reverse().map((e) => ({
    ...e,
    device: deviceWords[e.device_type] ?? e.device_type,
    verdict: e.allowed ? "allowed" : "not allowed",
  }));
}

// The whole allow list as the guard gives it: built-in names, then the
// person's entries.
export function allowListParts(list) {
  const all = list ?? [];
  return { builtIn: all.slice(0, BUILT_IN_ALLOWED), own: all.slice(BUILT_IN_ALLOWED) };
}

// The process monitor's alerts among the threat log's rows, newest first.
export function processAlerts(rows) {
  return (rows ?? [])
    .filter((r) => r.threat_type === "Suspicious Process")
    .map((r) => ({ ...r, tool: r.name.replace(/^Process\.Suspicious\./, "") }))
    .sort((a, b) => (a.detected_at < b.detected_at ? 1 : a.detected_at > b.detected_at ? -1 : 0));
}

// The line that says whether a guard runs.
export function runningText(running, what) {
  if (running === undefined || running === null) return `Whether the ${what} runs is not known yet.`;
  return running ? `The ${what} is on.` : `The ${what} is off.`;
}

const ARRIVAL_KINDS = { usb_drive: "USB drive", audio: "Sound device", display: "Display" };
const STATUS_WORDS = {
  ok: ["fine", "ok"],
  not_available: ["not known", "neutral"],
  warning: ["needs a look", "warn"],
  failing: ["failing", "bad"],
};

// The device checks made as devices arrived, as the page lists them.
export function arrivalRows(checks) {
  return (checks ?? []).map((c) => {
    const [word, tone] = STATUS_WORDS[c.status] ?? ["", "neutral"];
    return { ...c, what: ARRIVAL_KINDS[c.kind] ?? c.kind, word, tone };
  });
}
