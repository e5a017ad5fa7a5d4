// The history page: findings per scan as a chart, the scan history with its
// filters and pages, the detection history with its reviews, and the threat
// log.
import { useState } from "preact/hooks";
import { Answer, BarChart, Button, Card, ConfirmButton, Empty, Page, Pill, html, useAction, useCommand } from "../ui.js";
import { formatCount, formatDuration, formatTime, shortenPath } from "../lib/format.js";
import { actionText, actionTone, canDeleteFile, canMarkReviewed } from "../lib/quarantine.js";
import { filterHistory, findingsSeries, pageOf } from "../lib/lists.js";
import { scanKindText } from "../lib/scan.js";

const PAGE_SIZE = 10;

function Pager({ page, pages, onPage, label }) {
  if (pages <= 1) return null;
  return html`<nav class="pager" aria-label=${label}>
    <${Button} small disabled=${page <= 1} onClick=${() => onPage(page - 1)}>Previous</${Button}>
    <span class="muted">Page ${page} of ${pages}</span>
    <${Button} small disabled=${page >= pages} onClick=${() => onPage(page + 1)}>Next</${Button}>
  </nav>`;
}

function ChartCard({ rows }) {
  const series = findingsSeries(rows).slice(-30);
  return html`<${Card} title="Findings per scan" span=${2} id="history-chart">
    ${series.length === 0
      ? html`<${Empty} icon="history" title="No scans to chart yet">Each finished scan adds a bar here.</${Empty}>`
      : html`<${BarChart} whole label="Findings per scan over time" format=${(v) => formatCount(v)}
          points=${series.map((p) => ({ label: formatTime(p.at).slice(5, 10), value: p.value, title: `${scanKindText(p.kind)}, ${formatTime(p.at)}: ${formatCount(p.value)} findings` }))} />`}
  </${Card}>`;
}

function ScanHistoryCard({ rows }) {
  const [kind, setKind] = useState("all");
  const [withThreats, setWithThreats] = useState(false);
  const [page, setPage] = useState(1);
  const kinds = [...new Set(rows.map((r) => r.scan_type))];
  const shown = pageOf(filterHistory(rows, { kind, withThreats }), page, PAGE_SIZE);
  return html`<${Card} title="Scan history" span=${2} id="scan-history"
    actions=${html`<div class="filters">
      <label class="field-inline">Kind
        <select value=${kind} onChange=${(e) => { setKind(e.currentTarget.value); setPage(1); }} id="history-kind">
          <option value="all">All scans</option>
          ${kinds.map((k) => html`<option value=${k}>${scanKindText(k)}</option>`)}
        </select>
      </label>
      <label class="check"><input type="checkbox" checked=${withThreats} onChange=${(e) => { setWithThreats(e.currentTarget.checked); setPage(1); }} /> With findings only</label>
    </div>`}>
    ${rows.length === 0
      ? html`<${Empty} icon="scan" title="No scans yet">Finished scans are listed here with what they found.</${Empty}>`
      : shown.items.length === 0
        ? html`<${Empty} title="No scan matches these filters" />`
        : html`<div class="table-wrap"><table class="table">
            <thead><tr><th>Finished</th><th>Kind</th><th class="num">Files</th><th class="num">Findings</th><th class="num">Took</th><th>Status</th></tr></thead>
            <tbody>
              ${shown.items.map(
                (r) => html`<tr>
                  <td>${formatTime(r.completed_at)}</td>
                  <td>${scanKindText(r.scan_type)}</td>
                  <td class="num">${formatCount(r.files_scanned)}</td>
                  <td class="num">${r.threats_found ? html`<${Pill} tone="bad">${formatCount(r.threats_found)}</${Pill}>` : "0"}</td>
                  <td class="num">${formatDuration(r.duration)}</td>
                  <td>${r.status || "completed"}</td>
                </tr>`,
              )}
            </tbody>
          </table></div>
          <${Pager} page=${shown.page} pages=${shown.pages} onPage=${setPage} label="Scan history pages" />`}
  </${Card}>`;
}

