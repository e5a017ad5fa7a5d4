// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) on this
// computer's own devices, with a battery made in a test sysfs root: the
// Device Health page read as a person reads it (each area's state and
// sentence, the network adapters), then every device with its driver from
// the Performance page's Drivers card and the list it read, with screenshots.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, $$, waitFor, shot, text, go, click, invoke } = pageKit;
  const areas = ["health-battery", "health-disks", "health-memory", "health-network", "health-camera"];
  const pill = (id) => $(`#${id} .pill`)?.textContent ?? "";
  try {
    await go("/health", "Device Health");
    await waitFor("every area's state", () => areas.every((id) => pill(id)), 90000);
    const read = {};
    for (const id of areas) {
      read[id] = { pill: pill(id), text: $$(`#${id} p`).map((p) => p.textContent).join(" ") };
    }
    const adapters = $$("#health-network li").map((li) => li.textContent);
    await waitFor("the memory test's state", () => text("#health-memory-test").trim(), 30000);
    report({ step: "health", areas: read, adapters, memoryTest: text("#health-memory-test") });
    await shot("host-health");

    await go("/performance", "Performance");
    click("#drivers-run");
    await waitFor("the driver check's answer", () => $("#drivers .lead"), 90000);
    click("#drivers-every");
    await waitFor("every device with its driver", () => $$("#driver-list li").length);
    const shown = $$("#driver-list li").map((li) => li.textContent);
    const drivers = await invoke("check_drivers", {});
    report({ step: "drivers", lead: text("#drivers .lead"), problems: text("#driver-problems"), shown, drivers });
    $("#drivers").scrollIntoView();
    await shot("host-drivers");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
