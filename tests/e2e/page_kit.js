// What every page-driving script of the desktop run uses, put before the
// script by desktop_e2e.sh: the report line to the shell script, waiting for
// what the page shows, clicks and typing as a person does them, the app's
// events as they arrive, commands asked directly, and screenshots.
// @ARTIFACTS@ is filled in by desktop_e2e.sh.
const pageKit = (() => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (s) => document.querySelector(s);
  const $$ = (s) => [...document.querySelectorAll(s)];
  const waitFor = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  };
  // As waitFor, for a test that asks the back end (an async test), asked
  // every quarter second.
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = await test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(250);
    }
  };
  // A command's answer, or an Error that names the command and says its text.
  const invoke = async (command, args = {}) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ command, args })));
    if ("error" in reply) throw new Error(`${command}: ${reply.error}`);
    return reply.ok;
  };
  // Every event the back end sends from now on, with the time it came.
  const events = [];
  const deliver = window.__corvantisEvent;
  window.__corvantisEvent = (name, payload) => {
    events.push({ name, payload: JSON.parse(payload), at: Date.now() });
    deliver(name, payload);
  };
  const go = async (path, heading) => {
    location.hash = path;
    await waitFor(`the page ${path}`, () => $("h1")?.textContent === heading);
  };
  const shot = async (name) => {
    await sleep(400);
    report({ screenshot: `@ARTIFACTS@/${name}.png` });
    await sleep(900);
  };
  const setValue = (selector, value) => {
    const el = $(selector);
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const click = (selector) => {
    const el = typeof selector === "string" ? $(selector) : selector;
    if (!el) throw new Error(`nothing to click at ${selector}`);
    el.focus();
    el.click();
  };
  const text = (s) => $(s)?.textContent ?? "";
  const toastSaying = (t) => $$(".toast").find((toast) => toast.textContent.includes(t));
  // Where the system was slow to answer (a busy machine), a person asks
  // again: while what `shown` gives (a selector's text, or a function's)
  // says a reading "did not answer within" its time, the button `button`
  // finds is pressed and its new answer waited for, a few times at the most.
  // What is still late after that is left for the step to judge.
  const askAgainWhileLate = async (shown, button, tries = 4) => {
    const now = () => (typeof shown === "function" ? shown() : text(shown));
    for (let i = 0; i < tries && now().includes("did not answer within"); ++i) {
      const pressed = typeof button === "function" ? button() : $(button);
      click(pressed);
      const busy = () => pressed.isConnected && pressed.getAttribute("aria-busy") === "true";
      await waitFor("the reading asked for again", busy, 5000).catch(() => {});
      await waitFor("the reading asked for again", () => !busy(), 90000);
    }
  };
  return { report, sleep, $, $$, waitFor, until, invoke, events, go, shot, setValue, click, text, toastSaying,
           askAgainWhileLate };
})();
