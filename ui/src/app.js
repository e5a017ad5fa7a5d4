// The window's one shell: the side navigation of the program's areas, the
// header with the protection state, the page of the current route and the
// toasts that carry commands' answers.
import { useEffect } from "preact/hooks";
import { matchRoute, navGroups, navPathFor, titleFor } from "./lib/routes.js";
import { Icon, html } from "./ui.js";
import { dismissToast, path, protection, scan, startup, toasts } from "./store.js";
import { statusText } from "./lib/scan.js";
import { headerLine } from "./lib/protection.js";
import { HomePage } from "./pages/home.js";
import { ScanPage } from "./pages/scan.js";
import { HistoryPage } from "./pages/history.js";
import { SchedulePage } from "./pages/schedule.js";
import { IntegrityPage } from "./pages/integrity.js";
import { FilesPage } from "./pages/files.js";
import { WatchingPage } from "./pages/watching.js";
import { GuardsPage } from "./pages/guards.js";
import { CutoffPage } from "./pages/cutoff.js";
import { WebProtectionPage } from "./pages/web_protection.js";
import { HealthPage } from "./pages/health.js";
import { UsagePage } from "./pages/usage.js";
import { PerformancePage } from "./pages/performance.js";
import { SecurityPage } from "./pages/security.js";
import { SettingsPage } from "./pages/settings.js";
import { AccountPage } from "./pages/account.js";
import { CompanyPage } from "./pages/company.js";
import { ThreatPage } from "./pages/threat.js";
import { PasswordsPage } from "./pages/passwords.js";
import { BackupsPage } from "./pages/backups.js";
import { QuarantinePage } from "./pages/quarantine.js";
import { FirewallPage } from "./pages/firewall.js";
import { ProtectionPage } from "./pages/protection.js";
import { SoftwarePage } from "./pages/software.js";
import { SiteCheckPage } from "./pages/site_check.js";
import { LaterPage, MissingPage } from "./pages/later.js";

const PAGES = {
  home: HomePage,
  scan: ScanPage,
  history: HistoryPage,
  schedule: SchedulePage,
  integrity: IntegrityPage,
  files: FilesPage,
  watching: WatchingPage,
  guards: GuardsPage,
  protection: ProtectionPage,
  cutoff: CutoffPage,
  web_protection: WebProtectionPage,
  software: SoftwarePage,
  health: HealthPage,
  usage: UsagePage,
  performance: PerformancePage,
  security: SecurityPage,
  settings: SettingsPage,
  account: AccountPage,
  company: CompanyPage,
  threat: ThreatPage,
  passwords: PasswordsPage,
  backups: BackupsPage,
  quarantine: QuarantinePage,
  firewall: FirewallPage,
  site_check: SiteCheckPage,
  later: LaterPage,
  missing: MissingPage,
};

function Sidebar({ current }) {
  return html`<nav class="sidebar" aria-label="Pages">
    <a class="brand" href="#/" aria-label="Corvantis home">
      <span class="brand-mark" aria-hidden="true"><${Icon} name="shield" size=${16} /></span>
      <span>Corvantis</span>
    </a>
    ${navGroups().map(
      (group) => html`<div class="nav-group">
        <div class="nav-group-name">${group.name}</div>
        <ul>
          ${group.routes.map(
            (r) => html`<li>
              <a href=${`#${r.path}`} data-path=${r.path} data-tip=${r.title} aria-label=${r.title}
                aria-current=${current === r.path ? "page" : undefined}>
                <${Icon} name=${r.icon} size=${17} />
                <span>${r.title}</span>
                ${r.page === "later" ? html`<span class="nav-soon" aria-label="Arrives with its feature">soon</span>` : null}
              </a>
            </li>`,
          )}
        </ul>
      </div>`,
    )}
  </nav>`;
}

// The protection state in one line: how start-up went, then the protection
// status, and what a running scan is doing.
function Header() {
  const progress = scan.value;
  const { tone, text, detail } = headerLine(startup.value, protection.value);
  const running = progress && (progress.status === "scanning" || progress.status === "paused");
  return html`<header class="topbar">
    <div class=${`state state-${tone}`} id="protection-state" role="status">
      <span class="state-dot" aria-hidden="true"></span>
      <div>
        <div class="state-title">${text}</div>
        <div class="state-detail">${detail}</div>
      </div>
    </div>
    ${running
      ? html`<a class="topbar-scan" href="#/scan" id="header-scan">
          <span class="spinner" aria-hidden="true"></span>${statusText(progress)} · ${Math.floor(progress.progress)} %
        </a>`
      : null}
  </header>`;
}

function Toasts() {
  return html`<div class="toasts" aria-live="polite" aria-relevant="additions">
    ${toasts.value.map(
      (t) => html`<div class=${`toast toast-${t.kind}`} role=${t.kind === "error" ? "alert" : "status"} data-kind=${t.kind}>
        <${Icon} name=${t.kind === "error" ? "alert" : t.kind === "ok" ? "check" : "info"} />
        <span class="toast-text">${t.text}</span>
        <button type="button" class="toast-close" aria-label="Dismiss" onClick=${() => dismissToast(t.id)}>
          <${Icon} name="close" size=${14} />
        </button>
      </div>`,
    )}
  </div>`;
}

export function App() {
  const match = matchRoute(path.value);
  const View = PAGES[match.page] ?? MissingPage;
  useEffect(() => {
    document.title = titleFor(match);
    const main = document.getElementById("page");
    if (main && document.activeElement && document.activeElement.closest(".sidebar")) main.focus({ preventScroll: true });
    if (main) main.scrollTop = 0;
    document.dispatchEvent(new CustomEvent("corvantis:page", { detail: match.path }));
  }, [match.path]);
  return html`<div class="frame">
    <${Sidebar} current=${navPathFor(match)} />
    <div class="column">
      <${Header} />
      <main id="page" tabindex="-1">
        <${View} key=${match.path} match=${match} />
      </main>
    </div>
    <${Toasts} />
  </div>`;
}
