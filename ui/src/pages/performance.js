// PC care: junk files and browser caches with what was found and freed, the
// programs that start when the person signs in, the space of each drive, why the computer
// may be slow, and the checks of drivers, updates, restore points and
// installed programs. Every tool runs in the background and the page stays
// usable while it works.
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge.js";
import { Answer, BarChart, Button, Card, Empty, Page, Pill, Problem, ProgressBar, Stat, Toggle, html, useCommand, useAction } from "../ui.js";
import { act, openFolderOf, places } from "../store.js";
import { atSignIn, restartShellTitle } from "../lib/places.js";
import { formatBytes, formatCount, formatPercent, formatTime, plural, shortenPath } from "../lib/format.js";
import { driveBars, driveTop, filterPrograms, junkLeftAlone, junkPaths } from "../lib/care.js";
import { endProcessKind, outcomeToast, quickFixKind } from "../lib/outcomes.js";

// Runs a command on a button press: {busy, value, error, run}.
function useRun(name, feature) {
  const [state, setState] = useState({ busy: false, value: undefined, error: null });
  const run = async (args = {}, done) => {
    setState((s) => ({ ...s, busy: true, error: null }));
    const r = await act(name, args, { done, feature });
    setState((s) => ({ busy: false, value: r.ok ? r.value : s.value, error: r.ok ? null : r.error }));
    return r;
  };
  return { ...state, run };
}

const FIXES = [
  { id: "graphics_driver", title: "Restart graphics driver", text: "When the screen freezes or flickers." },
  { id: "dns_cache", title: "Flush DNS cache", text: "When websites do not open or open the wrong page." },
  // The panel's fix is titled by this computer's name for it.
  { id: "explorer", title: null, text: "When the taskbar or folders stop answering." },
];

// The quick fixes this computer can do, one at a time (a fix the shortcut
// list marks as not offered is left out); a fix offered by its shortcut runs
// when the window picks it up.
function QuickFixCard() {
  const shortcuts = useCommand("get_quick_fix_shortcuts");
  const [running, setRunning] = useState(null);
  const [last, setLast] = useState(null);
  const runFix = async (id) => {
    setRunning(id);
    const r = await act("run_quick_fix", { action: id }, { done: (o) => outcomeToast(o, quickFixKind), feature: "Quick fixes" });
    setRunning(null);
    if (r.ok) setLast(r.value);
  };
  useEffect(() => {
    const pick = async () => {
      const r = await act("take_quick_fix_request");
      if (r.ok && r.value) runFix(r.value);
    };
    pick();
    const stopOffer = listen("app://quick-fix", pick);
    const stopDone = listen("app://quick-fix-done", (o) => o && setLast(o));
    return () => {
      stopOffer();
      stopDone();
    };
  }, []);
  const keyOf = (id) => (shortcuts.value ?? []).find((s) => s.action === id);
  return html`<${Card} title="Quick fixes" span=${2} id="quick-fixes">
    <div class="choices">
      ${FIXES.filter((f) => keyOf(f.id)?.offered !== false).map((f) => {
        const key = keyOf(f.id);
        return html`<div class="choice" data-fix=${f.id}>
          <div class="choice-title">${f.title ?? restartShellTitle(places.value)}</div>
          <div class="choice-text">${f.text}</div>
          ${key?.shortcut ? html`<${Pill} tone=${key.active ? "info" : "warn"}>${key.shortcut}</${Pill}>` : null}
          ${key?.problem ? html`<div class="choice-text warn">${key.problem}</div>` : null}
          <${Button} small busy=${running === f.id} disabled=${running !== null && running !== f.id} onClick=${() => runFix(f.id)}>Run</${Button}>
        </div>`;
      })}
    </div>
    ${last ? html`<p class=${{ ok: "ok", warn: "warn", error: "bad" }[quickFixKind(last)]} id="quick-fix-result" data-kind=${quickFixKind(last)}>${last.message}</p>` : null}
  </${Card}>`;
}

