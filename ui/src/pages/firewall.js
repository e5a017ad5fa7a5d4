// The firewall: whether it is on for each network profile with one switch
// for all of them, the rules of one direction (each switched on or off, or
// deleted), adding a rule, and the devices the local network scan finds.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, Toggle, html, useCommand, useAction } from "../ui.js";
import { act, places } from "../store.js";
import { PROFILES, addressLine, allOn, filterRules, newRuleArgs, openPortsText, portsAllowed, profileSummary, ruleLine, scanSummary } from "../lib/firewall.js";

function Profiles({ status, onChanged }) {
  const [busy, action] = useAction();
  const flip = async (on) => {
    await action(true, "toggle_firewall", { enabled: on }, { done: (text) => text, feature: "The firewall switch" });
    onChanged();
  };
  return html`<div id="firewall-profiles">
    <${Toggle} id="firewall-switch" label="Firewall" description=${profileSummary(status)} checked=${allOn(status)} busy=${busy} onChange=${flip} />
    <ul class="plain-list">${PROFILES.map(
      (p) => html`<li class="spread" data-profile=${p.name}><span>${p.name}</span>
        <${Pill} tone=${status[p.key] ? "ok" : "bad"}>${status[p.key] ? "On" : "Off"}</${Pill}></li>`,
    )}</ul>
    ${(status.notes ?? []).length
      ? html`<div id="firewall-notes">${status.notes.map((note) => html`<p class="muted small firewall-note">${note}</p>`)}</div>`
      : null}
    <p class="muted small">Changes need root rights: a person's are made by Corvantis's background service once an administrator approves them.</p>
  </div>`;
}

function RuleRow({ rule, onChanged }) {
  const [busy, action] = useAction();
  const toggle = async (on) => {
    await action(true, "toggle_firewall_rule", { ruleName: rule.name, enabled: on }, { done: (text) => text, feature: "Switching a rule" });
    onChanged();
  };
  const remove = async () => {
    await action(true, "delete_firewall_rule", { name: rule.name }, { done: (text) => text, feature: "Deleting a rule" });
    onChanged();
  };
  return html`<li class="rule" data-rule=${rule.name}>
    <div class="spread">
      <div>
        <strong class="rule-name">${rule.display_name || rule.name}</strong>
        <div class="muted small">${ruleLine(rule)}</div>
        ${addressLine(rule) ? html`<div class="mono small muted rule-addresses">${addressLine(rule)}</div>` : null}
        ${rule.program ? html`<div class="mono small muted">${rule.program}</div>` : null}
      </div>
      <div class="button-grid">
        <${Toggle} id=${`rule-${encodeURIComponent(rule.name).replace(/[^A-Za-z0-9]/g, "_")}`} label=${rule.enabled ? "On" : "Off"} checked=${rule.enabled} busy=${busy} onChange=${toggle} />
        <${Button} small kind="danger" busy=${busy} onClick=${remove}>Delete</${Button}>
      </div>
    </div>
  </li>`;
}

function Rules({ rules, note, onChanged }) {
  const [query, setQuery] = useState("");
  const shown = filterRules(rules, query);
  return html`<div>
    ${note && rules.length ? html`<p class="warn small" id="firewall-rules-note" role="status">${note}</p>` : null}
    <input type="search" id="firewall-rule-filter" class="grow" placeholder="Find a rule" aria-label="Find a rule" value=${query}
      onInput=${(e) => setQuery(e.currentTarget.value)} />
    ${shown.length === 0
      ? html`<${Empty} icon="shield" title=${rules.length ? "No rule matches" : "No rules in this direction"}>Rules you add appear here.</${Empty}>`
      : html`<ul class="plain-list" id="firewall-rules">${shown.map((r) => html`<${RuleRow} key=${r.name} rule=${r} onChanged=${onChanged} />`)}</ul>`}
  </div>`;
}

