// The building blocks every page is made of: cards, buttons, switches, empty
// and error states, progress bars, a small bar chart, and the hook that loads a
// command's answer without holding up the page.
import { html } from "htm/preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "./bridge.js";
import { act } from "./store.js";
import { errorText, isNotBuilt, isStarting } from "./lib/errors.js";
import { axisTicks, niceMax } from "./lib/lists.js";
import { startingRetryDelay } from "./lib/startup.js";

export { html };

const ICONS = {
  home: "M3 11 12 4l9 7v9a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z",
  scan: "M11 4a7 7 0 1 0 4.9 12l4.6 4.6 1.4-1.4-4.6-4.6A7 7 0 0 0 11 4zm0 2a5 5 0 1 1 0 10 5 5 0 0 1 0-10z",
  history: "M12 4a8 8 0 1 1-7.4 5H2l3.5-4L9 9H6.7A6 6 0 1 0 12 6zm-1 3h2v5l4 2-1 1.7-5-2.7z",
  clock: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm0 2a7 7 0 1 1 0 14 7 7 0 0 1 0-14zm-1 2v6l5 3 1-1.7-4-2.3V7z",
  shield: "M12 2 4 5v6c0 5 3.4 9.4 8 11 4.6-1.6 8-6 8-11V5z",
  box: "M3 7l9-4 9 4v10l-9 4-9-4zm2 1.5v7.2l6 2.7v-7.3zm14 0-6 2.6v7.3l6-2.7zM12 5.2 6.3 7.6 12 10l5.7-2.4z",
  globe: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm6.9 9h-3a15 15 0 0 0-1.4-6A8 8 0 0 1 18.9 11zM12 4c.9 1.2 1.8 3.6 2 7h-4c.2-3.4 1.1-5.8 2-7zM9.5 5a15 15 0 0 0-1.4 6h-3A8 8 0 0 1 9.5 5zm-4.4 8h3a15 15 0 0 0 1.4 6 8 8 0 0 1-4.4-6zm6.9 7c-.9-1.2-1.8-3.6-2-7h4c-.2 3.4-1.1 5.8-2 7zm2.5-1a15 15 0 0 0 1.4-6h3a8 8 0 0 1-4.4 6z",
  eye: "M12 5C6 5 2 12 2 12s4 7 10 7 10-7 10-7-4-7-10-7zm0 11a4 4 0 1 1 0-8 4 4 0 0 1 0 8zm0-2a2 2 0 1 0 0-4 2 2 0 0 0 0 4z",
  files: "M6 2h8l5 5v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm7 1.5V8h4.5zM7 12h10v2H7zm0 4h7v2H7z",
  gauge: "M12 4a10 10 0 0 0-8.7 15h17.4A10 10 0 0 0 12 4zm0 2a8 8 0 0 1 7.4 11H4.6A8 8 0 0 1 12 6zm3.5 2.5-4.3 5a1.5 1.5 0 1 0 1.6 1.6z",
  chart: "M4 20V10h3v10zm6.5 0V4h3v16zM17 20v-7h3v7z",
  heart: "M12 21s-8-5.2-8-11a4.5 4.5 0 0 1 8-2.9A4.5 4.5 0 0 1 20 10c0 5.8-8 11-8 11z",
  lock: "M7 10V7a5 5 0 0 1 10 0v3h1a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1zm2 0h6V7a3 3 0 0 0-6 0z",
  building: "M4 21V5a1 1 0 0 1 1-1h9a1 1 0 0 1 1 1v4h4a1 1 0 0 1 1 1v11h-6v-4h-4v4zm3-14v2h2V7zm4 0v2h2V7zm-4 4v2h2v-2zm4 0v2h2v-2zm6 2v2h2v-2z",
  user: "M12 3a4.5 4.5 0 1 1 0 9 4.5 4.5 0 0 1 0-9zm0 11c4.4 0 8 2.2 8 5v2H4v-2c0-2.8 3.6-5 8-5z",
  gear: "M10.3 2h3.4l.5 2.6 1.8.8 2.2-1.5 2.4 2.4-1.5 2.2.8 1.8 2.6.5v3.4l-2.6.5-.8 1.8 1.5 2.2-2.4 2.4-2.2-1.5-1.8.8-.5 2.6h-3.4l-.5-2.6-1.8-.8-2.2 1.5-2.4-2.4 1.5-2.2-.8-1.8L2 13.7v-3.4l2.6-.5.8-1.8-1.5-2.2 2.4-2.4 2.2 1.5 1.8-.8zM12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z",
  star: "M12 2.5l2.9 6 6.6.8-4.9 4.5 1.3 6.6L12 17.1l-5.9 3.3 1.3-6.6-4.9-4.5 6.6-.8z",
  key: "M7.5 10a4.5 4.5 0 1 1 4.2 6H11v2H9v2H6v-2.6l3.8-3.8A4.5 4.5 0 0 1 7.5 10zm0-2a2 2 0 1 0 0 4 2 2 0 0 0 0-4z",
  check: "M9 16.2 4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z",
  alert: "M12 2 1 21h22zm-1 7h2v6h-2zm0 8h2v2h-2z",
  info: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm-1 5h2v2h-2zm0 4h2v6h-2z",
  folder: "M3 5a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z",
  close: "M6.4 5 5 6.4 10.6 12 5 17.6 6.4 19l5.6-5.6 5.6 5.6 1.4-1.4-5.6-5.6L19 6.4 17.6 5 12 10.6z",
  puzzle: "M10 3a2 2 0 0 1 4 0v1h4a1 1 0 0 1 1 1v4h-1a2 2 0 0 0 0 4h1v4a1 1 0 0 1-1 1h-4v-1a2 2 0 0 0-4 0v1H6a1 1 0 0 1-1-1v-4h1a2 2 0 0 0 0-4H5V5a1 1 0 0 1 1-1h4z",
};

