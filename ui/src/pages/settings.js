// Settings: every family the program's commands serve, in tabs: general
// switches and notifications, the guards' lists, the detection engines and
// their upkeep, usage, the company this PC reports to and what it shares,
// Windows' own settings pages and quick-fix shortcuts,
// and the activity log.
import { useState } from "preact/hooks";
import { Answer, Button, Card, ConfirmButton, Empty, Page, Pill, Stat, Toggle, html, useCommand, useAction } from "../ui.js";
import { act, places, protectionAnswer, refreshProtection } from "../store.js";
import { examplePlaceholder, restartShellTitle } from "../lib/places.js";
import { BUILT_IN_ALLOWED } from "../lib/guards.js";
import { formatCount, formatRelative, formatTime } from "../lib/format.js";
import { organisationView } from "../lib/company.js";
import { AppUpdates } from "./settings_updates.js";
import { UninstallPassword } from "./settings_lock.js";

const TABS = [
  { id: "general", title: "General" },
  { id: "updates", title: "App Updates" },
  { id: "guards", title: "Guards" },
  { id: "engine", title: "Engines" },
  { id: "usage", title: "Usage" },
  { id: "organisation", title: "Organisation" },
  { id: "windows", title: "System" },
  { id: "activity", title: "Activity" },
];

// A switch whose state one command reads and another writes.
function CommandSwitch({ id, label, description, get, set, args = (v) => ({ enabled: v }), feature }) {
  const state = useCommand(get);
  const [busy, action] = useAction();
  const change = async (value) => {
    const r = await action(true, set, args(value), { done: `${label}: ${value ? "on" : "off"}`, feature });
    if (r.ok) state.reload();
  };
  return html`<${Answer} of=${state} feature=${feature ?? label}>
    ${(value) => html`<${Toggle} id=${id} label=${label} description=${description} checked=${Boolean(value)} busy=${busy} onChange=${change} />`}
  </${Answer}>`;
}

function NotificationSwitches() {
  const settings = useCommand("get_settings");
  const change = async (key, label, value) => {
    const r = await act("set_setting", { key, value: value ? "true" : "false" }, { done: `${label}: ${value ? "on" : "off"}` });
    if (r.ok) settings.reload();
  };
  const rows = [
    ["notify_threats", "Tell me about threats", "A notification when a scan or a guard finds something."],
    ["notify_updates", "Tell me about updates", "A notification when a new version or new definitions are ready."],
  ];
  return html`<${Answer} of=${settings} feature="Notification settings">
    ${(all) => rows.map(
      ([key, label, description]) => html`<${Toggle} id=${`setting-${key}`} label=${label} description=${description}
        checked=${all[key] !== "false"} onChange=${(v) => change(key, label, v)} />`,
    )}
  </${Answer}>`;
}

function General() {
  return html`
    <${Card} title="Corvantis" id="settings-general">
      <${CommandSwitch} id="setting-autostart" label="Start on Boot" description="Corvantis opens in the tray when you sign in."
        get="get_autostart_enabled" set="set_autostart_enabled" />
      <${CommandSwitch} id="setting-gaming" label="Gaming mode" description="Holds back notifications and scheduled scans while you play."
        get="get_gaming_mode" set="set_gaming_mode" />
    </${Card}>
    <${Card} title="Notifications" id="settings-notifications"><${NotificationSwitches} /></${Card}>
    <${UninstallPassword} />
    <${Card} title="Protection modules" span=${2}><${ModuleSwitches} /></${Card}>`;
}

// The modules as the shared status has them, the one the header reads.
function ModuleSwitches() {
  const overview = protectionAnswer();
  return html`<${Answer} of=${overview} feature="Real-time protection">
    ${(o) => (o.modules ?? []).map(
      (m) => html`<${Toggle} id=${`settings-module-${m.id}`} label=${m.name} description=${m.note ?? m.status} checked=${m.enabled}
        onChange=${async (on) => { await act("toggle_protection_module", { moduleId: m.id, enabled: on }, { done: `${m.name}: ${on ? "on" : "off"}` }); refreshProtection(); }} />`,
    )}
  </${Answer}>`;
}

