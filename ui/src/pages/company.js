// The Company page: joining a company's console with an enrolment key or an
// invitation sent to the signed-in account, and once joined, the company, the
// last report and its problem in the person's words, what the console is
// given, sharing the installed programs, reporting at once, and leaving.
import { useEffect, useState } from "preact/hooks";
import { Answer, Button, Card, ConfirmButton, Empty, Page, Pill, Toggle, html, useCommand, useAction } from "../ui.js";
import { companyView, statusRecheckDelay, workingHoursText } from "../lib/company.js";

function JoinWithKey({ onDone }) {
  const [key, setKey] = useState("");
  const [busy, action] = useAction();
  const [refused, setRefused] = useState(null);
  const join = async (event) => {
    event?.preventDefault();
    setRefused(null);
    const r = await action(true, "fleet_enroll", { enrollmentKey: key }, {
      done: (status) => `Joined ${status?.organization || "the company"}`,
      feature: "Joining the company",
    });
    if (r.ok) {
      setKey("");
      onDone();
    } else setRefused(r.error);
  };
  return html`<${Card} title="Join with a key" span=${2} id="company-join-card">
    <p class="muted">Your company's administrator gives out an enrolment key in the company's console.</p>
    <form class="inline-form" onSubmit=${join}>
      <input type="text" id="company-key" class="grow mono" value=${key} maxlength="200" autocomplete="off"
        spellcheck="false" aria-label="Enrolment key" placeholder="Enrolment key"
        onInput=${(e) => setKey(e.currentTarget.value)} />
      <${Button} kind="primary" id="company-join" busy=${busy} disabled=${!key.trim()} onClick=${join}>Join</${Button}>
    </form>
    ${refused ? html`<p class="warn" id="company-join-said">${refused}</p>` : null}
  </${Card}>`;
}

function Invitation({ invitation, onDone }) {
  const [busy, action] = useAction();
  if (invitation.problem)
    return html`<${Card} title="Invitation" span=${2} id="company-invite">
      <p class="warn" id="company-invite-problem">${invitation.problem}</p>
    </${Card}>`;
  const join = async () => {
    const r = await action("join", "fleet_join_invitation", {}, {
      done: (status) => `Joined ${status?.organization || invitation.organization}`,
      feature: "Joining the company",
    });
    if (r.ok) onDone();
  };
  const decline = async () => {
    const r = await action("decline", "fleet_decline_invitation", { organization: invitation.organization }, {
      done: "Invitation declined",
    });
    if (r.ok) onDone();
  };
  return html`<${Card} title="Invitation" span=${2} id="company-invite">
    <p id="company-invite-title"><strong>${invitation.title}</strong>
      ${invitation.declined ? html` <${Pill}>declined</${Pill}>` : null}</p>
    <p class="muted">${invitation.text}</p>
    <div class="row-actions">
      <${Button} kind=${invitation.quiet ? "secondary" : "primary"} id="company-invite-join" busy=${busy === "join"}
        onClick=${join}>Join ${invitation.organization}</${Button}>
      ${invitation.declined
        ? null
        : html`<${Button} id="company-invite-decline" busy=${busy === "decline"} onClick=${decline}>Not now</${Button}>`}
    </div>
  </${Card}>`;
}

function Joining({ view, onDone }) {
  return html`
    ${view.problem
      ? html`<${Card} title="This computer's company" span=${2} id="company-state">
          <p class="warn" id="company-last-error">${view.problem}</p>
        </${Card}>`
      : html`<${Card} title="This computer's company" span=${2} id="company-state">
          <${Empty} icon="info" title="This computer is not part of a company">
            Nothing about it is shared with a company's console.
          </${Empty}>
        </${Card}>`}
    ${view.invitation ? html`<${Invitation} invitation=${view.invitation} onDone=${onDone} />` : null}
    <${JoinWithKey} onDone=${onDone} />`;
}

