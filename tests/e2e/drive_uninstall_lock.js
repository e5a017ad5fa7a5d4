// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): Settings →
// General → Uninstall password of an app with no background service, read
// back as a person sees it, and a password refused by the app itself
// because no service can keep it. @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, waitFor, invoke, shot, text } = pageKit;
  try {
    location.hash = "/settings";
    await waitFor("the Settings page", () => $("h1")?.textContent === "Settings");
    await waitFor("the uninstall password card", () => $("#settings-uninstall-lock #lock-state"));
    const status = await invoke("uninstall_lock_status", {});
    let refused = null;
    try {
      await invoke("uninstall_lock_set", { new: "long enough" });
    } catch (e) {
      refused = `${e?.message ?? e}`;
    }
    $("#settings-uninstall-lock").scrollIntoView();
    report({ step: "lock", mode: $("#lock-state").dataset.mode, shown: text("#lock-line"), status, refused,
      forms: [...document.querySelectorAll("#settings-uninstall-lock form")].length });
    await shot("settings-uninstall-password");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
