// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on a fixture computer (CORVANTIS_SYSTEM_TREE): the Guards page
// before and after a USB stick arrives, the stick trusted from the page, and
// the shell told when to pull it out and plug it in again; then the Settings
// page's camera allow list.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, invoke, shot, click, text } = pageKit;
  const label = "uuid:e2e0-0001";
  try {
    location.hash = "/guards";
    await waitFor("the Guards page", () => $("h1")?.textContent === "Guards");
    await waitFor("the empty drive list", () => text("#guards-usb").includes("No USB drive is plugged in"));
    // The guard notes the drives there at its start; the stick must come later.
    const guardEnd = Date.now() + 60000;
    while (!(await invoke("get_usb_guard_status")) && Date.now() < guardEnd) await sleep(500);
    await sleep(1500);
    click("#guards-refresh");
    await waitFor("the guard on", () => text("#guards-usb-status").includes("USB guard is on"));
    report({ step: "empty", status: text("#guards-usb-status") });
    await shot("page-guards-empty");

    // The shell mounts the stick now; the page shows it once asked again.
    let asked = 0;
    const row = await waitFor(
      "the stick on the page",
      () => {
        const found = $(`.usb-drive[data-label="${label}"]`);
        if (!found && Date.now() - asked > 2000 && !$("#guards-refresh[aria-busy]")) {
          asked = Date.now();
          click("#guards-refresh");
        }
        return found;
      },
      60000,
    );
    const before = { title: row.querySelector(".finding-name span")?.textContent, identity: row.querySelector(".finding-meta")?.textContent };
    // The guard scans the untrusted stick it saw arrive.
    const usbScans = async () => (await invoke("get_scan_history", { limit: 50 })).filter((s) => s.scan_type === "usb");
    const scanEnd = Date.now() + 60000;
    let scans = await usbScans();
    while (!scans.some((s) => s.status === "completed") && Date.now() < scanEnd) {
      await sleep(500);
      scans = await usbScans();
    }
    report({ step: "scanned", scans });
    click(row.querySelector("button"));
    await waitFor("the stick trusted", () => $(`.usb-drive[data-label="${label}"]`)?.textContent.includes("trusted"));
    const trusted = await invoke("get_usb_trusted_drives");
    report({ step: "trusted", ...before, trusted, status: text("#guards-usb-status") });
    await shot("page-guards-trusted");

    // Pulled out and plugged in again: trusted now, so not scanned.
    report({ step: "replug" });
    await sleep(12000);

    // The Settings page's allow list: the built-in names have no remove
    // button, a person's entry has one, and removing a built-in is refused.
    await invoke("add_webcam_whitelist", { process: "e2ecam" });
    location.hash = "/settings";
    await waitFor("the Settings page", () => $("h1")?.textContent === "Settings");
    click("#tab-guards");
    await waitFor("the allow list", () => $$("#webcam-list .chip").length > 0);
    const chips = $$("#webcam-list .chip").map((c) => ({ name: c.querySelector("span")?.textContent, remove: !!c.querySelector("button") }));
    let refusal = "";
    try {
      await invoke("remove_webcam_whitelist", { process: "zoom" });
    } catch (e) {
      refusal = String(e?.message ?? e);
    }
    report({ step: "allow-list", chips, refusal, list: await invoke("get_webcam_whitelist") });
    await shot("page-settings-allow-list");
    report({ step: "finished", scans: await usbScans() });
  } catch (e) {
    report({ step: "error", message: String(e?.message ?? e) });
  }
})();
