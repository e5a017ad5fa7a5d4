// Security checks: twelve of the computer's settings that bear on its safety,
// each with what was found, its verdict and, where the back end can change the
// setting, a Fix button that applies the change and checks again; below them
// the software advisories: the installed apps with a security update waiting
// or a version that is no longer supported.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, Stat, html, useCommand } from "../ui.js";
import { act, navigate } from "../store.js";
import { matchRoute } from "../lib/routes.js";
import { advisoryNotices, canFix, groupChecks, replaceCheck, checksSummary, statusLook } from "../lib/security.js";

function CheckRow({ check, fixing, onFix }) {
  const look = statusLook(check.status);
  return html`<li class="check-row" data-check=${check.id} data-status=${check.status}>
    <div class="check-head">
      <strong>${check.name}</strong>
      <${Pill} tone=${look.tone}>${look.text}</${Pill}>
      <span class="muted small">${check.severity}</span>
    </div>
    <div class="check-description">${check.description}</div>
    ${check.recommendation ? html`<div class="muted small">${check.recommendation}</div>` : null}
    ${canFix(check)
      ? html`<div class="row-actions"><${Button} small id=${`fix-${check.id}`} busy=${fixing === check.id}
          disabled=${fixing !== null && fixing !== check.id} onClick=${() => onFix(check.id)}>Fix</${Button}></div>`
      : null}
  </li>`;
}

function Checks({ initial, onReload }) {
  const [report, setReport] = useState(initial);
  const [fixing, setFixing] = useState(null);
  const [said, setSaid] = useState(null);
  const fix = async (id) => {
    setFixing(id);
    const r = await act("fix_vulnerability", { checkId: id }, { done: (text) => text, feature: "The security fix" });
    if (r.ok) setSaid({ id, text: r.value, ok: true });
    else setSaid({ id, text: r.error, ok: false });
    // Checked again, so the row shows the setting as it is now.
    const again = await act("check_vulnerabilities", {}, { feature: "The security checks" });
    if (again.ok) setReport(replaceCheck(again.value, again.value.checks.find((c) => c.id === id)));
    setFixing(null);
  };
  const summary = checksSummary(report);
  return html`
    <${Card} title="Settings checks" id="security-score" span=${2}
      actions=${html`<${Button} id="security-recheck" onClick=${onReload}>Check again</${Button}>`}>
      <div class="stats compact">
        <${Stat} label="of the checked settings" id="security-checks-value" tone=${summary.tone} value=${summary.value} />
        <${Stat} label="passed" value=${report.passed} />
        <${Stat} label="warnings" value=${report.warnings} />
        <${Stat} label="failed" value=${report.critical} />
        <${Stat} label="not checked" value=${report.not_checked} />
      </div>
      <p class="muted" id="security-summary">${summary.text}</p>
      ${said ? html`<p class=${said.ok ? "ok" : "warn"} id="security-fix-said" data-check=${said.id}>${said.text}</p>` : null}
    </${Card}>
    ${groupChecks(report.checks).map(
      (group) => html`<${Card} title=${group.name}>
        <ul class="plain-list">
          ${group.checks.map((check) => html`<${CheckRow} check=${check} fixing=${fixing} onFix=${fix} />`)}
        </ul>
      </${Card}>`,
    )}`;
}

function Advisories() {
  const status = useCommand("get_software_updates");
  return html`<${Card} title="Software advisories" id="security-advisories" span=${2}>
    <${Answer} of=${status} feature="Software advisories">
      ${(value) => {
        const notices = advisoryNotices(value);
        if (!value?.check)
          return html`<${Empty} icon="info" title="No software check yet">The installed apps are checked against the advisories in the background.</${Empty}>`;
        if (!notices.length)
          return html`<${Empty} icon="check" title="No advisories for your apps">No installed app has a known security problem.</${Empty}>`;
        return html`<ul class="plain-list">
          ${notices.map(
            (n) => html`<li data-advisory=${n.id}>
              <strong>${n.name}</strong>
              <${Pill} tone=${n.exploited ? "bad" : n.kind === "security_update" ? "warn" : "info"}>
                ${n.exploited ? "Exploited" : n.kind === "security_update" ? "Security update" : "No longer supported"}
              </${Pill}>
              <div>${n.title}${n.installed ? html` <span class="muted small">(installed ${n.installed})</span>` : null}</div>
              ${n.cves.length ? html`<div class="muted small">${n.cves.join(", ")}</div>` : null}
              ${n.url ? html`<a href=${n.url} target="_blank" rel="noreferrer noopener">More</a>` : null}
            </li>`,
          )}
        </ul>
        ${matchRoute("/software").page !== "missing"
          ? html`<div class="row-actions"><${Button} onClick=${() => navigate("/software")}>Software updates</${Button}></div>`
          : null}`;
      }}
    </${Answer}>
  </${Card}>`;
}

export function SecurityPage() {
  const report = useCommand("check_vulnerabilities");
  return html`<${Page} title="Security checks" subtitle="The settings that keep this computer safe, and what to do about them">
    <div class="grid">
      <${Answer} of=${report} feature="The security checks">
        ${(value) => html`<${Checks} key=${JSON.stringify(value.checks.map((c) => c.status))} initial=${value} onReload=${report.reload} />`}
      </${Answer}>
      <${Advisories} />
    </div>
  </${Page}>`;
}
