// Runs inside the app's page (through CORVANTIS_PAGE_CHECK) against the real
// back end, whose firewall is the emulated one reached through the stand-in
// netsh and PowerShell: the switch turned off and on again, a rule added,
// switched off and found in the list, a seeded rule deleted.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
(async () => {
  const { report, sleep, $, $$, waitFor, shot, click, setValue, text, toastSaying } = pageKit;
  const ruleRow = (name) => $$("#firewall-rules li.rule").find((li) => li.dataset.rule === name);
  try {
    location.hash = "/firewall";
    await waitFor("the Firewall page", () => $("h1")?.textContent === "Firewall");

    // The one switch, off and on again.
    await waitFor("the switch", () => $("#firewall-switch"));
    const states = [$("#firewall-switch").getAttribute("aria-checked")];
    click("#firewall-switch");
    await waitFor("the firewall off", () => $("#firewall-switch")?.getAttribute("aria-checked") === "false" && !$("#firewall-switch").disabled, 40000);
    states.push("false");
    const offText = text("#firewall-status .toggle-desc");
    const offToast = await waitFor("the switch's answer", () => toastSaying("The firewall has been turned off for every network."));
    click("#firewall-switch");
    await waitFor("the firewall on", () => $("#firewall-switch")?.getAttribute("aria-checked") === "true" && !$("#firewall-switch").disabled, 40000);
    states.push("true");
    report({ step: "switch", states, offText, offToast: offToast.textContent, onText: text("#firewall-status .toggle-desc") });

    // The seeded rules are listed under the names Windows shows.
    await waitFor("the seeded rules", () => ruleRow("Old rule"), 40000);
    const listed = $$("#firewall-rules .rule-name").map((n) => n.textContent);

    // A rule added from the form.
    setValue("#rule-name", "  Corvantis e2e  ");
    setValue("#rule-ports", " 8080 , 9000 - 9001");
    setValue("#rule-remote", " 192.0.2.7, 198.51.100.0/24 ");
    setValue("#rule-program", "e2e.exe");
    await sleep(100);
    click("#rule-add");
    const refused = await waitFor("the program refused", () => toastSaying("Give the program's full path"), 40000);
    const refusedText = refused.textContent;
    setValue("#rule-program", "\"C:\\Apps\\e2e tool\\e2e.exe\"");
    await sleep(100);
    click("#rule-add");
    await waitFor("the added rule", () => ruleRow("Corvantis e2e"), 40000);
    const added = ruleRow("Corvantis e2e").textContent;
    const addresses = ruleRow("Corvantis e2e").querySelector(".rule-addresses")?.textContent ?? "";

    // Switched off from its row.
    click(ruleRow("Corvantis e2e").querySelector(".switch"));
    await waitFor("the rule off", () => ruleRow("Corvantis e2e")?.querySelector(".switch").getAttribute("aria-checked") === "false", 40000);

    // The seeded rule deleted.
    click([...ruleRow("Old rule").querySelectorAll("button")].find((b) => b.textContent.includes("Delete")));
    await waitFor("the rule gone", () => !ruleRow("Old rule"), 40000);
    report({ step: "rules", listed, refused: refusedText, added, addresses, after: $$("#firewall-rules .rule-name").map((n) => n.textContent) });
    await shot("page-firewall");
    report({ step: "finished" });
  } catch (e) {
    report({ step: "error", error: `${e}`, toasts: $$(".toast").map((t) => t.textContent), page: text("main") });
  }
})();