// A list that one command reads and two commands add to and take from.
// `fixed` leading items are built in: they are listed without a remove button.
function EditableList({ id, get, add, remove, argName, placeholder, empty, feature, display = (x) => x, fixed = 0 }) {
  const list = useCommand(get);
  const [text, setText] = useState("");
  const submit = async (e) => {
    e.preventDefault();
    const value = text.trim();
    if (!value) return;
    const r = await act(add, { [argName]: value }, { done: `${value} added`, feature });
    if (r.ok) {
      setText("");
      list.reload();
    }
  };
  const drop = async (value) => {
    const r = await act(remove, { [argName]: value }, { done: `${value} removed`, feature });
    if (r.ok) list.reload();
  };
  return html`<div id=${id}>
    <${Answer} of=${list} feature=${feature}>
      ${(items) => items.length === 0
        ? html`<${Empty} title=${empty} />`
        : html`<ul class="chips">${items.map((item, i) => i < fixed
            ? html`<li class="chip chip-fixed" title="Built in"><span>${display(item)}</span></li>`
            : html`<li class="chip"><span>${display(item)}</span>
            <button type="button" class="chip-x" aria-label=${`Remove ${display(item)}`} onClick=${() => drop(item)}>×</button></li>`)}</ul>`}
    </${Answer}>
    <form class="inline-form" onSubmit=${submit}>
      <input type="text" class="grow" placeholder=${placeholder} aria-label=${placeholder} value=${text} onInput=${(e) => setText(e.currentTarget.value)} />
      <${Button} onClick=${submit} disabled=${!text.trim()}>Add</${Button}>
    </form>
  </div>`;
}

function GuardState({ command, on, off }) {
  const state = useCommand(command);
  return html`<${Answer} of=${state}>${(v) => html`<p>${v ? html`<${Pill} tone="ok">${on}</${Pill}>` : html`<${Pill}>${off}</${Pill}>`}</p>`}</${Answer}>`;
}

function Guards() {
  const events = useCommand("get_webcam_events");
  return html`
    <${Card} title="Webcam guard" id="settings-webcam">
      <${GuardState} command="get_webcam_guard_status" on="Watching the camera" off="Not watching the camera" />
      <h3 class="subhead">Programs allowed to use the camera</h3>
      <${EditableList} id="webcam-list" get="get_webcam_whitelist" add="add_webcam_whitelist" remove="remove_webcam_whitelist" argName="process"
        placeholder="Program name, e.g. zoom" empty="No program is allowed" feature="The webcam guard" fixed=${BUILT_IN_ALLOWED} />
      <p class="muted">The built-in programs may use the camera when their publisher signs them; they cannot be removed.</p>
      <h3 class="subhead">Recent camera use</h3>
      <${Answer} of=${events} feature="Camera events">
        ${(list) => list.length === 0 ? html`<p class="muted">No program used the camera lately.</p>`
          : html`<ul class="plain-list">${list.slice(0, 8).map((e) => html`<li>${e.process ?? e.app ?? JSON.stringify(e)} <span class="muted">${formatTime(e.at ?? e.time ?? e.started_at)}</span></li>`)}</ul>`}
      </${Answer}>
    </${Card}>
    <${Card} title="USB guard" id="settings-usb">
      <${GuardState} command="get_usb_guard_status" on="Checking new drives" off="Not checking new drives" />
      <h3 class="subhead">Trusted drives</h3>
      <${EditableList} id="usb-list" get="get_usb_trusted_drives" add="add_usb_trusted_drive" remove="remove_usb_trusted_drive" argName="label"
        placeholder="Drive label, e.g. BACKUP" empty="No drive is trusted" feature="The USB guard" />
    </${Card}>
    <${Card} title="Ransomware shield" span=${2} id="settings-ransomware">
      <${GuardState} command="get_ransomware_shield_status" on="Shielding your folders" off="The shield is off" />
      <h3 class="subhead">Protected folders</h3>
      <${EditableList} id="ransomware-list" get="get_protected_dirs" add="add_protected_dir" remove="remove_protected_dir" argName="dir"
        placeholder=${examplePlaceholder("Folder", places.value.folder_example)} empty="No folder is shielded yet" feature="The ransomware shield" />
      <p class="muted small">The process monitor: <${GuardState} command="get_process_monitor_status" on="on" off="off" /></p>
    </${Card}>`;
}

// How many files a scan checks at once: every processor this PC lets
// Corvantis use, unless the person asks for fewer (on a shared or busy PC).
function ScanWorkers() {
  const settings = useCommand("get_settings");
  const [text, setText] = useState(null);
  const save = async (e, all) => {
    e.preventDefault();
    const value = (text ?? all.scan_workers ?? "").trim();
    if (value !== "" && !/^[1-9][0-9]{0,3}$/.test(value)) return;
    const r = await act("set_setting", { key: "scan_workers", value },
      { done: value === "" ? "Scans use every processor"
        : value === "1" ? "Scans check one file at a time" : `Scans check up to ${value} files at once` });
    if (r.ok) {
      setText(null);
      settings.reload();
    }
  };
  return html`<${Answer} of=${settings} feature="Scan settings">
    ${(all) => {
      const shown = text ?? all.scan_workers ?? "";
      const bad = shown.trim() !== "" && !/^[1-9][0-9]{0,3}$/.test(shown.trim());
      return html`<form class="inline-form" id="scan-workers-form" onSubmit=${(e) => save(e, all)}>
        <input type="text" inputmode="numeric" id="scan-workers" class="grow" placeholder="Every processor"
          aria-label="Files checked at once" value=${shown} onInput=${(e) => setText(e.currentTarget.value)} />
        <${Button} id="scan-workers-save" onClick=${(e) => save(e, all)} disabled=${bad}>Save</${Button}>
      </form>
      ${bad ? html`<p class="muted small" role="alert">A whole number from 1, or empty for every processor.</p>` : null}
      <p class="muted small">Fewer leaves more of the PC to other work while a scan runs; empty uses every processor.</p>`;
    }}
  </${Answer}>`;
}

