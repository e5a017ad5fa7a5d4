// The password vault: saved site passwords with search, showing and copying a
// password (wiped from the clipboard after a while), adding and editing with
// the generator, the strength check and the breached-password check, CSV
// import and export, and the breach watch of the signed-in account.
import { useEffect, useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Page, Pill, Stat, html, useAction, useCommand } from "../ui.js";
import { act, toast } from "../store.js";
import { invoke } from "../bridge.js";
import { errorText } from "../lib/errors.js";
import { formatCount, formatTime } from "../lib/format.js";
import { CLIPBOARD_MS, breachText, entryProblem, filterEntries, importedText, strengthTone, watchView } from "../lib/passwords.js";

const EMPTY_ENTRY = { id: "", siteName: "", siteUrl: "", username: "", passwordValue: "", notes: "", category: "" };

async function copyPassword(id) {
  const r = await act("get_password", { id }, { feature: "The password vault" });
  if (!r.ok) return;
  try {
    await navigator.clipboard.writeText(r.value);
    toast("The password is copied; the clipboard is cleared in 30 seconds.", "ok");
    setTimeout(() => navigator.clipboard.writeText("").catch(() => {}), CLIPBOARD_MS);
  } catch {
    toast("The clipboard could not be reached.", "error");
  }
}

function EntryRow({ entry, onEdit, onDeleted }) {
  const [shown, setShown] = useState(null);
  const show = async () => {
    if (shown !== null) return setShown(null);
    const r = await act("get_password", { id: entry.id }, { feature: "The password vault" });
    if (r.ok) setShown(r.value);
  };
  const remove = async () => {
    const r = await act("delete_password", { id: entry.id }, { done: `${entry.site_name} was deleted` });
    if (r.ok) onDeleted();
  };
  return html`<tr data-id=${entry.id}>
    <td><strong>${entry.site_name}</strong>${entry.site_url ? html`<div class="muted small mono">${entry.site_url}</div>` : null}</td>
    <td>${entry.username}</td>
    <td class="mono" data-field="password">${shown === null ? "••••••••" : shown}</td>
    <td>${entry.category ? html`<${Pill}>${entry.category}</${Pill}>` : null}</td>
    <td class="muted small">${formatTime(entry.updated_at)}</td>
    <td><div class="button-grid">
      <${Button} small onClick=${show}>${shown === null ? "Show" : "Hide"}</${Button}>
      <${Button} small onClick=${() => copyPassword(entry.id)}>Copy</${Button}>
      <${Button} small onClick=${() => onEdit(entry)}>Edit</${Button}>
      <${Button} small kind="danger" onClick=${remove}>Delete</${Button}>
    </div></td>
  </tr>`;
}

function VaultCard({ list, onEdit, reload }) {
  const [search, setSearch] = useState("");
  return html`<${Card} title="Saved passwords" span=${2} id="passwords-list"
    actions=${html`<input type="search" id="passwords-search" placeholder="Search" aria-label="Search saved passwords"
      value=${search} onInput=${(e) => setSearch(e.currentTarget.value)} />`}>
    <${Answer} of=${list} feature="The password vault">${(entries) => {
      const shown = filterEntries(entries, search);
      if (entries.length === 0)
        return html`<${Empty} icon="lock" title="No saved passwords yet">Add one below, or import a CSV file from your browser or another password manager.</${Empty}>`;
      if (shown.length === 0) return html`<${Empty} icon="scan" title="Nothing matches">No saved password matches “${search}”.</${Empty}>`;
      return html`<div class="table-wrap"><table class="table" id="passwords-table">
        <thead><tr><th>Site</th><th>User name</th><th>Password</th><th>Category</th><th>Changed</th><th></th></tr></thead>
        <tbody>${shown.map((e) => html`<${EntryRow} key=${e.id} entry=${e} onEdit=${onEdit} onDeleted=${reload} />`)}</tbody>
      </table></div>`;
    }}</${Answer}>
  </${Card}>`;
}

