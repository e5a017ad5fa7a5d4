// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end: the Site check page asked about each site of @SITES@ in turn (a
// JSON list of [address, site as shown, screenshot name]), each verdict and
// its facts read back once the result names that site, and a screenshot
// taken. @ARTIFACTS@ and @SITES@ are filled in by the part that runs it.
(async () => {
  const { report, $, $$, waitFor, go, shot, setValue, click, text } = pageKit;
  try {
    await go("/site-check", "Site check");
    for (const [address, site, name] of @SITES@) {
      setValue("#site-check-address", address);
      click("#site-check-run");
      await waitFor(`the site check's verdict on ${site}`,
        () => $("#site-check-result h2")?.textContent === site && $("#site-check-title"), 90000);
      report({
        step: "result",
        site,
        cause: $("#site-check-result .site-check-verdict")?.dataset.cause,
        title: text("#site-check-title"),
        why: text("#site-check-why"),
        steps: $$("#site-check-steps li").map((li) => li.textContent),
        facts: $$("#site-check-facts dt").map((dt) => [dt.textContent, dt.nextElementSibling?.textContent ?? ""]),
      });
      await shot(name);
    }
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
