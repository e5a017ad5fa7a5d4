// The scheduled scan: whether it runs, how often, when, and which kind; the
// next run as the program works it out.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Page, Pill, Stat, Toggle, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { formatRelative, formatTime } from "../lib/format.js";

const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

function ScheduleForm({ view, onSaved }) {
  // The form starts from the stored schedule; a reload after saving draws a
  // new form (see its key), so nothing typed is reset while it is open.
  const [config, setConfig] = useState(view);
  const [busy, action] = useAction();
  const set = (key, value) => setConfig((c) => ({ ...c, [key]: value }));
  const save = async () => {
    const payload = {
      enabled: config.enabled,
      scan_type: config.scan_type,
      frequency: config.frequency,
      time: config.time,
      day_of_week: config.frequency === "weekly" ? Number(config.day_of_week ?? 1) : null,
    };
    const r = await action(true, "set_scan_schedule", { config: payload }, { done: "The schedule is saved" });
    if (r.ok) onSaved();
  };
  return html`<div class="form">
    <${Toggle} id="schedule-enabled" label="Scan on a schedule" description="Corvantis starts the scan by itself, and makes up a missed one once."
      checked=${config.enabled} onChange=${(v) => set("enabled", v)} />
    <div class="form-row">
      <label class="field">What to scan
        <select id="schedule-kind" value=${config.scan_type} onChange=${(e) => set("scan_type", e.currentTarget.value)} disabled=${!config.enabled}>
          <option value="quick">Quick scan</option><option value="full">Full scan</option>
        </select>
      </label>
      <label class="field">How often
        <select id="schedule-frequency" value=${config.frequency} onChange=${(e) => set("frequency", e.currentTarget.value)} disabled=${!config.enabled}>
          <option value="daily">Every day</option><option value="weekly">Every week</option><option value="monthly">Every month</option>
        </select>
      </label>
      ${config.frequency === "weekly"
        ? html`<label class="field">On
            <select id="schedule-day" value=${String(config.day_of_week ?? 1)} onChange=${(e) => set("day_of_week", Number(e.currentTarget.value))} disabled=${!config.enabled}>
              ${DAYS.map((d, i) => html`<option value=${String(i)}>${d}</option>`)}
            </select>
          </label>`
        : null}
      <label class="field">At
        <input id="schedule-time" type="time" value=${config.time} onInput=${(e) => set("time", e.currentTarget.value)} disabled=${!config.enabled} />
      </label>
    </div>
    <div class="row-actions"><${Button} kind="primary" id="schedule-save" busy=${busy} onClick=${save}>Save schedule</${Button}></div>
  </div>`;
}

export function SchedulePage() {
  const schedule = useCommand("get_scan_schedule");
  return html`<${Page} title="Scheduled scan" subtitle="Let Corvantis scan on its own at a time that suits you.">
    <div class="grid">
      <${Answer} of=${schedule} feature="The scan schedule">
        ${(view) => html`
          <${Card} title="Schedule" span=${2} id="schedule-card"><${ScheduleForm} key=${JSON.stringify(view)} view=${view} onSaved=${schedule.reload} /></${Card}>
          <${Card} title="Next run" id="schedule-next">
            <div class="stats">
              <${Stat} label=${view.enabled ? formatTime(view.next_run) : "no scan is planned"} value=${view.enabled && view.next_run ? formatRelative(view.next_run) : "Off"} />
            </div>
            ${view.owed ? html`<p><${Pill} tone="warn">A missed scan will be made up</${Pill}></p>` : null}
            ${!view.saved ? html`<p class="muted small">This is the suggested schedule; saving it keeps your choice.</p>` : null}
          </${Card}>`}
      </${Answer}>
    </div>
  </${Page}>`;
}
