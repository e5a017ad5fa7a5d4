// Settings → General → Uninstall password, its pure logic: what the card
// shows for the lock's status, which form is open, and the page's own check
// that the new password was typed the same twice. The length rules and every
// refusal come from the commands, as they say them. The node test runner
// checks it without a window.

export const NEEDS_SERVICE = "The uninstall password needs Corvantis's background service, which is not running.";
export const COMPANY_SET = "Your company set this password. Only its owner can change it, in the company console.";
export const NOT_THE_SAME = "The two passwords are not the same.";
export const SIGN_IN_FIRST =
  "Setting an uninstall password needs a signed-in Corvantis account: sign in on the Account page first. " +
  "If the password is ever forgotten, signing in with that account takes it off.";
export const FORGOT_HELP =
  "Forgot it? Sign in with the account that was signed in when the password was set, and the password is taken off.";

// The card's state for the answer of uninstall_lock_status ({available, on,
// managed, signed_in}); anything out of shape counts as a service that did not
// answer. Without a signed-in account the card says so before any form is
// shown, since setting a password needs one.
export function lockView(answer) {
  const a = answer && typeof answer === "object" ? answer : {};
  if (a.available !== true) return { mode: "unavailable", line: NEEDS_SERVICE, forms: [] };
  if (a.on !== true) {
    if (a.signed_in === false) return { mode: "sign-in", line: SIGN_IN_FIRST, forms: [] };
    return {
      mode: "off",
      line: "No uninstall password is set. With one, removing Corvantis asks for it first.",
      forms: ["set"],
    };
  }
  if (a.managed === true) return { mode: "managed", line: COMPANY_SET, pill: "Set by your company", forms: [] };
  return { mode: "on", line: "An uninstall password is set.", forms: ["change", "remove", "forgot"] };
}

// The fields of each form, in order, and its button.
export const FORMS = {
  set: { title: "Set a password", fields: ["new", "repeat"], button: "Set a password", command: "uninstall_lock_set" },
  change: { title: "Change the password", fields: ["current", "new", "repeat"], button: "Change", command: "uninstall_lock_set" },
  remove: { title: "Remove the password", fields: ["current"], button: "Remove", command: "uninstall_lock_remove" },
};

export const FIELD_LABELS = { current: "Current password", new: "New password", repeat: "New password again" };

// The update of a form's values once `value` is typed into the field `key`,
// applied to what the form holds by then rather than to what it held when it
// was last drawn: two fields filled before it draws again both stay filled.
export function typedInto(key, value) {
  return (values) => ({ ...values, [key]: value });
}

// What a form sends, or the page's own refusal: a new password must be typed
// the same twice. Empty fields are sent as they are: the commands say what
// is missing in their words.
export function formRequest(form, values) {
  const shape = FORMS[form];
  if (!shape) return { error: "Unknown form" };
  const v = values ?? {};
  if (shape.fields.includes("repeat") && (v.new ?? "") !== (v.repeat ?? "")) return { error: NOT_THE_SAME };
  const args = {};
  if (shape.fields.includes("new")) args.new = v.new ?? "";
  if (shape.fields.includes("current")) args.current = v.current ?? "";
  return { command: shape.command, args };
}

// The toast once a form went through.
export function doneText(form) {
  if (form === "remove" || form === "forgot") return "The uninstall password is off";
  return form === "change" ? "The uninstall password is changed" : "The uninstall password is set";
}
