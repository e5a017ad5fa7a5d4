// The watching page: who or what can see, steer or redirect this computer,
// grouped as the report groups it, and what removed software left behind;
// removing an entry (by this app or the protection service), closing a
// running remote-access program, and undoing a removal, each with its outcome.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { AREAS, KINDS, groupBy, offerOf, outcomeLines, verdictTone, verdictWords } from "../lib/watching.js";
import { formatTime, shortenPath } from "../lib/format.js";

function OfferActions({ entry, busy, onRemove, onClose }) {
  const offer = offerOf(entry.removal);
  if (offer.action === "remove")
    return html`<${Button} small kind="primary" busy=${busy === entry.id} title=${`Removed by ${offer.by}`}
      onClick=${() => onRemove(entry)}>Remove</${Button}>`;
  if (offer.action === "close")
    return html`<${Button} small kind="primary" busy=${busy === entry.id} onClick=${() => onClose(entry)}>Close it</${Button}>`;
  if (offer.action === "no") return html`<span class="muted finding-meta">${offer.why}</span>`;
  return null;
}

// The folder is looked up by the entry's id among what this page was shown;
// the page never sends a path.
function openFolder(entry) {
  return act("open_folder", { kind: "watching", id: entry.id }, { feature: "Opening its folder" });
}

function Entry({ entry, text, busy, onRemove, onClose, onKnown }) {
  return html`<li class="finding watching-entry" data-id=${entry.id}>
    <div class="finding-main">
      <div class="finding-name">
        <span>${entry.title}</span>
        ${entry.verdict ? html`<${Pill} tone=${verdictTone[entry.verdict]}>${verdictWords[entry.verdict]}</${Pill}>` : null}
        ${entry.known ? html`<${Pill}>known</${Pill}>` : null}
      </div>
      <div class="finding-meta">${entry.detail}</div>
      <div class="finding-meta muted">${text}</div>
      ${entry.path ? html`<div class="finding-path" title=${entry.path}>${shortenPath(entry.path, 80)}</div>` : null}
    </div>
    <div class="finding-actions">
      <${OfferActions} entry=${entry} busy=${busy} onRemove=${onRemove} onClose=${onClose} />
      ${entry.path ? html`<${Button} small onClick=${() => openFolder(entry)}>Open folder</${Button}>` : null}
      ${onKnown && entry.area && entry.area !== "this_app"
        ? html`<${Button} small busy=${busy === `known:${entry.id}`} onClick=${() => onKnown(entry)}>${entry.known ? "Not known" : "I know this one"}</${Button}>`
        : null}
    </div>
  </li>`;
}

function OutcomeCard({ outcome, titles }) {
  if (!outcome) return null;
  const lines = outcomeLines(outcome, (id) => titles[id] ?? id);
  return html`<${Card} title="Last change" span=${2} id="watching-outcome">
    <ul class="plain-list">
      ${lines.map((l) => html`<li class=${l.ok ? "" : "warn"} data-id=${l.id}>${l.text}</li>`)}
    </ul>
  </${Card}>`;
}

function RemovedCard({ removed, busy, onUndo }) {
  return html`<${Card} title="Removed, can be put back" span=${2} id="watching-removed">
    <${Answer} of=${removed} feature="The list of removals">${(list) =>
      list.length === 0
        ? html`<${Empty} icon="check" title="Nothing removed">Removals made here can be undone from this list.</${Empty}>`
        : html`<ul class="plain-list">${list.map(
            (r) => html`<li class="finding" data-id=${r.id}>
              <div class="finding-main">
                <div class="finding-name">${r.title}</div>
                <div class="finding-meta muted">${r.detail} · removed ${formatTime(r.removed_at)}</div>
              </div>
              <div class="finding-actions">
                <${Button} small busy=${busy === `undo:${r.id}`} onClick=${() => onUndo(r)}>Undo</${Button}>
              </div>
            </li>`,
          )}</ul>`}</${Answer}>
  </${Card}>`;
}

