// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end: the Protection page with real-time protection on, listing only
// the folders it watches; a watched folder made after the start, listed once
// it is watched and its test file quarantined; the standard test file written
// into a watched folder and another renamed into it, both quarantined; a program only the stand-in cloud knows, found by the cloud
// look-up; a burst of files given a ransom extension in a document folder,
// which the ransomware shield alerts on; then real-time protection switched
// off and a third file left alone, the header, Home, this page and Settings all
// saying so from the one shared status. The shell script writes the files when
// the page asks ("want").
(async () => {
  const { report, sleep, $, $$, waitFor, invoke, go, shot, click, text } = pageKit;
  // The newest threat-log row for a file name.
  const rowFor = async (name) => (await invoke("get_detection_history", { limit: 100 })).find((r) => r.path.endsWith(`/${name}`));
  const waitForRow = async (name, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const row = await rowFor(name);
      if (row) return row;
      if (Date.now() > end) throw new Error(`timed out waiting for the finding of ${name}`);
      await sleep(200);
    }
  };
  try {
    await go("/protection", "Real-time protection");
    await waitFor("the real-time module on", () => text("#protection-module-realtime .pill") === "On");
    const status = await invoke("get_protection_status");
    const watches = () => $$("#protection-module-realtime .protection-watches li").map((li) => li.getAttribute("title"));
    report({ step: "on", realtime: status.real_time_protection, runsInApp: status.runs_in_app, watches: watches(),
      header: text("#protection-state .state-detail"), score: text("#protection-score") });

    // A watched folder made after the watcher started (the Desktop, not there
    // yet): listed once it is watched, and a file written there is taken.
    report({ want: "makedesk" });
    const deskEnd = Date.now() + 30000;
    let deskListed = false;
    while (!deskListed && Date.now() < deskEnd) {
      click("#protection-refresh");
      await sleep(500);
      deskListed = watches().some((w) => w.endsWith("/Desktop"));
    }
    report({ want: "desk", file: "desk.com" });
    const desk = deskListed ? await waitForRow("desk.com") : null;
    report({ step: "desk", listed: deskListed, action: desk ? desk.action : null });

    report({ want: "write", file: "eicar.com" });
    const written = await waitForRow("eicar.com");
    report({ want: "rename", file: "moved.com" });
    const renamed = await waitForRow("moved.com");
    report({ want: "cloud", file: "cloud-only.exe" });
    const cloud = await waitForRow("cloud-only.exe", 60000);
    report({ want: "ransom" });
    const ransomEnd = Date.now() + 30000;
    let ransom = null;
    while (!ransom && Date.now() < ransomEnd) {
      ransom = (await invoke("get_detection_history", { limit: 100 })).find((r) => r.name === "Ransomware Behavior Detected");
      if (!ransom) await sleep(200);
    }
    click("#protection-refresh");
    await waitFor("the recent events", () => $$("#protection-events li").length >= 2, 10000).catch(() => null);
    report({ step: "found", written: written.action, renamed: renamed.action, events: $$("#protection-events li").length,
      cloud: { name: cloud.name, action: cloud.action }, ransom: ransom ? ransom.path : null });
    await shot("page-protection");

    click("#protection-realtime");
    await waitFor("real-time protection off", () => $("#protection-realtime")?.getAttribute("aria-checked") === "false" &&
      !$("#protection-realtime").disabled);
    const off = await invoke("get_protection_status");
    // What each place says of it, read without asking anew: the header, this
    // page, Home and Settings show the one status.
    await waitFor("the header to follow", () => text("#protection-state .state-detail") === "Real-time protection is off", 5000)
      .catch(() => null);
    const says = { header: text("#protection-state .state-title"), headerDetail: text("#protection-state .state-detail"),
      page: text("#protection-overall .pill"), pageLine: text("#protection-realtime-off") };
    await go("/", "Home");
    says.home = text("#protection-modules .overview-score .pill");
    says.homeSwitch = $("#module-realtime")?.getAttribute("aria-checked") ?? "";
    await go("/settings", "Settings");
    says.settingsSwitch = $("#settings-module-realtime")?.getAttribute("aria-checked") ?? "";
    await go("/protection", "Real-time protection");
    report({ want: "write", file: "off.com" });
    await sleep(3000);
    report({ step: "off", realtime: off.real_time_protection, found: Boolean(await rowFor("off.com")),
      word: text("#protection-module-realtime .pill"), says });
    // Back on for whoever comes next.
    await invoke("toggle_real_time_protection", { enabled: true });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
