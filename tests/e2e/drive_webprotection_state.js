// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): the Web
// Protection page beside a real background service, first while the service
// is on but has not pointed this computer at its filter, then once it has.
(async () => {
  const { report, $, waitFor, until, invoke, shot, text, sleep } = pageKit;
  const statusNow = async () => (await invoke("web_protection_status", {}))?.status ?? null;
  const shown = () => {
    const pill = $("#web-switch .pill");
    return { pill: pill?.textContent ?? null, pill_class: pill?.className ?? "", note: text("#web-note") };
  };
  try {
    location.hash = "/web-protection";
    await waitFor("the Web Protection page", () => $("h1")?.textContent === "Web Protection");
    const early = await until("the service's on state", async () => {
      const s = await statusNow();
      return s && s.mode === "on" && !s.pointed && s.pointing_error ? s : null;
    }, 120000);
    // The page as it loads with that state.
    location.hash = "/";
    await sleep(300);
    location.hash = "/web-protection";
    await waitFor("the pill", () => $("#web-switch .pill")?.textContent);
    await waitFor("the note", () => text("#web-note"));
    report({ step: "not_pointed", status: early, ...shown() });
    await shot("page-web-protection-not-in-use");
    const pointed = await until("the resolver pointed at the filter", async () => {
      const s = await statusNow();
      return s && s.pointed ? s : null;
    }, 120000);
    location.hash = "/";
    await sleep(300);
    location.hash = "/web-protection";
    await waitFor("the On pill", () => $("#web-switch .pill")?.textContent === "On");
    report({ step: "pointed", status: pointed, ...shown() });
    await shot("page-web-protection-on");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
