// The watching page's pure parts: the groups its entries are shown in (the
// report's own order of areas and kinds), what each removal offer lets the
// person do, and the summary of a removal's outcome. The node test runner
// checks them without a window.

export const AREAS = [
  { id: "management", title: "Who manages this computer" },
  { id: "traffic", title: "Web traffic" },
  { id: "certificates", title: "Certificates" },
  { id: "browsers", title: "Browsers" },
  { id: "remote_access", title: "Remote access" },
  { id: "this_app", title: "This app" },
];

export const KINDS = [
  { id: "startup", title: "Start-up entries" },
  { id: "task", title: "Scheduled tasks" },
  { id: "service", title: "Services" },
  { id: "proxy", title: "Proxies" },
  { id: "environment", title: "Environment variables" },
  { id: "browser_policy", title: "Browser policies" },
  { id: "installed_entry", title: "Installed programs" },
  { id: "certificate", title: "Certificates" },
];

// Entries in groups, in the order of `order`; groups with no entry are left
// out, and entries keep the report's order inside their group.
export function groupBy(items, key, order) {
  return order
    .map((g) => ({ ...g, items: (items ?? []).filter((i) => i[key] === g.id) }))
    .filter((g) => g.items.length > 0);
}

// What the person can do with an entry: "remove" (the app or the service
// removes it), "close" (a running program), "no" with its reason, or nothing.
export function offerOf(removal) {
  if (!removal) return { action: null };
  switch (removal.by) {
    case "here":
      return { action: "remove", by: "this app" };
    case "admin":
      return { action: "remove", by: "the protection service" };
    case "close":
      return { action: "close" };
    case "no":
      return { action: "no", why: removal.why ?? "" };
    default:
      return { action: null };
  }
}

// One line per item of a removal's outcome, removed first.
export function outcomeLines(outcome, titleOf = (id) => id) {
  const removed = (outcome?.removed ?? []).map((r) => ({ id: r.id, ok: true, text: `Removed: ${r.title}` }));
  const refused = (outcome?.not_removed ?? []).map((n) => ({ id: n.id, ok: false, text: `${titleOf(n.id)}: ${n.why}` }));
  return [...removed, ...refused];
}

export const verdictWords = { not_safe: "Not so safe", check: "Check", safe: "Safe" };
export const verdictTone = { not_safe: "bad", check: "warn", safe: "ok" };
