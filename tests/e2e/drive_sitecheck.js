// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end: the Site check page asked about nothing, then about the loopback
// secure site the part started, its verdict and facts read back and a
// screenshot taken. @ARTIFACTS@ and @SITE@ are filled in by 41-sitecheck.sh.
(async () => {
  const { report, $, $$, waitFor, go, shot, setValue, click, text } = pageKit;
  try {
    await go("/site-check", "Site check");
    click("#site-check-run");
    const problem = await waitFor("the empty address's message", () => $("#site-check-problem")?.textContent);
    report({ step: "empty", problem });

    setValue("#site-check-address", "@SITE@");
    click("#site-check-run");
    await waitFor("the site check's verdict", () => $("#site-check-title"), 90000);
    report({
      step: "result",
      cause: $("#site-check-result .site-check-verdict")?.dataset.cause,
      title: text("#site-check-title"),
      why: text("#site-check-why"),
      steps: $$("#site-check-steps li").map((li) => li.textContent),
      facts: $$("#site-check-facts dt").map((dt) => [dt.textContent, dt.nextElementSibling?.textContent ?? ""]),
    });
    await shot("page-site-check");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
