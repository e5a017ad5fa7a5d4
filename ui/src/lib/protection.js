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

// The headline: the overall word, its tone, the score and who protects.
export function overallLine(overview) {
  if (!overview) return null;
  const word = overview.overall_status;
  return {
    word: OVERALL_WORDS[word] ?? word,
    tone: OVERALL_TONES[word] ?? "neutral",
    score: overview.security_score ?? 0,
    where: overview.runs_in_app
      ? "The app protects this computer itself: the protection service does not answer."
      : "The protection service protects this computer.",
  };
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
