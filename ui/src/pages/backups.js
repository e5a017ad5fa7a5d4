// File backups: backing up a file or the files of a folder, chosen in the
// chooser or typed (with the folder's progress), the store's figures, every
// backed-up file with its versions, and restoring a version in place (after a
// question) or into a chosen folder, or deleting it.
import { useEffect, useState } from "preact/hooks";
import { Answer, Button, Card, ConfirmButton, Empty, Page, ProgressBar, Stat, html, useCommand, useAction } from "../ui.js";
import { act, openFolderOf } from "../store.js";
import { listen } from "../bridge.js";
import { formatBytes, formatCount, formatTime, shortenPath } from "../lib/format.js";
import { failureGroups, folderBackupText, folderRestoreText, groupVersions, restoreText, storeText } from "../lib/backups.js";

// The files a folder's back-up or restore did not keep or put back, by reason.
function Failures({ id, title, failures }) {
  if (!failures || failures.length === 0) return null;
  return html`<div id=${id} class="failures" role="alert">
    <p class="error-text"><strong>${title}</strong></p>
    ${failureGroups(failures).map(
      (g) => html`<details class="failure-group" data-count=${g.count}>
        <summary><span class="failure-count">${formatCount(g.count)}</span> — <span class="failure-reason">${g.reason}</span></summary>
        <ul class="mono small">${g.paths.map((p) => html`<li>${shortenPath(p, 90)}</li>`)}${g.count > g.paths.length ? html`<li class="muted">and ${formatCount(g.count - g.paths.length)} more</li>` : null}</ul>
      </details>`,
    )}
  </div>`;
}

function BackUpCard({ onDone }) {
  const [path, setPath] = useState("");
  const [busy, action] = useAction();
  const [progress, setProgress] = useState(null);
  const [subfolders, setSubfolders] = useState(false);
  const [failed, setFailed] = useState(null);
  useEffect(() => listen("files://progress", (p) => p && p.tool === "backup" && setProgress(p)), []);
  // Without a typed path the back end opens the chooser; a cancelled one
  // answers null.
  const run = async (command, typed) => {
    if (typed && !path.trim()) return;
    setProgress(null);
    // The files a folder's command did not keep stay shown until the next
    // folder's command.
    if (command !== "backup_file") setFailed(null);
    const args = typed ? { path } : {};
    if (command === "backup_directory") args.subfolders = subfolders;
    const done = {
      backup_file: (a) => (a === null ? null : `${a.file_name} is backed up as version ${a.version}`),
      backup_directory: (a) => folderBackupText(a, formatCount),
      restore_backup_folder: (a) => folderRestoreText(a, formatCount),
    }[command];
    const r = await action(command, command, command === "restore_backup_folder" ? (typed ? { folder: path } : {}) : args, { done });
    if (r.ok && r.value !== null) {
      if (command === "backup_directory") setFailed({ title: "Not backed up", list: r.value.not_backed_up });
      if (command === "restore_backup_folder") setFailed({ title: "Not restored", list: r.value.not_restored });
      onDone();
    }
  };
  return html`<${Card} title="Back up" span=${2} id="backups-new">
    <div class="row-actions">
      <${Button} kind="primary" id="backups-pick-file" busy=${busy === "backup_file"} onClick=${() => run("backup_file", false)}>Back up a file…</${Button}>
      <${Button} id="backups-pick-folder" busy=${busy === "backup_directory"} onClick=${() => run("backup_directory", false)}>Back up a folder…</${Button}>
      <${Button} id="backups-pick-restore-folder" busy=${busy === "restore_backup_folder"} onClick=${() => run("restore_backup_folder", false)}>Restore a folder…</${Button}>
    </div>
    <label class="check"><input type="checkbox" id="backups-subfolders" checked=${subfolders} onChange=${(e) => setSubfolders(e.currentTarget.checked)} /> With its sub-folders</label>
    <p class="muted small">Or type its path:</p>
    <form class="inline-form" onSubmit=${(e) => {
      e.preventDefault();
      run("backup_file", true);
    }}>
      <input type="text" id="backups-path" class="grow mono" placeholder="Full path of a file or folder" aria-label="File or folder to back up"
        value=${path} onInput=${(e) => setPath(e.currentTarget.value)} />
      <${Button} id="backups-file" busy=${busy === "backup_file"} disabled=${!path.trim()} onClick=${() => run("backup_file", true)}>Back up file</${Button}>
      <${Button} id="backups-folder" busy=${busy === "backup_directory"} disabled=${!path.trim()} onClick=${() => run("backup_directory", true)}>Back up folder</${Button}>
      <${ConfirmButton} id="backups-restore-folder" kind="secondary" confirm="Yes, put its files back" busy=${busy === "restore_backup_folder"} disabled=${!path.trim()} onConfirm=${() => run("restore_backup_folder", true)}>Restore folder</${ConfirmButton}>
    </form>
    ${busy === "backup_directory" && progress
      ? html`<${ProgressBar} id="backups-progress" label="Folder back-up" fraction=${progress.files_total ? progress.files / progress.files_total : null} />
          <div class="current-file">${shortenPath(progress.folder, 80)}</div>`
      : null}
    <${Failures} id="backups-failed" title=${failed?.title} failures=${failed?.list} />
    <p class="muted small">A folder's back-up copies the files directly inside it, or with its sub-folders every file below it. Restoring a folder puts back the newest version of each of its files, with their times and modes, keeping what is there first.</p>
  </${Card}>`;
}

