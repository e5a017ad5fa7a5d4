// What the PC-care page works out from the tools' answers. Pure: the node test
// runner checks it without a window.

// The paths a clean is asked for: every entry of the scan, in its order.
export function junkPaths(scan) {
  return (scan?.files ?? []).map((f) => f.path);
}

// What a scan left alone and why, as sentences; none when nothing was left.
export function junkLeftAlone(scan, formatBytes) {
  if (!scan) return [];
  const out = [];
  const inUse = (scan.in_use_bytes ?? 0) + (scan.in_use_folder_bytes ?? 0);
  if (scan.recent_bytes > 0) out.push(`${formatBytes(scan.recent_bytes)} is less than a day old, so it is kept.`);
  if (inUse > 0) out.push(`${formatBytes(inUse)} is in use by a program, so it is kept.`);
  if (scan.folders_not_checked > 0)
    out.push(`${scan.folders_not_checked} folder${scan.folders_not_checked === 1 ? " was" : "s were"} not looked at in time.`);
  return out;
}

// The top of the drives' chart: the largest drive's size, so that a bar's
// height is its share of the drive.
export function driveTop(drives) {
  return Math.max(0, ...(drives ?? []).map((d) => d.total_bytes || 0));
}

// One bar per drive: its used share, the label its letter.
export function driveBars(drives) {
  return (drives ?? [])
    .filter((d) => d.total_bytes > 0)
    .map((d) => ({ label: d.drive, value: d.used_bytes, title: `${d.drive} ${Math.round(d.usage_percent)}% used` }));
}

// The installed programs whose name or publisher holds the text, any case.
export function filterPrograms(programs, text) {
  const needle = String(text ?? "").trim().toLowerCase();
  const found = needle
    ? (programs ?? []).filter(
        (p) => p.name.toLowerCase().includes(needle) || (p.publisher ?? "").toLowerCase().includes(needle),
      )
    : programs ?? [];
  // Those a failed run left half set up come first, so they are seen.
  return [...found.filter((p) => p.needs_repair), ...found.filter((p) => !p.needs_repair)];
}
