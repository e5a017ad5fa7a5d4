// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) with no Windows
// temporary folder set: the Performance page's junk finder run as a person
// runs it over the desktop's own cache, thumbnails and trash, what it found
// read back, then the clean, with a screenshot; the disk card on the mount
// table's disks, with the root's fullest folders; then the settings openers:
// the date-time panel of the run's own desktop entry opens, and the proxy,
// which no entry offers, is said to have no settings panel.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, $, $$, waitFor, shot, text, go, click, invoke, toastSaying } = pageKit;
  try {
    await go("/performance", "Performance");
    click("#junk-scan");
    await waitFor("the junk found", () => $("#junk-found"), 60000);
    const scan = await invoke("scan_junk", {});
    report({ step: "found", found: text("#junk-found"), kinds: $$("#junk .hbar").map((b) => b.textContent), scan });
    await shot("host-care");
    click("#junk-clean");
    await waitFor("the junk freed", () => $("#junk-freed") && !$("#junk-clean[aria-busy]"), 60000);
    report({ step: "cleaned", freed: text("#junk-freed"), left: text("#junk-left") });

    // The disks as the mount table has them, and the root's fullest folders.
    await waitFor("the drive list", () => $$("#disk .row-actions button").length > 0, 30000);
    const disks = await invoke("get_disk_drives", {});
    click($("#disk .row-actions button"));
    await waitFor("the root's folders", () => $$("#disk-folders .hbar").length > 0, 60000);
    report({
      step: "disks",
      disks,
      buttons: $$("#disk .row-actions button").map((b) => b.textContent.trim()),
      folders: $$("#disk-folders .hbar").length,
    });
    await shot("host-disks");

    await go("/settings", "Settings");
    click("#tab-windows");
    await waitFor("the settings openers", () => $("#settings-windows"));
    const button = (title) => $$("#settings-windows button").find((b) => b.textContent.trim() === title);
    click(button("Date & time"));
    const opened = await waitFor("the date and time panel opened", () => toastSaying("Date & time opened"));
    click(button("Proxy"));
    const none = await waitFor("the proxy's answer", () => toastSaying("has no settings panel") || toastSaying("Proxy opened"));
    report({ step: "openers", opened: opened.textContent, none: none.textContent });
    await shot("host-openers");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
