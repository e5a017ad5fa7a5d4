// The large and duplicate file finder: each search runs in the background and
// reports "files://progress"; the results come as a list and a size chart, and
// chosen files can be sent to the trash (by this computer's name for it).
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge.js";
import { BarChart, Button, Card, ConfirmButton, Empty, Page, Problem, ProgressBar, Stat, html, useCommand } from "../ui.js";
import { act, places, toast } from "../store.js";
import { isNotBuilt } from "../lib/errors.js";
import { baseName, formatBytes, formatCount, formatTime, plural, shortenPath } from "../lib/format.js";
import { searchFraction, sizeBars } from "../lib/lists.js";
import { afterDelete, duplicateBars, extraCopies, largeRoots } from "../lib/file_care.js";

const PHASES = { looking: "Looking through folders", comparing: "Comparing first blocks", reading: "Reading whole files" };

// The progress of the search of one tool ("large", "duplicates").
function useSearchProgress(tool) {
  const [progress, setProgress] = useState(null);
  useEffect(() => listen("files://progress", (p) => p && p.tool === tool && setProgress(p)), [tool]);
  return [progress, setProgress];
}

function SearchProgress({ progress, onStop, id }) {
  const fraction = searchFraction(progress);
  return html`<div class="search-progress" id=${id}>
    <div class="progress-head">
      <div class="progress-title">${progress ? PHASES[progress.phase] ?? progress.phase : "Starting…"}</div>
      <div class="progress-pct">${progress ? (progress.bytes_total > 0 ? `${formatBytes(progress.bytes_done)} of ${formatBytes(progress.bytes_total)}` : `${formatCount(progress.files)} files`) : ""}</div>
    </div>
    <${ProgressBar} fraction=${fraction} label="Search progress" />
    <div class="current-file">${progress?.folder ? shortenPath(progress.folder, 110) : " "}</div>
    <${Button} kind="danger" small onClick=${onStop}>Stop</${Button}>
  </div>`;
}

function FileList({ files, chosen, onChoose }) {
  return html`<ul class="file-list">
    ${files.map(
      (f) => html`<li>
        <label class="check">
          <input type="checkbox" checked=${chosen.has(f.id)} onChange=${(e) => onChoose(f.id, e.currentTarget.checked)} />
          <span class="file-name">${f.name || baseName(f.path)}</span>
        </label>
        <span class="file-folder muted" title=${f.folder}>${shortenPath(f.folder, 60)}</span>
        <span class="file-size">${formatBytes(f.size_bytes)}</span>
        <span class="file-date muted">${f.modified ? formatTime(f.modified) : ""}</span>
      </li>`,
    )}
  </ul>`;
}

