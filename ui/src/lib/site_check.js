// The site check page's pure logic: what may be sent, how the answer of
// check_website is shown (its colour, its facts, the page that helps), and the
// label of the button that opens that page. The node test runner checks it
// without a window.

export const NOTHING_TYPED = "Type the website's address first.";
// The longest address the check reads (the back end refuses longer ones).
export const LONGEST_ADDRESS = 2048;

// The typed text as it is sent, or the sentence that says why nothing is sent.
export function addressToSend(text) {
  const address = String(text ?? "").trim();
  if (address === "") return { ok: false, error: NOTHING_TYPED };
  return { ok: true, address };
}

// The colour of a result's status.
export const statusTone = { ok: "ok", warning: "warn", failing: "bad", not_available: "neutral" };

// The words on the button that opens the page that helps.
export const placeLabels = {
  date_time: "Open date and time settings",
  proxy: "Open proxy settings",
  windows_update: "Open Windows Update",
  sign_in: "Open the network's sign-in page",
};

const text = (value) => (typeof value === "string" ? value : "");

// The answer of check_website made safe to draw: every member present with
// its type, facts as [label, value] pairs of text, an unknown place dropped.
export function resultView(answer) {
  const a = answer && typeof answer === "object" ? answer : {};
  const steps = Array.isArray(a.steps) ? a.steps.filter((s) => typeof s === "string") : [];
  const facts = Array.isArray(a.facts)
    ? a.facts.filter((f) => Array.isArray(f) && f.length === 2 && f.every((x) => typeof x === "string"))
    : [];
  const place = typeof a.place === "string" && placeLabels[a.place] ? a.place : null;
  const status = statusTone[a.status] ? a.status : "warning";
  return {
    site: text(a.site),
    cause: text(a.cause),
    status,
    tone: statusTone[status],
    title: text(a.title),
    why: text(a.why),
    steps,
    facts,
    place,
    placeLabel: place ? placeLabels[place] : null,
  };
}
