// The quarantine: the files held encrypted in the vault, each with restore and
// delete for good, and the exclusions that every scan leaves alone, with
// adding a folder and removing an exclusion.
import { useState } from "preact/hooks";
import { Answer, Button, Card, ConfirmButton, Empty, Page, Pill, html, useAction, useCommand } from "../ui.js";
import { formatBytes, formatTime, shortenPath } from "../lib/format.js";
import { exclusionText } from "../lib/quarantine.js";

function ItemRow({ item, onDone }) {
  const [busy, action] = useAction();
  const run = async (name, done) => {
    const r = await action(name, name, { itemId: item.id }, { done, feature: "Quarantine" });
    if (r.ok) onDone();
  };
  return html`<li class="finding" data-item-id=${item.id}>
    <div class=${`sev sev-${item.severity}`} aria-hidden="true"></div>
    <div class="finding-main">
      <div class="finding-name">${item.file_name} <${Pill}>${item.severity}</${Pill}></div>
      <div class="finding-path" title=${item.original_path}>${shortenPath(item.original_path, 90)}</div>
      <div class="finding-meta muted">${item.threat_name} · ${formatBytes(item.size)} · quarantined ${formatTime(item.quarantined_at)}</div>
    </div>
    <div class="finding-actions">
      <${ConfirmButton} small kind="secondary" busy=${busy === "restore_quarantine_item"}
        confirm=${`Yes, put ${item.file_name} back and trust it`}
        onConfirm=${() => run("restore_quarantine_item", `${item.file_name} is back where it was found and is trusted`)}>Restore</${ConfirmButton}>
      <${ConfirmButton} small confirm="Delete for good" busy=${busy === "delete_quarantine_item"}
        onConfirm=${() => run("delete_quarantine_item", `${item.file_name} was deleted for good`)}>Delete</${ConfirmButton}>
    </div>
  </li>`;
}

function ItemsCard({ onChange }) {
  const items = useCommand("get_quarantine_items");
  const done = () => {
    items.reload();
    onChange();
  };
  return html`<${Card} title="Quarantined files" span=${2} id="quarantine-items"
    actions=${Array.isArray(items.value) && items.value.length ? html`<span class="muted">${items.value.length} held encrypted</span>` : null}>
    <${Answer} of=${items} feature="Quarantine">
      ${(list) =>
        list.length === 0
          ? html`<${Empty} icon="box" title="Nothing is in quarantine">Files that a scan finds malicious are moved here, encrypted, so they cannot run.</${Empty}>`
          : html`<ul class="findings">${list.map((item) => html`<${ItemRow} key=${item.id} item=${item} onDone=${done} />`)}</ul>`}
    </${Answer}>
  </${Card}>`;
}

function ExclusionsCard({ serial }) {
  const exclusions = useCommand("list_exclusions", {}, [serial]);
  const [busy, action] = useAction();
  const add = async () => {
    const r = await action("add", "add_excluded_folder", {}, { done: (e) => (e ? `${e.path} is excluded from scanning` : null) });
    if (r.ok && r.value) exclusions.reload();
  };
  const remove = async (e) => {
    const r = await action(e.id, "remove_exclusion", { id: e.id }, { done: `${e.path} is scanned again` });
    if (r.ok) exclusions.reload();
  };
  return html`<${Card} title="Exclusions" span=${2} id="exclusions"
    actions=${html`<${Button} small id="exclusion-add" busy=${busy === "add"} onClick=${add}>Add folder</${Button}>`}>
    <${Answer} of=${exclusions} feature="Exclusions">
      ${(list) =>
        list.length === 0
          ? html`<${Empty} icon="check" title="Nothing is excluded">Every file is scanned. A restored file, a trusted file or a folder you add is listed here.</${Empty}>`
          : html`<ul class="plain-list">${list.map(
              (e) => html`<li class="spread" data-exclusion-id=${e.id}>
                <div class="finding-main">
                  <div class="mono" title=${e.path}>${shortenPath(e.path, 80)}</div>
                  <div class="muted small">${exclusionText(e)} · added ${formatTime(e.added_at)}</div>
                </div>
                <${Button} small busy=${busy === e.id} onClick=${() => remove(e)}>Remove</${Button}>
              </li>`,
            )}</ul>`}
    </${Answer}>
  </${Card}>`;
}

export function QuarantinePage() {
  // A restore adds an exclusion: the exclusions card reads its list again.
  const [serial, setSerial] = useState(0);
  return html`<${Page} title="Quarantine" subtitle="Malicious files are held here, encrypted, until you restore or delete them.">
    <div class="grid">
      <${ItemsCard} onChange=${() => setSerial((n) => n + 1)} />
      <${ExclusionsCard} serial=${serial} />
    </div>
  </${Page}>`;
}
