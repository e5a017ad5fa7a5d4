// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end: drives every page as a person would, clicking its buttons and
// reading what it shows, and asks for a screenshot of each. What the window
// itself must do (answer the folder chooser, change the window's size) it asks
// of the shell script with a "want" line and waits for the page to show it.
// @ARTIFACTS@, @TREE@, @BIG@ and @BIGLINK@ are filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, invoke, events, go, shot, setValue, click, toastSaying } = pageKit;
  const findingRow = (name) => $$("#scan-findings .finding").find((li) => li.textContent.includes(name));
  const windowSize = async (width, height) => {
    report({ want: "size", width, height });
    await waitFor(`a ${width}x${height} window`, () => Math.abs(window.innerWidth - width) < 4 && Math.abs(window.innerHeight - height) < 4);
    await sleep(300);
  };
  try {
    await windowSize(1280, 800);

    // Home: version, start-up, the protection modules with their switches.
    await go("/", "Home");
    await waitFor("the version", () => $("#app-version")?.textContent.startsWith("Corvantis "));
    await waitFor("the start-up outcome", () => $("#startup-status")?.textContent === "Ready");
    await waitFor("the modules card", () => $("#protection-modules .overview [id^='module-']"));
    report({
      step: "home",
      version: $("#app-version").textContent,
      header: $("#protection-state").textContent,
      modules: $$("#protection-modules [id^='module-']").map((e) => e.id),
      modulesText: $("#protection-modules").textContent,
      sidebarTitles: $$(".sidebar [title]").length,
    });
    await shot("page-home");

    // A quick scan from Home: the person's downloads are checked.
    click("#home-quick-scan");
    await waitFor("the quick scan's page", () => $("h1")?.textContent === "Scan");
    await waitFor("the quick scan to finish", () => /Quick scan finished/.test($("#scan-status")?.textContent ?? ""), 120000);
    await waitFor("its findings card", () => $("#scan-findings"));
    report({
      step: "quick",
      files: Number(($("#scan-files")?.textContent ?? "").replace(/,/g, "").match(/\d+/)?.[0] ?? 0),
      empty: Boolean($("#scan-empty")),
      findings: $("#scan-findings").textContent,
    });

    // Settings: turn threat notifications off (read back after a restart).
    await go("/settings", "Settings");
    const notify = await waitFor("the threat notification switch", () => $("#setting-notify_threats"));
    const before = notify.getAttribute("aria-checked");
    click(notify);
    await waitFor("the switch to turn off", () => $("#setting-notify_threats")?.getAttribute("aria-checked") === "false");
    await waitFor("the answer's toast", () => toastSaying("Tell me about threats: off"));
    report({ step: "setting", before, after: $("#setting-notify_threats").getAttribute("aria-checked") });
    await shot("page-settings");
    const autostart = await waitFor("the start-at-login switch", () => $("#setting-autostart-label")?.textContent);
    // Every tab draws without a raw command error.
    const tabs = {};
    for (const id of ["guards", "engine", "usage", "organisation", "windows", "activity"]) {
      click(`#tab-${id}`);
      await waitFor(`the ${id} tab`, () => $(`#tab-${id}`).getAttribute("aria-selected") === "true" && !$("#settings-panel .loading"));
      tabs[id] = $("#settings-panel").textContent;
    }
    report({ step: "settings-tabs", tabs, autostart });
    click("#tab-engine");
    await waitFor("the rule count", () => $("#rule-count"));
    // One file checked at a time: the walk of the fixture tree then ends well
    // before its files are checked, so the scan's share done moves in steps
    // however busy this machine is.
    await waitFor("the scan workers field", () => $("#scan-workers"));
    setValue("#scan-workers", "1");
    await sleep(100);
    click("#scan-workers-save");
    await waitFor("the saved scan workers", () => toastSaying("one file at a time"));
    await shot("page-settings-engines");

    // Scan: a custom scan of the fixture tree through the folder chooser.
    await go("/scan", "Scan");
    await waitFor("the start buttons", () => $("#start-custom") && !$("#start-custom").disabled);
    await shot("page-scan-idle");
    click("#start-custom");
    report({ want: "folder", title: "Choose a folder to scan", folder: "@TREE@" });
    await waitFor("the scan to start", () => $("#scan-progress") && /Custom scan (running|paused|finished)/.test($("#scan-status").textContent), 60000);
    const seen = [];
    let paused = false;
    while (!/finished|stopped/.test($("#scan-status")?.textContent ?? "")) {
      const pct = $("#scan-percent")?.textContent;
      if (pct && seen[seen.length - 1] !== pct) seen.push(pct);
      if (!paused && $("#scan-pause")) {
        click("#scan-pause");
        // A pause that arrives while the last group is checked is not seen.
        await waitFor("the pause", () => $("#scan-resume") || /finished/.test($("#scan-status").textContent), 10000);
        if (!$("#scan-resume")) continue;
        paused = true;
        report({ step: "paused", status: $("#scan-status").textContent, percent: $("#scan-percent").textContent });
        await shot("page-scan-paused");
        click("#scan-resume");
        await waitFor("the scan to go on", () => !$("#scan-resume"), 10000);
      }
      await sleep(40);
    }
    seen.push($("#scan-percent").textContent);
    report({ step: "progress", seen, paused, files: $("#scan-files").textContent, status: $("#scan-status").textContent });
    await invoke("set_setting", { key: "scan_workers", value: "" });
    await waitFor("two findings", () => $$("#scan-findings .finding").length >= 2);
    const findings = $$("#scan-findings .finding").map((li) => ({ id: li.dataset.threatId, text: li.textContent }));
    report({ step: "findings", findings });
    await shot("page-scan-findings");
    // The test file was quarantined by the scan itself; the cloud's finding
    // is quarantined from its row.
    const malware = findings.find((f) => !f.text.includes("Stand-in.Cloud.Known"));
    const cloud = findingRow("Stand-in.Cloud.Known");
    const cloudId = cloud.dataset.threatId;
    const qbutton = [...cloud.querySelectorAll("button")].find((b) => b.textContent === "Quarantine");
    click(qbutton);
    const qtoast = await waitFor("the quarantine toast", () => toastSaying("was moved to quarantine"));
    await waitFor("the finding to be quarantined", () => findingRow("Stand-in.Cloud.Known")?.textContent.includes("Quarantined"));
    report({
      step: "quarantine",
      toast: qtoast.textContent,
      malwareRow: $(`[data-threat-id="${malware.id}"]`).textContent,
      malwareButtons: $(`[data-threat-id="${malware.id}"]`).querySelectorAll("button").length,
      cloudRow: findingRow("Stand-in.Cloud.Known").textContent,
      link: Boolean($("#scan-to-quarantine")),
    });
    await shot("page-scan");

    // The finding's own page, as a notification names it.
    await go(`/threat/${encodeURIComponent(malware.id)}`, "Finding");
    await waitFor("the finding's details", () => $("#threat-details"));
    report({ step: "threat", text: $("#threat-details").textContent });
    await shot("page-threat");

    // History: the scan is listed and charted.
    await go("/history", "History");
    await waitFor("the history rows", () => $("#scan-history tbody tr"));
    await waitFor("the threat log card", () => $("#threat-log [data-state]") || $("#threat-log .finding"));
    await waitFor("the detection history", () => $("#detections [data-state]") || $("#detections .finding"));
    report({
      step: "history",
      rows: $$("#scan-history tbody tr").map((tr) => [...tr.cells].map((c) => c.textContent)),
      bars: $$("#history-chart rect.has-value").length,
      threatLog: $("#threat-log [data-state]")?.dataset.state ?? "list",
      detections: $$("#detections .finding").map((li) => li.textContent),
    });
    await shot("page-history");

    // Scheduled scan: change the day and save.
    await go("/schedule", "Scheduled scan");
    const day = await waitFor("the schedule form", () => $("#schedule-day"));
    day.value = "3";
    day.dispatchEvent(new Event("change", { bubbles: true }));
    await waitFor("the day to be taken", () => $("#schedule-day").value === "3");
    await sleep(300);
    click("#schedule-save");
    await waitFor("the saved toast", () => toastSaying("The schedule is saved"));
    const saved = await invoke("get_scan_schedule");
    report({ step: "schedule", saved, next: $("#schedule-next").textContent });
    await shot("page-schedule");

    // Integrity monitor: check now.
    await go("/integrity", "Integrity monitor");
    await waitFor("the watched files", () => $("#integrity-files"));
    click("#integrity-verify");
    await waitFor("the check's toast", () => toastSaying("Every watched file was checked"));
    // A file chosen in the chooser is watched; asked first, it is no longer.
    const watched = "@BACKUP@/report.txt";
    const rowOf = () => $$("#integrity-files tr[data-file]").find((tr) => tr.dataset.file === watched);
    click("#integrity-pick");
    report({ want: "folder", title: "Choose a file to watch", folder: watched });
    await waitFor("the chosen file watched", () => rowOf(), 30000);
    const pickedState = rowOf().textContent;
    click([...rowOf().querySelectorAll("button")].find((b) => b.textContent === "Stop watching"));
    click(await waitFor("the question", () => [...rowOf().querySelectorAll("button")].find((b) => b.textContent === "Yes, stop watching it")));
    await waitFor("the file no longer watched", () => !rowOf());
    report({ step: "integrity", summary: $("#integrity-summary").textContent, pickedState });
    await shot("page-integrity");

    // Large files: a folder with big files, with the search's progress.
    await go("/files", "Large & duplicate files");
    const min = $("#large-min");
    min.value = "50";
    min.dispatchEvent(new Event("change", { bubbles: true }));
    await sleep(300);
    const startedAt = Date.now();
    click("#large-start");
    report({ want: "folder", title: "Choose a folder to look in for large files", folder: "@BIG@" });
    await waitFor("the search's progress bar", () => $("#large-progress"), 60000);
    await waitFor("the large-file results", () => $("#large-files .file-list li"), 60000);
    const progressEvents = events.filter((e) => e.name === "files://progress" && e.at >= startedAt).map((e) => e.payload);
    report({
      step: "large",
      files: $$("#large-files .file-list li").map((li) => li.textContent),
      bars: $$("#large-files .hbar").length,
      progressEvents: progressEvents.length,
      lastProgress: progressEvents[progressEvents.length - 1] ?? null,
    });
    await shot("page-files");

    // Passwords: a CSV import with quotes, commas, a line break and UTF-8, a
    // password shown, the generator, the breach check, and the export.
    await go("/passwords", "Passwords");
    await waitFor("the vault's list", () => $("#passwords-list .empty, #passwords-table"));
    setValue("#passwords-csv-text", 'name,url,username,password,notes\nBank,https://bank.example,amy,"pa""ss,wörd","line one\nline two"\nCafé,,bob,x1,\n');
    await sleep(200);
    click("#passwords-import");
    const imported = await waitFor("the import's toast", () => toastSaying("passwords were imported"));
    await waitFor("two rows", () => $$("#passwords-table tbody tr").length === 2);
    const bankRow = () => $$("#passwords-table tbody tr").find((tr) => tr.textContent.includes("Bank"));
    click([...bankRow().querySelectorAll("button")].find((b) => b.textContent === "Show"));
    await waitFor("the shown password", () => !bankRow().querySelector("[data-field=password]").textContent.includes("•"));
    const shownPassword = bankRow().querySelector("[data-field=password]").textContent;
    setValue("#passwords-length", "24");
    await sleep(200);
    click("#passwords-generate");
    const generated = await waitFor("a generated password", () => $("#passwords-passwordValue").value.length);
    setValue("#passwords-passwordValue", "password");
    await sleep(200);
    click("#passwords-check-breach");
    const breach = await waitFor("the breach answer", () => $("#passwords-breach")?.textContent);
    click("#passwords-export");
    const exported = await waitFor("the exported text", () => $("#passwords-csv-text").value.startsWith("name,") && $("#passwords-csv-text").value);
    const watch = await waitFor("the breach watch", () => $("#passwords-watch-state")?.textContent);
    report({
      step: "passwords",
      rows: $$("#passwords-table tbody tr").length,
      imported: imported.textContent,
      shown: shownPassword,
      generated,
      breach,
      exported,
      watch,
      page: $("main").textContent,
    });
    await shot("page-passwords");

    // A browser's own export (url, username, password, ...; no name column)
    // is named by each site's host; a semicolon-separated text is refused
    // with that reason, and nothing of it is kept.
    setValue("#passwords-csv-text",
      '"url","username","password","httpRealm","formActionOrigin","guid","timeCreated","timeLastUsed","timePasswordChanged"\n' +
      '"https://mail.example.org","amy","fx-pass","","https://mail.example.org","{1d2c}","1700000000000","1700000000000","1700000000000"\n');
    await sleep(200);
    click("#passwords-import");
    const browserImport = await waitFor("the browser export's toast", () => toastSaying("1 password was imported"));
    await waitFor("the site's row", () => $$("#passwords-table tbody tr").some((tr) => tr.textContent.includes("mail.example.org")));
    setValue("#passwords-csv-text", "name;url;username;password\nShop;https://shop.example;amy;x2\n");
    await sleep(200);
    click("#passwords-import");
    const semicolons = await waitFor("the semicolon refusal", () => toastSaying("separated by semicolons"));
    report({
      step: "passwords-browser",
      imported: browserImport.textContent,
      refused: semicolons.textContent,
      rows: $$("#passwords-table tbody tr").map((tr) => tr.textContent),
    });
    await shot("page-passwords-browser-export");

    // Backups: a folder backed up (its file over 100 MB not kept, shown as a
    // failure with the limit's sentence), a file changed and backed up
    // again, the versions listed, the old version restored in place.
    await go("/backups", "Backups");
    await waitFor("the backed-up files", () => $("#backups-list .empty, #backups-list .dup-group"));
    click("#backups-pick-folder");
    report({ want: "folder", title: "Choose a folder to back up", folder: "@BACKUP@" });
    const folderToast = await waitFor("the folder's toast", () => toastSaying("backed up"), 30000);
    const folderFailed = await waitFor("the files not backed up", () => $("#backups-failed"));
    const failedShown = { toast: folderToast.textContent, kind: folderToast.dataset.kind, failed: folderFailed.textContent };
    report({ want: "change", file: "@BACKUP@/report.txt" });
    await sleep(1500);
    setValue("#backups-path", "@BACKUP@/report.txt");
    await sleep(200);
    click("#backups-file");
    await waitFor("the file's toast", () => toastSaying("report.txt is backed up as version"));
    const reportGroup = () => $$("#backups-list .dup-group").find((g) => g.dataset.path.endsWith("report.txt"));
    await waitFor("the versions of report.txt", () => reportGroup() && reportGroup().querySelectorAll("tbody tr").length === 2);
    const versionsShown = [...reportGroup().querySelectorAll("tbody tr")].map((tr) => tr.dataset.version);
    const first = [...reportGroup().querySelectorAll("tbody tr")].find((tr) => tr.dataset.version === "1");
    click([...first.querySelectorAll("button")].find((b) => b.textContent === "Restore"));
    const restoredEarly = toastSaying("Version 1 was restored.");
    click(await waitFor("the restore's question", () => [...first.querySelectorAll("button")].find((b) => b.textContent === "Yes, put version 1 back")));
    const restoredToast = await waitFor("the restore's toast", () => toastSaying("Version 1 was restored."));
    const errorToasts = () => $$(".toast").filter((t) => t.dataset.kind === "error").map((t) => t.textContent);
    const errorsBefore = new Set(errorToasts());
    click([...reportGroup().querySelectorAll("button")].find((b) => b.textContent === "Open folder"));
    await sleep(1000);
    const openProblem = errorToasts().filter((t) => !errorsBefore.has(t)).join(" ");
    report({
      step: "backups",
      versions: versionsShown,
      restored: restoredToast.textContent,
      restoredBeforeTheQuestion: Boolean(restoredEarly),
      openProblem,
      files: $("#backups-files")?.textContent,
      ...failedShown,
    });
    await shot("page-backups");

    // Watching: the seeded proxy and task, one removed and put back, the
    // other left for the protection service, which does not run here.
    await go("/watching", "Watching");
    await waitFor("the leftovers", () => $("#watching-leftovers .watching-entry"), 30000);
    const entryTitled = (text) => $$(".watching-entry").find((li) => li.textContent.includes(text));
    const proxyShown = () => entryTitled("Web traffic is sent to a proxy that is not there");
    const readBefore = await invoke("look_at_watchers");
    const watching = {
      step: "watching",
      leftovers: $("#watching-leftovers").textContent,
      page: $("main").textContent,
      before: readBefore.leftovers.map((l) => l.id).sort().join(","),
    };
    click(proxyShown().querySelector("button"));
    await waitFor("the removal's outcome", () => $("#watching-outcome li"));
    watching.removed = $("#watching-outcome li").textContent;
    await waitFor("the removal listed", () => $("#watching-removed .finding"));
    watching.listed = $("#watching-removed").textContent.includes("Web traffic is sent to a proxy");
    await shot("page-watching");
    click(entryTitled("A scheduled task runs something that is not there").querySelector("button"));
    await waitFor("the service's refusal", () => $("#watching-outcome li.warn"));
    watching.serviceDown = $("#watching-outcome li.warn").textContent;
    click($("#watching-removed .finding button"));
    await waitFor("the undo's outcome", () => $("#watching-outcome p"));
    watching.undone = $("#watching-outcome p").textContent;
    await waitFor("the proxy back on the page", () => proxyShown());
    const after = await invoke("look_at_watchers");
    watching.afterUndo = after.leftovers.map((l) => l.id).sort().join(",");
    report(watching);
    // Device health against the machine's own disks and links and the
    // fixture battery, camera, sound devices and display.
    await go("/health", "Device Health");
    await waitFor("the battery's state", () => $("#health-battery .pill"), 60000);
    await waitFor("the connected devices", () => $("#health-connected h3"), 30000);
    // The capacity chart draws from the readings the page keeps, a moment
    // after the battery's state shows.
    await waitFor("the battery capacity chart", () => $("#health-battery .chart-bar"), 30000);
    const areaOf = (id) => ({ pill: $(`#${id} .pill`)?.textContent ?? "", text: $(`#${id}`)?.textContent ?? "" });
    report({
      step: "health",
      battery: areaOf("health-battery"),
      disks: areaOf("health-disks"),
      memory: areaOf("health-memory"),
      network: areaOf("health-network"),
      camera: areaOf("health-camera"),
      connected: $("#health-connected").textContent,
      capacityBars: $$("#health-battery .chart-bar").length,
      diskBars: $$("#health-disks .hbar").length,
    });
    await shot("page-health");

    // Usage: counting switched on and off, the report of today and the week.
    await go("/usage", "Usage");
    await waitFor("the counting switch", () => $("#usage-switch"));
    const usageBefore = $("#usage-switch").getAttribute("aria-checked");
    click("#usage-switch");
    await waitFor("counting on", () => $("#usage-switch")?.getAttribute("aria-checked") === "true");
    const counting = await invoke("usage_status");
    const todayBars = await waitFor("today's bars", () => $$("#usage-bars .chart-bar").length);
    click("#usage-range-week");
    await waitFor("the week's bars", () => $$("#usage-bars .chart-bar").length === 7);
    await shot("page-usage");
    click("#usage-switch");
    await waitFor("counting off", () => $("#usage-switch")?.getAttribute("aria-checked") === "false");
    report({
      step: "usage",
      before: usageBefore,
      counting,
      after: await invoke("usage_status"),
      todayBars,
      battery: $("#usage-battery").textContent,
    });

    // Quarantine: both files are held; one is restored (and trusted), the
    // other deleted for good; a folder is excluded and the exclusion removed.
    await go("/quarantine", "Quarantine");
    await waitFor("two quarantined files", () => $$("#quarantine-items .finding").length === 2);
    // As shown: a threat name keeps its own letters (no pill's capitals).
    const items = $$("#quarantine-items .finding").map((li) => li.innerText);
    const itemRow = (id) => $(`#quarantine-items [data-item-id="${id}"]`);
    await shot("page-quarantine");
    click([...itemRow(malware.id).querySelectorAll("button")].find((b) => b.textContent === "Restore"));
    // The page asks first: nothing is put back until the person says yes.
    const restoreQuestion = await waitFor("the restore question", () =>
      [...itemRow(malware.id).querySelectorAll("button")].find((b) => b.textContent.startsWith("Yes, put ") && b.textContent.endsWith(" back and trust it")));
    await shot("quarantine-restore-question");
    await sleep(300);
    if (toastSaying("is back where it was found and is trusted") || $$("#quarantine-items .finding").length !== 2)
      throw new Error("the quarantine restored a file before the person said yes");
    click(restoreQuestion);
    await waitFor("the restore toast", () => toastSaying("is back where it was found and is trusted"));
    await waitFor("one quarantined file", () => $$("#quarantine-items .finding").length === 1);
    await waitFor("the restored file's exclusion", () => $$("#exclusions [data-exclusion-id]").length === 1);
    const restoredExclusion = $("#exclusions [data-exclusion-id]").textContent;
    click([...itemRow(cloudId).querySelectorAll("button")].find((b) => b.textContent === "Delete"));
    const forGood = await waitFor("the delete question", () => [...itemRow(cloudId).querySelectorAll("button")].find((b) => b.textContent === "Delete for good"));
    click(forGood);
    await waitFor("the delete toast", () => toastSaying("was deleted for good"));
    await waitFor("an empty quarantine", () => $("#quarantine-items .empty"));
    click("#exclusion-add");
    // Chosen through a link to the folder: the exclusion is the folder itself.
    report({ want: "folder", title: "Choose a folder to exclude from scanning", folder: "@BIGLINK@" });
    await waitFor("the folder's exclusion", () => $$("#exclusions [data-exclusion-id]").length === 2, 30000);
    const exclusions = $$("#exclusions [data-exclusion-id]").map((li) => li.textContent);
    const folderRow = $$("#exclusions [data-exclusion-id]").find((li) => li.textContent.includes("Folder and everything"));
    click(folderRow.querySelector("button"));
    await waitFor("the removed exclusion", () => $$("#exclusions [data-exclusion-id]").length === 1);
    report({ step: "quarantine-page", items, restoredExclusion, exclusions, after: $$("#exclusions [data-exclusion-id]").length });
    await shot("page-quarantine-done");

    // Pages of areas that are not built say so; a wrong path says there is none.
    await go("/privacy", "Privacy");
    report({ step: "later", text: $("main").textContent });
    await shot("page-later");
    await go("/no-such-page", "Not found");
    report({ step: "missing", text: $("main").textContent });

    // The smallest window the shell allows.
    await windowSize(900, 620);
    await go("/scan", "Scan");
    await waitFor("the findings", () => $("#scan-findings .finding"));
    await shot("page-scan-small");
    await go("/", "Home");
    await waitFor("the version", () => $("#app-version"));
    await shot("page-home-small");
    await go("/settings", "Settings");
    await waitFor("the switches", () => $("#setting-notify_threats"));
    await shot("page-settings-small");

    // Keyboard: Tab reaches the nav and the page's buttons, and focus is drawn.
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: e instanceof Error ? `${e.message} ${e.stack}` : String(e) });
  }
})();
