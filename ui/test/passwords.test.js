import assert from "node:assert/strict";
import { test } from "node:test";
import { breachText, entryProblem, filterEntries, importedText, strengthTone, watchView } from "../src/lib/passwords.js";

test("a search finds entries by site, address, user or category, in any case", () => {
  const entries = [
    { site_name: "Bank", site_url: "https://bank.example", username: "amy", category: "Money" },
    { site_name: "Mail", site_url: "", username: "AMY@example.com", category: "Imported" },
    { site_name: "Games", site_url: "", username: "", category: "" },
  ];
  const cases = [["", 3], ["  ", 3], ["amy", 2], ["BANK.EX", 1], ["imported", 1], ["nothing", 0]];
  for (const [text, n] of cases) assert.equal(filterEntries(entries, text).length, n, text);
});

test("strength tones, breach sentences and the watch's state", () => {
  assert.deepEqual(["Weak", "Fair", "Good", "Strong", "Very Strong"].map(strengthTone), ["bad", "warn", "info", "ok", "ok"]);
  assert.match(breachText({ breached: false, count: 0 }), /not found/);
  assert.match(breachText({ breached: true, count: 1 }), /once/);
  assert.match(breachText({ breached: true, count: 3730471 }), /3,730,471 times/);
  assert.equal(watchView({ state: "signed_out" }).label, "Signed out");
  assert.equal(watchView({ state: "checked", email: "a@b", breaches: [{ id: "x" }, { id: "y" }] }).label, "2 breaches found");
  assert.equal(watchView({ state: "checked", email: "a@b", breaches: [] }).tone, "ok");
  assert.equal(entryProblem({ siteName: " \t", passwordValue: "" }), "Site name is required");
  assert.equal(entryProblem({ siteName: "S", passwordValue: "" }), "Password is required");
  assert.equal(entryProblem({ siteName: "S", passwordValue: " " }), null);
});

test("the import's toast counts in words that agree and says what it left out", () => {
  const cases = [
    [{ imported: 1, skipped: 0, not_read: [] }, "1 password was imported"],
    [{ imported: 2, skipped: 0, not_read: [] }, "2 passwords were imported"],
    [{ imported: 1200, skipped: 0, not_read: [] }, "1,200 passwords were imported"],
    [
      { imported: 3, skipped: 1, not_read: ["Login", "totp"] },
      '3 passwords were imported; 1 row without a name or a password (such as secure notes) was left out; not read: "Login", "totp"',
    ],
  ];
  for (const [answer, text] of cases) assert.equal(importedText(answer), text);
});
