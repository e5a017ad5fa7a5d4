// The protection page's pure logic: each module's row (switch, state, what it
// covers, its alerts), the overall line, and the recent events drawn from the
// threat log. Pure: the node test runner checks it without a window.

export const STATUS_WORDS = { active: "On", error: "Not running", inactive: "Off" };
export const STATUS_TONES = { active: "ok", error: "bad", inactive: "neutral" };

export const OVERALL_WORDS = {
  protected: "Protected",
  partial: "Partly protected",
  "at-risk": "At risk",
  disabled: "Protection is off",
  threats: "Threats need your attention",
  attention: "Findings to check",
};

export const OVERALL_TONES = {
  protected: "ok",
  partial: "warn",
  "at-risk": "bad",
  disabled: "bad",
  threats: "bad",
  attention: "warn",
};

// One row per module of the status, in its order, with the coverage record of
// the same id (or an empty one while coverage is not there).
export function moduleRows(overview, coverage) {
  const byId = new Map((coverage ?? []).map((w) => [w.id, w]));
  return (overview?.modules ?? []).map((m) => {
    const w = byId.get(m.id) ?? { watches: [], how: "", alerts: 0, last_alert: null };
    return {
      id: m.id,
      name: m.name,
      enabled: Boolean(m.enabled),
      status: m.status,
      word: STATUS_WORDS[m.status] ?? m.status,
      tone: STATUS_TONES[m.status] ?? "neutral",
      note: m.note ?? null,
      watches: w.watches ?? [],
      how: w.how ?? "",
      alerts: w.alerts ?? 0,
      lastAlert: w.last_alert ?? null,
    };
  });
}

// The headline: the overall word, its tone, the score, whether real-time
// protection is off (in words, else null) and who protects. The header, Home
// and the Protection page all say it this way.
export function overallLine(overview) {
  if (!overview) return null;
  const word = overview.overall_status;
  return {
    word: OVERALL_WORDS[word] ?? word,
    tone: OVERALL_TONES[word] ?? "neutral",
    score: overview.security_score ?? 0,
    realtimeOff: overview.real_time_protection ? null : "Real-time protection is off",
    where: overview.service_refused
      ? `The app protects this computer itself. ${overview.service_refused}`
      : overview.runs_in_app
        ? "The app protects this computer itself: the protection service does not answer."
        : "The protection service protects this computer.",
  };
}

// The header's line: how start-up went, then, once ready, the protection
// status in the same words as the protection page. Before the first status
// arrives the header says it is checking, never "ready".
export function headerLine(startup, overview) {
  if (startup?.failed) return { tone: "bad", text: "Corvantis could not start", detail: startup.failed };
  if (!startup?.ready) return { tone: "pending", text: "Starting…", detail: "Corvantis is getting its engines ready." };
  if (!overview) return { tone: "pending", text: "Checking protection…", detail: "Corvantis is reading the state of its modules." };
  const line = overallLine(overview);
  let detail = `Security score ${line.score}`;
  if (overview.service_refused) detail = overview.service_refused;
  else if (line.realtimeOff) detail = line.realtimeOff;
  return { tone: line.tone === "neutral" ? "pending" : line.tone, text: line.word, detail };
}

// The threat-log rows that real-time protection wrote: files it found
// (source "realtime") and the shield's alerts, newest first, at most `limit`.
export function recentEvents(rows, limit = 20) {
  const events = [];
  for (const row of rows ?? []) {
    let module = null;
    if (row.source === "realtime") module = "realtime";
    else if ((row.threat_type ?? "").toLowerCase() === "ransomware") module = "ransomware";
    if (!module) continue;
    const action = row.action ?? "reported";
    events.push({
      id: row.id,
      module,
      at: row.detected_at,
      title: row.name,
      path: row.path,
      action,
      tone: action === "quarantined" ? "ok" : module === "ransomware" ? "bad" : "warn",
    });
  }
  events.sort((a, b) => String(b.at).localeCompare(String(a.at)));
  return events.slice(0, limit);
}

// The folder text the shield form may send: trimmed, not empty.
export function folderToAdd(text) {
  const value = String(text ?? "").trim();
  return value.length > 0 ? value : null;
}