function AddRule({ onAdded }) {
  const [form, setForm] = useState({ name: "", direction: "in", action: "allow", protocol: "tcp", localPort: "", program: "", remoteAddress: "" });
  const [busy, action] = useAction();
  const set = (key) => (e) => {
    const value = e.currentTarget.value;
    setForm((f) => ({ ...f, [key]: value }));
  };
  const add = async () => {
    const r = await action(true, "add_firewall_rule", newRuleArgs(form), { done: (text) => text, feature: "Adding a rule" });
    if (r.ok) {
      setForm((f) => ({ ...f, name: "", localPort: "", program: "", remoteAddress: "" }));
      onAdded(form.direction);
    }
  };
  return html`<form class="inline-form" id="firewall-add" onSubmit=${(e) => {
    e.preventDefault();
    add();
  }}>
    <label class="field">Name<input type="text" id="rule-name" value=${form.name} onInput=${set("name")} /></label>
    <label class="field">Direction<select id="rule-direction" value=${form.direction} onChange=${set("direction")}>
      <option value="in">Inbound</option><option value="out">Outbound</option></select></label>
    <label class="field">Action<select id="rule-action" value=${form.action} onChange=${set("action")}>
      <option value="allow">Allow</option><option value="block">Block</option></select></label>
    <label class="field">Protocol<select id="rule-protocol" value=${form.protocol} onChange=${set("protocol")}>
      <option value="tcp">TCP</option><option value="udp">UDP</option><option value="any">Any</option></select></label>
    <label class="field">Local ports<input type="text" id="rule-ports" placeholder="80, 1000-2000" disabled=${!portsAllowed(form.protocol)}
      value=${portsAllowed(form.protocol) ? form.localPort : ""} onInput=${set("localPort")} /></label>
    <label class="field">Remote addresses<input type="text" id="rule-remote" class="mono" placeholder="Any, or 192.168.1.0/24"
      value=${form.remoteAddress} onInput=${set("remoteAddress")} /></label>
    <label class="field">Program<input type="text" id="rule-program" class="mono" placeholder=${places.value.program_example} value=${form.program} onInput=${set("program")} /></label>
    <div><${Button} kind="primary" id="rule-add" busy=${busy} disabled=${!form.name.trim()} onClick=${add}>Add rule</${Button}></div>
  </form>`;
}

function NetworkScan() {
  const [state, setState] = useState({ busy: false, result: null });
  const run = async () => {
    setState({ busy: true, result: null });
    const r = await act("scan_network", {}, { feature: "The network scan" });
    setState({ busy: false, result: r.ok ? r.value : null });
  };
  const result = state.result;
  return html`<div id="network-scan">
    <div class="inline-form">
      <${Button} kind="primary" id="network-scan-run" busy=${state.busy} onClick=${run}>Scan the local network</${Button}>
      <span class="muted small">Tries a few common ports on every address of this network; it can take a few minutes.</span>
    </div>
    ${result
      ? html`<p id="network-scan-summary">${scanSummary(result)}</p>
        <div class="table-wrap"><table class="table" id="network-devices">
          <thead><tr><th>Address</th><th>Kind</th><th>Open ports</th></tr></thead>
          <tbody>${result.devices.map(
            (d) => html`<tr data-ip=${d.ip}><td class="mono">${d.ip}${d.is_local ? html` <${Pill} tone="neutral">this PC</${Pill}>` : null}</td>
              <td class="device-kind">${d.device_type}</td><td>${openPortsText(d)}</td></tr>`,
          )}</tbody>
        </table></div>`
      : null}
  </div>`;
}

export function FirewallPage() {
  const status = useCommand("get_firewall_profile_status");
  const [direction, setDirection] = useState("in");
  const rules = useCommand("get_firewall_rules", { direction }, [direction]);
  return html`<${Page} title="Firewall" subtitle="What may reach this PC over the network, and what is on the network with it.">
    <div class="grid">
      <${Card} title="Profiles" id="firewall-status">
        <${Answer} of=${status} feature="The firewall's status">${(s) => html`<${Profiles} status=${s} onChanged=${() => { status.reload(); rules.reload(); }} />`}</${Answer}>
      </${Card}>
      <${Card} title="Add a rule" id="firewall-new">
        <${AddRule} onAdded=${(dir) => { status.reload(); return dir === direction ? rules.reload() : setDirection(dir); }} />
      </${Card}>
      <${Card} title="Rules" span=${2} id="firewall-rule-list">
        <div class="tabs" role="tablist" aria-label="Direction">
          ${[["in", "Inbound"], ["out", "Outbound"]].map(
            ([id, title]) => html`<button type="button" role="tab" id=${`firewall-dir-${id}`} class="tab"
              aria-selected=${direction === id ? "true" : "false"} onClick=${() => setDirection(id)}>${title}</button>`,
          )}
        </div>
        <${Answer} of=${rules} feature="The firewall's rules">${(list) => html`<${Rules} rules=${list} note=${status.value?.rules_note}
          onChanged=${() => { rules.reload(); status.reload(); }} />`}</${Answer}>
      </${Card}>
      <${Card} title="Local network" span=${2} id="firewall-network">
        <${NetworkScan} />
      </${Card}>
    </div>
  </${Page}>`;
}
