// Device health: each area of the computer (battery, disks, memory, network,
// camera) with its state and what to do, charts of the disks' wear and
// temperature and of the battery's capacity over the checks, the memory test
// at the next restart, and the devices connected now.
import { useEffect, useState } from "preact/hooks";
import { Answer, BarChart, Button, Card, Empty, Page, Pill, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import { formatBytes, formatTime } from "../lib/format.js";
import { addBatteryReading, axisNumber, batteryPoints, diskPoints, statusTone } from "../lib/health.js";
import { memoryTestKind, outcomeToast } from "../lib/outcomes.js";

const BATTERY_HISTORY = "corvantis.batteryHistory";

function StatusPill({ status }) {
  const s = statusTone(status);
  return html`<${Pill} tone=${s.tone}>${s.text}</${Pill}>`;
}

function Area({ title, id, area, children }) {
  return html`<${Card} title=${title} id=${id} actions=${html`<${StatusPill} status=${area.status} />`}>
    <p>${area.summary}</p>
    ${area.advice ? html`<p class="muted">${area.advice}</p>` : null}
    ${children}
  </${Card}>`;
}

function ItemList({ items, name, detail }) {
  if (!items?.length) return null;
  return html`<ul class="plain-list">
    ${items.map(
      (item) => html`<li><strong>${name(item)}</strong> ${item.status ? html`<${StatusPill} status=${item.status} />` : null}
        <div class="muted">${detail(item)}</div></li>`,
    )}
  </ul>`;
}

function readHistory() {
  try {
    return JSON.parse(window.localStorage.getItem(BATTERY_HISTORY) ?? "[]");
  } catch {
    return [];
  }
}

function Report({ report }) {
  const [history, setHistory] = useState(readHistory);
  useEffect(() => {
    const next = addBatteryReading(readHistory(), report, new Date().toISOString().slice(0, 10));
    try {
      window.localStorage.setItem(BATTERY_HISTORY, JSON.stringify(next));
    } catch {
      // A window without storage still shows this check.
    }
    setHistory(next);
  }, [report]);
  const disks = report.disks.disks ?? [];
  const wear = diskPoints(disks, "wear_percent");
  const heat = diskPoints(disks, "temperature_c");
  const capacity = batteryPoints(history);
  return html`
    <${Area} title="Battery" id="health-battery" area=${report.battery}>
      ${capacity.length
        ? html`<${BarChart} points=${capacity} label="Battery capacity over the checks, in % of its design" format=${axisNumber} />`
        : null}
    </${Area}>
    <${Area} title="Disks" id="health-disks" area=${report.disks}>
      <${ItemList} items=${disks} name=${(d) => d.name}
        detail=${(d) => [d.media, d.size_bytes ? formatBytes(d.size_bytes) : null, d.note].filter(Boolean).join(" · ")} />
      ${wear.length ? html`<h3 class="chart-title">Wear</h3><${BarChart} horizontal points=${wear} label="Disk wear" format=${(v) => `${v} %`} />` : null}
      ${heat.length ? html`<h3 class="chart-title">Temperature</h3><${BarChart} horizontal points=${heat} label="Disk temperature" format=${(v) => `${v} °C`} />` : null}
    </${Area}>
    <${Area} title="Memory" id="health-memory" area=${report.memory}><${MemoryTest} /></${Area}>
    <${Area} title="Network" id="health-network" area=${report.network}>
      <${ItemList} items=${report.network.adapters} name=${(a) => a.name} detail=${(a) => `${a.description} · ${a.state.replace("_", " ")}`} />
    </${Area}>
    <${Area} title="Camera" id="health-camera" area=${report.camera}>
      <${ItemList} items=${report.camera.cameras} name=${(c) => c.name} detail=${(c) => c.note} />
    </${Area}>`;
}

function MemoryTest() {
  const state = useCommand("memory_test");
  const [busy, action] = useAction();
  const schedule = async () => {
    const r = await action(true, "memory_test", { schedule: true }, { done: (a) => outcomeToast(a, memoryTestKind) });
    if (r.ok) state.reload();
  };
  return html`<div class="memory-test" id="health-memory-test">
    <${Answer} of=${state} feature="The memory test">${(m) => html`<p class="muted">${m.message}</p>
      ${m.can_schedule && m.available !== false && !m.scheduled
        ? html`<${Button} small busy=${busy} onClick=${schedule}>Test memory at the next restart</${Button}>`
        : null}`}</${Answer}>
  </div>`;
}

function Connected() {
  const devices = useCommand("get_connected_devices");
  return html`<${Card} title="Connected devices" span=${2} id="health-connected"
    actions=${html`<${Button} small onClick=${devices.reload} busy=${devices.loading}>Look again</${Button}>`}>
    <${Answer} of=${devices} feature="Connected devices">${(a) => {
      const now = a.now;
      const none = !now.usb_drives.drives.length && !now.audio.devices.length && !now.displays.displays.length;
      if (none) return html`<${Empty} icon="info" title="Nothing is connected">${now.usb_drives.summary}</${Empty}>`;
      return html`<div class="grid">
        <div><h3>USB drives <${StatusPill} status=${now.usb_drives.status} /></h3><p>${now.usb_drives.summary}</p>
          <${ItemList} items=${now.usb_drives.drives} name=${(d) => `${d.letter}: ${d.label ?? ""}`} detail=${(d) => d.note} /></div>
        <div><h3>Sound <${StatusPill} status=${now.audio.status} /></h3><p>${now.audio.summary}</p>
          <${ItemList} items=${now.audio.devices} name=${(d) => d.name} detail=${(d) => d.note} /></div>
        <div><h3>Displays <${StatusPill} status=${now.displays.status} /></h3><p>${now.displays.summary}</p>
          <${ItemList} items=${now.displays.displays} name=${(d) => d.name} detail=${(d) => d.note} /></div>
      </div>`;
    }}</${Answer}>
  </${Card}>`;
}

export function HealthPage() {
  const [fresh, setFresh] = useState(false);
  const report = useCommand("get_device_health", { fresh }, [fresh]);
  const again = () => (fresh ? report.reload() : setFresh(true));
  return html`<${Page} title="Device Health" subtitle="How the parts of this PC are doing."
    actions=${html`<${Button} kind="primary" id="health-check" busy=${report.loading} onClick=${again}>Check again</${Button}>`}>
    ${report.value ? html`<p class="muted" id="health-checked">Checked ${formatTime(report.value.checked_at)}</p>` : null}
    <div class="grid">
      <${Answer} of=${report} feature="Device health">${(r) => html`<${Report} report=${r} />`}</${Answer}>
      <${Connected} />
    </div>
  </${Page}>`;
}
