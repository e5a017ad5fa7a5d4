// What the device health and usage pages draw from their commands' answers:
// the tone of a status, the points of their charts, and the battery's
// capacity kept from one check to the next. Pure: the node test runner checks
// them without a window.

// The pill tone and the words of a device status.
export function statusTone(status) {
  switch (status) {
    case "ok":
      return { tone: "ok", text: "Good" };
    case "warning":
      return { tone: "warn", text: "Needs a look" };
    case "failing":
      return { tone: "bad", text: "Failing" };
    default:
      return { tone: "neutral", text: "Not available" };
  }
}

// One point per disk that reports the figure (`wear_percent` or
// `temperature_c`), for a horizontal bar chart.
export function diskPoints(disks, figure) {
  return (disks ?? [])
    .filter((d) => typeof d[figure] === "number")
    .map((d) => ({ label: d.name, value: d[figure] }));
}

// The battery history with one more check: one entry per day and battery
// (the latest of the day wins), the newest `keep` days.
export function addBatteryReading(history, report, day, keep = 60) {
  const batteries = report?.battery?.batteries ?? [];
  const readings = batteries.map((b) => (typeof b.health_percent === "number" ? b.health_percent : null));
  if (!readings.some((r) => r !== null)) return history ?? [];
  const kept = (history ?? []).filter((h) => h.day !== day);
  kept.push({ day, capacity: readings });
  kept.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
  return kept.slice(-keep);
}

// The points of the first battery's capacity over the days kept.
export function batteryPoints(history) {
  return (history ?? [])
    .filter((h) => typeof h.capacity?.[0] === "number")
    .map((h) => ({ label: h.day.slice(5), value: h.capacity[0], title: `${h.day}: ${h.capacity[0]} % of its design` }));
}

// A chart axis figure: whole numbers as they are, a fraction below 10 with
// one decimal ("0.5"), so that small scales do not read "1, 1, 0".
export function axisNumber(value) {
  const n = Number(value) || 0;
  return n < 10 && !Number.isInteger(n) ? n.toFixed(1) : String(Math.round(n));
}

// Milliseconds as whole minutes.
export function minutes(ms) {
  return Math.round((Number(ms) || 0) / 60000);
}

// The report's bars as chart points of minutes in use: by hour ("09") or by
// day ("03-15"), the label taken from the bar's own local start.
export function usagePoints(report) {
  return (report?.bars ?? []).map((bar) => {
    const start = String(bar.start ?? "");
    const label = report.by === "hour" ? start.slice(11, 13) : start.slice(5, 10);
    const value = minutes(bar.times?.in_use_ms);
    return { label, value, title: `${label}: ${value} min in use, ${minutes(bar.times?.idle_ms)} min idle` };
  });
}

// The apps with the most time in use, as horizontal bar points of minutes.
export function appPoints(report, top = 10) {
  return (report?.apps ?? [])
    .filter((a) => a.in_use_ms > 0 || a.front_ms > 0)
    .slice(0, top)
    .map((a) => ({ label: a.name, value: minutes(a.in_use_ms) }));
}
