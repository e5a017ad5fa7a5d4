// Runs inside the app's page after a restart: reads the setting that
// drive_pages.js changed, from the command and from the settings page.
(async () => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    const reply = JSON.parse(await window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ command: "get_settings", args: {} })));
    location.hash = "/settings";
    for (let i = 0; i < 400 && !document.querySelector("#setting-notify_threats"); i++) await sleep(50);
    const shown = document.querySelector("#setting-notify_threats")?.getAttribute("aria-checked") ?? null;
    report({ step: "read-back", stored: reply.ok?.notify_threats ?? null, shown });
  } catch (e) {
    report({ step: "error", error: e instanceof Error ? `${e.message} ${e.stack}` : String(e) });
  }
})();
