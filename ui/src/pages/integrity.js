// The file integrity monitor: the files it watches with their state, a check
// now, adding a file (chosen or typed), the changes it found, accepting a
// change and no longer watching a file.
import { useState } from "preact/hooks";
import { Answer, Button, Card, ConfirmButton, Empty, Page, Pill, Stat, html, useAction, useCommand } from "../ui.js";
import { formatCount, shortenPath } from "../lib/format.js";
import { examplePlaceholder } from "../lib/places.js";
import { places } from "../store.js";

// What a watched file's row offers: accepting a change (its content now
// becomes the expected one) and no longer watching it.
function FileActions({ check, onChanged }) {
  const [busy, action] = useAction();
  const run = async (command, done) => {
    const r = await action(command, command, { filePath: check.file }, { done, feature: "The integrity monitor" });
    if (r.ok) onChanged();
  };
  return html`<div class="button-grid">
    ${check.status === "Modified"
      ? html`<${Button} small busy=${busy === "add_monitored_file"} onClick=${() => run("add_monitored_file", "The change is accepted")}>Accept the change</${Button}>`
      : null}
    <${ConfirmButton} small kind="secondary" confirm="Yes, stop watching it" busy=${busy === "remove_monitored_file"}
      onConfirm=${() => run("remove_monitored_file", "The file is no longer watched")}>Stop watching</${ConfirmButton}>
  </div>`;
}

function StatusView({ status, onChanged }) {
  const checks = status.checks ?? [];
  const changed = checks.filter((c) => c.status !== "Ok");
  return html`
    <${Card} title="Summary" id="integrity-summary">
      <div class="stats">
        <${Stat} label="files watched" value=${formatCount(status.total)} />
        <${Stat} label="unchanged" value=${formatCount(status.passed)} tone="ok" />
        <${Stat} label="changed" value=${formatCount(status.failed)} tone=${status.failed ? "bad" : "ok"} />
      </div>
      <p>${status.tampered ? html`<${Pill} tone="bad">Changes found</${Pill}>` : html`<${Pill} tone="ok">All files as expected</${Pill}>`}</p>
    </${Card}>
    <${Card} title="Changes" id="integrity-changes">
      ${changed.length === 0
        ? html`<${Empty} icon="check" title="No changes">Every watched file still has the content it had when it was added.</${Empty}>`
        : html`<ul class="plain-list">${changed.map((c) => html`<li><span class="mono" title=${c.file}>${shortenPath(c.file, 60)}</span> <${Pill} tone="bad">${c.status}</${Pill}></li>`)}</ul>`}
      ${status.suspicious_processes?.length
        ? html`<p class="bad">Suspicious programs: ${status.suspicious_processes.join(", ")}</p>`
        : null}
    </${Card}>
    <${Card} title="Watched files" span=${2} id="integrity-files">
      ${checks.length === 0
        ? html`<${Empty} icon="shield" title="No files are watched yet">Add a file below to be told when its content changes.</${Empty}>`
        : html`<div class="table-wrap"><table class="table">
            <thead><tr><th>File</th><th>State</th><th>Fingerprint</th><th></th></tr></thead>
            <tbody>${checks.map(
              (c) => html`<tr data-file=${c.file}>
                <td class="mono" title=${c.file}>${shortenPath(c.file, 70)}</td>
                <td><${Pill} tone=${c.status === "Ok" ? "ok" : "bad"}>${c.status === "Ok" ? "unchanged" : c.status}</${Pill}></td>
                <td class="mono muted" title=${c.actual_hash}>${String(c.actual_hash ?? "").slice(0, 16)}…</td>
                <td><${FileActions} check=${c} onChanged=${onChanged} /></td>
              </tr>`,
            )}</tbody>
          </table></div>`}
    </${Card}>`;
}

export function IntegrityPage() {
  const status = useCommand("get_integrity_status");
  const [file, setFile] = useState("");
  const [busy, action] = useAction();
  const verify = async () => {
    const r = await action("verify", "verify_integrity", {}, { done: "Every watched file was checked" });
    if (r.ok) status.reload();
  };
  // Without a typed path the back end opens the file chooser; a cancelled
  // one answers null and changes nothing.
  const add = async (e, typed = true) => {
    e?.preventDefault();
    if (typed && !file.trim()) return;
    const r = await action(typed ? "add" : "pick", "add_monitored_file", typed ? { filePath: file.trim() } : {}, {
      done: (a) => (a === null && !typed ? null : "The file is watched now"),
    });
    if (r.ok) {
      if (typed) setFile("");
      status.reload();
    }
  };
  return html`<${Page} title="Integrity monitor" subtitle="Know when an important file changes."
    actions=${html`<${Button} kind="primary" id="integrity-verify" busy=${busy === "verify"} onClick=${verify}>Check now</${Button}>`}>
    <div class="grid">
      <${Answer} of=${status} feature="The integrity monitor">${(s) => html`<${StatusView} status=${s} onChanged=${status.reload} />`}</${Answer}>
      <${Card} title="Watch another file" span=${2} id="integrity-add">
        <div class="row-actions">
          <${Button} kind="primary" id="integrity-pick" busy=${busy === "pick"} onClick=${() => add(null, false)}>Choose a file…</${Button}>
        </div>
        <p class="muted small">Or type its path:</p>
        <form class="inline-form" onSubmit=${add}>
          <input type="text" id="integrity-path" class="grow mono" placeholder=${examplePlaceholder("Full path of a file", places.value.file_example)}
            aria-label="File to watch" value=${file} onInput=${(e) => setFile(e.currentTarget.value)} />
          <${Button} busy=${busy === "add"} onClick=${add} disabled=${!file.trim()}>Add</${Button}>
        </form>
      </${Card}>
    </div>
  </${Page}>`;
}