function DetectionRow({ entry, onDone }) {
  const [busy, action] = useAction();
  const run = async (name, done) => {
    const r = await action(name, name, { id: entry.id }, { done });
    if (r.ok) onDone();
  };
  return html`<li class="finding" data-detection-id=${entry.id}>
    <div class=${`sev sev-${entry.severity}`} aria-hidden="true"></div>
    <div class="finding-main">
      <div class="finding-name">
        <a href=${`#/threat/${encodeURIComponent(entry.id)}`}>${entry.name}</a>
        <${Pill} tone=${actionTone(entry.action)}>${actionText(entry.action)}</${Pill}>
        ${entry.review && !entry.reviewed ? html`<${Pill} tone="info">${entry.review === "alert" ? "Look at this alert" : "Check this"}</${Pill}>` : null}
        ${entry.reviewed ? html`<${Pill}>Reviewed</${Pill}>` : null}
        ${entry.in_console ? html`<${Pill}>Waiting for the company console</${Pill}>` : null}
      </div>
      <div class="finding-path" title=${entry.path}>${shortenPath(entry.path, 90)}</div>
      <div class="finding-meta muted">${entry.threat_type} · found ${formatTime(entry.detected_at)}${entry.still_there === false ? " · no longer there" : ""}</div>
    </div>
    <div class="finding-actions">
      ${canMarkReviewed(entry)
        ? html`<${Button} small busy=${busy === "mark_detection_reviewed"} onClick=${() => run("mark_detection_reviewed", "Marked as reviewed")}>Mark reviewed</${Button}>`
        : null}
      ${canDeleteFile(entry)
        ? html`<${ConfirmButton} small confirm="Yes, move it to the trash" busy=${busy === "delete_detection_file"} onConfirm=${() => run("delete_detection_file", "The file went to the trash")}>Move to trash</${ConfirmButton}>`
        : null}
    </div>
  </li>`;
}

function DetectionsCard() {
  const history = useCommand("get_detection_history", { limit: 200 });
  const [page, setPage] = useState(1);
  return html`<${Card} title="Detection history" span=${2} id="detections">
    <${Answer} of=${history} feature="The detection history">
      ${(rows) => {
        const shown = pageOf(rows, page, PAGE_SIZE);
        return rows.length === 0
          ? html`<${Empty} icon="check" title="Nothing was detected yet">What scans and monitors find, and what became of it, is listed here.</${Empty}>`
          : html`<div><ul class="findings">${shown.items.map((e) => html`<${DetectionRow} key=${e.id} entry=${e} onDone=${history.reload} />`)}</ul>
              <${Pager} page=${shown.page} pages=${shown.pages} onPage=${setPage} label="Detection history pages" /></div>`;
      }}
    </${Answer}>
  </${Card}>`;
}

function ThreatLogCard() {
  const log = useCommand("get_threat_log", { limit: 500 });
  const [severity, setSeverity] = useState("all");
  const [text, setText] = useState("");
  const [page, setPage] = useState(1);
  return html`<${Card} title="Threat log" span=${2} id="threat-log">
    <${Answer} of=${log} feature="The threat log">
      ${(rows) => {
        const needle = text.trim().toLowerCase();
        const kept = rows.filter(
          (r) => (severity === "all" || r.severity === severity) &&
            (!needle || r.name.toLowerCase().includes(needle) || r.path.toLowerCase().includes(needle)),
        );
        const shown = pageOf(kept, page, PAGE_SIZE);
        return html`<div>
          <div class="filters">
            <label class="field-inline">Severity
              <select value=${severity} onChange=${(e) => { setSeverity(e.currentTarget.value); setPage(1); }}>
                ${["all", "critical", "high", "medium", "low"].map((s) => html`<option value=${s}>${s === "all" ? "Any" : s}</option>`)}
              </select>
            </label>
            <input type="search" placeholder="Name or path" aria-label="Search the threat log" value=${text}
              onInput=${(e) => { setText(e.currentTarget.value); setPage(1); }} />
          </div>
          ${shown.items.length === 0
            ? html`<${Empty} icon="check" title=${rows.length ? "Nothing matches" : "No threats were ever found"} />`
            : html`<ul class="findings">${shown.items.map(
                (r) => html`<li class="finding">
                  <div class=${`sev sev-${r.severity}`} aria-hidden="true"></div>
                  <div class="finding-main">
                    <div class="finding-name"><a href=${`#/threat/${encodeURIComponent(r.id)}`}>${r.name}</a> <${Pill}>${r.severity}</${Pill}></div>
                    <div class="finding-path">${shortenPath(r.path, 90)}</div>
                    <div class="finding-meta muted">${formatTime(r.detected_at)}</div>
                  </div>
                </li>`,
              )}</ul>
              <${Pager} page=${shown.page} pages=${shown.pages} onPage=${setPage} label="Threat log pages" />`}
        </div>`;
      }}
    </${Answer}>
  </${Card}>`;
}

export function HistoryPage() {
  const history = useCommand("get_scan_history", { limit: 200 });
  return html`<${Page} title="History" subtitle="What past scans checked and found.">
    <div class="grid">
      <${Answer} of=${history} feature="Scan history">
        ${(rows) => html`<${ChartCard} rows=${rows} /><${ScanHistoryCard} rows=${rows} />`}
      </${Answer}>
      <${DetectionsCard} />
      <${ThreatLogCard} />
    </div>
  </${Page}>`;
}
