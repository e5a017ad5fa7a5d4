// What the backups page decides without the back end: the held versions
// grouped by file (newest file first, versions newest first) and the sentence
// for what a restore did. Pure: the node test runner checks it without a window.

export function groupVersions(entries) {
  const byPath = new Map();
  for (const e of entries ?? []) {
    if (!byPath.has(e.original_path)) byPath.set(e.original_path, []);
    byPath.get(e.original_path).push(e);
  }
  const groups = [...byPath.entries()].map(([path, versions]) => {
    const sorted = [...versions].sort((a, b) => b.version - a.version);
    return { path, name: sorted[0].file_name, versions: sorted, latest: sorted[0].backed_up_at };
  });
  return groups.sort((a, b) => String(b.latest).localeCompare(String(a.latest)) || a.path.localeCompare(b.path));
}

// The sentence for a restore's answer.
export function restoreText(result) {
  // A chooser that was cancelled restores nothing and says nothing.
  if (result === null || result === undefined) return null;
  if (result?.restored_to) return `Version restored to ${result.restored_to}.`;
  if (result?.could_not_keep) return `Nothing was restored: the file in place could not be backed up first. ${result.could_not_keep}`;
  if (result?.unchanged) return `The file already holds version ${result.version}; nothing was changed.`;
  let text = `Version ${result.version} was restored.`;
  if (result.kept_new) text += ` What was there is kept as version ${result.kept_as}.`;
  else if (result.kept_as) text += ` What was there matches version ${result.kept_as}.`;
  else if (result.not_kept) text += " What was there was not kept.";
  if (result.removed) text += ` Version ${result.removed} was removed to make room.`;
  return text;
}

// Where the versions are kept, in words, from the store's figures.
export function storeText(stats) {
  if (!stats) return "";
  if (!stats.protected) return "Kept in this app's own folder, up to five versions of each file.";
  let text = `Kept by the protection service, out of reach of other programs; every version of the last ${stats.all_kept_for_days} days stays.`;
  if (stats.not_moved > 0) text += ` ${stats.not_moved === 1 ? "1 older version is" : `${stats.not_moved} older versions are`} still in the app's own folder.`;
  return text;
}

// The files a folder's back-up or restore did not keep or put back, grouped
// by the sentence of why: the most common reason first, with its count and
// the first few files.
export function failureGroups(failures, shown = 20) {
  const byReason = new Map();
  for (const f of failures ?? []) {
    if (!byReason.has(f.error)) byReason.set(f.error, []);
    byReason.get(f.error).push(f.path);
  }
  return [...byReason.entries()]
    .map(([reason, paths]) => ({ reason, count: paths.length, paths: paths.slice(0, shown) }))
    .sort((a, b) => b.count - a.count || a.reason.localeCompare(b.reason));
}

function filesText(n, formatCount) {
  return n === 1 ? "1 file" : `${formatCount(n)} files`;
}

// What a folder's back-up did, in words, and whether it is a failure: every
// file not kept makes it one, with the sentence of why.
export function folderBackupText(answer, formatCount = String) {
  if (answer === null || answer === undefined) return null;
  const made = answer.backed_up?.length ?? 0;
  const failed = answer.not_backed_up ?? [];
  if (failed.length === 0) return { text: `${filesText(made, formatCount)} ${made === 1 ? "was" : "were"} backed up`, kind: "ok" };
  const groups = failureGroups(failed);
  const reason = groups[0].reason.replace(/\.$/, "");
  const more = groups.length > 1 ? " (and other reasons, listed below)" : "";
  return {
    text: `${filesText(failed.length, formatCount)} ${failed.length === 1 ? "was" : "were"} not backed up: ${reason}${more}. ${formatCount(made)} ${made === 1 ? "was" : "were"} backed up.`,
    kind: "error",
  };
}

// What a folder's restore did, in words, and whether it is a failure.
export function folderRestoreText(answer, formatCount = String) {
  if (answer === null || answer === undefined) return null;
  let text = `${filesText(answer.restored, formatCount)} restored`;
  if (answer.unchanged) text += `, ${formatCount(answer.unchanged)} already as backed up`;
  if (answer.kept_new) text += `; what was there is kept as a new version for ${filesText(answer.kept_new, formatCount)}`;
  const failed = answer.not_restored ?? [];
  if (failed.length === 0) return { text: `${text}.`, kind: "ok" };
  return { text: `${text}. ${filesText(failed.length, formatCount)} could not be restored: ${failureGroups(failed)[0].reason}`, kind: "error" };
}
