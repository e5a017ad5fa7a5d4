// The protection page: real-time protection and each protection module with
// its switch, its state and what it covers, the ransomware shield's folders,
// and what real-time protection found and alerted lately.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, Stat, Toggle, html, useCommand } from "../ui.js";
import { act, protectionAnswer, refreshProtection } from "../store.js";
import { folderToAdd, moduleRows, overallLine, recentEvents } from "../lib/protection.js";
import { formatTime, shortenPath } from "../lib/format.js";
import { routeTitle } from "../lib/routes.js";

function Overall({ overview, onToggle, busy }) {
  const line = overallLine(overview);
  return html`<${Card} title="Status" span=${2} id="protection-overall"
      actions=${html`<${Pill} tone=${line.tone}>${line.word}</${Pill}>`}>
    <div class="stats">
      <${Stat} label="security score" value=${line.score} id="protection-score" />
      <${Stat} label="unresolved threats" value=${overview.unresolved_threats} tone=${overview.unresolved_threats ? "bad" : "ok"} />
    </div>
    ${line.realtimeOff ? html`<p class="warn" id="protection-realtime-off">${line.realtimeOff}</p>` : null}
    <p class="muted">${line.where}</p>
    <${Toggle} id="protection-realtime" label="Real-time protection" busy=${busy === "realtime"}
      description=${overview.real_time_protection ? "New and changed files are checked as they appear." : "Files are not checked as they appear."}
      checked=${overview.modules.find((m) => m.id === "realtime")?.enabled ?? false}
      onChange=${(on) => onToggle("realtime", on, "toggle_real_time_protection")} />
  </${Card}>`;
}

function ModuleCard({ row, busy, onToggle }) {
  return html`<${Card} title=${row.name} id=${`protection-module-${row.id}`}
      actions=${html`<${Pill} tone=${row.tone}>${row.word}</${Pill}>`}>
    <${Toggle} id=${`protection-switch-${row.id}`} label=${row.enabled ? "On" : "Off"} busy=${busy === row.id}
      description=${row.note ?? ""} checked=${row.enabled} onChange=${(on) => onToggle(row.id, on)} />
    ${row.how ? html`<p class="muted">${row.how}</p>` : null}
    ${row.watches.length
      ? html`<ul class="plain-list protection-watches">${row.watches.map((w) => html`<li title=${w}>${shortenPath(w, 60)}</li>`)}</ul>`
      : null}
    <div class="finding-meta muted">
      ${row.alerts ? `${row.alerts} alert${row.alerts === 1 ? "" : "s"}, the last ${formatTime(row.lastAlert)}` : "No alerts"}
    </div>
  </${Card}>`;
}

function ShieldFolders() {
  const dirs = useCommand("get_protected_dirs");
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(null);
  const add = async (e) => {
    e.preventDefault();
    const dir = folderToAdd(text);
    if (!dir) return;
    setBusy("add");
    const r = await act("add_protected_dir", { dir }, { done: `Protecting ${dir}` });
    setBusy(null);
    if (r.ok) {
      setText("");
      dirs.reload();
    }
  };
  const remove = async (dir) => {
    setBusy(dir);
    const r = await act("remove_protected_dir", { dir }, { done: `No longer protecting ${dir}` });
    setBusy(null);
    if (r.ok) dirs.reload();
  };
  return html`<${Card} title="Ransomware shield folders" span=${2} id="protection-shield-folders">
    <${Answer} of=${dirs} feature="The shield's folders">${(list) =>
      list.length === 0
        ? html`<${Empty} icon="shield" title="No folders">Add a folder for the shield to watch.</${Empty}>`
        : html`<ul class="plain-list">${list.map(
            (d) => html`<li class="finding" data-dir=${d}>
              <div class="finding-main"><div class="finding-path" title=${d}>${shortenPath(d, 80)}</div></div>
              <div class="finding-actions"><${Button} small busy=${busy === d} onClick=${() => remove(d)}>Remove</${Button}></div>
            </li>`,
          )}</ul>`}</${Answer}>
    <form class="inline-form" onSubmit=${add}>
      <input id="protection-shield-add" type="text" class="grow" placeholder="Folder to protect" aria-label="Folder to protect"
        value=${text} onInput=${(e) => setText(e.currentTarget.value)} />
      <${Button} id="protection-shield-add-button" busy=${busy === "add"} onClick=${add} disabled=${!folderToAdd(text)}>Add</${Button}>
    </form>
  </${Card}>`;
}

function RecentEvents({ log }) {
  return html`<${Card} title="Recent events" span=${2} id="protection-events">
    <${Answer} of=${log} feature="The recent events">${(rows) => {
      const events = recentEvents(rows);
      if (events.length === 0)
        return html`<${Empty} icon="check" title="Nothing lately">Files that real-time protection finds, and the shield's alerts, are listed here.</${Empty}>`;
      return html`<ul class="plain-list">${events.map(
        (e) => html`<li class="finding" data-id=${e.id} data-action=${e.action}>
          <div class="finding-main">
            <div class="finding-name"><span>${e.title}</span> <${Pill} tone=${e.tone}>${e.action}</${Pill}></div>
            <div class="finding-path" title=${e.path}>${shortenPath(e.path, 80)}</div>
            <div class="finding-meta muted">${formatTime(e.at)}</div>
          </div>
        </li>`,
      )}</ul>`;
    }}</${Answer}>
  </${Card}>`;
}

export function ProtectionPage() {
  // The shared status: the header and Home say what this page says.
  const overview = protectionAnswer();
  const coverage = useCommand("get_module_coverage");
  const log = useCommand("get_detection_history", { limit: 100 });
  const [busy, setBusy] = useState(null);
  const toggle = async (id, on, command = "toggle_protection_module") => {
    setBusy(id);
    const args = command === "toggle_real_time_protection" ? { enabled: on } : { moduleId: id, enabled: on };
    const r = await act(command, args, { done: `${id === "realtime" ? "Real-time protection" : id}: ${on ? "on" : "off"}` });
    await refreshProtection();
    setBusy(null);
    if (r.ok) log.reload();
  };
  return html`<${Page} title=${routeTitle("/protection")} subtitle="What watches this computer as it works"
      actions=${html`<${Button} small id="protection-refresh" onClick=${() => { refreshProtection(); coverage.reload(); log.reload(); }}>Refresh</${Button}>`}>
    <${Answer} of=${overview} feature="Protection status">${(o) => html`
      <${Overall} overview=${o} busy=${busy} onToggle=${toggle} />
      ${moduleRows(o, coverage.value).map((row) => html`<${ModuleCard} row=${row} busy=${busy} onToggle=${toggle} />`)}
    `}</${Answer}>
    <${ShieldFolders} />
    <${RecentEvents} log=${log} />
  </${Page}>`;
}