function JunkCard() {
  const scan = useRun("scan_junk", "The junk file cleaner");
  const clean = useRun("clean_junk", "The junk file cleaner");
  const [progress, setProgress] = useState(null);
  useEffect(() => listen("junk://progress", (p) => p && setProgress(p)), []);
  const found = scan.value;
  const start = () => {
    setProgress(null);
    scan.run({}, (s) => `${formatBytes(s.total_size_bytes)} of junk found`);
  };
  const doClean = async () => {
    setProgress(null);
    const r = await clean.run({ filePaths: junkPaths(found) }, (c) => `${formatBytes(c.bytes_freed)} freed`);
    if (r.ok) scan.run({});
  };
  const totals = clean.busy ? progress : clean.value;
  return html`<${Card} title="Junk files" id="junk"
    actions=${html`<${Button} kind="primary" id="junk-scan" busy=${scan.busy} onClick=${start}>Look for junk</${Button}>`}>
    ${scan.error ? html`<${Problem} error=${scan.error} feature="The junk file cleaner" />` : null}
    ${found
      ? html`<div class="stats compact">
            <${Stat} label="found" id="junk-found" value=${formatBytes(found.total_size_bytes)} />
            <${Stat} label="files" value=${formatCount(found.total_files)} />
            ${totals ? html`<${Stat} label="freed" id="junk-freed" tone="ok" value=${formatBytes(totals.bytes_freed)} />` : null}
          </div>
          ${clean.busy ? html`<${ProgressBar} id="junk-progress" fraction=${found.total_size_bytes > 0 && progress ? (progress.bytes_freed + progress.bytes_left) / found.total_size_bytes : null} label="Cleaning" />` : null}
          ${found.categories.length
            ? html`<${BarChart} horizontal label="Junk by kind" format=${formatBytes}
                points=${found.categories.map((c) => ({ label: c.name, value: c.size_bytes }))} />`
            : html`<${Empty} icon="check" title="No junk to clean">Your temporary folders hold nothing old enough to remove.</${Empty}>`}
          ${junkLeftAlone(found, formatBytes).map((line) => html`<p class="muted small">${line}</p>`)}
          ${totals && totals.files_left > 0 ? html`<p class="muted small" id="junk-left">${plural(totals.files_left, "file")} (${formatBytes(totals.bytes_left)}) could not be removed and were kept.</p>` : null}
          <div class="row-actions">
            <${Button} kind="danger" id="junk-clean" busy=${clean.busy} disabled=${found.files.length === 0} onClick=${doClean}>Clean ${formatBytes(found.total_size_bytes)}</${Button}>
          </div>`
      : !scan.busy && !scan.error
        ? html`<${Empty} icon="files" title="Free space taken by leftovers">Looks in your temporary folders for files no program needs any more. Nothing newer than a day or still in use is touched.</${Empty}>`
        : null}
  </${Card}>`;
}

function BrowserCard() {
  const caches = useCommand("scan_browsers");
  const [busy, action] = useAction();
  const clean = async (browser) => {
    await action(browser, "clean_browser", { browser }, { done: (r) => `${formatBytes(r.cleaned_bytes)} of ${browser}'s cache freed` });
    caches.reload();
  };
  return html`<${Card} title="Browser caches" id="browsers">
    <${Answer} of=${caches} feature="The browser cache cleaner">
      ${(list) =>
        list.filter((b) => b.found).length === 0
          ? html`<${Empty} icon="check" title="No browser cache found">None of Chrome, Edge, Firefox or Brave keeps a cache for you here.</${Empty}>`
          : html`<ul class="plain-list">
              ${list
                .filter((b) => b.found)
                .map(
                  (b) => html`<li class="spread browser" data-browser=${b.browser}>
                    <span>${b.browser}</span>
                    <span class="file-size">${formatBytes(b.cache_size_bytes)}</span>
                    <${Button} small busy=${busy === b.browser} onClick=${() => clean(b.browser)}>Clean</${Button}>
                  </li>`,
                )}
            </ul>`}
    </${Answer}>
  </${Card}>`;
}

// Where a start-up item is set, in the words of the desktop.
const startupSource = {
  autostart: "for you",
  autostart_all: "for everyone (switched for you)",
  unit: "systemd user unit",
  unit_all: "systemd user unit for everyone",
};

