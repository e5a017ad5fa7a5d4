// The software-updates page's pure logic: which apps of the last check have
// an update, what each row offers the person (update, ignore), how an update
// record stands in words, and the sentence for a check that could not list
// anything. Pure: the node test runner checks it without a window.

export const STATUS_WORDS = {
  security_update: "Security update",
  end_of_life: "Out of support",
  update_available: "Update available",
  newer_from_publisher: "Newer version from its publisher",
  up_to_date: "Up to date",
  not_known: "Version not known",
};

export const STATUS_TONES = {
  security_update: "bad",
  end_of_life: "warn",
  update_available: "info",
  newer_from_publisher: "neutral",
  up_to_date: "ok",
  not_known: "neutral",
};

const UPDATABLE = new Set(["security_update", "end_of_life", "update_available"]);

// The same app: package ids equal ignoring ASCII case, and the same scope.
export function sameApp(a, aForThisUser, b, bForThisUser) {
  return Boolean(aForThisUser) === Boolean(bForThisUser) && asciiLower(a) === asciiLower(b);
}

function asciiLower(text) {
  return String(text ?? "").replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// The record of an app, if there is one.
export function recordFor(records, app) {
  return (records ?? []).find((r) => sameApp(r.package, r.for_this_user, app.id, app.for_this_user)) ?? null;
}

// What a row lets the person do: update it (with why not, when not), ignore
// or stop ignoring its offered version.
export function rowActions(app, record) {
  const running = record?.state === "running";
  // A row shown only because it needs repair offers nothing of updates.
  if (app.needs_repair && !app.offer && !UPDATABLE.has(app.status))
    return { update: { can: false, why: "" }, ignore: { can: false }, cancel: Boolean(record) && !running };
  const queued = record && ["waiting", "waiting_to_close", "retry_later", "running"].includes(record.state);
  let update = { can: false, why: "" };
  if (!app.id) update.why = "Not an app Corvantis can update";
  else if (!app.offer) update.why = app.available ? "Update it from the app itself" : "No newer version known";
  else if (!UPDATABLE.has(app.status)) update.why = "No update that can be put in place";
  else if (app.offer.new_major && app.status !== "end_of_life") update.why = "A new major version: update it yourself";
  else if (running) update.why = "Updating now";
  else if (queued) update.why = "Queued";
  else update = { can: true, why: "" };
  const version = app.offer?.to ?? app.available ?? null;
  const ignore = app.id && version ? { can: true, ignored: Boolean(app.ignored), version } : { can: false };
  return { update, ignore, cancel: Boolean(record) && !running };
}

// The rows shown as having updates or needing repair (a failed run left them
// half set up), in the check's order (it sorts by status first), and how many
// of them an "update all" would queue.
export function appsWithUpdates(check) {
  const apps = (check?.apps ?? []).filter((a) => UPDATABLE.has(a.status) || a.offer || a.needs_repair);
  const queueable = apps.filter((a) => a.offer && UPDATABLE.has(a.status) && !a.offer.new_major && !a.ignored);
  return { apps, queueable: queueable.length };
}

// What a row that needs repair says.
export const REPAIR_TEXT =
  "A failed install or update left it half set up. The package manager finishes the job: sudo apt-get -f install";

export const STATE_WORDS = {
  waiting: "Waiting",
  running: "Updating",
  waiting_to_close: "Waiting for programs to be closed",
  retry_later: "Will try again later",
  gave_up: "Gave up",
  refused: "Not possible",
  updated: "Updated",
};

// One line of an update record: its state, and what the last try said.
export function recordLine(record) {
  const state = STATE_WORDS[record.state] ?? record.state;
  const last = record.last;
  let said = "";
  if (last?.kind === "failed") said = last.message;
  else if (last?.kind === "needs_close") said = `Close ${last.programs.join(", ")} first.`;
  else if (last?.kind === "updated") said = `Updated to ${last.to}${last.restart ? "; restart the computer to finish" : ""}.`;
  else if (last?.kind === "already_current") said = `Already at ${last.version ?? record.to}.`;
  const tone = record.state === "updated" ? "ok" : ["gave_up", "refused"].includes(record.state) ? "bad" : "info";
  return { title: `${record.name} ${record.from ?? "?"} → ${record.to}`, state, said, tone };
}

// Why a check has no list, in the person's words; null when it has one.
export function unavailableText(check) {
  const u = check?.unavailable;
  if (!u) return null;
  if (u.kind === "no_winget") return "This computer's package tools (apt-get and apt-cache) are not there, so installed apps cannot be listed.";
  if (u.kind === "not_windows") return "Installed apps cannot be listed on this computer.";
  if (u.kind === "failed") return `The check did not finish: ${u.message}`;
  return "The check did not finish.";
}

// What a finished check with a list says when no row has an update: never
// "up to date" when no app was listed, or when the advisory service could
// not be reached (`advisories_failed`, when the back end sends it).
export function summaryText(status) {
  const check = status?.check;
  if (!check || unavailableText(check)) return null;
  if ((check.apps ?? []).length === 0)
    return { tone: "warn", title: "Nothing could be checked", text: "No installed apps were listed, so nothing could be checked." };
  if (status.advisories_failed)
    return {
      tone: "warn",
      title: "Not fully checked",
      text: `Corvantis could not reach its advisory service (${status.advisories_failed}), so security updates and unsupported versions could not be checked.`,
    };
  if (appsWithUpdates(check).apps.length === 0)
    return { tone: "ok", title: "Everything is up to date", text: "No installed app has a newer version." };
  return null;
}
