// Runs inside the app's page for the account part of the desktop end-to-end
// run, in two phases (@PHASE@): "sign-in" signs in from the account page
// through the stand-in browser and reads what the page shows; "restart", in a
// restarted app, reads the account again, runs a scan whose cloud look-up is
// now signed in, and signs out; "by-hand", with no browser opening, reads the
// sign-in address off the page and has it opened by hand. @ARTIFACTS@ and @SCAN@ are filled in by
// desktop_e2e.sh.
(async () => {
  const { report, sleep, $, waitFor, invoke, shot, click } = pageKit;
  const shown = () => ({
    name: $("#account-name")?.textContent ?? null,
    email: $("#account-email")?.textContent ?? null,
    provider: $("#account-provider")?.textContent ?? null,
    twoFactor: $("#account-two-factor-state")?.textContent ?? null,
    avatar: $("#account-avatar")?.textContent ?? null,
  });
  try {
    report({ want: "size", width: 1280, height: 800 });
    location.hash = "/account";
    await waitFor("the account page", () => $("h1")?.textContent === "Account");
    if ("@PHASE@" === "sign-in") {
      await waitFor("the sign-in card", () => $("#account-sign-in-button"));
      report({ step: "signed-out", authenticated: await invoke("api_is_authenticated"), text: $("#account-sign-in").textContent });
      await shot("page-account-signed-out");
      click("#account-sign-in-button");
      await waitFor("the wait for the browser", () => $("#account-waiting") || $("#account-profile"));
      await waitFor("the signed-in account", () => $("#account-profile") && $("#account-two-factor-state"), 60000);
      report({ step: "signed-in", ...shown(), authenticated: await invoke("api_is_authenticated"), toast: $(".toast")?.textContent ?? "" });
      await shot("page-account-signed-in");
    } else if ("@PHASE@" === "by-hand") {
      await waitFor("the sign-in card", () => $("#account-sign-in-button"));
      click("#account-sign-in-button");
      const address = await waitFor("the sign-in address", () => $("#account-sign-in-address")?.value);
      report({ step: "address", address, text: $("#account-wait-text")?.textContent ?? "" });
      await shot("page-account-sign-in-address");
      report({ want: "browse", folder: address });
      await waitFor("the signed-in account", () => $("#account-profile") && $("#account-two-factor-state"), 60000);
      report({ step: "signed-in-by-hand", ...shown(), authenticated: await invoke("api_is_authenticated") });
    } else {
      await waitFor("the signed-in account", () => $("#account-profile") && $("#account-two-factor-state"));
      report({ step: "restarted", ...shown(), authenticated: await invoke("api_is_authenticated"), stored: await invoke("auth_check") });
      // A scan whose cloud look-up goes out signed in.
      const started = invoke("start_custom_scan");
      report({ want: "folder", title: "Choose a folder to scan", folder: "@SCAN@" });
      await started;
      for (let i = 0; i < 600; i++) {
        const progress = await invoke("get_scan_progress");
        if (/completed|finished|stopped|cancelled/.test(progress.status)) break;
        await sleep(100);
      }
      report({ step: "scanned", progress: (await invoke("get_scan_progress")).status });
      location.hash = "/account";
      await waitFor("the account page", () => $("#account-sign-out"));
      click("#account-sign-out");
      await waitFor("the sign-in card again", () => $("#account-sign-in-button"));
      report({ step: "signed-out-again", authenticated: await invoke("api_is_authenticated"), stored: await invoke("auth_check"),
        profile: await invoke("get_user_profile") });
      await shot("page-account-after-sign-out");
    }
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: e instanceof Error ? `${e.message} ${e.stack}` : String(e) });
  }
})();
