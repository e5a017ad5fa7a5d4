// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against this
// computer's own package tools, pointed at a throwaway root with a local
// archive: the Software updates page checked, the archive's newer version of
// one package listed and updated from its row, as a person would, with the
// record read back and a screenshot taken. @ARTIFACTS@ and @PACKAGE@ are
// filled in by the part.
(async () => {
  const { report, sleep, $, $$, waitFor, until, shot, click, invoke } = pageKit;
  const id = "apt:@PACKAGE@";
  try {
    location.hash = "/software";
    await waitFor("the Software updates page", () => $("h1")?.textContent === "Software updates");
    click("#software-check");
    const row = await waitFor("the package's update", () => $(`#software-apps li.software-app[data-id="${id}"]`), 300000);
    const status = await invoke("get_software_updates");
    const listed = (status.check?.apps ?? []).find((a) => a.id === id);
    report({ step: "listed", row: row.textContent.replace(/\s+/g, " ").trim(), app: listed ?? null,
             offered: (status.check?.apps ?? []).filter((a) => a.status === "update_available").map((a) => a.id) });
    // An update for everyone goes to the background service: the app looks
    // for it every few seconds, so the row is used once the app has seen it.
    await until("the app seeing the background service", async () => {
      const protection = await invoke("get_protection_status");
      return protection.runs_in_app === false ? protection : null;
    }, 60000);
    click([...row.querySelectorAll("button")].find((b) => b.textContent.trim() === "Update"));
    const done = await until("the update recorded", async () => {
      const now = await invoke("get_software_updates");
      const record = (now.updates ?? []).find((r) => r.package === id);
      return record && ["updated", "refused", "gave_up", "retry_later"].includes(record.state) ? record : null;
    }, 400000);
    report({ step: "updated", state: done.state, last: done.last });
    await waitFor("the update's record", () => $(`#software-records li[data-id="${id}"]`), 60000);
    await sleep(500);
    await shot("host-software");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