function Report({ view, busy, onRemove, onClose, onKnown }) {
  const watcherGroups = groupBy(view.watchers, "area", AREAS);
  const leftoverGroups = groupBy(view.leftovers, "kind", KINDS);
  return html`
    ${watcherGroups.map(
      (g) => html`<${Card} title=${g.title} span=${2} id=${`watching-area-${g.id}`}>
        <ul class="plain-list">${g.items.map(
          (w) => html`<${Entry} entry=${w} text=${`${w.can} ${w.why}`} busy=${busy} onRemove=${onRemove} onClose=${onClose} onKnown=${onKnown} />`,
        )}</ul>
      </${Card}>`,
    )}
    <${Card} title="Left behind" span=${2} id="watching-leftovers">
      ${leftoverGroups.length === 0
        ? html`<${Empty} icon="check" title="Nothing left behind">No start-up entry, task, service or setting points at a program that is gone.</${Empty}>`
        : leftoverGroups.map(
            (g) => html`<div class="watching-kind" id=${`watching-kind-${g.id}`}>
              <h3>${g.title}</h3>
              <ul class="plain-list">${g.items.map(
                (l) => html`<${Entry} entry=${l} text=${l.effect} busy=${busy} onRemove=${onRemove} onClose=${onClose} />`,
              )}</ul>
            </div>`,
          )}
    </${Card}>
    ${view.not_read?.length
      ? html`<${Card} title="Not read" span=${2} id="watching-not-read">
          <ul class="plain-list">${view.not_read.map((t) => html`<li class="muted">${t}</li>`)}</ul>
        </${Card}>`
      : null}`;
}

export function WatchingPage() {
  const report = useCommand("look_at_watchers");
  const removed = useCommand("removed_leftovers");
  const [busy, action] = useAction();
  const [outcome, setOutcome] = useState(null);
  const view = report.value;
  const titles = Object.fromEntries([...(view?.watchers ?? []), ...(view?.leftovers ?? [])].map((e) => [e.id, e.title]));
  const refresh = () => {
    report.reload();
    removed.reload();
  };
  const onRemove = async (entry) => {
    const isWatcher = (view?.watchers ?? []).some((w) => w.id === entry.id);
    const r = await action(entry.id, isWatcher ? "remove_watchers" : "remove_leftovers", { ids: [entry.id] }, { feature: "Removing it" });
    if (r.ok) setOutcome(r.value);
    refresh();
  };
  const onClose = async (entry) => {
    await action(entry.id, "close_watcher", { id: entry.id }, { done: (sentence) => sentence, feature: "Closing it" });
    refresh();
  };
  const onKnown = async (entry) => {
    await action(`known:${entry.id}`, "set_watcher_known", { id: entry.id, knownNow: !entry.known }, { feature: "Marking it" });
    report.reload();
  };
  const onUndo = async (entry) => {
    const r = await action(`undo:${entry.id}`, "undo_leftover_removal", { id: entry.id }, { feature: "Putting it back" });
    setOutcome(r.ok ? { removed: [], not_removed: [], restored: r.value } : { removed: [], not_removed: [{ id: entry.id, why: r.error }] });
    refresh();
  };
  return html`<${Page} title="Watching" subtitle="Who or what can see, steer or redirect this computer."
    actions=${html`<${Button} id="watching-refresh" busy=${report.loading} onClick=${refresh}>Check again</${Button}>`}>
    <div class="grid">
      ${outcome?.restored
        ? html`<${Card} title="Last change" span=${2} id="watching-outcome"><p data-id=${outcome.restored.id}>Put back: ${outcome.restored.title}</p></${Card}>`
        : html`<${OutcomeCard} outcome=${outcome} titles=${titles} />`}
      <${Answer} of=${report} feature="The watching check">${(v) =>
        html`<${Report} view=${v} busy=${busy} onRemove=${onRemove} onClose=${onClose} onKnown=${onKnown} />`}</${Answer}>
      <${RemovedCard} removed=${removed} busy=${busy} onUndo=${onUndo} />
    </div>
  </${Page}>`;
}
