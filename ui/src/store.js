// The window's shared state as signals: the current route, the toasts, the
// start-up outcome and the running scan, which the header, the home page and
// the scan page all show.
import { signal } from "@preact/signals";
import { invoke, listen } from "./bridge.js";
import { errorText, personText } from "./lib/errors.js";
import { dropToast, pushToast } from "./lib/lists.js";
import { DEFAULT_PLACES, placeNames } from "./lib/places.js";
import { normalizePath } from "./lib/routes.js";
import { ACTIVE, nextClock, pollDelay, STOPPED_CLOCK } from "./lib/scan.js";
import { startupPollDelay } from "./lib/startup.js";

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

// ---- place names ----
// The names this computer gives the places the pages name, asked once.
export const places = signal(DEFAULT_PLACES);

export async function loadPlaces() {
  try {
    places.value = placeNames(await invoke("get_place_names"));
  } catch (e) {
    console.warn("get_place_names:", e);
  }
}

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
// the person's words). `done` is the toast for success, given the answer: a
// text, or {text, kind} for an answer that says itself how the action went.
export async function act(name, args = {}, { done, feature } = {}) {
  try {
    const answer = await invoke(name, args);
    const said = typeof done === "function" ? done(answer) : done;
    const text = typeof said === "object" && said !== null ? said.text : said;
    if (text) toast(text, typeof said === "object" && said !== null ? said.kind : "ok");
    return { ok: true, value: answer };
  } catch (e) {
    toast(personText(e, feature), "error");
    return { ok: false, error: errorText(e) };
  }
}

// Opens the folder of an item the back end listed for a page: the page sends
// the item's kind and id, never a path.
export function openFolderOf(kind, id) {
  return act("open_folder", { kind, id }, { feature: "Opening its folder" });
}

// ---- start-up and scan ----
export const startup = signal(null);

// Asks for the start-up state until the set-up is ready or failed, so that
// the header and the start-up card follow it however late it ends.
let startupTimer = null;
export async function loadStartup(since = Date.now()) {
  clearTimeout(startupTimer);
  try {
    startup.value = await invoke("startup_status");
  } catch (e) {
    startup.value = { failed: errorText(e), ready: false };
  }
  const delay = startupPollDelay(startup.value, Date.now() - since);
  if (delay !== null) startupTimer = setTimeout(() => loadStartup(since), delay);
  else if (startup.value?.ready) refreshProtection();
}

// ---- protection ----
// The one protection status the header, Home and the switches read: asked
// once the set-up is ready, every ten seconds, and after every change.
export const protection = signal(null);
export const protectionError = signal(null);
let protectionTimer = null;
let protectionAsks = 0;

export async function refreshProtection() {
  clearTimeout(protectionTimer);
  // Only the latest ask is taken: an older answer, come late, would show the
  // state from before a change.
  const mine = ++protectionAsks;
  try {
    const status = await invoke("get_protection_status");
    if (mine !== protectionAsks) return;
    protection.value = status;
    protectionError.value = null;
  } catch (e) {
    if (mine !== protectionAsks) return;
    protectionError.value = e;
  }
  protectionTimer = setTimeout(refreshProtection, 10000);
}

// The shared status in the form a page's <Answer> takes: every page that
// shows the protection state reads this one, never a status of its own.
export function protectionAnswer() {
  return {
    value: protection.value ?? undefined,
    error: protection.value ? null : protectionError.value,
    reload: refreshProtection,
  };
}

export const scan = signal(null);
export const scanError = signal(null);
// The running scan's clock (for the elapsed time; see nextClock).
export const scanClock = signal(STOPPED_CLOCK);

let pollTimer = null;
let polling = false;

export async function refreshScan() {
  if (polling) return;
  polling = true;
  clearTimeout(pollTimer);
  try {
    const progress = await invoke("get_scan_progress");
    scanClock.value = nextClock(scanClock.value, progress, Date.now());
    const ended = scan.value && ACTIVE.has(scan.value.status) && !ACTIVE.has(progress.status);
    scan.value = progress;
    if (ended && startup.value?.ready) refreshProtection();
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
  scanClock.value = { runMs: 0, since: Date.now(), status: "scanning" };
  refreshScan();
}
