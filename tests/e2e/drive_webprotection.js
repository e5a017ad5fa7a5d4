// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): the Web
// Protection page of a desktop run without the background service: the page
// says the service is not running, and the commands that need it answer so.
(async () => {
  const { report, $, waitFor, invoke, shot, text } = pageKit;
  try {
    location.hash = "/web-protection";
    await waitFor("the Web Protection page", () => $("h1")?.textContent === "Web Protection");
    const empty = await waitFor("the service-down note", () => $(".empty")?.textContent);
    const view = await invoke("web_protection_status", {});
    let check = null;
    try {
      await invoke("check_web_protection", {});
    } catch (e) {
      check = `${e?.message ?? e}`;
    }
    let allow = null;
    try {
      await invoke("allow_web_site", { host: "a".repeat(254), allow: true });
    } catch (e) {
      allow = `${e?.message ?? e}`;
    }
    report({ step: "web", empty, view, check, allow, title: text("h1") });
    await shot("page-web-protection");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
