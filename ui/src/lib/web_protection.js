// Web Protection's page logic: the mode's wording, why a site was stopped in
// the person's words, and the check's word. Pure: the node test runner checks
// it without a window.

const MODES = {
  on: { tone: "ok", text: "On" },
  test: { tone: "warn", text: "Trying out" },
  off: { tone: "neutral", text: "Off" },
};

export function modeTone(mode) {
  return MODES[mode] ?? MODES.off;
}

// The state the pill shows: "On" only while this computer's lookups go to
// the filter; switched on but not pointed at it (or the filter not
// listening) is said as such, with why in the note under the switch.
export function stateTone(status) {
  if (status?.mode === "on" && (status.error || !status.pointed)) return { tone: "warn", text: "On, not in use" };
  return modeTone(status?.mode);
}

const SIGNS = {
  scam_words: (site) => `it pairs the name with words scam sites use (${(site.words ?? []).join(", ")})`,
  risky_tld: (site) => `it uses the ending .${(site.words ?? [])[0] ?? "?"}, which scam sites favour`,
  look_alike_letters: () => "it spells the name with letters that only look the same",
  misspelled: () => "it misspells the name by one letter",
};

// Why one stopped site was stopped.
export function whyStopped(site) {
  if (site.why === "look_alike") {
    const sign = SIGNS[site.sign];
    const brand = site.brand || "a known brand";
    return sign ? `Looks like ${brand}: ${sign(site)}.` : `Looks like ${brand}.`;
  }
  if (site.why === "test") return "Web Protection's own test site.";
  return site.category ? `On the list of ${site.category} sites.` : "On the list of scam sites.";
}

// "Stopped 3 times", "Stopped once".
export function timesText(times) {
  return times === 1 ? "Stopped once" : `Stopped ${times ?? 0} times`;
}

// The check's word ("works", "passed" or "offline") as the pill says it:
// "passed" means the lookup went past the filter, which is a fault.
const CHECK_WORDS = {
  works: { tone: "ok", label: "Working", text: "This computer's lookups reach the filter." },
  passed: { tone: "bad", label: "Not filtered", text: "This computer's lookups pass by the filter." },
  offline: { tone: "bad", label: "No answer", text: "The check got no answer: is this computer offline?" },
};

export function checkWord(word) {
  return CHECK_WORDS[word] ?? CHECK_WORDS.offline;
}

// The note under the switch: why the filter is not in use, when it is not.
export function pointingNote(status) {
  if (!status) return null;
  if (status.error) return `The filter could not listen: ${status.error}`;
  if (status.mode === "on" && !status.pointed) {
    const why = status.pointing_error ?? "The filter is being checked before they are sent to it.";
    return `This computer's lookups do not go to the filter. ${why}`;
  }
  if (status.company_rules) return "This computer's company sets its name-resolution rules.";
  return null;
}
