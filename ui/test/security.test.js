import { test } from "node:test";
import assert from "node:assert/strict";
import { advisoryNotices, canFix, groupChecks, replaceCheck, safeUrl, checksSummary, statusLook } from "../src/lib/security.js";

const row = (id, category, status) => ({ id, category, name: id, description: "", status, severity: "low", recommendation: null });

test("statuses are shown in words, an unknown one as not checked", () => {
  assert.deepEqual(["Pass", "Warning", "Fail", "Unknown", undefined].map((s) => statusLook(s).text),
    ["Passed", "Warning", "Failed", "Not checked", "Not checked"]);
  assert.equal(statusLook("Unknown").tone, "neutral");
});

test("only fixable checks that did not pass offer a fix", () => {
  const cases = [
    [row("firewall", "Network", "Fail"), true],
    [row("temp_files", "System", "Warning"), true],
    [row("firewall", "Network", "Pass"), false],
    [row("firewall", "Network", "Unknown"), false],
    [row("secure_boot", "Security", "Warning"), false],
    [row("Firewall", "Network", "Fail"), false],
  ];
  for (const [check, expected] of cases) assert.equal(canFix(check), expected, `${check.id} ${check.status}`);
});

test("checks group by category, the worst first, ties in report order", () => {
  const groups = groupChecks([
    row("a", "Network", "Pass"), row("b", "System", "Warning"), row("c", "Network", "Fail"),
    row("d", "Network", "Unknown"), row("e", "Network", "Fail"),
  ]);
  assert.deepEqual(groups.map((g) => [g.name, g.checks.map((c) => c.id)]), [["Network", ["c", "e", "d", "a"]], ["System", ["b"]]]);
  assert.deepEqual(groupChecks(null), []);
});

test("the score's summary and a fixed row taking its place", () => {
  const report = { checks: [row("a", "N", "Fail")], score: 75, total_checks: 12, passed: 8, warnings: 2, critical: 1, not_checked: 1 };
  // No second "score": the page counts the settings that pass.
  assert.deepEqual(checksSummary(report), { tone: "bad", value: "8 of 12 settings pass", text: "8 of 12 passed, 2 warnings, 1 failed, 1 not checked" });
  assert.equal(checksSummary({ ...report, critical: 0, score: 90 }).tone, "ok");
  assert.equal(checksSummary({ ...report, passed: 1, total_checks: 1 }).value, "1 of 1 setting passes");
  assert.equal(checksSummary(null), null);
  const fixed = replaceCheck(report, row("a", "N", "Pass"));
  assert.equal(fixed.checks[0].status, "Pass");
  assert.equal(report.checks[0].status, "Fail", "the old report is not changed");
});

test("advisory notices: exploited first, ignored left out, only web links", () => {
  const status = { check: { apps: [
    { id: "V.Old", name: "Old Tool", status: "end_of_life", installed: "3.1", advisory: { title: "Line 3 ends", cves: [], exploited: false, url: null } },
    { id: "V.B", name: "Browser", status: "security_update", installed: "120", advisory: { title: "Fix", cves: ["CVE-1"], exploited: false, url: "javascript:alert(1)" } },
    { id: "V.Mail", name: "Mail", status: "security_update", installed: "9", advisory: { title: "Bad", cves: [], exploited: true, url: "https://example.test/a" } },
    { id: "V.Ign", name: "Ignored", status: "security_update", ignored: true },
    { id: "V.Up", name: "Fine", status: "up_to_date" },
  ] } };
  const notices = advisoryNotices(status);
  assert.deepEqual(notices.map((n) => n.id), ["V.Mail", "V.B", "V.Old"]);
  assert.equal(notices[0].url, "https://example.test/a");
  assert.equal(notices[1].url, null);
  assert.deepEqual(notices[1].cves, ["CVE-1"]);
  assert.deepEqual(advisoryNotices(null), []);
  assert.equal(safeUrl("http://x.test/p"), "http://x.test/p");
  assert.equal(safeUrl("https://x.test/a b"), null);
});
