// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against this
// computer's own package tools, pointed at a throwaway root in which one
// package's install failed half-way: the Performance page's installed
// programs and the Software updates check both list it as needing repair.
// @ARTIFACTS@ and @PACKAGE@ are filled in by the part.
(async () => {
  const { report, $, $$, waitFor, shot, click, go, setValue } = pageKit;
  const id = "apt:@PACKAGE@";
  try {
    await go("/performance", "Performance");
    await waitFor("the installed programs", () => $("#program-list tbody tr"), 120000);
    const note = await waitFor("the repair note", () => $("#programs-repair"), 30000);
    setValue('#programs input[type="search"]', "@PACKAGE@");
    const row = await waitFor("the package's row", () =>
      $$("#program-list tbody tr").find((tr) => tr.cells[0]?.textContent === "@PACKAGE@"));
    report({ step: "programs", note: note.textContent, repair: row.dataset.repair ?? null, row: row.textContent });
    $("#programs").scrollIntoView();
    await shot("host-repair-programs");

    await go("/software", "Software updates");
    click("#software-check");
    const app = await waitFor("the package in the check", () =>
      $(`#software-apps li.software-app[data-id="${id}"]`), 300000);
    report({ step: "software", text: app.textContent.replace(/\s+/g, " ").trim(),
             repair: app.querySelector(".software-repair")?.textContent ?? null });
    await shot("host-repair-software");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
