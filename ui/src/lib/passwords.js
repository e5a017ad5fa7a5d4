// What the passwords page decides without the back end: which entries a
// search shows, the tone of a strength score, the words for a breach check and
// for the breach watch's state, and how long a copied password stays on the
// clipboard. Pure: the node test runner checks it without a window.

import { plural } from "./format.js";

// A copied password is wiped from the clipboard after this long.
export const CLIPBOARD_MS = 30000;

// The entries whose site, address, user name or category holds the text (any
// case); all of them for empty text.
export function filterEntries(entries, text) {
  const needle = String(text ?? "").trim().toLowerCase();
  if (!needle) return entries;
  return entries.filter((e) =>
    [e.site_name, e.site_url, e.username, e.category].some((v) => String(v ?? "").toLowerCase().includes(needle)),
  );
}

// The pill tone of a strength label.
export function strengthTone(label) {
  switch (label) {
    case "Very Strong":
    case "Strong":
      return "ok";
    case "Good":
      return "info";
    case "Fair":
      return "warn";
    default:
      return "bad";
  }
}

// The sentence for a breached-password answer {breached, count}.
export function breachText(result) {
  if (!result?.breached) return "This password was not found in known data breaches.";
  const n = Number(result.count);
  const times = n === 1 ? "once" : `${n.toLocaleString("en-US")} times`;
  return `This password appeared ${times} in known data breaches. Do not use it.`;
}

// The pill and sentence for the breach watch's status as the server gave it.
export function watchView(status) {
  const state = status?.state ?? "signed_out";
  if (state === "signed_out") return { tone: "neutral", label: "Signed out", text: "Sign in to your Corvantis account to have its e-mail address watched for data breaches." };
  const found = status.breaches?.length ?? 0;
  if (found > 0) return { tone: "bad", label: `${found} ${found === 1 ? "breach" : "breaches"} found`, text: `The address ${status.email ?? ""} appears in known data breaches.`.replace("  ", " ") };
  return { tone: "ok", label: "No breaches found", text: `The address ${status.email ?? "of your account"} is watched; nothing was found.` };
}

// Whether a save may be sent: the same checks the vault makes first.
export function entryProblem(entry) {
  if (!String(entry.siteName ?? "").trim()) return "Site name is required";
  if (!entry.passwordValue) return "Password is required";
  return null;
}

// The toast after an import: "1 password was imported", "3 passwords were imported",
// then the rows left out for want of a name or a password and the columns not read.
export function importedText(answer) {
  const count = answer?.imported ?? 0;
  let text = `${plural(count, "password")} ${count === 1 ? "was" : "were"} imported`;
  const skipped = answer?.skipped ?? 0;
  if (skipped > 0) text += `; ${plural(skipped, "row")} without a name or a password (such as secure notes) ${skipped === 1 ? "was" : "were"} left out`;
  const notRead = answer?.not_read ?? [];
  if (notRead.length > 0) text += `; not read: ${notRead.map((n) => `"${n}"`).join(", ")}`;
  return text;
}
