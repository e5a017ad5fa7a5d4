// The software-updates page: the apps of the last check that have updates,
// updating one or all, ignoring an offered version, and the asked-for updates
// with how each stands. Redraws when the update worker announces a change
// and when a check ends.
import { useEffect, useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { listen } from "../bridge.js";
import { REPAIR_TEXT, STATUS_TONES, STATUS_WORDS, appsWithUpdates, recordFor, recordLine, rowActions, summaryText, unavailableText } from "../lib/software.js";
import { formatTime } from "../lib/format.js";

function AppRow({ app, record, busy, onUpdate, onIgnore, onCancel }) {
  const can = rowActions(app, record);
  const key = `${app.id}|${app.for_this_user}`;
  return html`<li class="finding software-app" data-id=${app.id}>
    <div class="finding-main">
      <div class="finding-name">
        <span>${app.name}</span>
        ${app.needs_repair && app.status === "up_to_date"
          ? null
          : html`<${Pill} tone=${STATUS_TONES[app.status]}>${STATUS_WORDS[app.status] ?? app.status}</${Pill}>`}
        ${app.ignored ? html`<${Pill}>ignored</${Pill}>` : null}
        ${app.needs_repair ? html`<${Pill} tone="bad">Needs repair</${Pill}>` : null}
      </div>
      <div class="finding-meta">${app.installed ?? "?"} → ${app.offer?.to ?? app.available ?? "?"}
        · ${app.for_this_user ? "for you" : "for everyone"}${app.publisher ? ` · ${app.publisher}` : ""}</div>
      ${app.advisory ? html`<div class="finding-meta warn">${app.advisory.title}</div>` : null}
      ${app.needs_repair ? html`<div class="finding-meta warn software-repair">${REPAIR_TEXT}</div>` : null}
      ${can.update.why ? html`<div class="finding-meta muted">${can.update.why}</div>` : null}
    </div>
    <div class="finding-actions">
      ${can.update.can
        ? html`<${Button} small kind="primary" busy=${busy === `u:${key}`} onClick=${() => onUpdate(app)}>Update</${Button}>`
        : null}
      ${can.cancel ? html`<${Button} small busy=${busy === `c:${key}`} onClick=${() => onCancel(app)}>Cancel</${Button}>` : null}
      ${can.ignore.can
        ? html`<${Button} small busy=${busy === `i:${key}`} onClick=${() => onIgnore(app, !can.ignore.ignored)}>
            ${can.ignore.ignored ? "Stop ignoring" : `Ignore ${can.ignore.version}`}</${Button}>`
        : null}
    </div>
  </li>`;
}

function AppsCard({ status, busy, handlers }) {
  const check = status.check;
  if (!check) {
    return html`<${Card} title="Apps" span=${2} id="software-apps">
      <${Empty} icon="info" title="No check yet">Check for updates to list the installed apps.</${Empty}>
    </${Card}>`;
  }
  const why = unavailableText(check);
  if (why) return html`<${Card} title="Apps" span=${2} id="software-apps"><p class="warn">${why}</p></${Card}>`;
  const { apps, queueable } = appsWithUpdates(check);
  const summary = summaryText(status);
  return html`<${Card} title="Apps with updates" span=${2} id="software-apps"
      actions=${queueable > 0
        ? html`<${Button} small kind="primary" id="software-update-all" busy=${busy === "all"} onClick=${handlers.onUpdateAll}>Update all (${queueable})</${Button}>`
        : null}>
    <p class="muted">Checked ${formatTime(check.checked_at)}${check.store_apps ? ` · ${check.store_apps} store apps not listed` : ""}</p>
    ${summary && summary.tone !== "ok"
      ? html`<p class="warn" id="software-summary">${summary.text}</p>`
      : null}
    ${apps.length === 0
      ? summary?.tone === "ok"
        ? html`<${Empty} icon="check" title=${summary.title}>${summary.text}</${Empty}>`
        : null
      : html`<ul class="plain-list">${apps.map(
          (a) => html`<${AppRow} app=${a} record=${recordFor(status.updates, a)} busy=${busy} ...${handlers} />`,
        )}</ul>`}
  </${Card}>`;
}

function RecordsCard({ updates }) {
  return html`<${Card} title="Updates asked for" span=${2} id="software-records">
    ${updates.length === 0
      ? html`<${Empty} icon="info" title="None asked for">Updates you ask for are listed here with how they went.</${Empty}>`
      : html`<ul class="plain-list">${updates.map((r) => {
          const line = recordLine(r);
          return html`<li class="finding" data-id=${r.package} data-state=${r.state}>
            <div class="finding-main">
              <div class="finding-name"><span>${line.title}</span><${Pill} tone=${line.tone}>${line.state}</${Pill}></div>
              ${line.said ? html`<div class="finding-meta">${line.said}</div>` : null}
              <div class="finding-meta muted">${formatTime(r.at)}</div>
            </div>
          </li>`;
        })}</ul>`}
  </${Card}>`;
}

export function SoftwarePage() {
  const status = useCommand("get_software_updates");
  const [busy, action] = useAction();
  const [shown, setShown] = useState(null);
  useEffect(() => listen("software-updates-changed", () => status.reload()), [status.reload]);
  // A check started elsewhere (the background task, the worker after an
  // update) shows when it ends.
  useEffect(() => listen("software-checked", () => status.reload()), [status.reload]);
  const view = shown ?? status.value;
  const run = async (mark, name, args, feature) => {
    const r = await action(mark, name, args, { feature });
    if (r.ok) setShown(r.value);
    status.reload();
  };
  const handlers = {
    onUpdate: (a) => run(`u:${a.id}|${a.for_this_user}`, "update_software", { package: a.id, forThisUser: a.for_this_user }, "Updating it"),
    onIgnore: (a, ignore) =>
      run(`i:${a.id}|${a.for_this_user}`, "ignore_software_update", { package: a.id, forThisUser: a.for_this_user, ignore }, "Ignoring it"),
    onCancel: (a) => run(`c:${a.id}|${a.for_this_user}`, "cancel_software_update", { package: a.id, forThisUser: a.for_this_user }, "Cancelling it"),
    onUpdateAll: () => run("all", "update_all_software", {}, "Updating the apps"),
  };
  useEffect(() => setShown(null), [status.value]);
  return html`<${Page} title="Software updates" subtitle="Keep the installed apps up to date."
    actions=${html`<${Button} id="software-check" busy=${busy === "check" || view?.checking}
      onClick=${() => run("check", "check_software_updates", {}, "The check for updates")}>Check for updates</${Button}>`}>
    <div class="grid">
      <${Answer} of=${{ ...status, value: view ?? status.value }} feature="The software updates">${(s) => html`
        ${s.failed ? html`<${Card} title="Last check" span=${2} id="software-failed"><p class="warn">${unavailableText(s.failed)}</p></${Card}>` : null}
        <${AppsCard} status=${s} busy=${busy} handlers=${handlers} />
        <${RecordsCard} updates=${s.updates ?? []} />`}</${Answer}>
    </div>
  </${Page}>`;
}
