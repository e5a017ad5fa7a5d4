// The network cut-off page: whether the company has cut this computer off,
// by whom and why, and the release code the company's administrator reads out,
// with the tries left before a 15-minute wait.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { describe, normalizeCode } from "../lib/cutoff.js";
import { formatTime } from "../lib/format.js";

function ReleaseForm({ view, onDone }) {
  const [code, setCode] = useState("");
  const [busy, action] = useAction();
  const [said, setSaid] = useState(null);
  const submit = async (event) => {
    event.preventDefault();
    const r = await action(true, "release_network_cutoff", { code }, { done: (text) => text, feature: "The release code" });
    setSaid(r.ok ? { ok: true, text: r.value } : { ok: false, text: r.error });
    if (r.ok) setCode("");
    onDone();
  };
  return html`<form id="cutoff-release" class="stack" onSubmit=${submit}>
    <label>Release code
      <input type="text" id="cutoff-code" value=${code} maxlength="64" autocomplete="off" spellcheck="false"
        placeholder="B3XN-8JLC-2HVF" disabled=${!view.canTry} onInput=${(e) => setCode(e.currentTarget.value)} />
    </label>
    <p class="muted" id="cutoff-tries">${view.tries}</p>
    <${Button} kind="primary" id="cutoff-submit" busy=${busy} disabled=${!view.canTry || !normalizeCode(code)}
      onClick=${submit}>Give the network back</${Button}>
    ${said ? html`<p id="cutoff-said" class=${said.ok ? "" : "warn"}>${said.text}</p>` : null}
  </form>`;
}

function Status({ status, onDone }) {
  const view = describe(status);
  if (!view.on)
    return html`<${Card} title="Network" span=${2} id="cutoff-status">
      <${Empty} icon="check" title=${view.title}>Your company has not cut this computer off the network.</${Empty}>
    </${Card}>`;
  return html`
    <${Card} title=${view.title} span=${2} id="cutoff-status">
      <p><${Pill} tone="bad">Cut off</${Pill}>${view.since ? html` <span class="muted">since ${formatTime(view.since)}</span>` : null}</p>
      ${view.lines.map((l) => html`<p>${l}</p>`)}
      ${view.problem ? html`<p class="warn" id="cutoff-problem">${view.problem}</p>` : null}
      <p class="muted">Only Corvantis can reach your company's console now. Ask your administrator for the release code.</p>
    </${Card}>
    <${Card} title="Release code" span=${2}>
      <${ReleaseForm} view=${view} onDone=${onDone} />
    </${Card}>`;
}

export function CutoffPage() {
  const status = useCommand("network_cutoff_status");
  return html`<${Page} title="Network cut-off" subtitle="Your company can cut this computer off the network."
    actions=${html`<${Button} id="cutoff-refresh" busy=${status.loading} onClick=${() => status.reload()}>Check again</${Button}>`}>
    <div class="grid">
      <${Answer} of=${status} feature="The cut-off status">${(s) => html`<${Status} status=${s} onDone=${() => status.reload()} />`}</${Answer}>
    </div>
  </${Page}>`;
}
