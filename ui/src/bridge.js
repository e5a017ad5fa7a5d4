// The one bridge between the page and the program: `invoke(name, args)` asks a
// command and answers a promise, `listen(event, handler)` follows an event.
// The program answers every call with a JSON text {"ok": value} or
// {"error": text}; a rejected promise carries the error text unchanged.

const listeners = new Map();

function channel() {
  return window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvantis;
}

export async function invoke(name, args = {}) {
  const native = channel();
  if (!native) throw "The desktop bridge is not available.";
  const reply = await native.postMessage(JSON.stringify({ command: name, args }));
  const answer = JSON.parse(reply);
  if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
  return answer.ok;
}

// Calls `handler(payload)` for every event of this name; the returned function
// stops listening.
export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event).delete(handler);
}

// The program delivers events here, with the payload as JSON text.
window.__corvantisEvent = (event, payloadText) => {
  const handlers = listeners.get(event);
  if (!handlers) return;
  const payload = JSON.parse(payloadText);
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(e);
    }
  }
};
