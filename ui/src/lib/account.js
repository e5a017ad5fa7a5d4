// What the account page says about the signed-in account: the letters shown
// when there is no picture, the sign-in method in words, and the two-factor
// state. Pure: the node test runner checks it without a window.

// Up to two letters from the name (or the e-mail address when there is no
// name), upper-cased; "?" when neither gives one.
export function initials(profile) {
  const source = String(profile?.name || profile?.email?.split("@")[0] || "").trim();
  const words = source.split(/[\s._-]+/u).filter(Boolean);
  const letters = (words.length > 1 ? [words[0], words[words.length - 1]] : words)
    .map((w) => [...w][0] ?? "")
    .join("");
  return letters ? letters.toLocaleUpperCase() : "?";
}

const PROVIDERS = { google: "Google", microsoft: "Microsoft", apple: "Apple", github: "GitHub", email: "e-mail and password" };

// How the person signs in, in words; empty when the app does not know.
export function providerText(provider) {
  const word = String(provider ?? "").trim();
  if (!word) return "";
  return PROVIDERS[word.toLowerCase()] ?? word;
}

// The two-factor answer (true, false or null) as a tone, a label and advice.
export function twoFactorView(enabled) {
  if (enabled === true) return { tone: "ok", label: "On", text: "Signing in to your account needs a second step as well as the password." };
  if (enabled === false)
    return { tone: "warn", label: "Off", text: "Turn on two-factor sign-in in your account's security settings so a stolen password alone cannot open it." };
  return { tone: "neutral", label: "Not known", text: "Corvantis could not ask your account just now. It tries again when you open this page." };
}

// Whether a failed sign-in needs a toast as an error: a cancel the person
// chose is said calmly.
export function signInFailureKind(text) {
  return text === "Sign-in cancelled." ? "info" : "error";
}

// What the sign-in wait says once the back end has told the page the sign-in
// address ({ address, opened, why }): whether a browser came up, and that the
// address can be opened by hand. Before that it says the browser opens.
export function signInWaitText(told) {
  if (told && told.opened === false)
    return `No web browser opened${told.why ? ` (${told.why})` : ""}. Open the address below in a browser on this computer, sign in there and press Allow; this page follows by itself. The wait ends after 5 minutes.`;
  return "A page of Corvantis opened in your web browser. Sign in there and press Allow; this page follows by itself. The wait ends after 5 minutes.";
}