function GeneratorRow({ onMade }) {
  const [opts, setOpts] = useState({ length: 20, useUppercase: true, useLowercase: true, useDigits: true, useSymbols: true });
  const make = async () => {
    const r = await act("generate_secure_password", opts, { feature: "The password generator" });
    if (r.ok) onMade(r.value);
  };
  const flag = (key, label) => html`<label class="check"><input type="checkbox" checked=${opts[key]}
    onChange=${(e) => setOpts({ ...opts, [key]: e.currentTarget.checked })} />${label}</label>`;
  return html`<div class="inline-form" id="passwords-generator">
    <label class="field-inline">Length
      <input type="number" id="passwords-length" min="8" max="128" value=${opts.length}
        onInput=${(e) => setOpts({ ...opts, length: Math.max(0, Math.trunc(Number(e.currentTarget.value) || 0)) })} />
    </label>
    ${flag("useUppercase", "A-Z")} ${flag("useLowercase", "a-z")} ${flag("useDigits", "2-9")} ${flag("useSymbols", "!@#")}
    <${Button} id="passwords-generate" onClick=${make}>Generate</${Button}>
  </div>`;
}

function Strength({ password }) {
  const [score, setScore] = useState(null);
  useEffect(() => {
    let alive = true;
    if (!password) return setScore(null);
    invoke("check_password_strength_cmd", { passwordValue: password }).then((s) => alive && setScore(s), () => alive && setScore(null));
    return () => {
      alive = false;
    };
  }, [password]);
  if (!score) return null;
  return html`<p id="passwords-strength"><${Pill} tone=${strengthTone(score.label)}>${score.label} · ${score.score}/100</${Pill}>
    ${score.suggestions.length ? html` <span class="muted small">${score.suggestions.join(" · ")}</span>` : null}</p>`;
}

function EditorCard({ editing, onSaved, onCancel }) {
  const [entry, setEntry] = useState(editing ?? EMPTY_ENTRY);
  const [busy, action] = useAction();
  const [breach, setBreach] = useState(null);
  useEffect(() => {
    setEntry(editing ?? EMPTY_ENTRY);
    setBreach(null);
  }, [editing]);
  const set = (key) => (e) => setEntry({ ...entry, [key]: e.currentTarget.value });
  const problem = entryProblem(entry);
  const save = async (e) => {
    e?.preventDefault();
    if (problem) return toast(problem, "error");
    const r = await action("save", "save_password_entry", entry, { done: `${entry.siteName.trim()} is saved` });
    if (r.ok) {
      setEntry(EMPTY_ENTRY);
      onSaved();
    }
  };
  const check = async () => {
    const r = await action("breach", "check_password_breach", { passwordValue: entry.passwordValue }, { feature: "The breached-password check" });
    if (r.ok) setBreach(r.value);
  };
  const field = (key, label, type = "text") => html`<label class="field grow">${label}
    <input type=${type} id=${`passwords-${key}`} value=${entry[key]} onInput=${set(key)} autocomplete="off" /></label>`;
  return html`<${Card} title=${entry.id ? `Edit ${editing?.siteName ?? ""}` : "Add a password"} span=${2} id="passwords-editor">
    <form onSubmit=${save}>
      <div class="form-row">${field("siteName", "Site")} ${field("siteUrl", "Address")} ${field("username", "User name")}</div>
      <div class="form-row">${field("passwordValue", "Password", "password")} ${field("category", "Category")} ${field("notes", "Notes")}</div>
      <${Strength} password=${entry.passwordValue} />
      ${breach ? html`<p id="passwords-breach" class=${breach.breached ? "bad" : "ok"}>${breachText(breach)}</p>` : null}
      <${GeneratorRow} onMade=${(p) => setEntry({ ...entry, passwordValue: p })} />
      <div class="row-actions">
        <${Button} kind="primary" id="passwords-save" busy=${busy === "save"} onClick=${save}>Save</${Button}>
        <${Button} id="passwords-check-breach" busy=${busy === "breach"} disabled=${!entry.passwordValue} onClick=${check}>Check if breached</${Button}>
        ${entry.id ? html`<${Button} onClick=${onCancel}>Cancel</${Button}>` : null}
      </div>
      <p class="muted small">Only the first five characters of the password's fingerprint leave this computer for the breach check.</p>
    </form>
  </${Card}>`;
}

