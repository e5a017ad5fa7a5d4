// What the company may see of this PC's usage and location, read from the
// fleet status: nothing to show unless the PC is enrolled and the company
// has turned a kind of sharing on.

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
