// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) from the moment
// the page has loaded, with no pause before it looks: samples the header, the
// start-up card, the protection modules and any problem shown every 200 ms
// until the start has settled (the header past "Starting…" and its check,
// the start-up card "Ready", the modules drawn), at most 45 s, and reports
// what it saw on the way.
(async () => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  const $ = (s) => document.querySelector(s);
  const $$ = (s) => [...document.querySelectorAll(s)];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const began = Date.now();
  const sample = () => ({
    ms: Date.now() - began,
    header: $("#protection-state .state-title")?.textContent ?? "",
    detail: $("#protection-state .state-detail")?.textContent ?? "",
    startup: $("#startup-status")?.textContent ?? $("#startup-card .big")?.textContent ?? "",
    overall: $("#protection-modules .overview-score")?.textContent ?? "",
    modules: $$("#protection-modules .toggle-row").map((row) => row.textContent),
    problems: $$(".problem").map((p) => p.textContent),
    shellText: /state not managed|\.manage\(\)/.test(document.body.textContent),
  });
  const unsettled = new Set(["", "Starting…", "Checking protection…"]);
  const settled = (s) => !unsettled.has(s.header) && s.startup === "Ready" && s.modules.length > 0;
  try {
    const seen = [];
    let last = null;
    while (Date.now() - began < 45000) {
      last = sample();
      seen.push(last);
      if (settled(last)) break;
      await sleep(200);
    }
    // A little longer, so that a state that flips after settling shows too.
    for (let i = 0; i < 3 && settled(last); i++) {
      await sleep(200);
      last = sample();
      seen.push(last);
    }
    report({ step: "start", settled: settled(last), last, seen });
  } catch (e) {
    report({ step: "error", message: String(e) });
  }
})();