function Engine() {
  const rules = useCommand("get_yara_rule_count");
  const model = useCommand("get_ai_engine_status");
  const cache = useCommand("get_cache_stats");
  const overview = protectionAnswer();
  const reload = async () => {
    const r = await act("reload_yara_rules", {}, { done: (n) => `${formatCount(n)} rules loaded` });
    if (r.ok) rules.reload();
  };
  const clear = async () => {
    const r = await act("clear_file_cache", {}, { done: "The file cache is empty" });
    if (r.ok) cache.reload();
  };
  return html`
    <${Card} title="Detection rules" id="settings-rules" actions=${html`<${Button} small id="rules-reload" onClick=${reload}>Reload rules</${Button}>`}>
      <${Answer} of=${rules}>${(n) => html`<${Stat} id="rule-count" label="rules in use" value=${formatCount(n)} />`}</${Answer}>
    </${Card}>
    <${Card} title="Model" id="settings-model">
      <${Answer} of=${model}>${(m) => html`<${Stat} label=${m.loaded ? "loaded" : "not loaded: scans use rules and hashes"} value=${m.model_version === "none" ? "No model" : m.model_version} tone=${m.loaded ? "ok" : ""} />`}</${Answer}>
    </${Card}>
    <${Card} title="File cache" id="settings-cache" actions=${html`<${Button} small id="cache-clear" onClick=${clear}>Clear</${Button}>`}>
      <${Answer} of=${cache}>${(n) => html`<${Stat} label="files remembered as checked" value=${formatCount(n)} />`}</${Answer}>
      <p class="muted small">Unchanged files are not read again. Clearing makes the next scan read everything.</p>
    </${Card}>
    <${Card} title="Files checked at once" id="settings-scan-workers"><${ScanWorkers} /></${Card}>
    <${Card} title="Threat database" id="settings-threat-db">
      <${Answer} of=${overview} feature="The threat database">
        ${(o) => html`<div class="stats compact">
          <${Stat} label="definitions" value=${o.definition_version || "–"} />
          <${Stat} label="known threats" value=${o.known_threats === null ? "–" : formatCount(o.known_threats)} />
          <${Stat} label="last update" value=${formatRelative(o.last_definition_update)} />
        </div>`}
      </${Answer}>
    </${Card}>`;
}

// Whether usage is counted and since when, in words; the figures are on the
// Usage page.
function Usage() {
  const status = useCommand("usage_status");
  const run = async (name, done) => {
    await act(name, {}, { done, feature: "Usage" });
    status.reload();
  };
  return html`<${Card} title="Usage" span=${2} id="settings-usage"
    actions=${html`<a class="link" href="#/usage" id="settings-usage-figures">See the figures</a>`}>
    <${Answer} of=${status} feature="Usage figures">
      ${(u) => html`<p id="settings-usage-state">
          ${u.counting
            ? `Corvantis counts how this computer is used${u.since ? ` since ${formatTime(u.since)}` : ""}.`
            : "Corvantis does not count how this computer is used."}
          ${u.has_data ? " Figures are kept on this computer." : ""}
        </p>
        <div class="row-actions">
          ${u.counting
            ? html`<${Button} small onClick=${() => run("usage_stop", "Counting stopped")}>Stop counting</${Button}>`
            : html`<${Button} small onClick=${() => run("usage_start", "Counting from now on")}>Start counting</${Button}>`}
          <${ConfirmButton} small confirm="Yes, delete the figures" onConfirm=${() => run("usage_delete", "Usage figures deleted")}>Delete figures</${ConfirmButton}>
        </div>`}
    </${Answer}>
  </${Card}>`;
}