function Membership({ status, view, onDone, onReportAsked }) {
  const [busy, action] = useAction();
  const run = async (key, command, args, done) => {
    const r = await action(key, command, args, { done, feature: "The company" });
    if (r.ok) onDone();
    return r;
  };
  const reportNow = async () => {
    const r = await run("report", "fleet_report_now", {}, "Report asked for");
    if (r.ok) onReportAsked();
  };
  return html`
    <${Card} title="This computer's company" span=${2} id="company-state">
      <p id="company-organization"><strong>${view.title}</strong>
        ${view.own ? html` <${Pill} tone="ok">Your own workspace</${Pill}>` : null}</p>
      <p id="company-last-report">${view.lastReport}</p>
      ${view.problem ? html`<p class="warn" id="company-last-error">${view.problem}</p>` : null}
      <div class="row-actions">
        <${Button} id="company-report-now" busy=${busy === "report"}
          onClick=${reportNow}>Report now</${Button}>
      </div>
    </${Card}>
    <${Card} title="What the company's console is given" span=${2} id="company-shared-card">
      ${view.lines.length === 0
        ? html`<p class="muted">Nothing beyond being enrolled.</p>`
        : html`<ul id="company-shared">${view.lines.map((line) => html`<li>${line}</li>`)}</ul>`}
      ${status.usage_hours ? html`<p>Working hours: <strong>${workingHoursText(status.usage_hours)}</strong></p>` : null}
      ${view.usageToTell ? html`<p><a class="link" id="company-usage-link" href="#/usage">See what your company may see of this computer's use</a></p>` : null}
      ${view.watchingToTell
        ? html`<p><${Button} small id="company-watching-told" busy=${busy === "watching"}
            onClick=${() => run("watching", "fleet_watching_told", {}, "Noted")}>I have read this</${Button}></p>`
        : null}
      <${Toggle} id="company-share-programs" checked=${view.programs} busy=${busy === "programs"}
        label="Share the installed programs"
        description=${view.programs ? "The console sees the programs installed on this computer and their updates." : "Not shared until you turn this on."}
        onChange=${(on) => run("programs", "fleet_share_programs", { share: on }, on ? "Programs shared" : "Programs no longer shared")} />
    </${Card}>
    <${Card} title="Leave" span=${2} id="company-leave-card">
      <p class="muted">The computer stops reporting to ${view.title}'s console and takes no more orders from it.</p>
      <${ConfirmButton} id="company-leave" busy=${busy === "leave"} confirm=${`Yes, leave ${view.title}`}
        onConfirm=${() => run("leave", "fleet_leave", {}, "This computer left the company")}>Leave the company</${ConfirmButton}>
    </${Card}>`;
}

export function CompanyPage() {
  const status = useCommand("fleet_status");
  const offer = useCommand("fleet_invitation");
  const reload = () => {
    status.reload();
    offer.reload();
  };
  // Reports are made in the background: the status is read again now and
  // then, so that the last report's time shows without "Check again".
  const [askedAt, setAskedAt] = useState(null);
  const delay = statusRecheckDelay(status.value, askedAt);
  useEffect(() => {
    if (delay === null || status.loading) return undefined;
    const timer = setTimeout(() => status.reload(), delay);
    return () => clearTimeout(timer);
  }, [delay, status.value, status.loading]);
  return html`<${Page} title="Company" subtitle="Whether this computer reports to a company's console, and what it shares."
    actions=${html`<${Button} id="company-refresh" busy=${status.loading} onClick=${reload}>Check again</${Button}>`}>
    <div class="grid">
      <${Answer} of=${status} feature="The company status">${(s) => {
        const view = companyView(s, offer.value ?? null);
        return view.enrolled
          ? html`<${Membership} status=${s} view=${view} onDone=${reload} onReportAsked=${() => setAskedAt(Date.now())} />`
          : html`<${Joining} view=${view} onDone=${reload} />`;
      }}</${Answer}>
    </div>
  </${Page}>`;
}