function StartupCard() {
  const items = useCommand("get_startup_list");
  const [list, setList] = useState(null);
  const [busy, action] = useAction();
  const shown = list ?? items.value;
  const toggle = async (item, enabled) => {
    const r = await action(item.name, "set_startup_enabled", { scope: item.scope, name: item.name, path: item.path, enabled }, {
      done: `${item.display_name} ${enabled ? "starts" : "no longer starts"} ${atSignIn(places.value)}`,
    });
    if (r.ok) setList(r.value);
  };
  return html`<${Card} title="Start-up programs" id="startup"
    actions=${html`<${Button} small onClick=${() => act("open_startup_settings")}>Start-up settings</${Button}>`}>
    <${Answer} of=${{ ...items, value: shown }} feature="Start-up programs">
      ${(rows) =>
        rows.length === 0
          ? html`<${Empty} icon="check" title=${`Nothing starts ${atSignIn(places.value)}`}>No program is set to start when you sign in.</${Empty}>`
          : html`<div class="startup-list">
              ${rows.map(
                (item, i) => html`<div class="startup-item" data-id=${`${item.scope}:${item.name}`}>
                  <${Toggle} id=${`startup-${i}`} checked=${item.enabled} busy=${busy === item.name}
                    disabled=${item.scope === "unit_all" || item.own}
                    label=${item.display_name}
                    description=${`${item.publisher ? `${item.publisher} · ` : ""}${startupSource[item.scope] ?? "for you"} · ${shortenPath(item.path, 60)}`}
                    onChange=${(on) => toggle(item, on)} />
                  <${Button} small onClick=${() => openFolderOf("startup", `${item.scope}:${item.name}`)}>Open folder</${Button}>
                </div>`,
              )}
            </div>`}
    </${Answer}>
  </${Card}>`;
}

function DiskCard() {
  const drives = useCommand("get_disk_drives");
  const usage = useRun("analyze_disk_usage", "Disk usage");
  return html`<${Card} title="Disk usage" span=${2} id="disk">
    <${Answer} of=${drives} feature="Disk usage">
      ${(list) => html`<div class="split">
        <div>
          <h3 class="subhead">Space used per drive</h3>
          <${BarChart} label="Space used per drive" format=${formatBytes} points=${driveBars(list)} upTo=${driveTop(list)} />
          <div class="row-actions">
            ${list.map(
              (d) => html`<${Button} small busy=${usage.busy} onClick=${() => usage.run({ root: d.drive })}>
                ${d.drive} ${formatPercent(d.usage_percent)} · ${formatBytes(d.free_bytes)} free
              </${Button}>`,
            )}
          </div>
        </div>
        <div id="disk-folders">
          ${usage.error ? html`<${Problem} error=${usage.error} feature="Disk usage" />` : null}
          ${usage.value
            ? html`<h3 class="subhead">Largest folders of ${usage.value.drive}</h3>
                <${BarChart} horizontal label="Largest folders" format=${formatBytes}
                  points=${usage.value.top_folders.map((f) => ({ label: f.name, value: f.size_bytes }))} />`
            : html`<${Empty} icon="folder" title="What fills a drive">Choose a drive to see its largest folders.</${Empty}>`}
        </div>
      </div>`}
    </${Answer}>
  </${Card}>`;
}

function ProcessRows({ rows, onEnd }) {
  return html`<table class="table">
    <thead><tr><th>Program</th><th class="num">Processor</th><th class="num">Memory</th><th></th></tr></thead>
    <tbody>
      ${rows.map(
        (p) => html`<tr data-pid=${p.pid}>
          <td>${p.name}</td>
          <td class="num">${formatPercent(p.cpu_percent)}</td>
          <td class="num">${formatBytes(p.memory_bytes)}</td>
          <td>${p.can_end ? html`<${Button} small kind="danger" onClick=${() => onEnd(p)}>End</${Button}>` : null}</td>
        </tr>`,
      )}
    </tbody>
  </table>`;
}

