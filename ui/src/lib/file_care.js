// What the file finder page works out from the large-file and duplicate
// searches. Pure: the node test runner checks it without a window.

// The places the large-file search can look in: a folder the person chooses,
// then every drive with space that the drive list gives, as "C:\\".
export function largeRoots(drives) {
  const out = [{ value: "", label: "A folder I choose…" }];
  for (const d of drives ?? []) {
    if (d?.drive && d.total_bytes > 0) out.push({ value: d.drive, label: `The whole ${d.drive} drive` });
  }
  return out;
}

// What each duplicate group takes beyond one kept copy, most first, at most
// `count` bars; the label is the group's first file name.
export function duplicateBars(groups, count = 8) {
  return [...(groups ?? [])]
    .map((g) => ({
      label: g.files?.[0]?.name || "",
      value: (g.size_bytes ?? 0) * Math.max(0, (g.files?.length ?? 0) - 1),
    }))
    .filter((b) => b.value > 0)
    .sort((a, b) => b.value - a.value)
    .slice(0, count);
}

// Every copy but the first of each group: what "choose the extra copies"
// picks, so that one copy of each stays.
export function extraCopies(groups) {
  return (groups ?? []).flatMap((g) => (g.files ?? []).slice(1).map((f) => f.id));
}

// The lists after a delete: the deleted ids leave every group, and a group
// left with one file leaves the list.
export function afterDelete(groups, deleted) {
  const gone = new Set(deleted ?? []);
  return (groups ?? [])
    .map((g) => ({ ...g, files: g.files.filter((f) => !gone.has(f.id)) }))
    .filter((g) => g.files.length > 1);
}
