// Runs inside a person's app (through CORVANTIS_PAGE_CHECK), beside the
// protection service that holds the packet filter: the Firewall page read
// from the service while off, a rule added while off (stored, not enforced),
// the switch turned on (the SSH port kept open named), an SSH server started
// on another port found at the service's next check of its table, the
// security check's firewall row, and both again with the service stopped.
// The shell is asked to look at the packet filter and try connections at each
// step ("want": "snapshot"), and to start the SSH server and stop the service
// at the steps of those names.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, go, shot, click, setValue, text, toastSaying } = pageKit;
  const name = "Person web 8081";
  const ruleRow = () => $$("#firewall-rules li.rule").find((li) => li.dataset.rule === name);
  const shown = () => ({
    state: text("#firewall-status .toggle-desc"),
    checked: $("#firewall-switch")?.getAttribute("aria-checked") ?? null,
    notes: $$("#firewall-notes .firewall-note").map((p) => p.textContent),
    rulesNote: text("#firewall-rules-note"),
    problem: text("#firewall-status .error-text"),
  });
  const snapshot = async (title) => {
    report({ want: "snapshot", title, shown: shown() });
    await sleep(6000);
  };
  // The page again, as a person comes back to it.
  const reopen = async () => {
    await go("/", "Home");
    await go("/firewall", "Firewall");
    await waitFor("the firewall's status", () => $("#firewall-switch:not([disabled])") || text("#firewall-status .error-text"), 60000);
  };
  const securityRow = async () => {
    await go("/security", "Security checks");
    const row = await waitFor("the firewall row", () => $('li.check-row[data-check="firewall"]'), 90000);
    return { status: row.dataset.status, description: row.querySelector(".check-description")?.textContent ?? "" };
  };
  const flip = async (on) => {
    click("#firewall-switch");
    await waitFor(`the firewall ${on ? "on" : "off"}`, () => $("#firewall-switch")?.getAttribute("aria-checked") === String(on) && !$("#firewall-switch").disabled, 60000);
    return (await waitFor("the switch's answer", () => toastSaying(`The firewall has been turned ${on ? "on" : "off"}`), 30000)).textContent;
  };
  try {
    await go("/firewall", "Firewall");
    await waitFor("the switch", () => $("#firewall-switch") && !$("#firewall-switch").disabled, 60000);
    const fresh = shown();
    await snapshot("fresh");

    setValue("#rule-name", name);
    setValue("#rule-ports", "8081");
    await sleep(100);
    click("#rule-add");
    const addedToast = (await waitFor("the added rule's answer", () => toastSaying("has been added"), 60000)).textContent;
    await waitFor("the added rule", () => ruleRow(), 30000);
    await waitFor("the rules' note", () => text("#firewall-rules-note"), 30000);
    const stored = shown();
    await snapshot("stored");
    await shot("person-firewall-stored");

    const onToast = await flip(true);
    await waitFor("the kept SSH port", () => shown().notes.length > 0 && !text("#firewall-rules-note"), 30000);
    const on = shown();
    await snapshot("on");

    report({ want: "snapshot", title: "start-sshd", shown: shown() });
    const end = Date.now() + 120000;
    let kept = shown();
    while (!kept.notes.some((n) => n.includes("2222")) && Date.now() < end) {
      await sleep(5000);
      await reopen();
      kept = shown();
    }
    await snapshot("kept");
    await shot("person-firewall-kept");
    const rowUp = await securityRow();
    report({ step: "up", fresh, addedToast, stored, onToast, on, kept, rowUp });

    report({ want: "snapshot", title: "stop-service", shown: shown() });
    let down = { problem: "" };
    const downEnd = Date.now() + 90000;
    while (!down.problem && Date.now() < downEnd) {
      await sleep(3000);
      await reopen();
      down = shown();
    }
    await shot("person-firewall-down");
    const rowDown = await securityRow();
    report({ step: "down", down, rowDown });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent), page: text("main") });
  }
})();
