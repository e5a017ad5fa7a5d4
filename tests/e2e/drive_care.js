// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on a fixture computer: the Performance page's tools driven as a
// person would, each result read back and a screenshot taken.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, invoke, events, shot, click, text } = pageKit;
  try {
    location.hash = "/performance";
    await waitFor("the Performance page", () => $("h1")?.textContent === "Performance");

    // Junk: found, cleaned with progress, freed.
    click("#junk-scan");
    await waitFor("the junk found", () => $("#junk-found"));
    const found = { found: text("#junk-found"), kinds: $$("#junk .hbar").map((b) => b.textContent), kept: $$("#junk p.muted").map((p) => p.textContent) };
    click("#junk-clean");
    await waitFor("the junk freed", () => $("#junk-freed") && !$("#junk-clean[aria-busy]"));
    await waitFor("the scan after the clean", () => !$("#junk-scan[aria-busy]"));
    report({ step: "junk", ...found, freed: text("#junk-freed"), left: text("#junk-left"),
      progress: events.filter((e) => e.name === "junk://progress").map((e) => e.payload) });
    await shot("page-performance-junk");

    // Browser caches.
    const chrome = await waitFor("Chrome's cache", () => $('#browsers .browser[data-browser="Google Chrome"]'));
    const before = chrome.textContent;
    click(chrome.querySelector("button"));
    await waitFor("the emptied cache", () => $('#browsers .browser[data-browser="Google Chrome"]')?.textContent.includes("0 B"));
    report({ step: "browsers", before, after: text('#browsers .browser[data-browser="Google Chrome"]') });

    // Start-up items: the person's autostart entry Notes and the system's
    // Vendor Agent each switched off and on again, the files looked at after
    // each switch.
    const switchOf = (label) => $$("#startup .switch").find((sw) => text(`#${sw.id}-label`) === label)?.id;
    const own = $$("#startup .switch").find((sw) => text(`#${sw.id}-label`) === "Corvantis");
    const flip = async (label, snapshot) => {
      const sw = await waitFor(`the ${label} item`, () => switchOf(label));
      const states = [$(`#${sw}`).getAttribute("aria-checked")];
      for (const [want, name] of [["false", "off"], ["true", "on"]]) {
        click(`#${switchOf(label)}`);
        await waitFor(`${label} ${name}`, () => $(`#${switchOf(label)}`)?.getAttribute("aria-checked") === want && !$(`#${switchOf(label)}`).disabled);
        states.push(want);
        report({ want: "snapshot", title: `${snapshot}-${name}` });
        await sleep(800);
      }
      return states;
    };
    const states = await flip("Notes", "notes");
    const agentStates = await flip("Vendor Agent", "agent");
    const agentText = $(`#${switchOf("Vendor Agent")}`).closest(".startup-item").textContent;
    const id = switchOf("Notes");
    const errorToasts = () => $$(".toast").filter((t) => t.dataset.kind === "error").map((t) => t.textContent);
    const errorsBefore = new Set(errorToasts());
    click([...$(`#${id}`).closest(".startup-item").querySelectorAll("button")].find((b) => b.textContent === "Open folder"));
    await sleep(1000);
    const openProblem = errorToasts().filter((t) => !errorsBefore.has(t)).join(" ");
    report({ step: "startup", label: text(`#${id}-label`), states, agentStates, agentText, ownLocked: own ? own.disabled : null, openProblem });
    await shot("page-performance-startup");

    // Disk usage per drive, then one drive's folders.
    await waitFor("the drive chart", () => $$("#disk .chart-bar").length > 0);
    click($("#disk .row-actions button"));
    await waitFor("the drive's folders", () => $$("#disk-folders .hbar").length > 0);
    report({ step: "disk", drives: $$("#disk .chart-bar").length, folders: $$("#disk-folders .hbar").length });

    // Slowness, drivers, updates, restore points, installed programs.
    click("#slowness-run");
    await waitFor("the findings", () => $$("#slowness-issues li").length > 0);
    click("#drivers-run");
    await waitFor("the driver problems", () => $("#driver-problems"));
    click("#updates-run");
    await waitFor("the update status", () => $("#updates-status"));
    await waitFor("the restore points", () => $("#restore-points"));
    await waitFor("the programs", () => $("#program-list"));
    report({ step: "checks", issues: $$("#slowness-issues li").map((li) => li.textContent),
      processes: $$("#slowness tbody tr").length, drivers: $$("#driver-problems li").map((li) => li.textContent),
      updates: text("#updates-status"), restore: text("#restore-points"), memory: text("#memory-line") });
    await shot("page-performance-checks");

    // A quick fix's global shortcut set from the page and pressed on the desktop.
    const shortcuts = await invoke("set_quick_fix_shortcut", { action: "dns_cache", shortcut: "Ctrl+Alt+J" });
    report({ want: "keys", keys: "ctrl+alt+j" });
    const fixed = await waitFor("the shortcut's fix", () => events.find((e) => e.name === "app://quick-fix-done"));
    const shown = await waitFor("the fix's outcome on the page", () => $("#quick-fix-result")?.textContent);
    await sleep(500);
    report({ step: "shortcut", dns: shortcuts.find((s) => s.action === "dns_cache"), outcome: fixed.payload, shown,
      runs: events.filter((e) => e.name === "app://quick-fix-done").length });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent), startup: text("#startup") });
  }
})();
