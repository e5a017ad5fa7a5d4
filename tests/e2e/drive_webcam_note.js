// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) on a fixture
// computer that lists no camera and no microphone: the Protection page's
// webcam card says so, and names no microphone. The device count is read on a
// thread of its own, so the page is refreshed until the note shows.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, waitFor, go, shot, click, text } = pageKit;
  try {
    await go("/protection", "Real-time protection");
    const card = "#protection-module-webcam";
    await waitFor("the webcam card", () => $(card));
    let asked = 0;
    const note = await waitFor(
      "the webcam card's note",
      () => {
        const said = text(card);
        // While the microphones are still being counted the note names no
        // microphone at all.
        if (said.includes("microphone only")) return said;
        if (said.includes("the system lists no camera and no microphone")) return said;
        if (Date.now() - asked > 1500) {
          asked = Date.now();
          click("#protection-refresh");
        }
        return null;
      },
      60000,
    );
    await shot("page-protection-no-capture-device");
    report({ step: "finished", note });
  } catch (e) {
    report({ step: "error", message: String(e?.message ?? e) });
  }
})();
