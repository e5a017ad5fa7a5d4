// The scan page: quick, full and custom scans, the running scan's progress
// with pause, resume and cancel, the findings with their actions, and a
// re-check of open findings.
import { useEffect, useState } from "preact/hooks";
import { Button, Card, Empty, Icon, Page, Pill, ProgressBar, Stat, html, useAction } from "../ui.js";
import { act, refreshScan, scan, scanError, scanClock, scanStarted } from "../store.js";
import { formatDuration, formatPercent, formatTime, plural, shortenPath } from "../lib/format.js";
import { SYSTEM_FILE_TEXT, bySeverity, cloudText, controls, elapsedSeconds, emptyResultText, filesText, isActive, splitFindings, statusText } from "../lib/scan.js";
import { Problem } from "../ui.js";

const KINDS = [
  { kind: "quick", title: "Quick scan", text: "The places malware usually hides: downloads, the desktop, start-up folders.", icon: "scan" },
  { kind: "full", title: "Full scan", text: "Every file on every drive. Takes a while; you can keep working.", icon: "shield" },
  { kind: "custom", title: "Custom scan", text: "One folder you choose.", icon: "folder" },
];

function StartCard({ progress }) {
  const [busy, action] = useAction();
  const running = isActive(progress);
  const start = async (kind) => {
    const r =
      kind === "custom"
        ? await action(kind, "start_custom_scan", {}, { done: (folder) => (folder ? `Custom scan of ${folder} started` : null) })
        : await action(kind, "start_scan", { scanType: kind }, { done: `${kind === "quick" ? "Quick" : "Full"} scan started` });
    if (r.ok && r.value !== null) scanStarted();
  };
  return html`<${Card} title="Start a scan" span=${2}>
    <div class="choices">
      ${KINDS.map(
        (k) => html`<button type="button" class="choice" id=${`start-${k.kind}`} disabled=${running || busy !== null}
          onClick=${() => start(k.kind)} aria-busy=${busy === k.kind ? "true" : undefined}>
          <span class="choice-icon"><${Icon} name=${k.icon} size=${22} /></span>
          <span class="choice-title">${k.title}${busy === k.kind ? html`<span class="spinner" aria-hidden="true"></span>` : null}</span>
          <span class="choice-text">${k.text}</span>
        </button>`,
      )}
    </div>
    ${running ? html`<p class="muted small">A scan is running. Stop it first to start another.</p>` : null}
  </${Card}>`;
}

function filesLabel(progress) {
  if (isActive(progress)) return "checked so far";
  if (emptyResultText(progress)) return "no file was found to check";
  return progress.status === "completed" ? "every file found was checked" : "checked before it stopped";
}

function ProgressCard({ progress }) {
  const [now, setNow] = useState(Date.now());
  const running = isActive(progress);
  useEffect(() => {
    if (!running) return undefined;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running]);
  if (!progress || progress.status === "idle") return null;
  const c = controls(progress);
  const step = async (name, done) => {
    await act(name, {}, { done });
    refreshScan();
  };
  const tone = { scanning: "info", paused: "warn", completed: "ok", cancelled: "neutral" }[progress.status];
  return html`<${Card} title="Progress" span=${2} id="scan-progress"
    actions=${html`<${Pill} tone=${tone}>${progress.status}</${Pill}>`}>
    <div class="progress-head">
      <div class="progress-title" id="scan-status">${statusText(progress)}</div>
      <div class="progress-pct" id="scan-percent">${formatPercent(progress.progress)}</div>
    </div>
    <${ProgressBar} id="scan-bar" fraction=${progress.progress / 100} label="Scan progress" />
    <div class="current-file" id="scan-current" title=${progress.current_file}>${shortenPath(progress.current_file, 110) || " "}</div>
    ${cloudText(progress) ? html`<p class="warn" id="scan-cloud">${cloudText(progress)}</p>` : null}
    <div class="stats">
      <${Stat} id="scan-files" label=${filesLabel(progress)} value=${filesText(progress)} />
      <${Stat} id="scan-threats" label=${isActive(progress) ? "threats so far" : "threats found"} value=${progress.threats_found} tone=${progress.threats_found ? "bad" : "ok"} />
      <${Stat} id="scan-elapsed" label=${progress.status === "completed" ? "took" : "elapsed"}
        value=${formatDuration(elapsedSeconds(progress, scanClock.value, now))} />
    </div>
    <div class="row-actions">
      ${c.pause ? html`<${Button} id="scan-pause" onClick=${() => step("pause_scan", "Scan paused")}>Pause</${Button}>` : null}
      ${c.resume ? html`<${Button} kind="primary" id="scan-resume" onClick=${() => step("resume_scan", "Scan resumed")}>Resume</${Button}>` : null}
      ${c.cancel ? html`<${Button} kind="danger" id="scan-cancel" onClick=${() => step("cancel_scan", "Scan stopped")}>Cancel</${Button}>` : null}
    </div>
  </${Card}>`;
}

