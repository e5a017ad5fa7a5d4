// Paging, filtering and chart series for the history and finder pages, and the
// toast queue. Pure: the node test runner checks them without a window.

// One page of a list: {items, page, pages}, the page held within range.
export function pageOf(items, page, size) {
  const list = items ?? [];
  const pages = Math.max(1, Math.ceil(list.length / size));
  const current = Math.min(Math.max(1, Math.floor(page) || 1), pages);
  return { items: list.slice((current - 1) * size, current * size), page: current, pages };
}

// Scan-history rows whose kind and findings match the filter
// {kind: "all" | word, withThreats: bool}.
export function filterHistory(rows, filter = {}) {
  return (rows ?? []).filter(
    (row) =>
      (!filter.kind || filter.kind === "all" || row.scan_type === filter.kind) &&
      (!filter.withThreats || row.threats_found > 0),
  );
}

// The findings-per-scan chart: oldest first, one bar per scan.
export function findingsSeries(history) {
  return [...(history ?? [])]
    .filter((row) => row.completed_at || row.started_at)
    .sort((a, b) => String(a.completed_at || a.started_at).localeCompare(String(b.completed_at || b.started_at)))
    .map((row) => ({ at: row.completed_at || row.started_at, value: row.threats_found ?? 0, kind: row.scan_type }));
}

// A "nice" top for a chart's axis: 1, 2, 5 or 10 times a power of ten, never
// below 1.
export function niceMax(value) {
  const v = Math.max(1, Number(value) || 0);
  const power = 10 ** Math.floor(Math.log10(v));
  for (const step of [1, 2, 5, 10]) if (v <= step * power) return step * power;
  return 10 * power;
}

// The ticks of a chart's value axis up to `max`: nought, the middle and the
// top. A chart of whole counts leaves out a middle that is not whole (a top
// of 1 reads 0 and 1, never 0, 0.5 shown as 0, and 1).
export function axisTicks(max, wholeOnly = false) {
  const middle = max / 2;
  if (wholeOnly && !Number.isInteger(middle)) return max > 0 ? [0, max] : [0];
  return [...new Set([0, middle, max])];
}

// The toast queue: the newest last, at most `max`; an equal text shown again
// replaces its older copy instead of stacking.
export function pushToast(list, toast, max = 4) {
  const rest = list.filter((t) => !(t.text === toast.text && t.kind === toast.kind));
  return [...rest, toast].slice(-max);
}

export function dropToast(list, id) {
  return list.filter((t) => t.id !== id);
}

// The size bar chart of the file finder: the largest `count` files, each with
// its share of the largest one.
export function sizeBars(files, count = 10) {
  const top = [...(files ?? [])].sort((a, b) => b.size_bytes - a.size_bytes).slice(0, count);
  const largest = top.length ? top[0].size_bytes : 0;
  return top.map((f) => ({ ...f, share: largest > 0 ? f.size_bytes / largest : 0 }));
}

// The progress bar of a file search from a "files://progress" payload:
// a fraction where the phase gives one, null (an indeterminate bar) where it
// only counts.
export function searchFraction(progress) {
  if (!progress) return null;
  if (progress.bytes_total > 0) return Math.min(1, progress.bytes_done / progress.bytes_total);
  if (progress.files_total > 0) return Math.min(1, progress.files / progress.files_total);
  return null;
}
