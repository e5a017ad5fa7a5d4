// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): the Network
// cut-off page of an app with no background service, read back as a person
// sees it, and the release code refused as the app itself refuses it.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, waitFor, invoke, shot, text } = pageKit;
  try {
    location.hash = "/cutoff";
    await waitFor("the cut-off page", () => $("h1")?.textContent === "Network cut-off");
    await waitFor("the cut-off status", () => $("#cutoff-status"));
    const status = await invoke("network_cutoff_status", {});
    let refused = null;
    try {
      await invoke("release_network_cutoff", { code: "B3XN-8JLC-2HVF" });
    } catch (e) {
      refused = `${e?.message ?? e}`;
    }
    let long = null;
    try {
      await invoke("release_network_cutoff", { code: "A".repeat(65) });
    } catch (e) {
      long = `${e?.message ?? e}`;
    }
    report({ step: "cutoff", shown: text("#cutoff-status"), status, refused, long });
    await shot("page-cutoff");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
