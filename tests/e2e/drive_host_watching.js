// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) on this
// computer's own settings: the Watching page finds the proxy of the
// environment file, the root certificate added beside the system's, the
// browser policy file's proxy and the remote-desktop server listening; each
// of the three settings is removed from its entry (the root first, while the
// proxy's program still reads the traffic), the shell looks at the files
// ("want": "snapshot"), and each is put back with Undo.
// @ARTIFACTS@, @DEAD_PORT@ and @ROOT_NAME@ are filled in by the
// part.
(async () => {
  const { report, sleep, $, $$, waitFor, shot, click, text, invoke } = pageKit;
  const snapshot = async (title) => {
    report({ want: "snapshot", title });
    await sleep(2500);
  };
  const entries = () => $$(".watching-entry");
  const entryWith = (test) => entries().find(test);
  const wanted = {
    proxy: (li) => li.textContent.includes("environment variable https_proxy (/etc/environment)"),
    root: (li) => li.textContent.includes("@ROOT_NAME@"),
    policy: (li) => li.textContent.includes("Google Chrome's policy: 127.0.0.1:@DEAD_PORT@"),
    rdp: (li) => li.dataset.id === "rdp",
  };
  const entryOf = (name) => entryWith(wanted[name]);
  const describe = (li) => ({
    id: li.dataset.id,
    title: li.querySelector(".finding-name span")?.textContent ?? "",
    verdict: li.querySelector(".finding-name .pill")?.textContent ?? "",
    detail: li.querySelector(".finding-meta")?.textContent ?? "",
    actions: [...li.querySelectorAll(".finding-actions button, .finding-actions span")].map((b) => b.textContent.trim()),
    leftover: Boolean(li.closest("#watching-leftovers")),
  });
  try {
    location.hash = "/watching";
    await waitFor("the Watching page", () => $("h1")?.textContent === "Watching");
    await waitFor("the three settings and the remote desktop of this computer",
      () => entryOf("proxy") && entryOf("root") && entryOf("policy") && entryOf("rdp"), 90000);
    const found = { step: "found", page: text("main"), notRead: text("#watching-not-read") };
    for (const name of Object.keys(wanted)) found[name] = describe(entryOf(name));
    report(found);
    await shot("host-watching");

    const removed = {};
    for (const name of ["root", "proxy", "policy"]) {
      const id = entryOf(name).dataset.id;
      const button = [...entryOf(name).querySelectorAll("button")].find((b) => b.textContent.trim() === "Remove");
      if (!button) throw new Error(`no Remove button for the ${name}: ${entryOf(name).textContent}`);
      click(button);
      const line = await waitFor(`the ${name}'s removal`, () => $(`#watching-outcome li[data-id="${id}"]`), 120000);
      removed[name] = { id, outcome: line.textContent, warn: line.classList.contains("warn") };
      await waitFor(`the ${name} gone from the page`, () => !entryOf(name) && !$("#watching-refresh[aria-busy]"), 60000);
      await waitFor(`the ${name} listed as removed`, () => $(`#watching-removed li[data-id="${id}"]`), 30000);
    }
    const afterRemoval = await invoke("look_at_watchers");
    report({ step: "removed", removed, ids: [...afterRemoval.watchers, ...afterRemoval.leftovers].map((e) => e.id) });
    await snapshot("removed");

    const undone = {};
    for (const name of ["policy", "proxy", "root"]) {
      const id = removed[name].id;
      click($(`#watching-removed li[data-id="${id}"] button`));
      const line = await waitFor(`the ${name}'s undo`, () => $(`#watching-outcome p[data-id="${id}"]`) ?? $(`#watching-outcome li.warn[data-id="${id}"]`), 120000);
      undone[name] = line.textContent;
      await waitFor(`the ${name} back on the page`, () => entryOf(name), 60000);
    }
    report({ step: "undone", undone, root: describe(entryOf("root")), proxy: describe(entryOf("proxy")) });
    await snapshot("undone");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent), page: text("main") });
  }
})();
