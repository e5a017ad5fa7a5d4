// The home page: the protection state and the module switches, the last scan
// and its findings, how start-up went, the version, and a quick scan.
import { Answer, Button, Card, Empty, Page, Pill, Stat, Toggle, html, useCommand } from "../ui.js";
import { act, navigate, protectionAnswer, refreshProtection, scan, scanStarted, startup } from "../store.js";
import { overallLine } from "../lib/protection.js";
import { formatCount, formatDuration, formatRelative, plural } from "../lib/format.js";
import { emptyScanWords, isActive, scanKindText, splitFindings, statusText } from "../lib/scan.js";

function ProtectionCard() {
  // The shared status (the header reads the same one).
  const overview = protectionAnswer();
  const toggle = async (module, enabled) => {
    await act("toggle_protection_module", { moduleId: module.id, enabled }, {
      done: `${module.name} switched ${enabled ? "on" : "off"}`,
      feature: "Switching protection modules",
    });
    refreshProtection();
  };
  return html`<${Card} title="Protection modules" id="protection-modules">
    <${Answer} of=${overview} feature="Real-time protection">
      ${(o) => html`<div class="overview">
        <div class="overview-score">
          <${Pill} tone=${overallLine(o).tone}>${overallLine(o).word}</${Pill}>
          <span class="muted" id="home-score">Security score ${overallLine(o).score}</span>
        </div>
        ${o.service_refused ? html`<p class="warn" id="service-refused">${o.service_refused}</p>` : null}
        ${(o.modules ?? []).map(
          (m) => html`<${Toggle} id=${`module-${m.id}`} label=${m.name} description=${m.note ?? m.status} checked=${m.enabled}
            onChange=${(on) => toggle(m, on)} />`,
        )}
      </div>`}
    </${Answer}>
  </${Card}>`;
}

function LastScanCard() {
  const history = useCommand("get_scan_history", { limit: 1 });
  return html`<${Card} title="Last scan" id="last-scan" actions=${html`<a href="#/history" class="link">History</a>`}>
    <${Answer} of=${history} feature="Scan history">
      ${(rows) =>
        rows.length === 0
          ? html`<${Empty} icon="scan" title="No scan yet">Run a quick scan to check the places malware likes best.</${Empty}>`
          : html`${rows[0].files_scanned === 0
                ? html`<p class="warn" id="last-scan-empty"><strong>${emptyScanWords(rows[0].scan_type).title}.</strong> ${emptyScanWords(rows[0].scan_type).text}</p>`
                : null}
            <div class="stats">
              <${Stat} label=${scanKindText(rows[0].scan_type)} value=${formatRelative(rows[0].completed_at)} />
              <${Stat} label="files checked" value=${formatCount(rows[0].files_scanned)} tone=${rows[0].files_scanned === 0 ? "warn" : undefined} />
              <${Stat} label="findings" value=${formatCount(rows[0].threats_found)} tone=${rows[0].threats_found ? "bad" : rows[0].files_scanned === 0 ? undefined : "ok"} />
              <${Stat} label="took" value=${formatDuration(rows[0].duration)} />
            </div>`}
    </${Answer}>
  </${Card}>`;
}

function FindingsCard() {
  const progress = scan.value;
  const findings = splitFindings(progress);
  const open = findings.filter((f) => f.open);
  return html`<${Card} title="Findings of the latest scan" id="home-findings">
    ${!progress
      ? html`<${Empty} title="Looking…" />`
      : findings.length === 0
        ? html`<${Empty} icon="check" title=${progress.status === "idle" ? "Nothing found yet" : "No findings"}>
            ${progress.status === "idle" ? "Findings of a scan show here." : "The latest scan found nothing harmful."}
          </${Empty}>`
        : html`<div>
            <p class="lead">${plural(findings.length, "finding")}, ${formatCount(open.length)} waiting for you.</p>
            <${Button} kind="primary" onClick=${() => navigate("/scan")}>Review findings</${Button}>
          </div>`}
  </${Card}>`;
}

function StartupCard() {
  const s = startup.value;
  return html`<${Card} title="Start-up" id="startup-card">
    ${!s
      ? html`<div class="big muted">Starting…</div>`
      : s.failed
        ? html`<div class="big bad" id="startup-status">Corvantis could not start: ${s.failed}</div>`
        : html`<div class=${`big ${s.ready ? "ok" : "warn"}`} id="startup-status">${s.ready ? "Ready" : "Starting…"}</div>`}
  </${Card}>`;
}

function VersionCard() {
  const version = useCommand("get_app_version");
  const stats = useCommand("get_app_stats");
  return html`<${Card} title="Corvantis" id="version-card">
    <${Answer} of=${version}>${(v) => html`<div class="big" id="app-version">Corvantis ${v}</div>`}</${Answer}>
    <${Answer} of=${stats} feature="Statistics">
      ${(s) => html`<div class="stats compact">
        <${Stat} label="scans completed" value=${formatCount(s.scans_completed)} />
        <${Stat} label="malware found" value=${formatCount(s.malware_detected)} />
        <${Stat} label="threats blocked" value=${formatCount(s.threats_blocked)} />
      </div>`}
    </${Answer}>
  </${Card}>`;
}

export function HomePage() {
  const progress = scan.value;
  const running = isActive(progress);
  const quick = async () => {
    const r = await act("start_scan", { scanType: "quick" }, { done: "Quick scan started" });
    if (r.ok) {
      scanStarted();
      navigate("/scan");
    }
  };
  return html`<${Page} title="Home" subtitle="Your PC at a glance.">
    <section class="hero card">
      <div class="hero-text">
        <div class="hero-title">${running ? statusText(progress) : "Check your PC for threats"}</div>
        <div class="muted">${running ? "You can follow it on the scan page." : "A quick scan looks at the places malware usually hides. It takes a minute or two."}</div>
      </div>
      ${running
        ? html`<${Button} kind="primary" onClick=${() => navigate("/scan")}>Show the scan</${Button}>`
        : html`<${Button} kind="primary" id="home-quick-scan" onClick=${quick}>Quick scan</${Button}>`}
    </section>
    <div class="grid">
      <${LastScanCard} />
      <${FindingsCard} />
      <${ProtectionCard} />
      <${StartupCard} />
      <${VersionCard} />
    </div>
  </${Page}>`;
}