function Versions({ group, onChanged }) {
  const restore = async (version, extra = {}) => {
    const r = await act("restore_backup", { originalPath: group.path, version, keepCurrent: true, ...extra }, { done: restoreText });
    if (r.ok && r.value !== null) onChanged();
  };
  const remove = async (version) => {
    const r = await act("delete_backup_version", { originalPath: group.path, version }, { done: `Version ${version} was deleted` });
    if (r.ok) onChanged();
  };
  return html`<div class="dup-group" data-path=${group.path}>
    <div class="spread"><strong>${group.name}</strong>
      <span class="spread"><span class="mono muted" title=${group.path}>${shortenPath(group.path, 70)}</span>
        <${Button} small onClick=${() => openFolderOf("backup", group.path)}>Open folder</${Button}></span></div>
    <div class="table-wrap"><table class="table">
      <thead><tr><th>Version</th><th>Backed up</th><th>Size</th><th></th></tr></thead>
      <tbody>${group.versions.map(
        (v) => html`<tr data-version=${v.version}>
          <td>v${v.version}</td>
          <td>${formatTime(v.backed_up_at)}</td>
          <td>${formatBytes(v.size_bytes)}</td>
          <td><div class="button-grid">
            <${ConfirmButton} small kind="secondary" confirm=${`Yes, put version ${v.version} back`} onConfirm=${() => restore(v.version)}>Restore</${ConfirmButton}>
            <${Button} small onClick=${() => restore(v.version, { chooseFolder: true })}>Restore to a folder…</${Button}>
            <${Button} small kind="danger" onClick=${() => remove(v.version)}>Delete</${Button}>
          </div></td>
        </tr>`,
      )}</tbody>
    </table></div>
  </div>`;
}

export function BackupsPage() {
  const list = useCommand("list_backups");
  const stats = useCommand("get_backup_stats");
  const reload = () => {
    list.reload();
    stats.reload();
  };
  return html`<${Page} title="Backups" subtitle="Numbered copies of your files, to put back after a mistake or an attack.">
    <div class="grid">
      <${Card} title="Store" span=${2} id="backups-stats">
        <${Answer} of=${stats} feature="File backups">${(s) => html`<div class="stats">
          <${Stat} label="files" id="backups-files" value=${formatCount(s.total_files)} />
          <${Stat} label="versions" id="backups-versions" value=${formatCount(s.total_versions)} />
          <${Stat} label="held" value=${formatBytes(s.total_size_bytes)} />
        </div>
        <p class="muted small" id="backups-where">${storeText(s)}</p>`}</${Answer}>
      </${Card}>
      <${BackUpCard} onDone=${reload} />
      <${Card} title="Backed-up files" span=${2} id="backups-list">
        <${Answer} of=${list} feature="File backups">${(entries) => {
          const groups = groupVersions(entries);
          if (groups.length === 0) return html`<${Empty} icon="folder" title="Nothing is backed up yet">Back up a file or a folder above.</${Empty}>`;
          return groups.map((g) => html`<${Versions} key=${g.path} group=${g} onChanged=${reload} />`);
        }}</${Answer}>
      </${Card}>
    </div>
  </${Page}>`;
}
