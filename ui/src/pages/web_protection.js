// Web Protection: the switch, whether the filter is in use, the sites it
// stopped and why, the sites allowed on this computer, browsers whose own
// secure DNS goes past the filter, and the check through the system's resolver.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, Stat, Toggle, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { formatTime } from "../lib/format.js";
import { checkWord, pointingNote, stateTone, timesText, whyStopped } from "../lib/web_protection.js";

function Switch({ status, reload }) {
  const [busy, action] = useAction();
  const tone = stateTone(status);
  const change = async (on) => {
    await action(true, "set_web_protection", { on }, { feature: "Switching Web Protection" });
    reload();
  };
  const note = pointingNote(status);
  return html`<${Card} title="Web Protection" id="web-switch" actions=${html`<${Pill} tone=${tone.tone}>${tone.text}</${Pill}>`}>
    <${Toggle} id="web-toggle" checked=${status.mode === "on"} busy=${busy} disabled=${status.company !== null}
      label="Stop scam and look-alike sites" onChange=${change}
      description=${status.company !== null ? "Your company decides about Web Protection on this computer." :
        "Every site this computer looks up is checked against scam lists and look-alikes of " + status.brands + " brands."} />
    ${note ? html`<p class="muted" id="web-note">${note}</p>` : null}
    <div class="grid">
      <${Stat} label="Stopped since the filter started" value=${status.blocked_total} id="web-blocked" />
      <${Stat} label="Sites on the list" value=${status.list_size} id="web-list-size" />
    </div>
    ${status.list_checked_at ? html`<p class="muted">List checked ${formatTime(status.list_checked_at)}</p>` : null}
  </${Card}>`;
}

function StoppedSites({ stopped, reload }) {
  const allow = async (host) => {
    const r = await act("allow_web_site", { host, allow: true }, { feature: "Allowing the site" });
    if (r.ok) reload();
  };
  const safe = (host) => act("report_safe_site", { host }, { done: "Thank you: we will look at it.", feature: "Telling us" });
  const forget = async () => {
    const r = await act("forget_stopped_sites", {}, { feature: "Forgetting the sites" });
    if (r.ok) reload();
  };
  const sites = stopped.sites ?? [];
  return html`<${Card} title="Sites stopped" span=${2} id="web-stopped"
    actions=${sites.length ? html`<${Button} small onClick=${forget} id="web-forget">Forget them</${Button}>` : null}>
    ${sites.length
      ? html`<ul class="plain-list">${sites.map(
          (s) => html`<li class="web-site"><strong>${s.host}</strong> <span class="muted">${timesText(s.times)},
            last ${formatTime(s.last_at)}</span>
            <div class="muted">${whyStopped(s)}</div>
            ${s.why !== "test"
              ? html`<${Button} small onClick=${() => allow(s.host)}>Allow this site</${Button}>
                  <${Button} small onClick=${() => safe(s.host)}>Tell us it is safe</${Button}>`
              : null}</li>`,
        )}</ul>`
      : html`<${Empty} icon="shield" title="No site stopped">Sites Web Protection stops are listed here.</${Empty}>`}
  </${Card}>`;
}

function AllowedSites({ allowed, reload }) {
  const [host, setHost] = useState("");
  const add = async () => {
    const r = await act("allow_web_site", { host, allow: true }, { feature: "Allowing the site" });
    if (r.ok) {
      setHost("");
      reload();
    }
  };
  const remove = async (name) => {
    const r = await act("allow_web_site", { host: name, allow: false }, { feature: "Removing the site" });
    if (r.ok) reload();
  };
  return html`<${Card} title="Allowed on this computer" id="web-allowed">
    ${allowed.length
      ? html`<ul class="plain-list">${allowed.map(
          (a) => html`<li><strong>${a}</strong> <${Button} small onClick=${() => remove(a)}>Remove</${Button}></li>`,
        )}</ul>`
      : html`<p class="muted">No site allowed here.</p>`}
    <div class="row">
      <input id="web-allow-host" placeholder="example.com" value=${host} onInput=${(e) => setHost(e.target.value)} />
      <${Button} small id="web-allow" disabled=${!host.trim()} onClick=${add}>Allow</${Button}>
    </div>
  </${Card}>`;
}

function Check() {
  const [word, setWord] = useState(null);
  const [busy, action] = useAction();
  const run = async () => {
    const r = await action(true, "check_web_protection", {}, { feature: "The check" });
    if (r.ok) setWord(r.value);
  };
  const shown = word ? checkWord(word) : null;
  return html`<${Card} title="Check" id="web-check"
    actions=${html`<${Button} small busy=${busy} onClick=${run} id="web-check-run">Check now</${Button}>`}>
    ${shown ? html`<p id="web-check-word"><${Pill} tone=${shown.tone}>${shown.label}</${Pill}> ${shown.text}</p>`
      : html`<p class="muted">Asks this computer's resolver for a name only the filter answers.</p>`}
  </${Card}>`;
}

export function WebProtectionPage() {
  const view = useCommand("web_protection_status");
  return html`<${Page} title="Web Protection" subtitle="Scam and look-alike sites are stopped before they open.">
    <${Answer} of=${view} feature="Web Protection">${(v) =>
      !v.available
        ? html`<${Empty} icon="info" title="The background service is not running">Web Protection runs in Corvantis's
            background service. Restart the computer, then try again.</${Empty}>`
        : html`<div class="grid">
            <${Switch} status=${v.status} reload=${view.reload} />
            <${Check} />
            <${StoppedSites} stopped=${v.status.stopped} reload=${view.reload} />
            <${AllowedSites} allowed=${v.status.allowed_here ?? []} reload=${view.reload} />
            ${v.goes_past.length
              ? html`<${Card} title="Browsers that go past the filter" id="web-goes-past"><ul class="plain-list">
                  ${v.goes_past.map((b) => html`<li><strong>${b.browser}</strong>: switch off its secure DNS in
                    <code>${b.settings}</code></li>`)}</ul></${Card}>`
              : null}
          </div>`}</${Answer}>
  </${Page}>`;
}