function FindingRow({ finding }) {
  const [busy, action] = useAction();
  const run = async (name, done, feature) => {
    await action(name, name, { threatId: finding.id }, { done, feature });
    refreshScan();
  };
  const state = finding.quarantined ? "Quarantined" : finding.open ? null : finding.system ? "System file" : "Handled";
  return html`<li class="finding" data-threat-id=${finding.id}>
    <div class=${`sev sev-${finding.severity}`} aria-hidden="true"></div>
    <div class="finding-main">
      <div class="finding-name">
        <a href=${`#/threat/${encodeURIComponent(finding.id)}`}>${finding.name}</a>
        <${Pill} tone=${finding.verdict === "malicious" ? "bad" : "warn"}>${finding.verdict}</${Pill}>
        <${Pill}>${finding.severity}</${Pill}>
        ${state ? html`<${Pill} tone="ok">${state}</${Pill}>` : null}
      </div>
      <div class="finding-path" title=${finding.path}>${shortenPath(finding.path, 90)}</div>
      <div class="finding-meta muted">${finding.threat_type} · found ${formatTime(finding.detected_at)}</div>
      ${finding.system ? html`<div class="finding-meta muted finding-system">${SYSTEM_FILE_TEXT}</div>` : null}
    </div>
    <div class="finding-actions">
      ${finding.trustable
        ? html`
            <${Button} small busy=${busy === "trust_reported_threat"} onClick=${() => run("trust_reported_threat", `${finding.name} is trusted and will not be reported again`)}>Trust</${Button}>
            <${Button} small busy=${busy === "exclude_reported_threat_folder"} onClick=${() => run("exclude_reported_threat_folder", "The folder is excluded from scanning")}>Exclude folder</${Button}>`
        : null}
      ${finding.open && !finding.quarantined
        ? html`<${Button} small kind="danger" busy=${busy === "quarantine_reported_threat"}
            onClick=${() => run("quarantine_reported_threat", `${finding.name} was moved to quarantine`, "Quarantine")}>Quarantine</${Button}>`
        : null}
    </div>
  </li>`;
}

function FindingsCard({ progress }) {
  if (!progress || progress.status === "idle") return null;
  const findings = splitFindings(progress).sort(bySeverity);
  const empty = emptyResultText(progress);
  return html`<${Card} title="Findings" span=${2} id="scan-findings"
    actions=${findings.length
      ? html`<span class="muted">${plural(findings.filter((f) => f.open).length, "finding")} to review</span>
          ${findings.some((f) => f.quarantined) ? html`<a class="link" href="#/quarantine" id="scan-to-quarantine">Open quarantine</a>` : null}`
      : null}>
    ${findings.length === 0 && empty
      ? html`<div id="scan-empty"><${Empty} icon="info" title=${empty.title}>${empty.text}</${Empty}></div>`
      : findings.length === 0
      ? html`<${Empty} icon="check" title=${isActive(progress) ? "Nothing found so far" : "No threats found"}>
          ${isActive(progress) ? "Findings show here as soon as the scan meets them." : "Every file that was checked is clean."}
        </${Empty}>`
      : html`<ul class="findings">${findings.map((f) => html`<${FindingRow} key=${f.id} finding=${f} />`)}</ul>`}
  </${Card}>`;
}

function RecheckCard({ progress }) {
  const [busy, action] = useAction();
  const recheck = async () => {
    const r = await action("recheck", "recheck_findings", {}, {
      done: (n) => (n === 0 ? "There are no open findings to check again" : `${plural(n, "file")} sent to the re-check`),
    });
    if (r.ok && r.value > 0) scanStarted();
  };
  return html`<${Card} title="Check open findings again">
    <p class="muted">Files that were reported earlier and still wait for you are scanned again. Those now clean are closed.</p>
    <${Button} id="recheck" busy=${busy === "recheck"} disabled=${isActive(progress)} onClick=${recheck}>Re-check findings</${Button}>
  </${Card}>`;
}

export function ScanPage() {
  const progress = scan.value;
  useEffect(() => {
    refreshScan();
  }, []);
  return html`<${Page} title="Scan" subtitle="Look for malware now. Scans run in the background; this page follows them.">
    <div class="grid">
      ${scanError.value ? html`<${Card} span=${2}><${Problem} error=${scanError.value} onRetry=${refreshScan} /></${Card}>` : null}
      <${StartCard} progress=${progress} />
      <${ProgressCard} progress=${progress} />
      <${FindingsCard} progress=${progress} />
      <${RecheckCard} progress=${progress} />
    </div>
  </${Page}>`;
}