// Whether this PC is part of a company, and everything it shares with the
// company's console.
function Organisation() {
  const fleet = useCommand("fleet_status");
  return html`<${Card} title="Organisation" span=${2} id="settings-organisation"
    actions=${html`<a class="link" href="#/watching">Who can see this computer</a>`}>
    <${Answer} of=${fleet} feature="The company status">
      ${(status) => {
        const view = organisationView(status);
        if (!view.enrolled) return html`<${Empty} icon="info" title=${view.title}>${view.text}</${Empty}>`;
        return html`<p id="settings-organisation-state"><strong>${view.title}</strong>${view.lastReport ? ` · last report ${formatTime(view.lastReport)}` : ""}</p>
          ${view.problem ? html`<p class="warn">The last report did not go through: ${view.problem}</p>` : null}
          <h3 class="subhead">What it shares</h3>
          ${view.lines.length === 0
            ? html`<p class="muted">Nothing beyond being enrolled.</p>`
            : html`<ul id="settings-organisation-shared">${view.lines.map((line) => html`<li>${line}</li>`)}</ul>`}
          <ul class="plain-list">
            <li class="spread"><span>How this PC is used</span><span>${view.hours ? `shared, ${view.hours}` : "not shared"}</span></li>
            <li class="spread"><span>Where this PC is</span><span>${view.location ? "shared" : "not shared"}</span></li>
            <li class="spread"><span>The installed programs</span><span>${view.programs ? "shared" : "not shared"}</span></li>
          </ul>`;
      }}
    </${Answer}>
  </${Card}>`;
}

const PLACES = [
  ["date_time", "Date & time"],
  ["proxy", "Proxy"],
  ["windows_update", "Software updates"],
  ["sign_in", "Sign-in options"],
];

function WindowsPages() {
  const shortcuts = useCommand("get_quick_fix_shortcuts");
  const words = { graphics_driver: "Restart the graphics driver", dns_cache: "Clear the DNS cache", explorer: restartShellTitle(places.value) };
  return html`
    <${Card} title="System settings" id="settings-windows">
      <p class="muted">Open the system's own page for settings that Corvantis cannot change for you.</p>
      <div class="button-grid">
        ${PLACES.map(([place, title]) => html`<${Button} onClick=${() => act("open_for_website", { place }, { done: `${title} opened` })}>${title}</${Button}>`)}
        <${Button} onClick=${() => act("open_system_protection", {}, { done: "System Protection opened" })}>System Protection</${Button}>
        <${Button} onClick=${() => act("open_startup_settings", {}, { done: "Start-up apps opened" })}>Start-up apps</${Button}>
      </div>
    </${Card}>
    <${Card} title="Quick-fix shortcuts" id="settings-shortcuts">
      <${Answer} of=${shortcuts} feature="Quick-fix shortcuts">
        ${(list) => html`<ul class="plain-list">${list.filter((s) => s.offered !== false).map(
          (s) => html`<li class="spread"><span>${words[s.action] ?? s.action}</span>
            <span>${s.shortcut ? html`<kbd>${s.shortcut}</kbd>` : html`<span class="muted">no shortcut</span>`}
              ${s.active ? html` <${Pill} tone="ok">active</${Pill}>` : null}
              ${s.problem ? html` <${Pill} tone="warn">${s.problem}</${Pill}>` : null}</span></li>`,
        )}</ul>`}
      </${Answer}>
    </${Card}>`;
}

function Activity() {
  const log = useCommand("get_activity_log", { limit: 50 });
  return html`<${Card} title="Activity log" span=${2} id="settings-activity" actions=${html`<${Button} small onClick=${log.reload}>Refresh</${Button}>`}>
    <${Answer} of=${log} feature="The activity log">
      ${(rows) => rows.length === 0
        ? html`<${Empty} icon="history" title="Nothing done yet">What Corvantis does on your behalf is listed here.</${Empty}>`
        : html`<ul class="plain-list">${rows.map((r) => html`<li class="spread"><span>${r.message}</span><span class="muted">${formatTime(r.at)}</span></li>`)}</ul>`}
    </${Answer}>
  </${Card}>`;
}

const BODIES = {
  general: General,
  updates: AppUpdates,
  guards: Guards,
  engine: Engine,
  usage: Usage,
  organisation: Organisation,
  windows: WindowsPages,
  activity: Activity,
};

export function SettingsPage() {
  const [tab, setTab] = useState("general");
  const Body = BODIES[tab];
  const keys = (e, index) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = TABS[(index + step + TABS.length) % TABS.length];
    setTab(next.id);
    document.getElementById(`tab-${next.id}`)?.focus();
  };
  return html`<${Page} title="Settings" subtitle="How Corvantis protects and looks after this PC.">
    <div class="tabs" role="tablist" aria-label="Settings sections">
      ${TABS.map(
        (t, i) => html`<button type="button" role="tab" id=${`tab-${t.id}`} aria-selected=${tab === t.id ? "true" : "false"}
          aria-controls="settings-panel" tabindex=${tab === t.id ? 0 : -1} class="tab" onClick=${() => setTab(t.id)} onKeyDown=${(e) => keys(e, i)}>${t.title}</button>`,
      )}
    </div>
    <div class="grid" role="tabpanel" id="settings-panel" aria-labelledby=${`tab-${tab}`}><${Body} key=${tab} /></div>
  </${Page}>`;
}
