// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end and this computer's own firewall tools: a fresh filter read as
// off, the switch turned on, off and on again, a rule for a program refused,
// a TCP rule added, switched off and deleted. After each step the shell is
// asked to look at the packet filter and to try connections through it
// ("want": "snapshot", with what the page shows), which it does before the
// next step begins.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, shot, click, setValue, text, toastSaying } = pageKit;
  const name = "Corvantis host e2e";
  const ruleRow = () => $$("#firewall-rules li.rule").find((li) => li.dataset.rule === name);
  const shown = () => text("#firewall-status .toggle-desc");
  const snapshot = async (title) => {
    report({ want: "snapshot", title, shown: shown() });
    await sleep(6000);
  };
  const switchSays = (on) => $("#firewall-switch")?.getAttribute("aria-checked") === String(on) && !$("#firewall-switch").disabled;
  const flip = async (on) => {
    click("#firewall-switch");
    await waitFor(`the firewall ${on ? "on" : "off"}`, () => switchSays(on), 60000);
    const said = `The firewall has been turned ${on ? "on" : "off"}`;
    return (await waitFor("the switch's answer", () => toastSaying(said), 20000)).textContent;
  };
  try {
    location.hash = "/firewall";
    await waitFor("the Firewall page", () => $("h1")?.textContent === "Firewall");
    await waitFor("the switch", () => $("#firewall-switch") && !$("#firewall-switch").disabled);
    const states = [$("#firewall-switch").getAttribute("aria-checked")];
    const freshText = shown();
    await snapshot("fresh");

    const onToast = await flip(true);
    states.push("true");
    await snapshot("on");
    const offToast = await flip(false);
    states.push("false");
    const offText = shown();
    await snapshot("off");
    await flip(true);
    states.push("true");
    report({ step: "switch", states, freshText, onToast, offToast, offText, onText: shown() });

    // A rule for one program is refused with the reason.
    setValue("#rule-name", name);
    setValue("#rule-ports", "8081");
    setValue("#rule-program", "/usr/bin/tool");
    await sleep(100);
    click("#rule-add");
    const refused = (await waitFor("the program refused", () => toastSaying("one program"), 60000)).textContent;
    setValue("#rule-program", "");
    await sleep(100);
    click("#rule-add");
    await waitFor("the added rule", () => ruleRow(), 60000);
    const added = ruleRow().textContent;
    await snapshot("added");
    await shot("host-firewall");

    click(ruleRow().querySelector(".switch"));
    await waitFor("the rule off", () => ruleRow()?.querySelector(".switch").getAttribute("aria-checked") === "false", 60000);
    await snapshot("rule-off");

    click([...ruleRow().querySelectorAll("button")].find((b) => b.textContent.includes("Delete")));
    await waitFor("the rule gone", () => !ruleRow(), 60000);
    await snapshot("deleted");
    report({ step: "rules", refused, added, after: $$("#firewall-rules .rule-name").map((n) => n.textContent) });
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent), page: text("main") });
  }
})();
