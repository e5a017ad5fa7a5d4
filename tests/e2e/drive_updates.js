// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end and the stand-in release server: Settings → App Updates checked
// with nothing offered and then with a newer version and its notes, a
// download whose package was changed on the way (refused, said plainly), a
// slow download with its progress, and, for a program that carries the test
// update key, the install handed over with no update service and the
// administrator's permission declined. The what's-new card of an update
// just made is dismissed. In its automatic pass (a fresh start with
// automatic updating off) the "Update automatically" switch is turned on and
// the app checks and downloads by itself, without a button pressed.
// @ARTIFACTS@ and @UPDATES_PASS@ ("manual" or "automatic") are filled in by
// the part's shell script.
(async () => {
  const { report, sleep, $, $$, waitFor, shot, click, events } = pageKit;
  const automaticPass = "@UPDATES_PASS@" === "automatic";
  // Asks the part's shell to serve another answer from now on.
  const serve = async (mode) => {
    report({ want: "snapshot", title: mode });
    await sleep(600);
  };
  const phase = () => $("#updates-line")?.dataset.phase;
  try {
    location.hash = "/settings";
    await waitFor("the Settings page", () => $("h1")?.textContent === "Settings");
    click("#tab-updates");
    await waitFor("the App Updates card", () => phase());
    if (automaticPass) {
      const switchOn = () => $("#updates-auto")?.getAttribute("aria-checked") === "true";
      report({ step: "automatic-before", phase: phase(), on: switchOn() });
      const from = events.length;
      click("#updates-auto");
      await waitFor("automatic updates on", switchOn, 30000);
      // Nothing else is pressed: the app looks, finds the offer and downloads it.
      await waitFor("the offer found by itself", () => ["available", "ready"].includes(phase()) &&
        events.slice(from).some((e) => e.name === "update://status" && e.payload.phase === "downloading") &&
        (phase() === "ready" || $("#updates-error")), 120000);
      const phases = events.slice(from).filter((e) => e.name === "update://status").map((e) => e.payload.phase);
      report({ step: "automatic", phase: phase(), phases, line: $("#updates-line").textContent,
        error: $("#updates-error")?.textContent ?? null });
      await shot("app-updates-automatic");
      report({ step: "finished" });
      return;
    }
    const whatsNew = await waitFor("the what's-new card", () => $("#updates-whats-new"));
    report({ step: "whats-new", title: whatsNew.getAttribute("aria-label"),
      notes: $("#updates-whats-new-notes")?.textContent ?? "" });
    await waitFor("the release history", () => $$("#updates-history li[data-version]").length >= 2, 30000);
    report({ step: "history", versions: $$("#updates-history li[data-version]").map((li) => li.dataset.version) });
    await shot("app-updates-whats-new");
    click("#updates-dismiss");
    await waitFor("the what's-new card gone", () => !$("#updates-whats-new"));

    await serve("none");
    click("#updates-check");
    await waitFor("nothing offered", () => phase() === "up_to_date", 60000);
    report({ step: "up-to-date", line: $("#updates-line").textContent });

    await serve("offer");
    click("#updates-check");
    await waitFor("the offer", () => phase() === "available", 60000);
    await waitFor("its notes", () => $("#updates-notes"));
    report({ step: "available", line: $("#updates-line").textContent, notes: $("#updates-notes").textContent });
    await shot("app-updates");

    await serve("bad-bytes");
    click("#updates-download");
    await waitFor("the refused download", () => phase() === "available" && $("#updates-error"), 60000);
    report({ step: "refused", error: $("#updates-error").textContent });
    await shot("app-updates-refused");

    await serve("slow");
    const from = events.length;
    click("#updates-download");
    await waitFor("the download under way", () => phase() === "downloading" && $("#updates-progress"), 30000);
    await shot("app-updates-downloading");
    await waitFor("the download's end", () => phase() === "ready" || (phase() === "available" && $("#updates-error")), 120000);
    const progress = events.slice(from).filter((e) => e.name === "update://status").map((e) => e.payload.progress);
    report({ step: "downloaded", phase: phase(), progress, error: $("#updates-error")?.textContent ?? null });

    if (phase() === "ready") {
      await shot("app-updates-ready");
      click("#updates-install");
      await waitFor("the install's answer", () => $("#updates-not-installed") && !$("#updates-install")?.disabled, 120000);
      report({ step: "install", refused: $("#updates-refused")?.textContent ?? null,
        notInstalled: $("#updates-not-installed").textContent, phase: phase() });
      await shot("app-updates-not-installed");
    }

    // Switched on, the app looks at once; nothing is offered by then.
    await serve("none");
    click("#updates-auto");
    await waitFor("automatic updates on", () => $("#updates-auto")?.getAttribute("aria-checked") === "true", 30000);
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
