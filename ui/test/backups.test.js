import assert from "node:assert/strict";
import { test } from "node:test";
import { failureGroups, folderBackupText, folderRestoreText, groupVersions, restoreText, storeText } from "../src/lib/backups.js";

test("versions are grouped by file, newest first", () => {
  const e = (path, version, at) => ({ original_path: path, file_name: path.split("/").pop(), version, backed_up_at: at });
  const groups = groupVersions([e("/a/x.txt", 1, "2026-01-01"), e("/b/y.txt", 1, "2026-01-02"), e("/a/x.txt", 2, "2026-01-03")]);
  assert.deepEqual(groups.map((g) => g.path), ["/a/x.txt", "/b/y.txt"]);
  assert.deepEqual(groups[0].versions.map((v) => v.version), [2, 1]);
  assert.deepEqual(groupVersions([]), []);
});

test("a restore's answer in words", () => {
  const cases = [
    [{ version: 2, kept_as: 3, kept_new: true, removed: 1 }, "Version 2 was restored. What was there is kept as version 3. Version 1 was removed to make room."],
    [{ version: 2, kept_as: 4, kept_new: false }, "Version 2 was restored. What was there matches version 4."],
    [{ version: 1, not_kept: true }, "Version 1 was restored. What was there was not kept."],
    [{ version: 1, unchanged: true, kept_as: 1 }, "The file already holds version 1; nothing was changed."],
    [{ version: 1, could_not_keep: "Backup storage limit reached (2GB). Remove old backups." }, "Nothing was restored: the file in place could not be backed up first. Backup storage limit reached (2GB). Remove old backups."],
    [{ restored_to: "/out/a.txt" }, "Version restored to /out/a.txt."],
    [null, null], // the folder chooser was cancelled
  ];
  for (const [result, text] of cases) assert.equal(restoreText(result), text);
});

test("where the versions are kept, in words", () => {
  assert.equal(storeText({ protected: false }), "Kept in this app's own folder, up to five versions of each file.");
  assert.equal(storeText({ protected: true, all_kept_for_days: 7, not_moved: 0 }),
    "Kept by the protection service, out of reach of other programs; every version of the last 7 days stays.");
  assert.match(storeText({ protected: true, all_kept_for_days: 7, not_moved: 1 }), /1 older version is still in the app's own folder\.$/);
  assert.match(storeText({ protected: true, all_kept_for_days: 7, not_moved: 3 }), /3 older versions are still/);
  assert.equal(storeText(null), "");
});

test("a folder's back-up with files not kept is a failure naming the cap", () => {
  const cap = "No more versions can be kept: there are 5,000, the most there can be. Delete some you no longer need.";
  const big = "File too large for backup (>100MB)";
  const answer = {
    backed_up: [{ original_path: "/t/a" }, { original_path: "/t/b" }],
    not_backed_up: [{ path: "/t/c", error: cap }, { path: "/t/d", error: cap }, { path: "/t/e", error: big }],
  };
  assert.deepEqual(folderBackupText(answer), {
    text: "3 files were not backed up: No more versions can be kept: there are 5,000, the most there can be. Delete some you no longer need (and other reasons, listed below). 2 were backed up.",
    kind: "error",
  });
  assert.deepEqual(failureGroups(answer.not_backed_up, 1), [
    { reason: cap, count: 2, paths: ["/t/c"] },
    { reason: big, count: 1, paths: ["/t/e"] },
  ]);
  assert.deepEqual(folderBackupText({ backed_up: [{}], not_backed_up: [] }), { text: "1 file was backed up", kind: "ok" });
  assert.equal(folderBackupText(null), null);
});

test("a folder's restore in words", () => {
  assert.deepEqual(folderRestoreText({ restored: 3, unchanged: 1, kept_new: 0, not_restored: [] }), {
    text: "3 files restored, 1 already as backed up.",
    kind: "ok",
  });
  const r = folderRestoreText({ restored: 0, unchanged: 0, kept_new: 0, not_restored: [{ path: "/t/a", error: "Backup file is missing" }] });
  assert.equal(r.kind, "error");
  assert.match(r.text, /1 file could not be restored: Backup file is missing$/);
});
