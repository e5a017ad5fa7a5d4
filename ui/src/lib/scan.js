// What the scan page shows of a `get_scan_progress` answer, and the small
// rules around it. Pure: the node test runner checks it without a window.
import { formatCount, plural } from "./format.js";

export const ACTIVE = new Set(["scanning", "paused"]);

export function isActive(progress) {
  return Boolean(progress) && ACTIVE.has(progress.status);
}

// How long to wait before asking for progress again: the driver writes it
// every 32 files and after every group, so twice a second while a scan runs;
// a paused scan changes only when the person acts, and a finished one never.
export function pollDelay(progress) {
  if (!progress) return 2000;
  if (progress.status === "scanning") return 500;
  if (progress.status === "paused") return 1500;
  return null;
}

// The number of files the walk found, worked back from the figures that the
// driver writes together (progress = checked / found × 100); none while the
// walk runs, at the 99 % cap, or when nothing was checked yet.
export function filesFound(progress) {
  if (!progress) return null;
  if (progress.status === "completed") return progress.files_scanned;
  const pct = Number(progress.progress);
  if (!(pct > 0) || pct >= 99 || !(progress.files_scanned > 0)) return null;
  return Math.round((progress.files_scanned * 100) / pct);
}

const KIND_WORDS = { quick: "Quick scan", full: "Full scan", custom: "Custom scan", recheck: "Re-check" };

export function scanKindText(kind) {
  return KIND_WORDS[kind] ?? (kind ? `${kind[0].toUpperCase()}${kind.slice(1)} scan` : "Scan");
}

// The heading of the progress card.
export function statusText(progress) {
  const kind = scanKindText(progress?.scan_type);
  switch (progress?.status) {
    case "scanning":
      return `${kind} running`;
    case "paused":
      return `${kind} paused`;
    case "completed":
      return `${kind} finished`;
    case "cancelled":
      return `${kind} stopped`;
    default:
      return "No scan has run since Corvantis started";
  }
}

// "1,204 of 5,310 files checked", or "1,204 files checked" while the total
// is not known.
export function filesText(progress) {
  const checked = progress?.files_scanned ?? 0;
  const found = filesFound(progress);
  if (found !== null && found >= checked) return `${formatCount(checked)} of ${plural(found, "file")} checked`;
  return `${plural(checked, "file")} checked`;
}

// Which buttons the progress card offers.
export function controls(progress) {
  const status = progress?.status;
  return {
    start: !isActive(progress),
    pause: status === "scanning",
    resume: status === "paused",
    cancel: isActive(progress),
  };
}

// The scan's running clock as the page keeps it: the milliseconds run in
// earlier stretches, and since when the present stretch runs (null while
// the scan does not run). It counts only while the scan runs: a pause holds
// it, a cancelled scan keeps the time it ran, and a scan that starts after
// another ended starts from nothing. Pure: `nowMs` is passed in.
export const STOPPED_CLOCK = Object.freeze({ runMs: 0, since: null, status: null });

export function nextClock(clock, progress, nowMs) {
  const last = clock ?? STOPPED_CLOCK;
  const status = progress?.status ?? null;
  const ran = last.since === null ? last.runMs : last.runMs + Math.max(0, nowMs - last.since);
  if (status === "scanning") {
    if (!ACTIVE.has(last.status)) return { runMs: 0, since: nowMs, status };
    return { runMs: last.runMs, since: last.since ?? nowMs, status };
  }
  if (status === "paused" || status === "cancelled") return { runMs: ran, since: null, status };
  return { runMs: 0, since: null, status };
}

// The seconds shown: the driver's own duration once the scan completed,
// otherwise what the clock ran.
export function elapsedSeconds(progress, clock, nowMs) {
  if (progress?.status === "completed") return progress.duration ?? 0;
  const c = clock ?? STOPPED_CLOCK;
  const ms = c.since === null ? c.runMs : c.runMs + Math.max(0, nowMs - c.since);
  return Math.floor(ms / 1000);
}

// What the page says of a finished or stopped scan that checked no file at
// all, in place of "clean": null while it runs or when it checked files.
export function emptyResultText(progress) {
  if (!progress || isActive(progress) || progress.status === "idle") return null;
  if ((progress.files_scanned ?? 0) > 0) return null;
  // A chosen folder that could not be read once the scan ran: the back end's
  // sentence says which and why.
  if (progress.status === "cancelled" && UNREAD_FOLDER.test(progress.current_file ?? ""))
    return { title: "No files were checked", text: progress.current_file };
  return emptyScanWords(progress.scan_type);
}

const UNREAD_FOLDER = /^The folder .+ could not be read: /;

// The line a scan shows while (and after) the threat database could not be
// reached for some files; null when every look-up was made.
export function cloudText(progress) {
  const n = progress?.cloud_unchecked ?? 0;
  if (!(n > 0)) return null;
  return `The threat database could not be reached: ${plural(n, "file")} ${n === 1 ? "was" : "were"} checked on this computer only.`;
}

// The words for a scan of `kind` that checked no file.
export function emptyScanWords(kind) {
  const text =
    kind === "quick"
      ? "None of the places a quick scan looks at held a file it checks."
      : kind === "custom"
        ? "The folder held no files to check."
        : "No file was found to check.";
  return { title: "No files were checked", text };
}

// What the scan page says of a finding in one of the system's own files,
// which nothing here acts on.
export const SYSTEM_FILE_TEXT = "This is one of the system's own files, which Corvantis leaves to the package manager.";

// The findings of the scan still waiting for the person, those already
// handled (trusted, excluded, quarantined), and those in the system's own
// files.
export function splitFindings(progress) {
  const threats = progress?.threats ?? [];
  const open = new Set(progress?.reviewable_ids ?? []);
  const quarantined = new Set(progress?.quarantined_ids ?? []);
  const system = new Set(progress?.system_ids ?? []);
  return threats.map((t) => ({
    ...t,
    open: open.has(t.id),
    quarantined: quarantined.has(t.id),
    system: system.has(t.id),
    // A known malware signature can only be quarantined, never trusted.
    trustable: open.has(t.id) && t.verdict !== "malicious",
  }));
}

const SEVERITY_ORDER = { critical: 0, high: 1, medium: 2, low: 3 };

export function bySeverity(a, b) {
  return (SEVERITY_ORDER[a.severity] ?? 4) - (SEVERITY_ORDER[b.severity] ?? 4) || a.path.localeCompare(b.path);
}
