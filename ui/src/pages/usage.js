// Usage: whether this PC's use is counted, the time in use per hour or per
// day of a period, the apps that were in front and the internet data each
// moved, which apps used the battery, and deleting everything counted.
import { useState } from "preact/hooks";
import { Answer, BarChart, Button, Card, ConfirmButton, Empty, Page, Pill, Stat, Toggle, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { formatBytes, formatTime } from "../lib/format.js";
import { appPoints, axisNumber, minutes, usagePoints } from "../lib/health.js";
import { companySharing } from "../lib/company.js";

const RANGES = [
  { id: "today", title: "Today" },
  { id: "yesterday", title: "Yesterday" },
  { id: "week", title: "Last 7 days" },
  { id: "month", title: "Last 30 days" },
];

function Counting({ status, onChange }) {
  const [busy, action] = useAction();
  const run = async (command, done) => {
    const r = await action(command, command, {}, { done });
    if (r.ok) onChange();
  };
  return html`<${Card} title="Counting" id="usage-counting">
    <${Toggle} id="usage-switch" checked=${status.counting} busy=${busy === "usage_start" || busy === "usage_stop"}
      label="Count how this PC is used"
      description=${status.counting ? `Counting since ${formatTime(status.since)}` : "Nothing is counted while this is off."}
      onChange=${(on) => run(on ? "usage_start" : "usage_stop", on ? "Counting from now on" : "Counting stopped")} />
    ${status.has_data
      ? html`<p><${ConfirmButton} small id="usage-delete" busy=${busy === "usage_delete"} confirm="Yes, delete everything counted"
          onConfirm=${() => run("usage_delete", "Everything counted was deleted")}>Delete everything counted</${ConfirmButton}></p>`
      : null}
  </${Card}>`;
}

function Report({ report }) {
  const bars = usagePoints(report);
  const apps = appPoints(report);
  return html`
    <${Card} title="Time in use" span=${2} id="usage-bars">
      <div class="stats">
        <${Stat} label="in use" value=${`${minutes(report.totals.in_use_ms)} min`} />
        <${Stat} label="idle" value=${`${minutes(report.totals.idle_ms)} min`} />
        <${Stat} label="locked or away" value=${`${minutes(report.totals.locked_ms + report.totals.away_ms)} min`} />
      </div>
      ${report.first_use ? html`<p class="muted">First use ${formatTime(report.first_use)}, last ${formatTime(report.last_use)}</p>` : null}
      <${BarChart} points=${bars} label=${report.by === "hour" ? "Minutes in use per hour" : "Minutes in use per day"}
        format=${axisNumber} />
    </${Card}>
    <${Card} title="Apps" span=${2} id="usage-apps">
      ${report.apps.length === 0
        ? html`<${Empty} icon="info" title="No app was counted in this period">Apps show here once they were in front or busy.</${Empty}>`
        : html`${apps.length ? html`<${BarChart} horizontal points=${apps} label="Minutes in use per app" format=${(v) => `${v} min`} />` : null}
          <div class="table-wrap"><table class="table">
            <thead><tr><th>App</th><th>In use</th><th>Processor</th><th>Disk</th><th>Internet</th><th></th></tr></thead>
            <tbody>${report.apps.map(
              (a) => html`<tr>
                <td>${a.name}</td>
                <td>${minutes(a.in_use_ms)} min</td>
                <td>${Math.round(a.cpu_ms / 1000)} s</td>
                <td>${formatBytes(a.read_bytes + a.written_bytes)}</td>
                <td class="usage-net" title=${`${formatBytes(a.net_down)} down, ${formatBytes(a.net_up)} up`}>${formatBytes(a.net_down + a.net_up)}</td>
                <td>${a.to_check ? html`<${Pill} tone="warn">Busy but not opened for 30 days</${Pill}>` : null}</td>
              </tr>`,
            )}</tbody>
          </table></div>`}
    </${Card}>`;
}

function Battery({ range }) {
  const answer = useCommand("usage_battery", { range }, [range]);
  return html`<${Card} title="Battery use" span=${2} id="usage-battery">
    <${Answer} of=${answer} feature="Battery use">${(b) =>
      !b.said || !b.apps.length
        ? html`<${Empty} icon="info" title="No battery use to show">${b.why ?? "The PC did not run on battery in this period."}</${Empty}>`
        : html`<${BarChart} horizontal points=${b.apps.map((a) => ({ label: a.app, value: Math.round(a.share * 1000) / 10 }))}
            label="Share of the battery per app" format=${(v) => `${v} %`} />`}</${Answer}>
  </${Card}>`;
}

// What the company may see, once it has turned usage or location sharing on;
// nothing while it has not (or while the fleet status cannot be had).
function Company({ fleet, onChange }) {
  const [busy, action] = useAction();
  const seen = fleet.value ? companySharing(fleet.value) : null;
  if (!seen) return null;
  const told = async () => {
    const r = await action(true, "fleet_usage_told", {}, { done: "Marked as read" });
    if (r.ok) onChange();
  };
  return html`<${Card} title="What your company may see" span=${2} id="usage-company">
    ${seen.hours ? html`<p id="usage-company-hours">Working hours: <strong>${seen.hours}</strong></p>` : null}
    <ul id="usage-company-lines">${seen.lines.map((line) => html`<li>${line}</li>`)}</ul>
    ${seen.told
      ? null
      : html`<p><${Button} small id="usage-company-told" busy=${busy} onClick=${told}>I have read this</${Button}></p>`}
  </${Card}>`;
}

export function UsagePage() {
  const status = useCommand("usage_status");
  const [range, setRange] = useState("today");
  const report = useCommand("usage_report", { range }, [range]);
  const fleet = useCommand("fleet_status");
  const changed = () => {
    status.reload();
    report.reload();
    fleet.reload();
  };
  return html`<${Page} title="Usage" subtitle="How this PC is used, counted on this PC only.">
    <div class="tabs" role="tablist" aria-label="Period">
      ${RANGES.map(
        (r) => html`<button type="button" role="tab" id=${`usage-range-${r.id}`} class="tab"
          aria-selected=${range === r.id ? "true" : "false"} onClick=${() => setRange(r.id)}>${r.title}</button>`,
      )}
    </div>
    <div class="grid">
      <${Answer} of=${status} feature="Usage counting">${(s) => html`<${Counting} status=${s} onChange=${changed} />`}</${Answer}>
      <${Company} fleet=${fleet} onChange=${changed} />
      <${Answer} of=${report} feature="The usage report">${(r) => html`<${Report} report=${r} />`}</${Answer}>
      <${Battery} range=${range} />
    </div>
  </${Page}>`;
}
