// How a command's error reaches the person. The program's own error texts are
// shown unchanged; the one exception is a command whose subsystem is not in
// this build, whose raw text names a command: the page says in the person's
// words that the feature is not there yet. The same holds for a command asked
// while the program's set-up has not yet made what it works on.

const NOT_BUILT = / is not available in this build of Corvantis yet\.$/;
const STARTING =
  /^(state not managed for field `[^`]*` on command `[^`]*`|Corvantis is still starting|Protection is still starting|The app is still starting)/;

// A command asked before the set-up made what it works on.
export function isStarting(error) {
  return STARTING.test(errorText(error));
}

export function isNotBuilt(error) {
  return NOT_BUILT.test(errorText(error));
}

// The text of a rejected call: the bridge rejects with the program's text.
export function errorText(error) {
  if (error === null || error === undefined) return "";
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The sentence a card or a toast shows for a failed call.
export function personText(error, feature = "This feature") {
  if (isNotBuilt(error)) return `${feature} is not part of this version of Corvantis yet.`;
  if (isStarting(error)) return `${feature} is still starting. Try again in a moment.`;
  return errorText(error) || "Something went wrong.";
}
