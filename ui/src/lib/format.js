// How sizes, counts, times and durations read on the pages. Pure functions:
// the node test runner checks them without a window.

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

// 1536 -> "1.5 KB"; units of 1024, one decimal below 10 of a unit, none above.
export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return "–";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  const digits = value < 10 ? 1 : 0;
  let text = value.toFixed(digits);
  // 1023.96 KB rounds up to "1024 KB": say "1.0 MB" instead.
  if (Number(text) >= 1024 && unit < SIZE_UNITS.length - 1) {
    unit += 1;
    text = (Number(text) / 1024).toFixed(1);
  }
  return `${text} ${SIZE_UNITS[unit]}`;
}

// 1234567 -> "1,234,567".
export function formatCount(count) {
  const n = Number(count);
  if (!Number.isFinite(n)) return "–";
  const whole = Math.trunc(n);
  const sign = whole < 0 ? "-" : "";
  return sign + String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// "1 threat", "2 threats", "1,024 files".
export function plural(count, one, many = `${one}s`) {
  return `${formatCount(count)} ${Number(count) === 1 ? one : many}`;
}

// Whole seconds as "45 s", "3 min 05 s", "2 h 04 min".
export function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  if (s < 60) return `${s} s`;
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return `${minutes} min ${String(s % 60).padStart(2, "0")} s`;
  const hours = Math.floor(minutes / 60);
  return `${hours} h ${String(minutes % 60).padStart(2, "0")} min`;
}

// A percentage for a bar and its label: clamped to 0..100, one decimal
// below 10 %, whole numbers above.
export function formatPercent(value) {
  const n = Math.min(100, Math.max(0, Number(value) || 0));
  return `${n < 10 && n > 0 ? n.toFixed(1) : Math.floor(n)} %`;
}

// The Date of an RFC 3339 text or of Unix seconds; null when it is not one.
export function parseTime(value) {
  if (value === null || value === undefined || value === "") return null;
  const date = typeof value === "number" ? new Date(value * 1000) : new Date(String(value));
  return Number.isNaN(date.getTime()) ? null : date;
}

const pad = (n) => String(n).padStart(2, "0");

// "2024-05-01 14:03" in the computer's local time; the text itself when it
// cannot be read as a time.
export function formatTime(value) {
  const date = parseTime(value);
  if (!date) return value ? String(value) : "–";
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// "just now", "5 minutes ago", "yesterday", "3 days ago", then the date;
// times ahead read "in 5 minutes", "in 2 days".
export function formatRelative(value, now = new Date()) {
  const date = parseTime(value);
  if (!date) return value ? String(value) : "never";
  const diff = Math.round((now.getTime() - date.getTime()) / 1000);
  const ahead = diff < 0;
  const s = Math.abs(diff);
  const say = (n, unit) => (ahead ? `in ${plural(n, unit)}` : `${plural(n, unit)} ago`);
  if (s < 45) return ahead ? "in a moment" : "just now";
  if (s < 3600) return say(Math.max(1, Math.round(s / 60)), "minute");
  if (s < 86400) return say(Math.round(s / 3600), "hour");
  const days = Math.round(s / 86400);
  if (days === 1) return ahead ? "tomorrow" : "yesterday";
  if (days < 14) return say(days, "day");
  return formatTime(date.toISOString()).slice(0, 10);
}

// The last part of a Windows or POSIX path, for a short label.
export function baseName(path) {
  const text = String(path ?? "");
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  return cut >= 0 && cut < text.length - 1 ? text.slice(cut + 1) : text;
}

// A long path cut in the middle so that its start and its file name stay.
export function shortenPath(path, max = 64) {
  const text = String(path ?? "");
  if (text.length <= max) return text;
  const keepEnd = Math.min(text.length, Math.max(Math.floor(max * 0.6), baseName(text).length));
  const keepStart = Math.max(3, max - keepEnd - 1);
  return `${text.slice(0, keepStart)}…${text.slice(text.length - (max - keepStart - 1))}`;
}
