// The guards page: the USB drives plugged in now and the ones the person
// trusts (trusting a drive skips its scan when it is plugged in), which
// programs used the camera or the microphone with the allow list, and the
// attack tools the process monitor saw running.
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge.js";
import { Answer, Button, Card, Empty, Page, Pill, html, useCommand, useAction } from "../ui.js";
import { act } from "../store.js";
import {
  absentTrusted,
  allowListParts,
  cameraRows,
  identityText,
  processAlerts,
  arrivalRows,
  runningText,
  usbRows,
} from "../lib/guards.js";
import { formatTime, shortenPath } from "../lib/format.js";

function UsbCard({ drives, trusted, status, busy, onTrust, onDistrust }) {
  return html`<${Card} title="USB drives" span=${2} id="guards-usb">
    <p class="muted" id="guards-usb-status">${`${runningText(status.value, "USB guard")} A new drive is scanned when it is plugged in, unless you trust it.`}</p>
    <${Answer} of=${drives} feature="The list of USB drives">${(list) => {
      const rows = usbRows(list, trusted.value);
      const away = absentTrusted(list, trusted.value);
      return html`
        ${rows.length === 0
          ? html`<${Empty} icon="info" title="No USB drive is plugged in">Drives show here while they are plugged in.</${Empty}>`
          : html`<ul class="plain-list" id="guards-usb-drives">${rows.map(
              (d) => html`<li class="finding usb-drive" data-label=${d.label}>
                <div class="finding-main">
                  <div class="finding-name">
                    <span>${d.title}</span>
                    ${d.trusted ? html`<${Pill} tone="ok">trusted</${Pill}>` : null}
                    ${d.fixed ? html`<${Pill}>hard disk</${Pill}>` : null}
                  </div>
                  <div class="finding-meta muted">${d.can_trust ? identityText(d.label) : "This drive has no lasting identity, so it is always scanned."}</div>
                  <div class="finding-path" title=${d.root}>${shortenPath(d.root, 80)}</div>
                </div>
                <div class="finding-actions">
                  ${!d.can_trust
                    ? null
                    : d.trusted
                      ? html`<${Button} small busy=${busy === d.label} onClick=${() => onDistrust(d.label)}>Stop trusting</${Button}>`
                      : html`<${Button} small kind="primary" busy=${busy === d.label} onClick=${() => onTrust(d.label)}>Trust</${Button}>`}
                </div>
              </li>`,
            )}</ul>`}
        ${away.length
          ? html`<h3>Trusted, not plugged in</h3>
              <ul class="plain-list" id="guards-usb-away">${away.map(
                (label) => html`<li class="finding" data-label=${label}>
                  <div class="finding-main"><div class="finding-name">${identityText(label)}</div></div>
                  <div class="finding-actions">
                    <${Button} small busy=${busy === label} onClick=${() => onDistrust(label)}>Stop trusting</${Button}>
                  </div>
                </li>`,
              )}</ul>`
          : null}`;
    }}</${Answer}>
  </${Card}>`;
}

function CameraCard({ events, allowList, status, busy, onAllow, onDisallow }) {
  const [name, setName] = useState("");
  const add = () => {
    if (name.trim()) onAllow(name.trim()).then(() => setName(""));
  };
  return html`<${Card} title="Camera and microphone" span=${2} id="guards-camera">
    <p class="muted">${runningText(status.value, "camera and microphone guard")}</p>
    <${Answer} of=${events} feature="The camera and microphone uses">${(list) => {
      const rows = cameraRows(list);
      return rows.length === 0
        ? html`<${Empty} icon="check" title="No use seen">Programs that use the camera or microphone show here.</${Empty}>`
        : html`<ul class="plain-list" id="guards-camera-uses">${rows.map(
            (e) => html`<li class="finding">
              <div class="finding-main">
                <div class="finding-name"><span>${e.process_name}</span>
                  <${Pill} tone=${e.allowed ? "ok" : "warn"}>${e.verdict}</${Pill}></div>
                <div class="finding-meta muted">${e.device} · ${formatTime(e.timestamp)}</div>
              </div>
              <div class="finding-actions">
                ${e.allowed ? null : html`<${Button} small busy=${busy === e.process_name} onClick=${() => onAllow(e.process_name)}>Allow</${Button}>`}
              </div>
            </li>`,
          )}</ul>`;
    }}</${Answer}>
    <h3>Allowed programs</h3>
    <${Answer} of=${allowList} feature="The allow list">${(list) => {
      const parts = allowListParts(list);
      return html`<p class="muted">Known programs, allowed when their publisher vouches for them: ${parts.builtIn.join(", ")}.</p>
        <ul class="plain-list" id="guards-camera-allowed">${parts.own.map(
          (n) => html`<li class="finding" data-name=${n}>
            <div class="finding-main"><div class="finding-name">${n}</div></div>
            <div class="finding-actions"><${Button} small busy=${busy === n} onClick=${() => onDisallow(n)}>Remove</${Button}></div>
          </li>`,
        )}</ul>`;
    }}</${Answer}>
    <form class="inline-form" onSubmit=${(e) => {
      e.preventDefault();
      add();
    }}>
      <input id="guards-allow-name" placeholder="Program name" value=${name} onInput=${(e) => setName(e.currentTarget.value)} />
      <${Button} id="guards-allow-add" disabled=${!name.trim()} onClick=${add}>Allow</${Button}>
    </form>
  </${Card}>`;
}