function SlownessCard() {
  const diagnosis = useRun("diagnose_slowness", "The slowness check");
  const memory = useCommand("get_memory_info");
  const end = async (p) => {
    const r = await act("end_process", { pid: p.pid, name: p.name, startedAt: p.started_at }, { done: (e) => outcomeToast(e, endProcessKind) });
    if (r.ok) diagnosis.run({});
  };
  const d = diagnosis.value;
  return html`<${Card} title="Why is my computer slow?" span=${2} id="slowness"
    actions=${html`<${Button} kind="primary" id="slowness-run" busy=${diagnosis.busy} onClick=${() => diagnosis.run({})}>Check now</${Button}>`}>
    ${memory.value ? html`<p class="muted small" id="memory-line">${formatBytes(memory.value.used_bytes)} of ${formatBytes(memory.value.total_bytes)} memory in use (${formatPercent(memory.value.usage_percent)}).</p>` : null}
    ${diagnosis.error ? html`<${Problem} error=${diagnosis.error} feature="The slowness check" />` : null}
    ${d
      ? html`<div class="stats compact">
            <${Stat} label="processor" value=${formatPercent(d.cpu_usage_percent)} />
            <${Stat} label="memory" value=${formatPercent(d.memory_usage_percent)} />
            <${Stat} label=${`start ${atSignIn(places.value)}`} value=${formatCount(d.startup_count)} />
          </div>
          <ul class="plain-list" id="slowness-issues">${d.issues.map((i) => html`<li>${i}</li>`)}</ul>
          <div class="split">
            <div><h3 class="subhead">Busiest on the processor</h3><${ProcessRows} rows=${d.top_cpu_processes} onEnd=${end} /></div>
            <div><h3 class="subhead">Most memory</h3><${ProcessRows} rows=${d.top_memory_processes} onEnd=${end} /></div>
          </div>`
      : !diagnosis.busy && !diagnosis.error
        ? html`<${Empty} icon="gauge" title="Find what slows it down">Looks at the processor, the memory, the drives and what starts ${atSignIn(places.value)}.</${Empty}>`
        : null}
  </${Card}>`;
}

function DriversCard() {
  const drivers = useRun("check_drivers", "The driver check");
  const [everyDevice, setEveryDevice] = useState(false);
  const problems = (drivers.value ?? []).filter((d) => d.status !== "OK");
  return html`<${Card} title="Drivers" id="drivers"
    actions=${html`<${Button} small id="drivers-run" busy=${drivers.busy} onClick=${() => drivers.run({})}>Check drivers</${Button}>`}>
    ${drivers.error ? html`<${Problem} error=${drivers.error} feature="The driver check" />` : null}
    ${drivers.value
      ? html`<p class="lead">${plural(drivers.value.length, "device")}, ${problems.length === 0 ? "all working" : `${plural(problems.length, "problem")}`}</p>
          <ul class="plain-list" id="driver-problems">
            ${problems.map((d) => html`<li class="spread"><span>${d.name} <span class="muted small">${d.category}</span></span><${Pill} tone="warn">${d.status}</${Pill}></li>`)}
          </ul>
          ${everyDevice
            ? html`<ul class="plain-list" id="driver-list">
                ${drivers.value.map((d) => html`<li class="spread"><span>${d.name} <span class="muted small">${d.category}</span></span><span class="muted small">${[d.provider, d.version].filter(Boolean).join(" · ")}</span></li>`)}
              </ul>`
            : null}
          <div class="row-actions">
            <${Button} small id="drivers-every" onClick=${() => setEveryDevice(!everyDevice)}>${everyDevice ? "Hide the devices" : "Every device and its driver"}</${Button}>
            <${Button} small onClick=${() => act("open_driver_updates")}>Optional driver updates</${Button}>
          </div>`
      : !drivers.busy && !drivers.error
        ? html`<${Empty} icon="puzzle" title="Are all devices working?">Lists devices whose driver has a problem.</${Empty}>`
        : null}
  </${Card}>`;
}

