// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): asks commands
// through the bridge, takes a screenshot of the home page, moves to another
// page and takes another, then chooses Quit in the tray menu twice, a few
// seconds apart. Each step is reported as one JSON line.
(async () => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const pageShown = (path) =>
    new Promise((resolve) => {
      const seen = (e) => {
        if (e.detail === path) {
          document.removeEventListener("corvantis:page", seen);
          resolve();
        }
      };
      document.addEventListener("corvantis:page", seen);
    });
  const waitFor = async (test, ms = 60000) => {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error("timed out");
      await sleep(50);
    }
  };
  try {
    const invoke = async (command, args = {}) => {
      const reply = JSON.parse(
        await window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ command, args })),
      );
      if ("error" in reply) throw reply.error;
      return reply.ok;
    };
    const platform = await invoke("platform_info");
    const version = await invoke("get_app_version");
    let unknown = null;
    try {
      await invoke("no_such_command");
    } catch (e) {
      unknown = String(e);
    }
    report({ step: "bridge", platform, version, unknown });
    await waitFor(() => document.getElementById("app-version")?.textContent.startsWith("Corvantis "));
    await waitFor(() => document.getElementById("startup-status")?.textContent === "Ready");
    report({ step: "home", version: document.getElementById("app-version").textContent });
    report({ screenshot: "@ARTIFACTS@/desktop-home.png" });
    await sleep(1500);
    const shown = pageShown("/scan");
    location.hash = "/scan";
    await shown;
    report({ step: "navigated", route: location.hash, heading: document.querySelector("h1").textContent });
    report({ screenshot: "@ARTIFACTS@/desktop-scan.png" });
    await sleep(1500);
    report({ tray: "quit" });
    await sleep(6000);
    report({ tray: "quit" });
  } catch (e) {
    report({ step: "error", error: String(e && e.stack ? e.stack : e) });
  }
})();
