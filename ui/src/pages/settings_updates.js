// Settings → App Updates: where Corvantis's own update stands (check, download
// with its progress, restart and install), automatic updating, the notes of
// the offered version, what is new since the last update, the release history,
// and what went wrong in the person's words. The card follows every change
// the program announces ("update://status").
import { useEffect, useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Pill, ProgressBar, Toggle, html, useAction, useCommand } from "../ui.js";
import { listen } from "../bridge.js";
import { formatTime } from "../lib/format.js";
import { releaseHistory, updateView } from "../lib/updates.js";

function Said({ id, title, text }) {
  return html`<div class="empty problem" role="alert" id=${id}>
    <div>
      <div class="empty-title">${title}</div>
      <div class="empty-text error-text">${text}</div>
    </div>
  </div>`;
}

function Notes({ id, notes }) {
  return html`<div class="release-notes muted" id=${id}>${notes.split("\n").map((line) => html`<p>${line}</p>`)}</div>`;
}

function UpdateCard({ view, refused, busy, onAction, onSwitch }) {
  const { action, available } = view;
  return html`<${Card} title=${view.title} span=${2} id="updates-card"
      actions=${view.recheck ? html`<${Button} small id="updates-recheck" busy=${busy === "update_check"}
        onClick=${() => onAction("update_check")}>Check again</${Button}>` : null}>
    <p id="updates-line" data-phase=${view.phase}>${view.tone ? html`<${Pill} tone=${view.tone}>${view.phase.replaceAll("_", " ")}</${Pill}> ` : null}${view.line}</p>
    ${view.progress !== null || view.phase === "downloading"
      ? html`<${ProgressBar} id="updates-progress" fraction=${view.progress} label="Download progress" />`
      : null}
    ${action
      ? html`<div class="card-actions"><${Button} kind="primary" id=${action.id} busy=${view.busy || busy === action.command}
          disabled=${view.busy} onClick=${() => onAction(action.command)}>${action.label}</${Button}></div>`
      : null}
    ${available && available.notes
      ? html`<h3 class="subhead">What's in version ${available.version}${available.date ? html` <span class="muted small">${formatTime(available.date)}</span>` : null}</h3>
        <${Notes} id="updates-notes" notes=${available.notes} />`
      : null}
    ${view.error ? html`<${Said} id="updates-error" title="The update did not go ahead" text=${view.error} />` : null}
    ${view.notInstalled ? html`<${Said} id="updates-not-installed" title="The update was not installed" text=${view.notInstalled} />` : null}
    ${refused && refused !== view.notInstalled ? html`<${Said} id="updates-refused" title="Not done" text=${refused} />` : null}
    ${view.lastChecked ? html`<p class="muted small" id="updates-last-checked">Last checked ${formatTime(view.lastChecked)}</p>` : null}
    ${view.canSwitch
      ? html`<${Toggle} id="updates-auto" label="Update automatically"
          description="Corvantis downloads new versions by itself and installs them when you are not using it."
          checked=${view.autoCheck} busy=${busy === "update_set_auto_check"} onChange=${onSwitch} />`
      : null}
    ${view.serviceUpdates
      ? null
      : html`<p class="muted small" id="updates-no-service">Corvantis's update service is not running on this computer, so installing asks for an administrator's password.</p>`}
  </${Card}>`;
}

function WhatsNew({ whatsNew, onDismiss, busy }) {
  return html`<${Card} title=${`What's new in ${whatsNew.to}`} id="updates-whats-new"
      actions=${html`<${Button} small id="updates-dismiss" busy=${busy} onClick=${onDismiss}>Dismiss</${Button}>`}>
    <p class="muted">Corvantis was updated from version ${whatsNew.from}.</p>
    ${whatsNew.notes ? html`<${Notes} id="updates-whats-new-notes" notes=${whatsNew.notes} />` : null}
  </${Card}>`;
}

function History() {
  const notes = useCommand("get_release_notes");
  return html`<${Card} title="Release history" span=${2} id="updates-history"
      actions=${html`<${Button} small onClick=${notes.reload}>Refresh</${Button}>`}>
    <${Answer} of=${notes} feature="The release history">
      ${(list) => {
        const releases = releaseHistory(list);
        if (releases.length === 0) return html`<${Empty} title="No releases are listed" />`;
        return html`<ul class="plain-list">${releases.map((r) => html`<li data-version=${r.version}>
          <div class="spread"><strong>${r.version}</strong><span class="muted">${formatTime(r.publishedAt)}</span></div>
          ${r.notes ? html`<div class="muted small">${r.notes}</div>` : null}</li>`)}</ul>`;
      }}
    </${Answer}>
  </${Card}>`;
}

export function AppUpdates() {
  const status = useCommand("update_status");
  const [shown, setShown] = useState(null);
  const [refused, setRefused] = useState(null);
  const [busy, run] = useAction();
  useEffect(() => listen("update://status", (s) => s && setShown(s)), []);
  useEffect(() => {
    if (status.value !== undefined) setShown(status.value);
  }, [status.value]);
  const ask = async (command, args = {}) => {
    setRefused(null);
    const r = await run(command, command, args, { feature: "App updates" });
    if (r.ok && r.value && typeof r.value === "object") setShown(r.value);
    if (!r.ok) setRefused(r.error);
  };
  if (shown === null) return html`<${Card} title="Corvantis" span=${2} id="updates-card"><${Answer} of=${status} feature="App updates">${() => null}</${Answer}></${Card}>`;
  const view = updateView(shown);
  return html`
    <${UpdateCard} view=${view} refused=${refused} busy=${busy} onAction=${(c) => ask(c)}
      onSwitch=${(on) => ask("update_set_auto_check", { enabled: on })} />
    ${view.whatsNew ? html`<${WhatsNew} whatsNew=${view.whatsNew} busy=${busy === "update_dismiss_whats_new"}
      onDismiss=${() => ask("update_dismiss_whats_new")} />` : null}
    <${History} />`;
}
