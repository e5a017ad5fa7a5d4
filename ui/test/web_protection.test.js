import assert from "node:assert/strict";
import { test } from "node:test";
import { checkWord, modeTone, pointingNote, stateTone, timesText, whyStopped } from "../src/lib/web_protection.js";

test("each mode has its wording, and an unknown one reads as off", () => {
  assert.deepEqual(["on", "test", "off", "other"].map((m) => modeTone(m).text), ["On", "Trying out", "Off", "Off"]);
});

test("the pill says On only while the lookups go to the filter", () => {
  const cases = [
    [{ mode: "on", pointed: true }, "ok", "On"],
    [{ mode: "on", pointed: false, pointing_error: "The filter did not answer its check." }, "warn", "On, not in use"],
    [{ mode: "on", pointed: false }, "warn", "On, not in use"],
    [{ mode: "on", pointed: true, error: "127.0.0.1:53: Address in use" }, "warn", "On, not in use"],
    [{ mode: "test", pointed: false }, "warn", "Trying out"],
    [{ mode: "off", pointed: false }, "neutral", "Off"],
    [null, "neutral", "Off"],
  ];
  for (const [status, tone, text] of cases) assert.deepEqual(stateTone(status), { tone, text }, JSON.stringify(status));
});

test("a stopped site says why in the person's words", () => {
  const cases = [
    [{ why: "look_alike", brand: "State Bank of India", sign: "scam_words", words: ["kyc", "update"] },
      "Looks like State Bank of India: it pairs the name with words scam sites use (kyc, update)."],
    [{ why: "look_alike", brand: "HDFC Bank", sign: "risky_tld", words: ["xyz"] },
      "Looks like HDFC Bank: it uses the ending .xyz, which scam sites favour."],
    [{ why: "look_alike", brand: "", sign: "misspelled" }, "Looks like a known brand: it misspells the name by one letter."],
    [{ why: "listed", category: "scam" }, "On the list of scam sites."],
    [{ why: "listed", category: null }, "On the list of scam sites."],
    [{ why: "test" }, "Web Protection's own test site."],
  ];
  for (const [site, text] of cases) assert.equal(whyStopped(site), text);
  assert.deepEqual([1, 2, undefined].map(timesText), ["Stopped once", "Stopped 2 times", "Stopped 0 times"]);
});

test("the check's words and the note under the switch", () => {
  assert.equal(checkWord("works").tone, "ok");
  assert.equal(checkWord("nonsense").tone, "bad");
  // A lookup that went past the filter is a fault, never a success's word.
  assert.deepEqual([checkWord("works").label, checkWord("passed").label, checkWord("offline").label],
    ["Working", "Not filtered", "No answer"]);
  assert.equal(checkWord("passed").tone, "bad");
  assert.equal(pointingNote({ mode: "on", pointed: false, pointing_error: "The filter did not answer its check." }),
    "This computer's lookups do not go to the filter. The filter did not answer its check.");
  assert.equal(pointingNote({ mode: "on", pointed: false }),
    "This computer's lookups do not go to the filter. The filter is being checked before they are sent to it.");
  assert.equal(pointingNote({ mode: "on", pointed: true }), null);
  assert.equal(pointingNote({ mode: "test", pointed: false }), null);
  assert.match(pointingNote({ mode: "on", error: "127.0.0.1:53: Address in use" }), /could not listen/);
});
