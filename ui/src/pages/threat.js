// One finding, as a notification names it ("/threat/<id>"): its details from
// the latest scan or the threat log, and its actions.
import { useEffect } from "preact/hooks";
import { Button, Card, Empty, Loading, Page, Pill, html, useCommand } from "../ui.js";
import { act, refreshScan, scan } from "../store.js";
import { formatTime } from "../lib/format.js";
import { SYSTEM_FILE_TEXT, splitFindings } from "../lib/scan.js";

function Details({ finding, fromScan }) {
  const run = async (name, done, feature) => {
    await act(name, { threatId: finding.id }, { done, feature });
    refreshScan();
  };
  return html`<${Card} title=${finding.name} span=${2} id="threat-details">
    <dl class="facts">
      <dt>File</dt><dd class="mono">${finding.path}</dd>
      <dt>Severity</dt><dd><${Pill} tone=${finding.severity === "low" ? "warn" : "bad"}>${finding.severity}</${Pill}></dd>
      <dt>Kind</dt><dd>${finding.threat_type}</dd>
      <dt>Found</dt><dd>${formatTime(finding.detected_at)}</dd>
      ${finding.verdict ? html`<dt>Verdict</dt><dd>${finding.verdict}</dd>` : null}
    </dl>
    ${fromScan && finding.open
      ? html`<div class="row-actions">
          ${finding.trustable ? html`<${Button} onClick=${() => run("trust_reported_threat", "The file is trusted")}>Trust this file</${Button}>
            <${Button} onClick=${() => run("exclude_reported_threat_folder", "The folder is excluded from scanning")}>Exclude its folder</${Button}>` : null}
          <${Button} kind="danger" onClick=${() => run("quarantine_reported_threat", "Moved to quarantine", "Quarantine")}>Quarantine</${Button}>
        </div>`
      : html`<p class="muted">${fromScan ? (finding.system ? SYSTEM_FILE_TEXT : "This finding has been handled.") : "This finding is from an earlier scan."}</p>`}
  </${Card}>`;
}

export function ThreatPage({ match }) {
  const id = match.params.id;
  useEffect(() => {
    refreshScan();
  }, []);
  const inScan = splitFindings(scan.value).find((t) => t.id === id);
  const log = useCommand("get_threat_log", { limit: 500 });
  const inLog = Array.isArray(log.value) ? log.value.find((t) => t.id === id) : null;
  let body;
  if (inScan) body = html`<${Details} finding=${inScan} fromScan=${true} />`;
  else if (inLog) body = html`<${Details} finding=${inLog} fromScan=${false} />`;
  else if (!scan.value || log.loading) body = html`<${Card} span=${2}><${Loading} /></${Card}>`;
  else
    body = html`<${Card} span=${2}><${Empty} icon="history" title="This finding is no longer listed">
      It is not among the latest scan's results${log.error ? "" : " or in the threat log"}. <a href="#/history">See the history</a>.
    </${Empty}></${Card}>`;
  return html`<${Page} title="Finding" subtitle=${html`<a href="#/history">History</a> › ${id}`}>
    <div class="grid">${body}</div>
  </${Page}>`;
}
