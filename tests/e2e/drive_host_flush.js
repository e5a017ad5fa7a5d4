// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): the Performance
// page's "Flush DNS cache" quick fix, pressed as a person presses it; what it
// says is read back, with a screenshot named by the run (@SHOT@).
// @ARTIFACTS@ and @SHOT@ are filled in by the desktop part.
(async () => {
  const { report, $, waitFor, shot, go, click } = pageKit;
  try {
    await go("/performance", "Performance");
    const run = await waitFor("the DNS quick fix", () => $('[data-fix="dns_cache"] button'));
    click(run);
    const result = await waitFor("the quick fix's answer", () => $("#quick-fix-result"), 60000);
    report({ step: "flush", kind: result.dataset.kind, message: result.textContent });
    await shot("@SHOT@");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