export function Icon({ name, size = 18, className = "" }) {
  return html`<svg class=${`icon ${className}`} width=${size} height=${size} viewBox="0 0 24 24" aria-hidden="true">
    <path d=${ICONS[name] ?? ICONS.info} fill="currentColor" fill-rule="evenodd" />
  </svg>`;
}

export function Page({ title, subtitle, actions, children }) {
  return html`<div class="page">
    <div class="page-head">
      <div>
        <h1>${title}</h1>
        ${subtitle ? html`<p class="page-sub">${subtitle}</p>` : null}
      </div>
      ${actions ? html`<div class="page-actions">${actions}</div>` : null}
    </div>
    ${children}
  </div>`;
}

export function Card({ title, actions, children, span = 1, id, className = "" }) {
  return html`<section class=${`card span-${span} ${className}`} id=${id} aria-label=${title}>
    ${title || actions
      ? html`<header class="card-head">
          ${title ? html`<h2>${title}</h2>` : null}
          ${actions ? html`<div class="card-actions">${actions}</div>` : null}
        </header>`
      : null}
    <div class="card-body">${children}</div>
  </section>`;
}

export function Button({ kind = "secondary", onClick, busy = false, disabled = false, children, id, title, small }) {
  return html`<button
    type="button"
    id=${id}
    title=${title}
    class=${`btn btn-${kind}${small ? " btn-small" : ""}${busy ? " is-busy" : ""}`}
    disabled=${disabled || busy}
    aria-busy=${busy ? "true" : undefined}
    onClick=${onClick}
  >
    ${busy ? html`<span class="spinner" aria-hidden="true"></span>` : null}${children}
  </button>`;
}

export function Toggle({ checked, onChange, label, description, id, disabled = false, busy = false }) {
  return html`<div class="toggle-row">
    <div class="toggle-text">
      <span class="toggle-label" id=${id ? `${id}-label` : undefined}>${label}</span>
      ${description ? html`<span class="toggle-desc">${description}</span>` : null}
    </div>
    <button
      type="button"
      role="switch"
      id=${id}
      class="switch"
      aria-checked=${checked ? "true" : "false"}
      aria-labelledby=${id ? `${id}-label` : undefined}
      aria-label=${id ? undefined : label}
      disabled=${disabled || busy}
      onClick=${() => onChange(!checked)}
    >
      <span class="switch-knob"></span>
    </button>
  </div>`;
}

