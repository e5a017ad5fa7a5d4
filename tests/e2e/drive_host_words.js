// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on this computer's own facilities: what the Protection, Device
// Health, Performance, Security checks, Usage and Settings pages say of this
// computer, read as a person reads them (each page's text), with the disk
// card's figures and its chart's top and the quick fixes offered.
// @ARTIFACTS@ is filled in by the part that runs it.
(async () => {
  const { report, sleep, $, $$, waitFor, go, invoke, shot, click } = pageKit;
  const pageText = () => $("main")?.innerText ?? document.body.innerText;
  // What a page says once whatever it asked for has come: no busy button,
  // no "Loading" left.
  const settle = async (what, ready) => {
    await waitFor(what, ready, 90000);
    await waitFor(`${what} settled`, () => !$$("button[aria-busy='true']").length && !/Loading/.test(pageText()), 90000);
    await sleep(500);
  };
  try {
    await go("/protection", "Real-time protection");
    await settle("the module cards", () => $("#protection-module-webcam") && /camera or microphone/.test(pageText()));
    report({ step: "protection", text: pageText() });

    await go("/health", "Device Health");
    await settle("the health areas", () => $("#health-disks") && $("#health-checked") && $("#health-connected"));
    report({ step: "health", text: pageText() });

    await go("/performance", "Performance");
    await settle("the disk card", () => $("#disk .chart") && $("#quick-fixes .choice"));
    report({
      step: "performance",
      text: pageText(),
      fixes: $$("#quick-fixes .choice").map((c) => c.dataset.fix),
      drives: await invoke("get_disk_drives"),
      buttons: $$("#disk .row-actions button").map((b) => b.textContent.trim()),
      axis: $$("#disk .chart .chart-axis").map((t) => t.textContent),
    });
    await shot("host-words-performance");

    await go("/security", "Security checks");
    await settle("the checks", () => $$(".check-row").length === 12);
    report({ step: "security", text: pageText() });

    await go("/usage", "Usage");
    await settle("the battery card", () => $("#usage-battery") && !/Loading/.test($("#usage-battery").innerText));
    report({ step: "usage", text: pageText(), battery: $("#usage-battery").innerText });

    await go("/settings", "Settings");
    click("#tab-windows");
    await settle("the shortcuts", () => $("#settings-shortcuts li"));
    report({ step: "settings", shortcuts: $$("#settings-shortcuts li").map((li) => li.innerText) });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, text: pageText().slice(0, 2000) });
  }
})();
