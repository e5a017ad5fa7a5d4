// The company this PC reports to, read from the fleet status: what the
// Company page shows (joining with a key or an invitation, the membership,
// the last report and what is shared), and what the company may see of this
// PC's usage and location (nothing unless the PC is enrolled and the company
// has turned a kind of sharing on).
// Pure: the node test runner checks it without a window.
import { formatRelative } from "./format.js";

const DAY_NAMES = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];

// "Monday to Friday, 09:00 to 17:00"; days that do not follow each other are
// listed ("Monday, Wednesday"). Unknown day numbers are left out.
export function workingHoursText(hours) {
  if (!hours) return "";
  const days = [...new Set(hours.days ?? [])].filter((d) => d >= 1 && d <= 7).sort((a, b) => a - b);
  const runs = [];
  for (const d of days) {
    const last = runs[runs.length - 1];
    if (last && last[1] === d - 1) last[1] = d;
    else runs.push([d, d]);
  }
  const parts = runs.flatMap(([a, b]) =>
    b - a >= 2 ? [`${DAY_NAMES[a - 1]} to ${DAY_NAMES[b - 1]}`] : b > a ? [DAY_NAMES[a - 1], DAY_NAMES[b - 1]] : [DAY_NAMES[a - 1]],
  );
  return `${parts.join(", ")}, ${hours.from} to ${hours.to}`;
}

// { lines, hours, location, told } for the usage page, or null.
export function companySharing(status) {
  if (!status || !status.enrolled || (!status.usage_hours && !status.location_on)) return null;
  return {
    lines: status.shared ?? [],
    hours: status.usage_hours ? workingHoursText(status.usage_hours) : null,
    location: !!status.location_on,
    told: status.usage_told === true,
  };
}

// What Settings → Organisation says of the fleet status: whether this PC
// reports to a company's console and what that console is given.
export function organisationView(status) {
  if (!status?.enrolled)
    return { enrolled: false, title: "This computer is not part of a company", text: "Nothing about it is shared with a company's console." };
  return {
    enrolled: true,
    title: `This computer reports to ${status.organization || "your company"}'s console`,
    lines: status.shared ?? [],
    hours: status.usage_hours ? workingHoursText(status.usage_hours) : null,
    location: !!status.location_on,
    programs: status.programs_shared === true,
    lastReport: status.last_report_at ?? null,
    problem: status.last_error ?? null,
  };
}

// How long the Company page waits before it reads the status again, in
// milliseconds, so that a report made meanwhile shows at once: soon while the
// first report is awaited or one was just asked for, less often after; null
// when the computer is not part of a company.
export function statusRecheckDelay(status, askedAt = null, now = Date.now()) {
  if (!status?.enrolled) return null;
  const asked = askedAt !== null && now - askedAt < 120000;
  return !status.last_report_at || asked ? 3000 : 30000;
}

// "Last report: 5 minutes ago", or "No report yet" before the first one.
export function lastReportText(status, now = new Date()) {
  if (!status?.last_report_at) return "No report yet";
  return `Last report: ${formatRelative(status.last_report_at, now)}`;
}

// What the Company page shows of an invitation offer of `fleet_invitation`:
// null without one; `quiet` when the company does not ask for an answer, so
// the page offers it without pressing; `declined` when the person said no
// before and the company has not asked again.
export function invitationView(offer) {
  if (!offer) return null;
  // The console's answer about an invitation could not be used: why.
  if (offer.problem) return { problem: offer.problem };
  const organization = offer.organization || "A company";
  return {
    organization,
    own: !!offer.own,
    quiet: offer.prompt === false,
    declined: !!offer.declined,
    title: offer.own ? `Your own workspace, ${organization}, can take this computer in` : `${organization} invites this computer to its console`,
    text: offer.declined
      ? "You declined this invitation. You can still join."
      : "Joining lets the company's console see this computer's protection and give it orders, such as a scan.",
  };
}

// What the Company page shows for a fleet status and an invitation offer:
// the join form (with the offer, and the reason the last enrolment stopped
// when there is one) or the membership with what is shared.
export function companyView(status, offer = null, now = new Date()) {
  if (!status?.enrolled) {
    return { enrolled: false, problem: status?.last_error || null, invitation: invitationView(offer) };
  }
  const usageShared = !!status.usage_hours || !!status.location_on;
  return {
    enrolled: true,
    title: status.organization || "Your company",
    own: !!status.own,
    lastReport: lastReportText(status, now),
    problem: status.last_error || null,
    lines: status.shared ?? [],
    // null: the person was not asked yet, which the page shows as not shared.
    programs: status.programs_shared === true,
    programsAsked: status.programs_shared !== null && status.programs_shared !== undefined,
    watchingToTell: status.watching_told === false,
    usageToTell: usageShared && status.usage_told !== true,
  };
}
