import assert from "node:assert/strict";
import { test } from "node:test";
import { initials, providerText, signInFailureKind, signInWaitText, twoFactorView } from "../src/lib/account.js";

test("the picture's stand-in letters come from the name, else the address", () => {
  const cases = [
    [{ name: "Ada Lovelace" }, "AL"],
    [{ name: "ada king lovelace" }, "AL"],
    [{ name: "Ünal" }, "Ü"],
    [{ name: "", email: "grace.hopper@example.test" }, "GH"],
    [{ name: "  ", email: "" }, "?"],
    [null, "?"],
  ];
  for (const [profile, letters] of cases) assert.equal(initials(profile), letters, JSON.stringify(profile));
});

test("sign-in methods and the two-factor state in words", () => {
  assert.equal(providerText("google"), "Google");
  assert.equal(providerText("GitHub"), "GitHub");
  assert.equal(providerText("sso-acme"), "sso-acme");
  assert.equal(providerText(""), "");
  assert.deepEqual([true, false, null, undefined].map((v) => twoFactorView(v).label), ["On", "Off", "Not known", "Not known"]);
  assert.equal(twoFactorView(false).tone, "warn");
  assert.equal(signInFailureKind("Sign-in cancelled."), "info");
  assert.equal(signInFailureKind("Sign-in timed out (5 min). Please try again."), "error");
});

test("the sign-in wait says whether a browser opened and points at the address when none did", () => {
  const opened = "A page of Corvantis opened in your web browser. Sign in there and press Allow; this page follows by itself. The wait ends after 5 minutes.";
  const cases = [
    [null, opened],
    [{ address: "https://x/desktop/auth?port=1&state=s", opened: true, why: null }, opened],
    [
      { address: "https://x/desktop/auth?port=1&state=s", opened: false, why: "xdg-open exited with 1" },
      "No web browser opened (xdg-open exited with 1). Open the address below in a browser on this computer, sign in there and press Allow; this page follows by itself. The wait ends after 5 minutes.",
    ],
    [{ address: "a", opened: false, why: null }, "No web browser opened. Open the address below in a browser on this computer, sign in there and press Allow; this page follows by itself. The wait ends after 5 minutes."],
  ];
  for (const [told, text] of cases) assert.equal(signInWaitText(told), text);
});
