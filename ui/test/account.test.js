import assert from "node:assert/strict";
import { test } from "node:test";
import { initials, providerText, signInFailureKind, twoFactorView } from "../src/lib/account.js";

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