function ProcessCard({ log, status }) {
  return html`<${Card} title="Attack tools" span=${2} id="guards-process">
    <p class="muted">${runningText(status.value, "process monitor")}</p>
    <${Answer} of=${log} feature="The process alerts">${(rows) => {
      const alerts = processAlerts(rows);
      return alerts.length === 0
        ? html`<${Empty} icon="check" title="No attack tool seen">Known attack tools that run on this computer show here.</${Empty}>`
        : html`<ul class="plain-list" id="guards-process-alerts">${alerts.map(
            (a) => html`<li class="finding">
              <div class="finding-main">
                <div class="finding-name"><span>${a.tool}</span><${Pill} tone="bad">${a.severity}</${Pill}></div>
                <div class="finding-meta muted">${formatTime(a.detected_at)}</div>
                <div class="finding-path" title=${a.path}>${shortenPath(a.path, 80)}</div>
              </div>
            </li>`,
          )}</ul>`;
    }}</${Answer}>
  </${Card}>`;
}

function ArrivalsCard({ arrivals }) {
  if (arrivals.length === 0) return null;
  return html`<${Card} title="Just plugged in" span=${2} id="guards-arrivals">
    <ul class="plain-list">${arrivalRows(arrivals).map(
      (a) => html`<li class="finding">
        <div class="finding-main">
          <div class="finding-name"><span>${a.what}</span><${Pill} tone=${a.tone}>${a.word}</${Pill}></div>
          <div class="finding-meta">${a.summary}</div>
          ${a.advice ? html`<div class="finding-meta muted">${a.advice}</div>` : null}
        </div>
      </li>`,
    )}</ul>
  </${Card}>`;
}

export function GuardsPage() {
  const drives = useCommand("get_usb_drives");
  const trusted = useCommand("get_usb_trusted_drives");
  const usbStatus = useCommand("get_usb_guard_status");
  const events = useCommand("get_webcam_events");
  const allowList = useCommand("get_webcam_whitelist");
  const cameraStatus = useCommand("get_webcam_guard_status");
  const log = useCommand("get_threat_log", { limit: 200 });
  const processStatus = useCommand("get_process_monitor_status");
  const [busy, action] = useAction();
  const [arrivals, setArrivals] = useState([]);
  useEffect(() => listen("app://device-checked", (c) => c && setArrivals((a) => [c, ...a].slice(0, 12))), []);

  const refresh = () => {
    for (const c of [drives, trusted, usbStatus, events, allowList, cameraStatus, log, processStatus]) c.reload();
  };
  const run = async (key, name, args, feature, after) => {
    const r = await action(key, name, args, { feature });
    after();
    return r;
  };
  const onTrust = (label) =>
    run(label, "add_usb_trusted_drive", { label }, "Trusting the drive", () => trusted.reload());
  const onDistrust = (label) =>
    run(label, "remove_usb_trusted_drive", { label }, "Stopping trust", () => trusted.reload());
  const onAllow = (process) =>
    run(process, "add_webcam_whitelist", { process }, "Allowing the program", () => allowList.reload());
  const onDisallow = (process) =>
    run(process, "remove_webcam_whitelist", { process }, "Removing the program", () => allowList.reload());

  return html`<${Page} title="Guards" subtitle="USB drives, camera and microphone, and attack tools."
    actions=${html`<${Button} id="guards-refresh" busy=${drives.loading} onClick=${refresh}>Check again</${Button}>`}>
    <div class="grid">
      <${ArrivalsCard} arrivals=${arrivals} />
      <${UsbCard} drives=${drives} trusted=${trusted} status=${usbStatus} busy=${busy} onTrust=${onTrust} onDistrust=${onDistrust} />
      <${CameraCard} events=${events} allowList=${allowList} status=${cameraStatus} busy=${busy}
        onAllow=${onAllow} onDisallow=${onDisallow} />
      <${ProcessCard} log=${log} status=${processStatus} />
    </div>
  </${Page}>`;
}
