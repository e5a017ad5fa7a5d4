// What the Security checks page works out from the checks' report and from
// the software check's answer. Pure: the node test runner checks it without a
// window.

// The checks whose fix the back end can apply, by their exact id.
export const FIXABLE = new Set(["firewall", "auto_updates", "guest_account", "remote_desktop", "password_policy", "temp_files"]);

// How a status is shown: a pill tone and a word. An Unknown check is shown as
// not checked, never as passed or failed.
export function statusLook(status) {
  switch (status) {
    case "Pass":
      return { tone: "ok", text: "Passed" };
    case "Warning":
      return { tone: "warn", text: "Warning" };
    case "Fail":
      return { tone: "bad", text: "Failed" };
    default:
      return { tone: "neutral", text: "Not checked" };
  }
}

// Whether a row offers its Fix button: a fixable check that did not pass and
// whose state is known.
export function canFix(check) {
  return FIXABLE.has(check?.id) && (check.status === "Warning" || check.status === "Fail");
}

// The rows grouped by category, in the order the categories first appear,
// and within a group the failed first, then warnings, unknown and passed; the
// report's own order breaks ties.
const RANK = { Fail: 0, Warning: 1, Unknown: 2, Pass: 3 };
export function groupChecks(checks) {
  const groups = [];
  (checks ?? []).forEach((check, index) => {
    let group = groups.find((g) => g.name === check.category);
    if (!group) {
      group = { name: check.category, checks: [] };
      groups.push(group);
    }
    group.checks.push({ check, index });
  });
  for (const g of groups) {
    g.checks.sort((a, b) => (RANK[a.check.status] ?? 2) - (RANK[b.check.status] ?? 2) || a.index - b.index);
    g.checks = g.checks.map((c) => c.check);
  }
  return groups;
}

// The checks' tone, their count in words and a sentence about the report.
// The security score is the protection status's alone (Home, the header and
// the real-time page show it); this page counts the settings that pass.
export function checksSummary(report) {
  if (!report) return null;
  const tone = report.critical > 0 ? "bad" : report.score >= 80 ? "ok" : "warn";
  const parts = [`${report.passed} of ${report.total_checks} passed`];
  if (report.warnings) parts.push(`${report.warnings} ${report.warnings === 1 ? "warning" : "warnings"}`);
  if (report.critical) parts.push(`${report.critical} failed`);
  if (report.not_checked) parts.push(`${report.not_checked} not checked`);
  const settings = report.total_checks === 1 ? "setting passes" : "settings pass";
  return { tone, value: `${report.passed} of ${report.total_checks} ${settings}`, text: parts.join(", ") };
}

// A fixed check's row as the report shows it after the fix: the fresh row of
// the same id from a new report, else the old row.
export function replaceCheck(report, fresh) {
  if (!report || !fresh) return report;
  const checks = report.checks.map((c) => (c.id === fresh.id ? fresh : c));
  return { ...report, checks };
}

// The apps of the last software check that have a security notice: a
// security update or a line that is no longer supported, with the advisory
// the server gave; the exploited ones first, then security updates, then end
// of life, each by name. Apps the person ignores are left out.
export function advisoryNotices(status) {
  const apps = status?.check?.apps ?? [];
  const rank = (n) => (n.kind === "security_update" ? (n.exploited ? 0 : 1) : 2);
  return apps
    .filter((a) => (a.status === "security_update" || a.status === "end_of_life") && !a.ignored)
    .map((a) => ({
      id: a.id,
      name: a.name,
      installed: a.installed ?? null,
      kind: a.status,
      title: a.advisory?.title ?? (a.status === "end_of_life" ? "This version is no longer supported." : "A security update is waiting."),
      cves: a.advisory?.cves ?? [],
      exploited: Boolean(a.advisory?.exploited),
      url: safeUrl(a.advisory?.url),
    }))
    .sort((x, y) => rank(x) - rank(y) || x.name.localeCompare(y.name));
}

// Only web addresses are offered as links.
export function safeUrl(url) {
  if (typeof url !== "string") return null;
  return /^https?:\/\/[^\s]+$/i.test(url) ? url : null;
}
