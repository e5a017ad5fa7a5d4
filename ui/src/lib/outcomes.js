// The tone of an action's answer that says how it went, so that a failure
// is never shown as a success. Pure: the node test runner checks it.

// A quick fix: done only when it is known to have taken effect; an
// unconfirmed one may have worked; anything else did not.
export function quickFixKind(outcome) {
  if (outcome?.done) return "ok";
  if (outcome?.status === "unconfirmed") return "warn";
  return "error";
}

// Ending a process: only "ended" ended it.
export function endProcessKind(result) {
  return result?.status === "ended" ? "ok" : "error";
}

// Scheduling the memory test: only a scheduled test is a success.
export function memoryTestKind(answer) {
  return answer?.scheduled ? "ok" : "error";
}

// The toast for an answer: its message in the tone `kind` gives it.
export function outcomeToast(answer, kind) {
  return { text: answer?.message ?? "", kind: kind(answer) };
}