function useDelete(tool, afterDelete) {
  const [chosen, setChosen] = useState(new Set());
  const choose = (id, on) =>
    setChosen((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const chooseAll = (ids) => setChosen(new Set(ids));
  const remove = async () => {
    const ids = [...chosen];
    const r = await act("delete_found_files", { tool, ids }, {
      done: (d) => (d.deleted.length ? `${plural(d.deleted.length, "file")} sent to the ${places.value.trash}, ${formatBytes(d.freed_bytes)} freed` : null),
    });
    if (r.ok) {
      for (const skipped of r.value.not_deleted ?? []) toast(skipped.why, "error");
      setChosen(new Set());
      afterDelete(r.value);
    }
  };
  return { chosen, choose, chooseAll, remove };
}

const SIZES = [50, 100, 500, 1024, 5120];

function LargeTool() {
  // "" looks in a folder the person chooses; a drive is given by its root.
  const [drive, setDrive] = useState("");
  const drives = useCommand("get_disk_drives");
  const [minMb, setMinMb] = useState(100);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState(null);
  const [error, setError] = useState(null);
  const [progress, setProgress] = useSearchProgress("large");
  const del = useDelete("large", (d) => setResult((r) => ({ ...r, files: r.files.filter((f) => !d.deleted.includes(f.id)) })));
  const run = async (e) => {
    e?.preventDefault();
    setRunning(true);
    setProgress(null);
    setError(null);
    const r = await act("find_large_files", { drive: drive || null, minMb: Number(minMb) }, {
      done: (found) => (!found ? null : found.stopped ? "The search was stopped" : `${plural(found.files.length, "large file")} found`),
      feature: "The large-file finder",
    });
    setRunning(false);
    if (r.ok && r.value) setResult(r.value);
    else if (!r.ok) setError(r.error);
  };
  if (error && isNotBuilt(error)) return html`<${Card} title="Large files" span=${2} id="large-files"><${Problem} error=${error} feature="The large-file finder" /></${Card}>`;
  return html`<${Card} title="Large files" span=${2} id="large-files">
    <form class="inline-form" onSubmit=${run}>
      <label class="field-inline">Look in
        <select id="large-root" value=${drive} onChange=${(e) => setDrive(e.currentTarget.value)}>
          ${largeRoots(drives.value).map((r) => html`<option value=${r.value}>${r.label}</option>`)}
        </select>
      </label>
      <label class="field-inline">Files of at least
        <select id="large-min" value=${String(minMb)} onChange=${(e) => setMinMb(Number(e.currentTarget.value))}>
          ${SIZES.map((mb) => html`<option value=${String(mb)}>${mb >= 1024 ? `${mb / 1024} GB` : `${mb} MB`}</option>`)}
        </select>
      </label>
      <${Button} kind="primary" id="large-start" busy=${running} onClick=${run}>Find large files</${Button}>
    </form>
    ${running ? html`<${SearchProgress} id="large-progress" progress=${progress} onStop=${() => act("stop_file_search", { tool: "large" })} />` : null}
    ${error ? html`<${Problem} error=${error} />` : null}
    ${result && !running
      ? result.files.length === 0
        ? html`<${Empty} icon="check" title="No file is that large">${formatCount(result.looked_at)} files were looked at in ${result.root}.</${Empty}>`
        : html`<div class="split">
            <div>
              <div class="stats compact">
                <${Stat} label="files looked at" value=${formatCount(result.looked_at)} />
                <${Stat} label="listed" value=${formatCount(result.files.length)} />
                <${Stat} label="in total" value=${formatBytes(result.files.reduce((s, f) => s + f.size_bytes, 0))} />
              </div>
              <${FileList} files=${result.files} chosen=${del.chosen} onChoose=${del.choose} />
              ${result.more ? html`<p class="muted small">${plural(result.more, "more file")} of that size not listed.</p>` : null}
              <${ConfirmButton} id="large-delete" disabled=${del.chosen.size === 0} confirm=${`Yes, send ${plural(del.chosen.size, "file")} to the ${places.value.trash}`} onConfirm=${del.remove}>Send ${plural(del.chosen.size, "file")} to the ${places.value.trash}</${ConfirmButton}>
            </div>
            <div>
              <h3 class="subhead">Largest files</h3>
              <${BarChart} horizontal label="Sizes of the largest files" format=${formatBytes}
                points=${sizeBars(result.files, 8).map((f) => ({ label: f.name || baseName(f.path), value: f.size_bytes }))} />
            </div>
          </div>`
      : null}
    ${!result && !running && !error ? html`<${Empty} icon="files" title="Find what fills your drive">Lists the largest files of a drive or folder, biggest first.</${Empty}>` : null}
  </${Card}>`;
}

function DuplicateTool() {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState(null);
  const [error, setError] = useState(null);
  const [progress, setProgress] = useSearchProgress("duplicates");
  const del = useDelete("duplicates", (d) => setResult((r) => ({ ...r, groups: afterDelete(r.groups, d.deleted) })));
  // `choose` false looks in the person's own folders (Desktop, Documents,
  // Downloads, Pictures, Videos, Music); true in one folder the person picks.
  const run = async (choose) => {
    setRunning(true);
    setProgress(null);
    setError(null);
    const r = await act("find_duplicate_files", { choose }, {
      done: (found) => (found?.stopped ? "The search was stopped" : found ? `${plural(found.groups.length, "group")} of duplicates found` : null),
      feature: "The duplicate finder",
    });
    setRunning(false);
    if (r.ok && r.value) setResult(r.value);
    else if (!r.ok) setError(r.error);
  };
  if (error && isNotBuilt(error)) return html`<${Card} title="Duplicate files" span=${2} id="duplicate-files"><${Problem} error=${error} feature="The duplicate finder" /></${Card}>`;
  const reclaim = (result?.groups ?? []).reduce((s, g) => s + g.size_bytes * (g.files.length - 1), 0);
  return html`<${Card} title="Duplicate files" span=${2} id="duplicate-files"
    actions=${html`<${Button} kind="primary" id="duplicates-mine" busy=${running} onClick=${() => run(false)}>Look in my folders</${Button}>
      <${Button} id="duplicates-start" disabled=${running} onClick=${() => run(true)}>Choose a folder</${Button}>`}>
    ${running ? html`<${SearchProgress} id="duplicates-progress" progress=${progress} onStop=${() => act("stop_file_search", { tool: "duplicates" })} />` : null}
    ${error ? html`<${Problem} error=${error} />` : null}
    ${result && !running
      ? result.groups.length === 0
        ? html`<${Empty} icon="check" title="No duplicates">${formatCount(result.looked_at)} files were compared.</${Empty}>`
        : html`<div class="split">
            <div>
              <p class="lead">${plural(result.groups.length, "group")} of identical files; ${formatBytes(reclaim)} could be freed.</p>
              ${result.groups.slice(0, 50).map(
                (g) => html`<div class="dup-group"><div class="subhead">${formatBytes(g.size_bytes)} each · ${g.files.length} copies</div>
                  <${FileList} files=${g.files} chosen=${del.chosen} onChoose=${del.choose} /></div>`,
              )}
              <div class="row-actions">
                <${Button} small id="duplicates-extra" onClick=${() => del.chooseAll(extraCopies(result.groups.slice(0, 50)))}>Choose every copy but one</${Button}>
                <${ConfirmButton} id="duplicates-delete" disabled=${del.chosen.size === 0} confirm=${`Yes, send ${plural(del.chosen.size, "file")} to the ${places.value.trash}`} onConfirm=${del.remove}>Send ${plural(del.chosen.size, "file")} to the ${places.value.trash}</${ConfirmButton}>
              </div>
            </div>
            <div>
              <h3 class="subhead">What the copies take</h3>
              <${BarChart} horizontal label="Space taken by extra copies" format=${formatBytes} points=${duplicateBars(result.groups)} />
            </div>
          </div>`
      : null}
    ${!result && !running && !error ? html`<${Empty} icon="files" title="Find copies of the same file">Compares files by content in the folders you choose.</${Empty}>` : null}
  </${Card}>`;
}

export function FilesPage() {
  return html`<${Page} title="Large & duplicate files" subtitle="Free space by finding what is big or there twice. Nothing is deleted unless you choose it.">
    <div class="grid"><${LargeTool} /><${DuplicateTool} /></div>
  </${Page}>`;
}
