import assert from "node:assert/strict";
import { test } from "node:test";
import { COMPANY_SET, FORMS, NEEDS_SERVICE, NOT_THE_SAME, SIGN_IN_FIRST, doneText, formRequest, lockView, typedInto } from "../src/lib/uninstall_lock.js";

test("the card follows the lock's status", () => {
  const rows = [
    [{ available: false, on: false, managed: false }, "unavailable", NEEDS_SERVICE, []],
    [null, "unavailable", NEEDS_SERVICE, []],
    ["yes", "unavailable", NEEDS_SERVICE, []],
    [{ available: true, on: false, managed: false }, "off", null, ["set"]],
    [{ available: true, on: false, managed: false, signed_in: true }, "off", null, ["set"]],
    // Setting needs a signed-in account: the card says so before any form.
    [{ available: true, on: false, managed: false, signed_in: false }, "sign-in", SIGN_IN_FIRST, []],
    // Once set, the password is changed or removed with or without one.
    [{ available: true, on: true, managed: false, signed_in: false }, "on", "An uninstall password is set.", ["change", "remove", "forgot"]],
    [{ available: true, on: true, managed: false }, "on", "An uninstall password is set.", ["change", "remove", "forgot"]],
    [{ available: true, on: true, managed: true }, "managed", COMPANY_SET, []],
    [{ available: true, on: "true", managed: false }, "off", null, ["set"]],
  ];
  for (const [answer, mode, line, forms] of rows) {
    const view = lockView(answer);
    assert.equal(view.mode, mode, JSON.stringify(answer));
    if (line) assert.equal(view.line, line);
    assert.deepEqual(view.forms, forms);
  }
  assert.equal(lockView({ available: true, on: true, managed: true }).pill, "Set by your company");
});

test("a form sends what its command takes, and the new password must be typed twice alike", () => {
  assert.deepEqual(formRequest("set", { new: "long enough", repeat: "long enough" }),
    { command: "uninstall_lock_set", args: { new: "long enough" } });
  assert.deepEqual(formRequest("change", { current: "old one", new: "a new one", repeat: "a new one" }),
    { command: "uninstall_lock_set", args: { new: "a new one", current: "old one" } });
  assert.deepEqual(formRequest("remove", { current: "old one" }),
    { command: "uninstall_lock_remove", args: { current: "old one" } });
  // Empty fields go as they are: the commands word what is missing.
  assert.deepEqual(formRequest("remove", {}), { command: "uninstall_lock_remove", args: { current: "" } });
  for (const [form, values] of [["set", { new: "long enough", repeat: "long enougH" }], ["set", { new: "x" }],
    ["change", { current: "c", new: "a new one", repeat: "" }]]) {
    assert.deepEqual(formRequest(form, values), { error: NOT_THE_SAME }, form);
  }
  assert.ok(formRequest("other", {}).error);
  assert.deepEqual(FORMS.change.fields, ["current", "new", "repeat"]);
  assert.equal(doneText("remove"), "The uninstall password is off");
});

test("fields filled one after the other before the form draws again all reach the request", () => {
  // Both updates are made by the handlers of one drawing of the form, then
  // applied in turn to the form's values.
  const drawn = {};
  const updates = [typedInto("new", "long enough"), typedInto("repeat", "long enough")];
  const values = updates.reduce((held, update) => update(held), drawn);
  assert.deepEqual(values, { new: "long enough", repeat: "long enough" });
  assert.deepEqual(drawn, {});
  assert.deepEqual(formRequest("set", values), { command: "uninstall_lock_set", args: { new: "long enough" } });
  // A field typed again replaces what it held, and leaves the others.
  assert.deepEqual(typedInto("new", "other")(values), { new: "other", repeat: "long enough" });
});
