// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): the Company page
// of an app without the background service, against the stand-in console. A
// key the console does not know is refused with the console's words; a known
// key joins, the page shows the company and what is shared; the app's own
// report loop reports after the joining, at once on "Report now" and soon
// after a new alert (a ransomware-shield burst the shell script makes); the
// programs, not shared by joining, are shared once the person turns it on
// (the next report carries them) and then not, and leaving leaves. Signed in, the company's
// invitation to the account is offered, declined (and still offered, marked
// so), then joined.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, invoke, shot, setValue, click, text } = pageKit;
  // The time of the console's first acknowledgement after `before`, as the
  // fleet status tells it.
  const reportAfter = async (what, before) => {
    const end = Date.now() + 60000;
    for (;;) {
      const at = (await invoke("fleet_status")).last_report_at;
      if (at && at !== before) return at;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(200);
    }
  };
  const joinWith = async (key) => {
    setValue("#company-key", key);
    await waitFor("the join button", () => !$("#company-join")?.disabled);
    click("#company-join");
  };
  try {
    location.hash = "/company";
    await waitFor("the Company page", () => $("h1")?.textContent === "Company");
    await waitFor("the join form", () => $("#company-key"));
    report({ step: "alone", status: await invoke("fleet_status"), offer: await invoke("fleet_invitation"),
      shown: text("#company-state") });

    await joinWith("NOT-A-KEY");
    const refused = await waitFor("the refusal", () => $("#company-join-said")?.textContent);
    report({ step: "refused", refused });

    await joinWith("  ACME-KEY-1  ");
    await waitFor("the membership", () => $("#company-organization"));
    const joined = await invoke("fleet_status");
    report({ step: "joined", status: joined, organization: text("#company-organization"),
      lastReport: text("#company-last-report"), shared: $$("#company-shared li").map((li) => li.textContent),
      programs: $("#company-share-programs")?.getAttribute("aria-checked"), watchingButton: !!$("#company-watching-told") });

    const joinedReport = await reportAfter("the report after joining", "");
    click("#company-refresh");
    await waitFor("the last report shown", () => text("#company-last-report").startsWith("Last report:"));
    report({ step: "reported", at: joinedReport, lastReport: text("#company-last-report") });

    click("#company-report-now");
    await waitFor("the report-now toast", () => pageKit.toastSaying("Report asked for"));
    const askedReport = await reportAfter("the report asked for", joinedReport);
    report({ step: "report-asked", at: askedReport, lastReport: text("#company-last-report") });
    await shot("company");

    // A new alert in the app's database: the next report goes out soon, long
    // before the console's interval.
    report({ want: "snapshot", title: "company-alert" });
    const alertReport = await reportAfter("the report soon after a new alert", askedReport);
    report({ step: "alerted", at: alertReport });

    const sharingAt = new Date().toISOString();
    click("#company-share-programs");
    await waitFor("programs shared", () => $("#company-share-programs")?.getAttribute("aria-checked") === "true");
    const shared = await invoke("fleet_status");
    // A report asked for after the one the sharing asked for began after it.
    const firstAfter = await reportAfter("the report after the programs were shared", alertReport);
    click("#company-report-now");
    const sharedReport = await reportAfter("a second report after the programs were shared", firstAfter);
    click("#company-share-programs");
    await waitFor("programs not shared", () => $("#company-share-programs")?.getAttribute("aria-checked") === "false");
    report({ step: "programs", shared: shared.programs_shared, sharingAt, sharedAt: sharedReport,
      unshared: (await invoke("fleet_status")).programs_shared });

    click("#company-leave");
    click(await waitFor("the leave confirmation", () => $("#company-leave-confirm")));
    await waitFor("the join form again", () => $("#company-key"));
    report({ step: "left", status: await invoke("fleet_status"), shown: text("#company-state") });

    // Signed in, the console has an invitation for the account.
    await invoke("sign_in");
    click("#company-refresh");
    await waitFor("the invitation", () => $("#company-invite-title"));
    const offered = { offer: await invoke("fleet_invitation"), title: text("#company-invite-title") };
    click("#company-invite-decline");
    await waitFor("the invitation marked declined", () => text("#company-invite-title").includes("declined"));
    const declined = { offer: await invoke("fleet_invitation"), decline: !!$("#company-invite-decline") };
    await shot("company-invitation");
    click("#company-invite-join");
    await waitFor("the membership by invitation", () => $("#company-organization"));
    report({ step: "invited", offered, declined, status: await invoke("fleet_status"),
      organization: text("#company-organization"), offerAfter: await invoke("fleet_invitation") });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}` });
  }
})();
