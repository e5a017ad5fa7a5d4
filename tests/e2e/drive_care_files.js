// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end on a fixture computer: the file finder's large-file search of a
// drive and duplicate search of the person's folders, each with its progress,
// chosen files sent to the trash with one copy of every group always kept;
// a program ended from the slowness check; the browser caches of fixture
// profiles measured and one emptied; the memory test read from the boot
// manager's recorded listing. @ARTIFACTS@, @BUSY_PID@ and @BUSY_STARTED@ are filled in
// by desktop_parts/70-care.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, invoke, events, go, shot, click, text, toastSaying } = pageKit;
  // The files of one shown duplicate group: {name, path, box} in its order.
  const groupFiles = (group) =>
    [...group.querySelectorAll(".file-list li")].map((li) => ({
      name: li.querySelector(".file-name").textContent,
      path: `${li.querySelector(".file-folder").title}/${li.querySelector(".file-name").textContent}`,
      box: li.querySelector("input[type=checkbox]"),
    }));
  const groupOf = (name) => $$("#duplicate-files .dup-group").find((g) => groupFiles(g).some((f) => f.name === name));
  const progressOf = (tool, since) => events.filter((e) => e.name === "files://progress" && e.at >= since && e.payload.tool === tool).map((e) => e.payload);
  try {
    await go("/files", "Large & duplicate files");

    // Large files of drive C:, at least 50 MB; the largest goes to the trash.
    await waitFor("the drive in the list", () => $$("#large-root option").some((o) => o.value === "C:\\"));
    for (const [selector, value] of [["#large-root", "C:\\"], ["#large-min", "50"]]) {
      const el = $(selector);
      el.value = value;
      el.dispatchEvent(new Event("change", { bubbles: true }));
      await sleep(200);
    }
    let since = Date.now();
    click("#large-start");
    await waitFor("the large files", () => $$("#large-files .file-list li").length > 0 && !$("#large-start[aria-busy]"), 60000);
    const large = $$("#large-files .file-list li .file-name").map((n) => n.textContent);
    const largeProgress = progressOf("large", since);
    click($("#large-files .file-list li input[type=checkbox]"));
    await sleep(200);
    click("#large-delete");
    click(await waitFor("the question before the trash", () => $("#large-delete-confirm")));
    await waitFor("the large file gone from the list", () => $$("#large-files .file-list li").length === large.length - 1);
    report({ step: "large", files: large, progress: largeProgress.length, phases: [...new Set(largeProgress.map((p) => p.phase))],
      left: $$("#large-files .file-list li .file-name").map((n) => n.textContent), bars: $$("#large-files .hbar").length });
    await shot("page-files-large");

    // Duplicates in the person's own folders.
    since = Date.now();
    click("#duplicates-mine");
    await waitFor("the duplicate groups", () => groupOf("report.pdf") && groupOf("beach.jpg") && !$("#duplicates-mine[aria-busy]"), 60000);
    const dupProgress = progressOf("duplicates", since);
    const found = {
      report: groupFiles(groupOf("report.pdf")).map((f) => f.path),
      beach: groupFiles(groupOf("beach.jpg")).map((f) => f.path),
      chart: $$("#duplicate-files .hbar").length,
      progress: dupProgress.length,
      phases: [...new Set(dupProgress.map((p) => p.phase))],
    };
    await shot("page-files-duplicates");

    // Every copy of report.pdf chosen: refused, both kept.
    for (const f of groupFiles(groupOf("report.pdf"))) click(f.box);
    await sleep(200);
    click("#duplicates-delete");
    click(await waitFor("the question before the trash", () => $("#duplicates-delete-confirm")));
    const everyCopy = await waitFor("the every-copy refusal", () => toastSaying("one is always kept"));
    const everyText = everyCopy.textContent;

    // The copy of beach.jpg that would be kept changes before the others go:
    // refused, all kept.
    for (const f of groupFiles(groupOf("report.pdf"))) if (f.box.checked) click(f.box);
    const beach = groupFiles(groupOf("beach.jpg"));
    report({ want: "grow", path: beach[0].path });
    await sleep(1500);
    for (const f of beach.slice(1)) click(f.box);
    await sleep(200);
    click("#duplicates-delete");
    click(await waitFor("the question before the trash", () => $("#duplicates-delete-confirm")));
    const changed = await waitFor("the changed-copy refusal", () => toastSaying("no longer as it was listed"));
    report({ step: "refused", everyCopy: everyText, changed: changed.textContent,
      groups: $$("#duplicate-files .dup-group").length });

    // A fresh search, then every copy but one of each group to the trash.
    for (const f of groupFiles(groupOf("beach.jpg"))) if (f.box.checked) click(f.box);
    since = Date.now();
    click("#duplicates-mine");
    await waitFor("the second search", () => !$("#duplicates-mine[aria-busy]") && groupOf("report.pdf"), 60000);
    await sleep(300);
    const again = {
      report: groupFiles(groupOf("report.pdf")).map((f) => f.path),
      beach: groupOf("beach.jpg") ? groupFiles(groupOf("beach.jpg")).map((f) => f.path) : [],
    };
    click("#duplicates-extra");
    await sleep(200);
    const chosen = $$("#duplicate-files input[type=checkbox]").filter((b) => b.checked).length;
    click("#duplicates-delete");
    click(await waitFor("the question before the trash", () => $("#duplicates-delete-confirm")));
    const sent = await waitFor("the copies sent to the trash", () => toastSaying(`${chosen === 1 ? "1 file" : `${chosen} files`} sent to the Trash`));
    await waitFor("the emptied groups gone", () => !groupOf("report.pdf"));
    report({ step: "duplicates", found, again, chosen, sent: sent.textContent, groups: $$("#duplicate-files .dup-group").length });

    // A busy program ended from the slowness check.
    await go("/performance", "Performance");
    const busyPid = "@BUSY_PID@";
    let row = null;
    for (let tries = 0; tries < 4 && !row; tries += 1) {
      click("#slowness-run");
      await waitFor("the slowness findings", () => $$("#slowness-issues li").length > 0 && !$("#slowness-run[aria-busy]"), 30000);
      row = $(`#slowness tr[data-pid="${busyPid}"]`);
    }
    if (row) {
      const busyName = row.querySelector("td").textContent;
      click(row.querySelector("button"));
      const ended = await waitFor("the program ended", () => toastSaying(`Ended ${busyName}.`), 15000);
      report({ step: "ended", how: "page", name: busyName, toast: ended.textContent });
    } else {
      // A computer busy with other work may not show it among its ten
      // busiest: the same command then ends it by its number, name and start.
      const answer = await invoke("end_process", { pid: Number(busyPid), name: "care-busy", startedAt: Number("@BUSY_STARTED@") });
      report({ step: "ended", how: "command", name: "care-busy", toast: answer.message, status: answer.status });
    }

    // The browser caches of the fixture profiles: Chrome's two profiles and
    // Firefox's, then Firefox's emptied.
    const caches = await invoke("scan_browsers");
    const cleaned = await invoke("clean_browser", { browser: "Mozilla Firefox" });
    const after = await invoke("scan_browsers");
    const wrongCase = await invoke("clean_browser", { browser: "mozilla firefox" });
    report({ step: "browsers", caches, cleaned, after, wrongCase });

    // The memory test's state read from the boot manager's recorded listing.
    report({ step: "memory", test: await invoke("memory_test", {}) });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent) });
  }
})();
