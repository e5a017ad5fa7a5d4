// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on a seeded computer: the Security checks page read, every offered
// Fix pressed and the row read again, and a screenshot before and after.
// @ARTIFACTS@ is filled in by the part that runs it.
(async () => {
  const { report, $, $$, waitFor, shot, click, text } = pageKit;
  const statuses = () => Object.fromEntries($$(".check-row").map((r) => [r.dataset.check, r.dataset.status]));
  const fixes = () => $$(".check-row button[id^='fix-']").map((b) => b.id.slice(4)).sort();
  try {
    location.hash = "/security";
    await waitFor("the Security checks page", () => $("h1")?.textContent === "Security checks");
    await waitFor("the twelve checks", () => $$(".check-row").length === 12, 60000);
    report({ step: "before", statuses: statuses(), fixes: fixes(), checks: text("#security-checks-value") });
    await shot("page-security-before");

    // The update and remote-desktop checks read this computer's own settings
    // and listeners, which the stand-in tools do not change: their fixes are
    // pressed and their answers read, and their rows stay as the computer is.
    const readsTheComputer = ["auto_updates", "remote_desktop"];
    const said = {};
    for (const id of fixes()) {
      click(`#fix-${id}`);
      await waitFor(`the fix of ${id}`, () => $(`#security-fix-said[data-check="${id}"]`) && !$(".check-row button[aria-busy]"), 60000);
      said[id] = text("#security-fix-said");
      if (readsTheComputer.includes(id)) continue;
      await waitFor(`${id} checked again`, () => $(`.check-row[data-check="${id}"]`)?.dataset.status === "Pass", 30000);
    }
    report({ step: "after", statuses: statuses(), fixes: fixes(), said, checks: text("#security-checks-value") });
    const advisories = await waitFor("the advisories card", () => $("#security-advisories")?.textContent);
    report({ step: "advisories", text: advisories });
    await shot("page-security-after");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent), statuses: statuses() });
  }
})();
