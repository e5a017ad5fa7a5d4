// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) with no Windows
// temporary folder set: the Performance page's junk finder run as a person
// runs it over the desktop's own cache, thumbnails and trash, what it found
// read back, then the clean, with a screenshot.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, $$, waitFor, shot, text, go, click, invoke } = pageKit;
  try {
    await go("/performance", "Performance");
    click("#junk-scan");
    await waitFor("the junk found", () => $("#junk-found"), 60000);
    const scan = await invoke("scan_junk", {});
    report({ step: "found", found: text("#junk-found"), kinds: $$("#junk .hbar").map((b) => b.textContent), scan });
    await shot("host-care");
    click("#junk-clean");
    await waitFor("the junk freed", () => $("#junk-freed") && !$("#junk-clean[aria-busy]"), 60000);
    report({ step: "cleaned", freed: text("#junk-freed"), left: text("#junk-left") });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
