// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): switches usage
// counting on, waits until the counter has named the Windows program that
// the run's loader stands for, then reads the names in the Usage page's
// table of apps. @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, until, shot, click, go, invoke } = pageKit;
  try {
    await go("/usage", "Usage");
    await waitFor("the counting switch", () => $("#usage-switch"));
    if ($("#usage-switch").getAttribute("aria-checked") !== "true") {
      click("#usage-switch");
      await waitFor("counting on", () => $("#usage-switch")?.getAttribute("aria-checked") === "true");
    }
    // The counter names a program the first time it sees it, and writes it
    // with its figures after its second look at the processes.
    await until("the counted Windows program",
      async () => (await invoke("usage_report", { range: "today" })).apps.some((a) => a.name === "Photo Editor"),
      200000);
    await go("/software", "Software updates");
    await go("/usage", "Usage");
    await waitFor("the apps", () => $$("#usage-apps tbody tr").length >= 5, 30000);
    const names = $$("#usage-apps tbody tr").map((tr) => tr.cells[0].textContent);
    report({ step: "named", names });
    $("#usage-apps").scrollIntoView();
    await shot("usage-programs");
    click("#usage-switch");
    await waitFor("counting off", () => $("#usage-switch")?.getAttribute("aria-checked") === "false");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
