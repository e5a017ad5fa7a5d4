// The window's shared state as signals: the current route, the toasts, the
// start-up outcome and the running scan, which the header, the home page and
// the scan page all show.
import { signal } from "@preact/signals";
import { invoke, listen } from "./bridge.js";
import { errorText, personText } from "./lib/errors.js";
import { dropToast, pushToast } from "./lib/lists.js";
import { normalizePath } from "./lib/routes.js";
import { pollDelay } from "./lib/scan.js";

// ---- route ----
export const path = signal(normalizePath(window.location.hash));

export function navigate(to) {
  const target = normalizePath(to);
  if (normalizePath(window.location.hash) === target) path.value = target;
  else window.location.hash = target;
}

window.addEventListener("hashchange", () => {
  path.value = normalizePath(window.location.hash);
});

// Collects the page that a notification or a second start left waiting.
export async function takePendingPage() {
  try {
    const pending = await invoke("take_pending_page");
    if (typeof pending === "string" && pending) navigate(pending);
  } catch (e) {
    console.warn("take_pending_page:", e);
  }
}
listen("app://open-page", () => takePendingPage());

// ---- toasts ----
export const toasts = signal([]);
let toastId = 0;

export function toast(text, kind = "info", ms = kind === "error" ? 8000 : 4500) {
  const id = ++toastId;
  toasts.value = pushToast(toasts.value, { id, text, kind });
  setTimeout(() => dismissToast(id), ms);
}

export function dismissToast(id) {
  toasts.value = dropToast(toasts.value, id);
}

// Asks a command for a person's action: the answer, or null after the error
// text was shown in a toast (unchanged; a command not in this build is said in
// the person's words). `done` is the toast for success, given the answer.
export async function act(name, args = {}, { done, feature } = {}) {
  try {
    const answer = await invoke(name, args);
    const text = typeof done === "function" ? done(answer) : done;
    if (text) toast(text, "ok");
    return { ok: true, value: answer };
  } catch (e) {
    toast(personText(e, feature), "error");
    return { ok: false, error: errorText(e) };
  }
}

// ---- start-up and scan ----
export const startup = signal(null);

export async function loadStartup() {
  try {
    startup.value = await invoke("startup_status");
  } catch (e) {
    startup.value = { failed: errorText(e), ready: false };
  }
}

export const scan = signal(null);
export const scanError = signal(null);
// When this page first saw the running scan (for the elapsed time).
export const scanSeenSince = signal(null);

let pollTimer = null;
let polling = false;

export async function refreshScan() {
  if (polling) return;
  polling = true;
  clearTimeout(pollTimer);
  try {
    const progress = await invoke("get_scan_progress");
    const running = progress.status === "scanning" || progress.status === "paused";
    if (running && scanSeenSince.value === null) scanSeenSince.value = Date.now();
    if (!running) scanSeenSince.value = null;
    scan.value = progress;
    scanError.value = null;
  } catch (e) {
    scanError.value = errorText(e);
  } finally {
    polling = false;
  }
  const delay = pollDelay(scan.value);
  if (delay !== null) pollTimer = setTimeout(refreshScan, delay);
}

// After a start: a fresh run's clock, and polling again.
export function scanStarted() {
  scanSeenSince.value = Date.now();
  refreshScan();
}
