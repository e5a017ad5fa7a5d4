// The account: signing in through the browser (with a way to stop waiting,
// and the sign-in address to open by hand when no browser comes up),
// who is signed in with the picture, whether two-factor sign-in is on, and
// signing out. The sign-in token itself never reaches this page.
import { useEffect, useState } from "preact/hooks";
import { Answer, Button, Card, Empty, Loading, Page, Pill, html, useCommand, useAction } from "../ui.js";
import { act, toast } from "../store.js";
import { invoke, listen } from "../bridge.js";
import { errorText } from "../lib/errors.js";
import { initials, providerText, signInFailureKind, signInWaitText, twoFactorView } from "../lib/account.js";

function Avatar({ profile }) {
  if (profile.avatar && profile.avatar.startsWith("data:image/")) {
    return html`<img class="avatar" id="account-avatar" src=${profile.avatar} alt="" width="64" height="64" />`;
  }
  return html`<span class="avatar avatar-letters" id="account-avatar" aria-hidden="true">${initials(profile)}</span>`;
}

// The sign-in address in a field of its own, with a button that copies it.
function AddressField({ address }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
    } catch {
      const field = document.getElementById("account-sign-in-address");
      field?.select();
      if (!document.execCommand?.("copy")) {
        toast("Select the address and copy it yourself.", "info");
        return;
      }
    }
    toast("The sign-in address is copied", "ok");
  };
  return html`<p class="muted">If no browser opened, open this address in a browser on this computer:</p>
    <div class="inline-form">
      <input type="text" id="account-sign-in-address" class="grow mono" readonly value=${address}
        aria-label="Sign-in address" onFocus=${(e) => e.currentTarget.select()} />
      <${Button} small id="account-copy-address" onClick=${copy}>Copy</${Button}>
    </div>`;
}

function SignInCard({ onSignedIn }) {
  const [waiting, setWaiting] = useState(false);
  const [told, setTold] = useState(null);
  useEffect(() => listen("auth://sign-in-address", (p) => p && setTold(p)), []);
  const signIn = async () => {
    setTold(null);
    setWaiting(true);
    try {
      const profile = await invoke("sign_in");
      toast(`Signed in as ${profile.name || profile.email || "your account"}`, "ok");
      onSignedIn();
    } catch (e) {
      const text = errorText(e);
      toast(text || "The sign-in did not finish.", signInFailureKind(text));
    } finally {
      setWaiting(false);
    }
  };
  const cancel = () => act("sign_in_cancel");
  return html`<${Card} title="Sign in" span=${2} id="account-sign-in">
    ${waiting
      ? html`<div class="sign-in-wait" role="status" id="account-waiting">
          <${Loading} label="Waiting for you to allow the sign-in in your browser…" />
          <p class="muted" id="account-wait-text">${signInWaitText(told)}</p>
          ${told?.address ? html`<${AddressField} address=${told.address} />` : null}
          <div class="row-actions"><${Button} id="account-cancel" onClick=${cancel}>Stop waiting</${Button}></div>
        </div>`
      : html`<${Empty} icon="user" title="You are not signed in">
          Sign in to your Corvantis account to see this computer in your account, with its check-ins, and to use the cloud look-ups signed in.
        </${Empty}>
        <div class="row-actions"><${Button} kind="primary" id="account-sign-in-button" onClick=${signIn}>Sign in with your browser</${Button}></div>`}
  </${Card}>`;
}

function TwoFactorCard() {
  const status = useCommand("account_two_factor_status");
  return html`<${Card} title="Two-factor sign-in" id="account-two-factor">
    ${status.loading && status.value === undefined
      ? html`<${Loading} />`
      : (() => {
          const view = twoFactorView(status.error ? null : status.value);
          return html`<p><${Pill} tone=${view.tone}><span id="account-two-factor-state">${view.label}</span></${Pill}></p>
            <p class="muted">${view.text}</p>`;
        })()}
  </${Card}>`;
}

function AccountCard({ profile, onSignedOut }) {
  const [busy, action] = useAction();
  const signOut = async () => {
    const r = await action(true, "auth_logout", {}, { done: "Signed out on this computer" });
    if (r.ok) onSignedOut();
  };
  const provider = providerText(profile.provider);
  return html`<${Card} title="Signed in" id="account-profile"
    actions=${html`<${Button} id="account-sign-out" busy=${busy} onClick=${signOut}>Sign out</${Button}>`}>
    <div class="account-head">
      <${Avatar} profile=${profile} />
      <div>
        <div class="account-name" id="account-name">${profile.name || profile.email || "Your account"}</div>
        ${profile.email ? html`<div class="muted" id="account-email">${profile.email}</div>` : null}
      </div>
    </div>
    <dl class="facts">
      ${provider ? html`<dt>Signs in with</dt><dd id="account-provider">${provider}</dd>` : null}
      ${profile.user_id ? html`<dt>Account</dt><dd class="mono">${profile.user_id}</dd>` : null}
    </dl>
    <p class="muted small">Signing out here ends this computer's sign-in on the server too.</p>
  </${Card}>`;
}

export function AccountPage() {
  const profile = useCommand("get_user_profile");
  return html`<${Page} title="Account" subtitle="Your Corvantis account on this computer.">
    <div class="grid">
      <${Answer} of=${profile} feature="The account">
        ${(p) =>
          p === null
            ? html`<${SignInCard} onSignedIn=${profile.reload} />`
            : html`<${AccountCard} profile=${p} onSignedOut=${profile.reload} /><${TwoFactorCard} />`}
      </${Answer}>
    </div>
  </${Page}>`;
}
