// The site check page: the person types a website's address and learns, in
// plain words, why it does not open or shows a warning, what to do about it,
// and the facts the answer rests on. The check takes up to half a minute.
import { useRef, useState } from "preact/hooks";
import { Button, Card, Page, Pill, html, useAction } from "../ui.js";
import { act } from "../store.js";
import { addressToSend, resultView } from "../lib/site_check.js";

function Result({ view, onOpen, opening }) {
  return html`<${Card} title=${view.site} span=${2} id="site-check-result">
    <div class="site-check-verdict" data-cause=${view.cause}>
      <${Pill} tone=${view.tone}>${view.status === "ok" ? "fine" : view.status}</${Pill}>
      <h3 id="site-check-title">${view.title}</h3>
    </div>
    <p id="site-check-why">${view.why}</p>
    ${view.steps.length
      ? html`<ol class="plain-list" id="site-check-steps">${view.steps.map((s) => html`<li>${s}</li>`)}</ol>`
      : null}
    ${view.place
      ? html`<${Button} id="site-check-place" busy=${opening} onClick=${onOpen}>${view.placeLabel}</${Button}>`
      : null}
    <dl class="site-check-facts" id="site-check-facts">
      ${view.facts.map(([label, value]) => html`<dt>${label}</dt><dd>${value}</dd>`)}
    </dl>
  </${Card}>`;
}

export function SiteCheckPage() {
  const [typed, setTyped] = useState("");
  const field = useRef(null);
  const [problem, setProblem] = useState(null);
  const [busy, action] = useAction();
  const [view, setView] = useState(null);
  const [opening, setOpening] = useState(false);
  const onCheck = async (event) => {
    event?.preventDefault?.();
    // The field as it stands now: a paste or a fill may not have re-drawn yet.
    const sent = addressToSend(field.current ? field.current.value : typed);
    if (!sent.ok) {
      setProblem(sent.error);
      return;
    }
    setProblem(null);
    const r = await action(true, "check_website", { address: sent.address }, { feature: "The site check" });
    if (r.ok) setView(resultView(r.value));
    else setProblem(r.error);
  };
  const onOpen = async () => {
    if (!view?.place) return;
    setOpening(true);
    await act("open_for_website", { place: view.place }, { feature: "Opening that page" });
    setOpening(false);
  };
  return html`<${Page} title="Site check" subtitle="Why a website does not open, or shows a warning.">
    <div class="grid">
      <${Card} title="Which website?" span=${2}>
        <form class="site-check-form" onSubmit=${onCheck}>
          <input id="site-check-address" ref=${field} type="text" placeholder="example.com" autocomplete="off" spellcheck="false"
            value=${typed} onInput=${(e) => setTyped(e.currentTarget.value)} />
          <${Button} id="site-check-run" kind="primary" busy=${busy} onClick=${onCheck}>Check</${Button}>
        </form>
        ${busy ? html`<p class="muted">Looking at the website from this computer and from our server…</p>` : null}
        ${problem ? html`<p class="warn" id="site-check-problem">${problem}</p>` : null}
      </${Card}>
      ${view ? html`<${Result} view=${view} onOpen=${onOpen} opening=${opening} />` : null}
    </div>
  </${Page}>`;
}
