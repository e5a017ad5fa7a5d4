import assert from "node:assert/strict";
import { test } from "node:test";
import { atSignIn, DEFAULT_PLACES, examplePlaceholder, placeNames, restartShellTitle } from "../src/lib/places.js";

test("the program's names win, and a missing, empty or odd one keeps the default", () => {
  const cases = [
    [undefined, DEFAULT_PLACES],
    ["Trash", DEFAULT_PLACES],
    [{ trash: "Bin", system_drive: "" }, { ...DEFAULT_PLACES, trash: "Bin" }],
    [{ trash: 3, folder_example: "  ", extra: "kept out" }, DEFAULT_PLACES],
    [{ start_at_sign_in: "Start with the session", system: "The host" },
      { ...DEFAULT_PLACES, start_at_sign_in: "Start with the session", system: "The host" }],
  ];
  for (const [answer, names] of cases) assert.deepEqual(placeNames(answer), names, JSON.stringify(answer));
});

test("the sign-in phrase, the panel's quick fix and the path examples read from the names", () => {
  assert.equal(atSignIn(DEFAULT_PLACES), "when you sign in");
  assert.equal(atSignIn({ ...DEFAULT_PLACES, start_at_sign_in: "Start with the session" }), "with the session");
  assert.equal(atSignIn(undefined), "when you sign in");
  assert.equal(restartShellTitle(DEFAULT_PLACES), "Restart the desktop's panel");
  assert.equal(examplePlaceholder("Folder", DEFAULT_PLACES.folder_example), "Folder, e.g. /home/you/Documents");
  assert.equal(examplePlaceholder("Program", ""), "Program");
});
