// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on this computer's own facilities: the Security checks page read,
// each row's verdict and what it found, and a screenshot.
// @ARTIFACTS@ is filled in by the part that runs it.
(async () => {
  const { report, $, $$, waitFor, shot } = pageKit;
  const rows = () =>
    Object.fromEntries(
      $$(".check-row").map((r) => [
        r.dataset.check,
        { status: r.dataset.status, description: r.querySelector(".check-description")?.textContent ?? "" },
      ]),
    );
  try {
    location.hash = "/security";
    await waitFor("the Security checks page", () => $("h1")?.textContent === "Security checks");
    await waitFor("the twelve checks", () => $$(".check-row").length === 12, 60000);
    report({ step: "checks", rows: rows() });
    await shot("host-security");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