// A button whose action asks first: the first press shows the button that
// does it (`confirm`, id "{id}-confirm") beside one that keeps things as
// they are (`keep`).
export function ConfirmButton({ id, children, confirm, keep = "Keep", onConfirm, busy = false, disabled = false, kind = "danger", small = false }) {
  const [asking, setAsking] = useState(false);
  if (!asking)
    return html`<${Button} id=${id} small=${small} kind=${kind} disabled=${disabled} busy=${busy} onClick=${() => setAsking(true)}>${children}</${Button}>`;
  const go = async () => {
    try {
      await onConfirm();
    } finally {
      setAsking(false);
    }
  };
  return html`<${Button} id=${id ? `${id}-confirm` : undefined} small=${small} kind=${kind} busy=${busy} onClick=${go}>${confirm}</${Button}>
    <${Button} small=${small} onClick=${() => setAsking(false)}>${keep}</${Button}>`;
}

// A pill capitalises its words; `asWritten` keeps a text whose wording is
// the system's own exactly as it stands.
export function Pill({ tone = "neutral", asWritten = false, children }) {
  return html`<span class=${`pill pill-${tone}${asWritten ? " pill-as-written" : ""}`}>${children}</span>`;
}

export function Empty({ icon = "info", title, children }) {
  return html`<div class="empty">
    <${Icon} name=${icon} size=${28} className="empty-icon" />
    <div>
      <div class="empty-title">${title}</div>
      ${children ? html`<div class="empty-text">${children}</div>` : null}
    </div>
  </div>`;
}

// A failed answer inside a card: a command not in this build says so in the
// person's words; any other error text is shown unchanged.
export function Problem({ error, feature = "This feature", onRetry }) {
  if (isNotBuilt(error)) {
    return html`<div class="empty later-note" data-state="not-built">
      <${Icon} name="puzzle" size=${28} className="empty-icon" />
      <div>
        <div class="empty-title">${feature} is not part of this version yet</div>
        <div class="empty-text">It arrives with a later update of Corvantis. Everything else on this page works.</div>
      </div>
    </div>`;
  }
  if (isStarting(error)) {
    return html`<div class="empty" role="status" data-state="starting">
      <${Icon} name="info" size=${28} className="empty-icon" />
      <div>
        <div class="empty-title">${feature} is still starting…</div>
        <div class="empty-text">Corvantis is still getting ready. Try again in a moment.</div>
        ${onRetry ? html`<div class="empty-actions"><${Button} small onClick=${onRetry}>Try again</${Button}></div>` : null}
      </div>
    </div>`;
  }
  return html`<div class="empty problem" role="alert" data-state="error">
    <${Icon} name="alert" size=${28} className="empty-icon bad" />
    <div>
      <div class="empty-title">This could not be loaded</div>
      <div class="empty-text error-text">${errorText(error)}</div>
      ${onRetry ? html`<div class="empty-actions"><${Button} small onClick=${onRetry}>Try again</${Button}></div>` : null}
    </div>
  </div>`;
}

export function Loading({ label = "Loading…" }) {
  return html`<div class="loading" role="status"><span class="spinner" aria-hidden="true"></span>${label}</div>`;
}

// A bar for work in progress; `fraction` null draws a moving bar for work whose
// end is not known yet.
export function ProgressBar({ fraction, label, id }) {
  const known = typeof fraction === "number" && Number.isFinite(fraction);
  const pct = known ? Math.round(Math.min(1, Math.max(0, fraction)) * 1000) / 10 : 0;
  return html`<div
    class=${`progress${known ? "" : " indeterminate"}`}
    id=${id}
    role="progressbar"
    aria-label=${label}
    aria-valuemin="0"
    aria-valuemax="100"
    aria-valuenow=${known ? pct : undefined}
  >
    <div class="progress-fill" style=${known ? `width:${pct}%` : ""}></div>
  </div>`;
}

export function Stat({ label, value, tone, id }) {
  return html`<div class="stat">
    <div class=${`stat-value${tone ? ` ${tone}` : ""}`} id=${id}>${value}</div>
    <div class="stat-label">${label}</div>
  </div>`;
}

