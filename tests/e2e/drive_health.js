// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) on a computer
// whose devices are stand-ins: the Device Health page read as a person reads
// it, each area's state and sentence and the connected devices, then a
// screenshot. @PHASE@ names the readings laid ("failing" or "good").
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, waitFor, shot, text, askAgainWhileLate } = pageKit;
  const phase = "@PHASE@";
  const areas = ["health-battery", "health-disks", "health-memory", "health-network", "health-camera"];
  const pill = (id) => $(`#${id} .pill`)?.textContent ?? "";
  try {
    location.hash = "/health";
    await waitFor("the Device Health page", () => $("h1")?.textContent === "Device Health");
    await waitFor("every area's state", () => areas.every((id) => pill(id)), 60000);
    await waitFor("the connected devices", () => $("#health-connected h3"), 30000);
    await askAgainWhileLate(() => areas.map((id) => text(`#${id}`)).join(" "), "#health-check");
    await askAgainWhileLate("#health-connected", () => $("#health-connected button"));
    const read = {};
    for (const id of areas) read[id] = { pill: pill(id), text: $(`#${id} p`)?.textContent ?? "" };
    report({ step: phase, areas: read, connected: text("#health-connected"),
      diskBars: document.querySelectorAll("#health-disks .hbar").length });
    await shot(`page-health-${phase}`);
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
