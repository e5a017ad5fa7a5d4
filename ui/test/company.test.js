import assert from "node:assert/strict";
import { test } from "node:test";
import { companySharing, organisationView, workingHoursText } from "../src/lib/company.js";

test("working hours read as runs of days and the hours", () => {
  const cases = [
    [{ days: [1, 2, 3, 4, 5], from: "09:00", to: "17:00" }, "Monday to Friday, 09:00 to 17:00"],
    [{ days: [3, 1], from: "08:00", to: "12:00" }, "Monday, Wednesday, 08:00 to 12:00"],
    [{ days: [6, 7, 1, 9], from: "10:00", to: "11:00" }, "Monday, Saturday, Sunday, 10:00 to 11:00"],
  ];
  for (const [hours, text] of cases) assert.equal(workingHoursText(hours), text);
});

test("the company's view shows only when enrolled with a kind of sharing on", () => {
  const status = { enrolled: true, shared: ["Usage: ..."], usage_hours: null, location_on: false, usage_told: null };
  assert.equal(companySharing(status), null);
  assert.equal(companySharing({ ...status, enrolled: false, location_on: true }), null);
  assert.deepEqual(companySharing({ ...status, location_on: true }), {
    lines: ["Usage: ..."],
    hours: null,
    location: true,
    told: false,
  });
  const shared = companySharing({ ...status, usage_hours: { days: [1], from: "09:00", to: "10:00" }, usage_told: true });
  assert.equal(shared.hours, "Monday, 09:00 to 10:00");
  assert.equal(shared.told, true);
});

test("the organisation tab says whether this PC is part of a company and what it shares", () => {
  assert.equal(organisationView(null).title, "This computer is not part of a company");
  assert.equal(organisationView({ enrolled: false, organization: "Acme" }).enrolled, false);
  const status = {
    enrolled: true,
    organization: "Acme",
    shared: ["This computer's name", "Threats found"],
    usage_hours: { days: [1, 2, 3, 4, 5], from: "09:00", to: "17:00" },
    location_on: false,
    programs_shared: null,
    last_report_at: "2026-12-30T10:00:00+00:00",
    last_error: null,
  };
  assert.deepEqual(organisationView(status), {
    enrolled: true,
    title: "This computer reports to Acme's console",
    lines: ["This computer's name", "Threats found"],
    hours: "Monday to Friday, 09:00 to 17:00",
    location: false,
    programs: false,
    lastReport: "2026-12-30T10:00:00+00:00",
    problem: null,
  });
  const bare = organisationView({ enrolled: true, location_on: true, programs_shared: true, last_error: "timed out" });
  assert.equal(bare.title, "This computer reports to your company's console");
  assert.deepEqual([bare.lines, bare.hours, bare.location, bare.programs, bare.problem], [[], null, true, true, "timed out"]);
});
