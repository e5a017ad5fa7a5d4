// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on a seeded catalogue: the Software updates page checked, one app
// updated and another's version ignored, as a person would, with the results
// read back and screenshots taken. @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, until, shot, click, invoke } = pageKit;
  try {
    location.hash = "/software";
    await waitFor("the Software updates page", () => $("h1")?.textContent === "Software updates");
    click("#software-check");
    const rows = await waitFor("the apps with updates", () => ($$("#software-apps li.software-app").length >= 2 ? $$("#software-apps li.software-app") : null), 200000);
    report({ step: "listed", apps: rows.map((r) => r.dataset.id), summary: $("#software-summary")?.textContent ?? "" });
    await shot("page-software-listed");

    const mine = $('#software-apps li.software-app[data-id="Notepad++.Notepad++"]');
    click([...mine.querySelectorAll("button")].find((b) => b.textContent.trim() === "Update"));
    const done = await until("the update recorded", async () => {
      const status = await invoke("get_software_updates");
      const record = (status.updates ?? []).find((r) => r.package === "Notepad++.Notepad++");
      return record && ["updated", "refused", "gave_up", "retry_later"].includes(record.state) ? record : null;
    }, 200000);
    report({ step: "updated", state: done.state, last: done.last });

    const theirs = $('#software-apps li.software-app[data-id="Mozilla.Firefox"]');
    click([...theirs.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Ignore")));
    const ignored = await until("the ignored version", async () => {
      const status = await invoke("get_software_updates");
      const row = (status.check?.apps ?? []).find((a) => a.id === "Mozilla.Firefox");
      return row?.ignored ? row : null;
    });
    report({ step: "ignored", ignored: ignored.ignored });
    await waitFor("the records", () => $('#software-records li[data-id="Notepad++.Notepad++"]'));
    await shot("page-software-records");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
