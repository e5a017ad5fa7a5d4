// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end reading this computer's own packages: the Installed programs card
// with its count and the package manager's own row found by search, then the
// Software updates check over the package archive, with what the page and
// the back end said reported. Nothing is updated. @ARTIFACTS@ is filled in by
// desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, shot, click, go, setValue, invoke } = pageKit;
  try {
    await go("/performance", "Performance");
    await waitFor("the installed programs", () => $("#program-list tbody tr"), 120000);
    const countText = () => $("#programs .filters .muted")?.textContent ?? "";
    report({ step: "programs", count: countText() });
    setValue('#programs input[type="search"]', "dpkg");
    const row = await waitFor("the package manager's row", () =>
      $$("#program-list tbody tr").find((tr) => tr.cells[0]?.textContent === "dpkg"));
    report({ step: "dpkg", publisher: row.cells[1].textContent, version: row.cells[2].textContent, opened: row.cells[3].textContent, count: countText() });
    $("#programs").scrollIntoView();
    await shot("host-programs");

    await go("/software", "Software updates");
    // An earlier check may be kept: wait for the one this click starts.
    const before = (await invoke("get_software_updates")).check?.checked_at ?? null;
    click("#software-check");
    let status = null;
    const end = Date.now() + 280000;
    for (;;) {
      status = await invoke("get_software_updates");
      const check = status.check;
      if (check?.checked_at && check.checked_at !== before && ((check.apps ?? []).some((a) => `${a.id}`.startsWith("apt:")) || check.unavailable)) break;
      if (Date.now() > end) throw new Error("timed out waiting for the software check");
      await sleep(500);
    }
    await waitFor("the checked apps", () => ($$("#software-apps li.software-app").length > 0 ||
      /Nothing could be checked|did not finish/.test($("#software-summary")?.textContent ?? "") ? true : null), 30000);
    const apps = status.check?.apps ?? [];
    const offered = apps.filter((a) => a.available && a.installed && a.available !== a.installed);
    report({
      step: "software",
      apps: apps.length,
      rows: $$("#software-apps li.software-app").length,
      summary: $("#software-summary")?.textContent ?? "",
      sample: offered.slice(0, 3).map((a) => ({ id: a.id, installed: a.installed, available: a.available, status: a.status })),
      updates: (status.updates ?? []).filter((r) => `${r.package}`.startsWith("apt:")).length,
    });
    await shot("host-programs-software");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
