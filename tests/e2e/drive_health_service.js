// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) with the
// computer in a company, beside the background service or alone: the Device
// Health page opened as a person opens it, then "Check again" pressed
// @WAIT@ ms later (past the 5 s a fresh request may reuse a reading) and,
// when @AFTER_REPORT@ is true, after this app's first company report, so that
// the report a press asks for is the only one to come. Each
// step reports the reading the page shows ("Checked ..." and each area's
// sentence) and the reading's exact time, asked of the same command the page
// asks, without a fresh reading. @ARTIFACTS@ and @PHASE@ (the screenshot's
// name) are filled in by the shell.
(async () => {
  const { report, sleep, $, waitFor, until, shot, click, text, go, invoke } = pageKit;
  const started = Date.now();
  const areas = ["battery", "disks", "memory", "network", "camera"];
  const pad = (n) => String(n).padStart(2, "0");
  // The page's own spelling of a reading's time (the front end's formatTime).
  const shownTime = (value) => {
    const d = new Date(value);
    return `Checked ${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  };
  const look = async () => {
    const held = await invoke("get_device_health", { fresh: false });
    const sentences = {};
    for (const area of areas) sentences[area] = text(`#health-${area} p`);
    return { checked: held.checked_at, shown: text("#health-checked"), expected: shownTime(held.checked_at), sentences };
  };
  const idle = () => $("#health-check") && !$("#health-check[aria-busy]");
  try {
    await go("/health", "Device Health");
    await waitFor("the reading's time", () => text("#health-checked") && idle(), 90000);
    await waitFor("every area's sentence", () => areas.every((area) => text(`#health-${area} p`)), 30000);
    report({ step: "opened", ...(await look()) });
    if (@AFTER_REPORT@) {
      const reported = async () => {
        const status = await invoke("fleet_status", {});
        const at = (status.data ?? status).last_report_at;
        return at && new Date(at).getTime() > started;
      };
      await until("this app's first company report", reported, 360000);
    }
    await sleep(@WAIT@);
    const pressed = new Date().toISOString();
    const before = (await look()).checked;
    click("#health-check");
    // The button is busy while the reading runs (it may end before a look).
    await waitFor("the button busy", () => !idle(), 3000).catch(() => {});
    await waitFor("the fresh reading", () => idle(), 90000);
    await sleep(500);
    let after = await look();
    for (let end = Date.now() + 30000; after.checked === before && Date.now() < end; after = await look()) await sleep(250);
    report({ step: "checked", pressed, ...after });
    await shot("service-health-@PHASE@");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
