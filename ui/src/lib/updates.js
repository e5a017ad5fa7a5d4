// Settings → App Updates, its pure logic: how the app's update status is told
// (the state line, the one button that moves the update on, the progress, the
// messages), and the release history made safe to draw. The node test runner
// checks it without a window.

const text = (value) => (typeof value === "string" && value.trim() !== "" ? value : null);

export const PHASES = ["idle", "checking", "up_to_date", "available", "downloading", "ready", "error", "managed_by_store"];

// The buttons, by what they ask.
export const ACTIONS = {
  check: { id: "updates-check", command: "update_check", label: "Check for updates" },
  download: { id: "updates-download", command: "update_download", label: "Update now" },
  install: { id: "updates-install", command: "update_install", label: "Restart & update" },
};

function stateLine(phase, current, offered, percent) {
  switch (phase) {
    case "checking":
      return "Checking for updates…";
    case "up_to_date":
      return `Corvantis ${current} is up to date.`;
    case "available":
      return `Version ${offered} is available.`;
    case "downloading":
      return percent === null ? `Downloading version ${offered}…` : `Downloading version ${offered}… ${percent}%`;
    case "ready":
      return `Version ${offered} is downloaded and checked. Restart Corvantis to install it.`;
    case "error":
      return "The last check for updates did not get through.";
    case "managed_by_store":
      return "This copy is kept up to date by the store it was installed from.";
    default:
      return "Corvantis has not looked for updates since it started.";
  }
}

// The status (the answer of update_status and the payload of
// "update://status") as the card draws it; anything out of shape draws as
// nothing known.
export function updateView(status) {
  const s = status && typeof status === "object" ? status : {};
  const phase = PHASES.includes(s.phase) ? s.phase : "idle";
  const current = text(s.current_version) ?? "";
  const a = s.available && typeof s.available === "object" ? s.available : null;
  const available = a && text(a.version) ? { version: a.version, date: text(a.date), notes: text(a.notes) } : null;
  const percent = Number.isInteger(s.progress) ? Math.min(100, Math.max(0, s.progress)) : null;
  const offered = available ? available.version : "";
  let action = null;
  if (["idle", "checking", "up_to_date", "error"].includes(phase)) action = ACTIONS.check;
  if (phase === "available") action = available ? ACTIONS.download : ACTIONS.check;
  if (phase === "ready") action = ACTIONS.install;
  const whatsNewFrom = text(s.whats_new_from);
  return {
    phase,
    current,
    title: current ? `Corvantis ${current}` : "Corvantis",
    line: stateLine(phase, current, offered, percent),
    tone: phase === "error" ? "bad" : phase === "available" || phase === "ready" ? "warn" : phase === "up_to_date" ? "ok" : "",
    action,
    // Another check may be asked while a found update waits to be downloaded.
    recheck: phase === "available" && available !== null,
    busy: phase === "checking" || phase === "downloading",
    progress: phase === "downloading" ? (percent === null ? null : percent / 100) : null,
    available,
    error: text(s.error),
    notInstalled: text(s.not_installed),
    lastChecked: text(s.last_checked_at),
    autoCheck: s.auto_check === true,
    canSwitch: phase !== "managed_by_store",
    serviceUpdates: s.service_updates === true,
    whatsNew: whatsNewFrom ? { from: whatsNewFrom, to: current, notes: text(s.whats_new_notes) } : null,
  };
}

// The answer of get_release_notes: the releases with the three texts, in the
// server's order; anything else left out.
export function releaseHistory(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((r) => r && typeof r === "object" && typeof r.version === "string" && r.version !== "")
    .map((r) => ({
      version: r.version,
      publishedAt: typeof r.published_at === "string" ? r.published_at : "",
      notes: typeof r.notes === "string" ? r.notes : "",
    }));
}