function UpdatesCard() {
  const updates = useRun("check_windows_updates", "The system update check");
  const u = updates.value;
  return html`<${Card} title="System updates" id="updates"
    actions=${html`<${Button} small id="updates-run" busy=${updates.busy} onClick=${() => updates.run({})}>Check</${Button}>`}>
    ${updates.error ? html`<${Problem} error=${updates.error} feature="The system update check" />` : null}
    ${u
      ? html`<p class="lead" id="updates-status">${u.status}</p>
          <p class="muted small">Last search: ${u.last_check}</p>
          <ul class="plain-list">${u.pending_updates.map((p) => html`<li class="spread"><span>${p.title}</span><span class="muted small">${p.kb_id} ${p.severity}</span></li>`)}</ul>`
      : !updates.busy && !updates.error
        ? html`<${Empty} icon="clock" title="Waiting updates">Asks the system's package archive which updates wait. This may take a few minutes.</${Empty}>`
        : null}
  </${Card}>`;
}

function RestoreCard() {
  const status = useCommand("get_backup_status");
  const said = { admin_only: "Only an administrator can list the restore points.", failed: "This computer listed no restore points: it keeps none to go back to." };
  return html`<${Card} title="Restore points" id="restore">
    <${Answer} of=${status} feature="Restore points">
      ${(s) => html`<div>
        ${s.restore_points_status === "listed"
          ? s.restore_points.length === 0
            ? html`<${Empty} icon="info" title="No restore point">This computer keeps no restore point.</${Empty}>`
            : html`<ul class="plain-list" id="restore-points">${s.restore_points.map((p) => html`<li class="spread"><span>${p.description}</span><span class="muted small">${p.creation_time}</span></li>`)}</ul>`
          : html`<p class="muted">${said[s.restore_points_status] ?? said.failed}</p>`}
        <p class="muted small">Corvantis's own backups: ${plural(s.files_backed_up, "file")}, ${plural(s.versions, "version")}, ${formatBytes(s.total_size_bytes)}.</p>
      </div>`}
    </${Answer}>
  </${Card}>`;
}

function ProgramsCard() {
  const programs = useCommand("list_installed_programs");
  const [filter, setFilter] = useState("");
  return html`<${Card} title="Installed programs" span=${2} id="programs"
    actions=${html`<${Button} small onClick=${() => act("open_installed_apps")}>Installed apps</${Button}>`}>
    <${Answer} of=${programs} feature="Installed programs">
      ${(list) => {
        const shown = filterPrograms(list, filter);
        const repairs = list.filter((p) => p.needs_repair).length;
        return html`<div>
          ${repairs
            ? html`<p class="warn" id="programs-repair">${plural(repairs, "program")} ${repairs === 1 ? "needs" : "need"} repair: a failed install or update left ${repairs === 1 ? "it" : "them"} half set up. The package manager finishes the job: <span class="mono">sudo apt-get -f install</span>.</p>`
            : null}
          <div class="filters"><input class="grow" type="search" placeholder="Find a program" aria-label="Find a program" value=${filter}
            onInput=${(e) => setFilter(e.currentTarget.value)} /><span class="muted small">${plural(shown.length, "program")}</span></div>
          <div class="table-wrap"><table class="table" id="program-list">
            <thead><tr><th>Name</th><th>Publisher</th><th>Version</th><th>Last opened</th><th class="num">Size</th></tr></thead>
            <tbody>${shown.slice(0, 200).map(
              (p) => html`<tr data-repair=${p.needs_repair ? "yes" : null}><td>${p.name}</td><td>${p.publisher ?? ""}</td><td>${p.version ?? ""}${p.needs_repair ? html` <${Pill} tone="bad">Needs repair</${Pill}>` : null}</td><td class="muted small">${p.last_opened ? formatTime(p.last_opened) : ""}</td><td class="num">${p.size_bytes ? formatBytes(p.size_bytes) : ""}</td></tr>`,
            )}</tbody>
          </table></div>
        </div>`;
      }}
    </${Answer}>
  </${Card}>`;
}

export function PerformancePage() {
  return html`<${Page} title="Performance" subtitle=${`Free space, choose what starts ${atSignIn(places.value)} and find out what slows your computer down.`}>
    <div class="grid">
      <${QuickFixCard} />
      <${JunkCard} /><${BrowserCard} />
      <${StartupCard} /><${RestoreCard} />
      <${DiskCard} />
      <${SlownessCard} />
      <${DriversCard} /><${UpdatesCard} />
      <${ProgramsCard} />
    </div>
  </${Page}>`;
}
