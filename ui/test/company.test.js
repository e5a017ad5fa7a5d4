import assert from "node:assert/strict";
import { test } from "node:test";
import {
  companySharing,
  companyView,
  invitationView,
  lastReportText,
  organisationView,
  statusRecheckDelay,
  workingHoursText,
} from "../src/lib/company.js";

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

test("the last report reads in the person's words", () => {
  const now = new Date("2026-12-30T10:05:00Z");
  const cases = [
    [null, "No report yet"],
    [{ last_report_at: null }, "No report yet"],
    [{ last_report_at: "2026-12-30T10:04:50+00:00" }, "Last report: just now"],
    [{ last_report_at: "2026-12-30T10:00:00+00:00" }, "Last report: 5 minutes ago"],
    [{ last_report_at: "2026-12-29T10:00:00+00:00" }, "Last report: yesterday"],
  ];
  for (const [status, text] of cases) assert.equal(lastReportText(status, now), text, JSON.stringify(status));
});

test("an invitation is offered, quietly when the company does not press, and marked once declined", () => {
  assert.equal(invitationView(null), null);
  const cases = [
    [{ organization: "Acme", own: false, prompt: true, declined: false }, { quiet: false, declined: false, title: "Acme invites this computer to its console" }],
    [{ organization: "Acme", own: false, prompt: false, declined: true }, { quiet: true, declined: true, text: "You declined this invitation. You can still join." }],
    [{ organization: "Ada's", own: true, prompt: true, declined: false }, { own: true, title: "Your own workspace, Ada's, can take this computer in" }],
    [{ organization: "", own: false, prompt: true, declined: true }, { organization: "A company", declined: true }],
  ];
  for (const [offer, want] of cases) {
    const view = invitationView(offer);
    for (const [key, value] of Object.entries(want)) assert.equal(view[key], value, `${JSON.stringify(offer)} ${key}`);
  }
});

test("the Company page joins when not enrolled and shows the membership when it is", () => {
  const now = new Date("2026-12-30T10:05:00Z");
  const left = companyView({ enrolled: false, last_error: "Left on this laptop, but the console could not be told, so it will show this laptop as offline. x" }, null, now);
  assert.deepEqual(left, { enrolled: false, problem: left.problem, invitation: null });
  assert.match(left.problem, /^Left on this laptop/);
  const offered = companyView({ enrolled: false, last_error: null }, { organization: "Acme", own: false, prompt: true, declined: false }, now);
  assert.equal(offered.problem, null);
  assert.equal(offered.invitation.organization, "Acme");

  const status = {
    enrolled: true,
    organization: "Acme",
    own: true,
    last_report_at: "2026-12-30T10:00:00+00:00",
    last_error: "Last report failed: timed out.",
    shared: ["This computer's name and Windows version"],
    programs_shared: null,
    watching_told: false,
    usage_told: false,
    usage_hours: null,
    location_on: true,
  };
  assert.deepEqual(companyView(status, { organization: "Other" }, now), {
    enrolled: true,
    title: "Acme",
    own: true,
    lastReport: "Last report: 5 minutes ago",
    problem: "Last report failed: timed out.",
    lines: ["This computer's name and Windows version"],
    programs: false,
    programsAsked: false,
    watchingToTell: true,
    usageToTell: true,
  });
  const told = companyView({ ...status, organization: null, programs_shared: false, watching_told: null, usage_told: true }, null, now);
  assert.deepEqual([told.title, told.programs, told.programsAsked, told.watchingToTell, told.usageToTell], ["Your company", false, true, false, false]);
  const quiet = companyView({ ...status, location_on: false, usage_told: null, programs_shared: true }, null, now);
  assert.deepEqual([quiet.usageToTell, quiet.programs], [false, true]);
});

test("the page reads the status again soon while a report is awaited, so its time shows at once", () => {
  const now = Date.parse("2026-12-30T10:00:00Z");
  const cases = [
    [null, null, null],
    [{ enrolled: false }, null, null],
    [{ enrolled: true, last_report_at: null }, null, 3000],
    [{ enrolled: true, last_report_at: "2026-12-30T09:00:00+00:00" }, null, 30000],
    [{ enrolled: true, last_report_at: "2026-12-30T09:00:00+00:00" }, now - 5000, 3000],
    [{ enrolled: true, last_report_at: "2026-12-30T09:00:00+00:00" }, now - 180000, 30000],
  ];
  for (const [status, askedAt, delay] of cases) assert.equal(statusRecheckDelay(status, askedAt, now), delay, JSON.stringify(status));
});

test("an invitation the console's answer could not give says why", () => {
  const said = "The company's console answered about an invitation for this computer, but the answer could not be used, so no invitation is shown: x";
  assert.deepEqual(invitationView({ problem: said }), { problem: said });
  assert.deepEqual(companyView({ enrolled: false }, { problem: said }).invitation, { problem: said });
});
