// Settings → General → Uninstall password: whether removing Corvantis asks
// for a password, and the person's own password set, changed, removed, or
// reset through a fresh sign-in. The company's password is shown, never
// changed, here. Typed passwords stay in the form only until it is sent.
import { useState } from "preact/hooks";
import { Answer, Button, Card, Pill, html, useAction, useCommand } from "../ui.js";
import { FIELD_LABELS, FORGOT_HELP, FORMS, doneText, formRequest, lockView, typedInto } from "../lib/uninstall_lock.js";

function LockForm({ form, busy, onSend, onCancel }) {
  const shape = FORMS[form];
  const [values, setValues] = useState({});
  const [said, setSaid] = useState(null);
  const submit = async (e) => {
    e.preventDefault();
    const request = formRequest(form, values);
    if (request.error) {
      setSaid(request.error);
      return;
    }
    setSaid(null);
    const r = await onSend(form, request);
    if (r.ok) setValues({});
    else setSaid(r.error);
  };
  return html`<form id=${`lock-form-${form}`} class="lock-form" onSubmit=${submit}>
    <h3 class="subhead">${shape.title}</h3>
    <div class="form-row">${shape.fields.map((key) => html`<label class="field grow">${FIELD_LABELS[key]}
      <input type="password" id=${`lock-${form}-${key}`} value=${values[key] ?? ""} autocomplete="off"
        onInput=${(e) => setValues(typedInto(key, e.currentTarget.value))} /></label>`)}</div>
    ${said ? html`<p class="error-text" role="alert" id="lock-said">${said}</p>` : null}
    <div class="card-actions">
      <${Button} kind="primary" id=${`lock-${form}-send`} busy=${busy === form} onClick=${submit}>${shape.button}</${Button}>
      ${onCancel ? html`<${Button} id=${`lock-${form}-cancel`} onClick=${onCancel}>Cancel</${Button}>` : null}
    </div>
  </form>`;
}

function LockCard({ answer, reload }) {
  const view = lockView(answer);
  const [open, setOpen] = useState(null);
  const [busy, run] = useAction();
  const [forgotSaid, setForgotSaid] = useState(null);
  const send = async (form, request) => {
    const r = await run(form, request.command, request.args, { done: doneText(form), feature: "The uninstall password" });
    if (r.ok) {
      setOpen(null);
      reload();
    }
    return r;
  };
  const forgot = async () => {
    setForgotSaid(null);
    const r = await run("forgot", "uninstall_lock_forgot", {}, { done: doneText("forgot"), feature: "The uninstall password" });
    if (r.ok) reload();
    else setForgotSaid(r.error);
  };
  return html`<div id="lock-state" data-mode=${view.mode}>
    <p id="lock-line">${view.pill ? html`<${Pill} tone="info" asWritten>${view.pill}</${Pill}> ` : null}${view.mode === "on" ? html`<${Pill} tone="ok">On</${Pill}> ` : null}${view.line}</p>
    ${view.mode === "off" ? html`<${LockForm} form="set" busy=${busy} onSend=${send} />` : null}
    ${view.mode === "on" && open === null
      ? html`<div class="card-actions">
          <${Button} id="lock-change" onClick=${() => setOpen("change")}>Change</${Button}>
          <${Button} id="lock-remove" kind="danger" onClick=${() => setOpen("remove")}>Remove</${Button}>
          <${Button} id="lock-forgot" busy=${busy === "forgot"} onClick=${forgot}>Forgot it?</${Button}>
        </div>
        <p class="muted small">${FORGOT_HELP}</p>
        ${forgotSaid ? html`<p class="error-text" role="alert" id="lock-forgot-said">${forgotSaid}</p>` : null}`
      : null}
    ${view.mode === "on" && open !== null
      ? html`<${LockForm} form=${open} busy=${busy} onSend=${send} onCancel=${() => setOpen(null)} />`
      : null}
  </div>`;
}

export function UninstallPassword() {
  const status = useCommand("uninstall_lock_status");
  return html`<${Card} title="Uninstall password" span=${2} id="settings-uninstall-lock">
    <${Answer} of=${status} feature="The uninstall password">
      ${(answer) => html`<${LockCard} answer=${answer} reload=${status.reload} />`}
    </${Answer}>
  </${Card}>`;
}
