// What the quarantine and detection history cards show of their answers, and
// which actions they offer. Pure: the node test runner checks it without a
// window.

const ACTION_WORDS = {
  quarantined: "Quarantined",
  restored: "Restored",
  reported: "Left in place",
  allowed: "Trusted",
  cleared: "Clean now",
  alerted: "Alert",
  blocked_by_windows: "Blocked by Windows",
};

// The person's words for a threat-log action.
export function actionText(action) {
  return ACTION_WORDS[action] ?? (action ? String(action) : "Unknown");
}

export function actionTone(action) {
  if (action === "quarantined" || action === "allowed" || action === "cleared" || action === "restored") return "ok";
  if (action === "reported" || action === "alerted") return "warn";
  return "neutral";
}

// A history entry can be marked reviewed while it asks for attention and is
// not reviewed yet.
export function canMarkReviewed(entry) {
  return Boolean(entry?.review) && !entry.reviewed;
}

// A reported file that is still where it was found can go to the trash.
export function canDeleteFile(entry) {
  return entry?.action === "reported" && entry.still_there === true;
}

// "File" with its fingerprint's start, or "Folder".
export function exclusionText(exclusion) {
  if (exclusion?.kind === "folder") return "Folder and everything in it";
  const sha = String(exclusion?.sha256 ?? "");
  return sha ? `This file's content (${sha.slice(0, 12)}…)` : "This file";
}
