// The network cut-off page's own logic: what the status says to the person,
// how many release-code tries are left, how long the wait after too many
// wrong codes still runs, and whether a typed text has the shape of a code.
// Pure: the node test runner checks it without a window.

// The release code's alphabet: digits and the capital letters without I, L, O, U.
const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The code in a typed text as the service reads it (spaces and "-" dropped,
// letters made capital, I and L read as 1, O as 0), or null when it is not 12
// characters of the alphabet.
export function normalizeCode(text) {
  let code = "";
  for (const ch of String(text ?? "")) {
    if (/\s/u.test(ch) || ch === "-") continue;
    let c = ch.toUpperCase();
    if (c === "I" || c === "L") c = "1";
    if (c === "O") c = "0";
    if (c.length !== 1 || !ALPHABET.includes(c)) return null;
    code += c;
  }
  return code.length === 12 ? code : null;
}

export function triesText(left) {
  const n = Number(left) || 0;
  if (n <= 0) return "No tries left for now";
  return n === 1 ? "1 try left" : `${n} tries left`;
}

// The whole minutes (rounded up) until `waitUntil`, or 0 when it has passed
// or is not given.
export function waitMinutes(waitUntil, now = Date.now()) {
  if (!waitUntil) return 0;
  const end = Date.parse(waitUntil);
  if (Number.isNaN(end) || end <= now) return 0;
  return Math.ceil((end - now) / 60000);
}

// What the page shows for a status object of `network_cutoff_status`.
export function describe(status, now = Date.now()) {
  if (!status?.on) {
    return { on: false, title: "This computer is not cut off", lines: [], canTry: false, wait: 0 };
  }
  const organization = status.organization ?? "Your company";
  const lines = [];
  lines.push(`${organization} cut this computer off the network${status.by ? ` (${status.by})` : ""}.`);
  if (status.reason) lines.push(`Reason: ${status.reason}`);
  if (status.contact) lines.push(`Contact: ${status.contact}`);
  if (status.trial && status.ends_at) lines.push(`This is a trial; it ends by itself at ${status.ends_at}.`);
  const wait = waitMinutes(status.wait_until, now);
  return {
    on: true,
    title: "Cut off from the network",
    lines,
    since: status.since ?? null,
    problem: status.problem ?? null,
    tries: wait > 0 ? `Too many wrong codes: try again in ${wait === 1 ? "a minute" : `${wait} minutes`}.` : triesText(status.tries_left),
    canTry: wait === 0,
    wait,
  };
}