function CsvCard({ onImported }) {
  const [text, setText] = useState("");
  const [busy, action] = useAction();
  const importCsv = async () => {
    const r = await action("import", "import_passwords_csv", { csvContent: text }, { done: importedText });
    if (r.ok) {
      setText("");
      onImported();
    }
  };
  const exportCsv = async () => {
    const r = await action("export", "export_passwords_csv", {}, { done: "The CSV text is below. It holds every password in the clear: keep it safe." });
    if (r.ok) setText(r.value);
  };
  return html`<${Card} title="Import and export" span=${2} id="passwords-csv">
    <p class="muted">Paste a CSV export of your browser or password manager (columns such as name, url, username, password, notes), or export the vault as CSV.</p>
    <textarea id="passwords-csv-text" aria-label="CSV text" value=${text} onInput=${(e) => setText(e.currentTarget.value)}></textarea>
    <div class="row-actions">
      <${Button} kind="primary" id="passwords-import" busy=${busy === "import"} disabled=${!text.trim()} onClick=${importCsv}>Import</${Button}>
      <${Button} id="passwords-export" busy=${busy === "export"} onClick=${exportCsv}>Export</${Button}>
      ${text ? html`<${Button} onClick=${() => setText("")}>Clear</${Button}>` : null}
    </div>
  </${Card}>`;
}

function WatchCard() {
  const status = useCommand("breach_watch_status");
  const [busy, action] = useAction();
  const [note, setNote] = useState(null);
  const checkNow = async () => {
    const r = await action("check", "breach_watch_check_now", {}, { feature: "Breach watch" });
    if (r.ok) {
      setNote(r.value.message);
      status.reload();
    }
  };
  return html`<${Card} title="Breach watch" span=${2} id="passwords-watch"
    actions=${html`<${Button} small id="passwords-watch-check" busy=${busy === "check"} onClick=${checkNow}>Check now</${Button}>`}>
    <${Answer} of=${status} feature="Breach watch">${(s) => {
      const view = watchView(s);
      return html`<p><${Pill} tone=${view.tone}><span id="passwords-watch-state">${view.label}</span></${Pill}></p>
        <p class="muted">${view.text}</p>
        ${note ? html`<p class="muted" id="passwords-watch-note">${note}</p>` : null}
        ${s.checked_at ? html`<p class="muted small">Last checked ${formatTime(s.checked_at)}</p>` : null}
        ${s.breaches?.length
          ? html`<ul class="plain-list">${s.breaches.map((b) => html`<li><strong>${b.id}</strong>${b.domain ? html` <span class="muted">${b.domain}</span>` : null}${b.date ? html` <span class="muted small">${b.date}</span>` : null}</li>`)}</ul>`
          : null}`;
    }}</${Answer}>
  </${Card}>`;
}

export function PasswordsPage() {
  const list = useCommand("list_passwords");
  const stats = useCommand("get_password_vault_stats");
  const [editing, setEditing] = useState(null);
  const reload = () => {
    list.reload();
    stats.reload();
  };
  const edit = (e) =>
    setEditing({ id: e.id, siteName: e.site_name, siteUrl: e.site_url, username: e.username, passwordValue: "", notes: e.notes, category: e.category });
  const editWithPassword = async (e) => {
    const r = await act("get_password", { id: e.id }, { feature: "The password vault" });
    if (r.ok) setEditing({ ...{ id: e.id, siteName: e.site_name, siteUrl: e.site_url, username: e.username, notes: e.notes, category: e.category }, passwordValue: r.value });
    else edit(e);
  };
  return html`<${Page} title="Passwords" subtitle="Your site passwords, kept encrypted on this computer.">
    <div class="grid">
      <${Card} title="Vault" span=${2} id="passwords-summary">
        <div class="stats">
          <${Stat} label="saved passwords" id="passwords-total" value=${stats.value ? formatCount(stats.value.total_entries) : "…"} />
        </div>
        ${stats.error ? html`<p class="bad">${errorText(stats.error)}</p>` : null}
      </${Card}>
      <${VaultCard} list=${list} onEdit=${editWithPassword} reload=${reload} />
      <${EditorCard} editing=${editing} onSaved=${() => {
        setEditing(null);
        reload();
      }} onCancel=${() => setEditing(null)} />
      <${CsvCard} onImported=${reload} />
      <${WatchCard} />
    </div>
  </${Page}>`;
}