// A small bar chart in SVG: `points` [{label, value, title}], `format` for the
// axis and the bars' titles; `upTo`, when given, the value the axis runs to.
export function BarChart({ points, height = 160, format = String, label, horizontal = false, whole = false, upTo = null }) {
  if (horizontal) {
    const top = Math.max(...points.map((p) => p.value), 1);
    return html`<div class="hbars" role="img" aria-label=${label}>
      ${points.map(
        (p) => html`<div class="hbar" title=${p.title ?? `${p.label}: ${format(p.value)}`}>
          <span class="hbar-label">${p.label}</span>
          <span class="hbar-track"><span class="hbar-fill" style=${`width:${(p.value / top) * 100}%`}></span></span>
          <span class="hbar-value">${format(p.value)}</span>
        </div>`,
      )}
    </div>`;
  }
  const width = 600;
  const pad = { left: 34, right: 8, top: 10, bottom: 22 };
  // A chart of parts of a known whole (a drive's used space) runs to that whole.
  const max = upTo > 0 ? upTo : niceMax(Math.max(0, ...points.map((p) => p.value)));
  const inner = width - pad.left - pad.right;
  const slot = points.length ? inner / points.length : inner;
  const barWidth = Math.max(4, Math.min(36, slot * 0.6));
  const y = (v) => pad.top + (height - pad.top - pad.bottom) * (1 - v / max);
  const ticks = axisTicks(max, whole);
  const every = Math.max(1, Math.ceil(points.length / 8));
  return html`<svg class="chart" viewBox=${`0 0 ${width} ${height}`} role="img" aria-label=${label} preserveAspectRatio="none">
    ${ticks.map(
      (t) => html`<g>
        <line class="chart-grid" x1=${pad.left} x2=${width - pad.right} y1=${y(t)} y2=${y(t)} />
        <text class="chart-axis" x=${pad.left - 6} y=${y(t) + 4} text-anchor="end">${format(t)}</text>
      </g>`,
    )}
    ${points.map((p, i) => {
      const x = pad.left + slot * i + (slot - barWidth) / 2;
      const h = Math.max(p.value > 0 ? 2 : 0, y(0) - y(p.value));
      return html`<g>
        <rect class=${`chart-bar${p.value > 0 ? " has-value" : ""}`} x=${x} y=${y(0) - h} width=${barWidth} height=${h} rx="2">
          <title>${p.title ?? `${p.label}: ${format(p.value)}`}</title>
        </rect>
        ${i % every === 0
          ? html`<text class="chart-axis" x=${x + barWidth / 2} y=${height - 6} text-anchor="middle">${p.label}</text>`
          : null}
      </g>`;
    })}
  </svg>`;
}

// Loads a command's answer when the card appears (and again on `reload`):
// {loading, value, error, reload}. The page draws at once and fills in when
// the answer comes; nothing waits on the answer.
export function useCommand(name, args = {}, deps = []) {
  const [state, setState] = useState({ loading: true, value: undefined, error: null });
  const alive = useRef(true);
  const serial = useRef(0);
  // While Corvantis starts the card keeps loading and asks again.
  const starting = useRef({ attempt: 0, timer: null });
  const load = useCallback(() => {
    const mine = ++serial.current;
    clearTimeout(starting.current.timer);
    setState((s) => ({ ...s, loading: true }));
    invoke(name, args).then(
      (value) => {
        starting.current.attempt = 0;
        if (alive.current && mine === serial.current) setState({ loading: false, value, error: null });
      },
      (error) => {
        if (!alive.current || mine !== serial.current) return;
        const delay = isStarting(error) ? startingRetryDelay(starting.current.attempt) : null;
        if (delay !== null) {
          starting.current.attempt += 1;
          starting.current.timer = setTimeout(() => alive.current && mine === serial.current && load(), delay);
          return;
        }
        starting.current.attempt = 0;
        setState({ loading: false, value: undefined, error });
      },
    );
  }, deps);
  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
      clearTimeout(starting.current.timer);
    };
  }, [load]);
  return { ...state, reload: load };
}

// A person's actions on a card: which of its buttons is busy, and `run(key,
// command, args, options)`, which marks button `key` busy while the command
// runs (as `act` asks it) and gives back act's {ok, value | error}.
export function useAction() {
  const [busy, setBusy] = useState(null);
  const alive = useRef(true);
  useEffect(() => () => (alive.current = false), []);
  const run = async (key, name, args = {}, options = {}) => {
    setBusy(key);
    try {
      return await act(name, args, options);
    } finally {
      if (alive.current) setBusy(null);
    }
  };
  return [busy, run];
}

// Draws `children(value)` once the answer is there, a loading line before,
// and the designed error state after a failure.
export function Answer({ of, feature, children }) {
  if (of.error !== null && of.error !== undefined) return html`<${Problem} error=${of.error} feature=${feature} onRetry=${of.reload} />`;
  if (of.value === undefined) return html`<${Loading} />`;
  return children(of.value);
}
