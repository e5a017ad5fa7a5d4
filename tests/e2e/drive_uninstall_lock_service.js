// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) with the
// background service running and an account signed in: Settings → General →
// Uninstall password driven as a person does it. A password set (typed twice,
// once not the same), changed, refused for removal with a wrong current
// password and removed with the right one; then the company's password, set
// and taken off by the stand-in console when the page asks ("want":
// "company"), read back from the card. After each step the shell is asked to
// look at the lock file ("want": "snapshot"), which it does before the next
// step begins. @ARTIFACTS@ is filled in by the shell.
(async () => {
  const { report, sleep, $, $$, waitFor, go, shot, click, setValue, text, toastSaying } = pageKit;
  const card = "#settings-uninstall-lock";
  const mode = () => $("#lock-state")?.dataset.mode;
  // What the card shows: its state, its line, its forms and buttons.
  const look = () => ({
    mode: mode(),
    shown: text("#lock-line"),
    forms: $$(`${card} form`).map((f) => f.id),
    buttons: $$(`${card} button`).map((b) => b.textContent.trim()),
    said: text("#lock-said"),
    busy: $$(`${card} button[aria-busy]`).map((b) => b.id),
    toasts: $$(".toast").map((t) => t.textContent),
  });
  const snapshot = async (title) => {
    report({ want: "snapshot", title });
    await sleep(2500);
  };
  // Settings opened anew, as a person comes back to it, until the card shows
  // the state `wanted`.
  const openUntil = async (wanted, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      await go("/settings", "Settings");
      await waitFor("the uninstall password card", () => mode());
      if (mode() === wanted) {
        $(card).scrollIntoView();
        return;
      }
      if (Date.now() > end) throw new Error(`the card shows ${mode()}, not ${wanted}: ${text("#lock-line")}`);
      await go("/scan", "Scan");
      await sleep(1000);
    }
  };
  // A form's fields filled in one go, and its button pressed a moment later,
  // once the card has drawn what was typed.
  const fillAndSend = async (fields, button) => {
    for (const [selector, value] of Object.entries(fields)) setValue(selector, value);
    await sleep(300);
    click(button);
  };
  const toast = async (what) => (await waitFor(`the toast "${what}"`, () => toastSaying(what), 60000)).textContent;
  try {
    await openUntil("off", 60000);
    const before = look();
    await fillAndSend({ "#lock-set-new": "first password", "#lock-set-repeat": "first passwort" }, "#lock-set-send");
    const notSame = await waitFor("the page's own refusal", () => text("#lock-said"));
    await fillAndSend({ "#lock-set-repeat": "first password" }, "#lock-set-send");
    const setToast = await toast("The uninstall password is set");
    await waitFor("the card on", () => mode() === "on", 60000);
    report({ step: "set", before, notSame, toast: setToast, after: look() });
    $(card).scrollIntoView();
    await shot("settings-uninstall-password-on");
    await snapshot("set");

    click("#lock-change");
    await waitFor("the change form", () => $("#lock-form-change"));
    const changeForm = look();
    await fillAndSend({ "#lock-change-current": "first password", "#lock-change-new": "second password",
      "#lock-change-repeat": "second password" }, "#lock-change-send");
    const changeToast = await toast("The uninstall password is changed");
    await waitFor("the card on, the form closed", () => mode() === "on" && !$("#lock-form-change"), 60000);
    report({ step: "change", form: changeForm, toast: changeToast, after: look() });
    await snapshot("changed");

    click("#lock-remove");
    await waitFor("the remove form", () => $("#lock-form-remove"));
    await fillAndSend({ "#lock-remove-current": "first password" }, "#lock-remove-send");
    const refused = await waitFor("the refusal on the card", () => text("#lock-said"), 60000);
    report({ step: "wrong", refused, after: look() });
    await shot("settings-uninstall-password-wrong");
    await snapshot("wrong");

    await fillAndSend({ "#lock-remove-current": "second password" }, "#lock-remove-send");
    const removeToast = await toast("The uninstall password is off");
    await waitFor("the card off", () => mode() === "off", 60000);
    report({ step: "removed", toast: removeToast, after: look() });
    await snapshot("removed");

    report({ want: "company", title: "on" });
    await openUntil("managed", 120000);
    const pill = $("#lock-line .pill");
    report({ step: "company", after: look(), pill: { text: pill?.textContent, shown: pill && getComputedStyle(pill).textTransform } });
    await shot("settings-uninstall-password-company");
    await snapshot("company");

    report({ want: "company", title: "off" });
    await openUntil("off", 120000);
    report({ step: "company-off", after: look() });
    await shot("settings-uninstall-password-off");
    await snapshot("company-off");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, card: look() });
  }
})();
