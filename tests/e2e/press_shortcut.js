// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): a quick fix's
// global shortcut set from the page (phase "set") or kept from the last run
// (phase "restart"), pressed on the desktop with xdotool, and the fix's
// outcome seen on the Performance page. @PHASE@ is filled in by desktop_e2e.sh.
(async () => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (s) => document.querySelector(s);
  const waitFor = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  };
  const invoke = async (command, args = {}) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ command, args })));
    if ("error" in reply) throw new Error(`${command}: ${reply.error}`);
    return reply.ok;
  };
  const events = [];
  const deliver = window.__corvantisEvent;
  window.__corvantisEvent = (name, payload) => {
    events.push({ name, payload: JSON.parse(payload) });
    deliver(name, payload);
  };
  try {
    location.hash = "/performance";
    await waitFor("the Performance page", () => $("h1")?.textContent === "Performance" && $("#quick-fixes"));
    const dns = (list) => list.find((s) => s.action === "dns_cache");
    const shortcuts =
      "@PHASE@" === "set"
        ? await invoke("set_quick_fix_shortcut", { action: "dns_cache", shortcut: "Ctrl+Alt+J" })
        : await invoke("get_quick_fix_shortcuts");
    report({ step: "shortcut", dns: dns(shortcuts) });
    report({ want: "keys", keys: "ctrl+alt+j" });
    const done = await waitFor("the fix's outcome", () => events.find((e) => e.name === "app://quick-fix-done"));
    const shown = await waitFor("the outcome on the page", () => $("#quick-fix-result")?.textContent);
    await sleep(500);
    report({ step: "pressed", outcome: done.payload, shown,
      runs: events.filter((e) => e.name === "app://quick-fix-done").length });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
