// The backup commands through the command table: a pasted path unquoted, the
// newest version restored by default keeping what was in place, a restore
// that does not keep, a restore into a chosen folder, the strict arguments,
// the folder back-up's progress events, and a broken store lock.
#include "app/commands/backup.h"

#include <mutex>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/commands/command_test_support.h"
#include "app/commands/data_link.h"
#include "engine/backup_vault/requests.h"
#include "support/temp_folder.h"

namespace app_lib::commands::backup {
namespace {

using test_support::TempFolder;

// Stands in for the person at the choosers: each picker records the title it was opened with and
// answers from a field the test sets beforehand. An unset field reads as a cancelled chooser.
class RecordingShell : public testing::QuietShell {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    // Other events are dropped, so events.back() in the tests is the last progress report.
    if (event == "files://progress") events.push_back(payload);
  }
  std::optional<std::filesystem::path> pick_file(std::string_view title) override {
    titles.emplace_back(title);
    return file;
  }
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
    titles.emplace_back(title);
    return folder;
  }
  std::vector<json::Value> events;
  // What the choosers answer (none: cancelled), and their titles.
  std::optional<std::filesystem::path> file, folder;
  std::vector<std::string> titles;
};

// Looks commands up by name in the built table, so these tests cover the registered name as well
// as the body. No protection link is managed at first, which leaves the local store serving the
// commands until a test adds one.
class BackupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
    app_->manage(store_);
  }
  ipc::Answer call(std::string command, json::Value args = json::Value::object()) {
    const auto* entry = table_.find(command);
    EXPECT_NE(entry, nullptr) << command;
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return entry->body(invoke);
  }

  TempFolder temp_;
  CommandTable table_ = build_command_table();
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  std::shared_ptr<App> app_;
  // Opened inside temp_, which must therefore stay declared above it: members are initialised in
  // declaration order.
  std::shared_ptr<SharedBackupManager> store_ =
      std::make_shared<SharedBackupManager>(engine::backup::BackupManager::open(temp_.path()).value());
};

TEST_F(BackupCommands, BackUpListRestoreAndDelete) {
  const std::string a = temp_.write("docs/a.txt", "one").string();
  temp_.write("docs/b.txt", "bee");
  // The path arrives wrapped in double quotes and outer spaces; original_path below must equal the
  // bare path, so both are stripped.
  auto made = call("backup_file", {{"path", "  \"" + a + "\"  "}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["version"], 1);
  EXPECT_EQ((*made)["original_path"], a);
  // a.txt is stored again although its content has not changed. It now has versions 1 and 2 and
  // b.txt has version 1, which makes the three entries listed below.
  auto folder = call("backup_directory", {{"path", (temp_ / "docs").string()}}).value();
  EXPECT_EQ(folder["backed_up"].size(), 2u);
  EXPECT_EQ(folder["not_backed_up"], json::Value::array());
  ASSERT_FALSE(shell_->events.empty());
  EXPECT_EQ(shell_->events.back()["tool"], "backup");
  EXPECT_EQ(shell_->events.back()["files_total"], 2);
  EXPECT_EQ(call("list_backups").value().size(), 3u);
  EXPECT_EQ(call("get_file_backup_versions", {{"originalPath", "/never"}}).value(), json::Value::array());

  // Only the path: the newest version, keeping the change in place.
  temp_.write("docs/a.txt", "changed");
  // Version 2 holds "one". The "changed" text on disk is first stored as version 3, then
  // overwritten, hence kept_as 3.
  auto kept = call("restore_backup", {{"originalPath", a}}).value();
  EXPECT_EQ(kept["version"], 2);
  EXPECT_EQ(kept["kept_as"], 3);
  EXPECT_EQ(kept["kept_new"], true);
  EXPECT_EQ(TempFolder::read(a), "one");
  temp_.write("docs/a.txt", "lost on purpose");
  // With keepCurrent false the text in place is overwritten without becoming a version, and the
  // answer says so in not_kept.
  EXPECT_EQ(call("restore_backup", {{"originalPath", a}, {"version", 1}, {"keepCurrent", false}})
                .value()["not_kept"],
            true);
  std::filesystem::create_directories(temp_ / "out");
  // Version 3 is the copy the first restore kept, so "changed" comes back, this time beside the
  // original's place and under the same file name.
  EXPECT_EQ(
      call("restore_backup", {{"originalPath", a}, {"version", 3}, {"toFolder", (temp_ / "out").string()}})
          .value()["restored_to"],
      (temp_ / "out" / "a.txt").string());
  EXPECT_EQ(TempFolder::read(temp_ / "out" / "a.txt"), "changed");

  // Deleting has no default version, unlike restoring: leaving it out is an argument error that
  // names the field.
  EXPECT_TRUE(
      call("delete_backup_version", {{"originalPath", a}}).error().starts_with("invalid args `version`"));
  EXPECT_TRUE(
      call("restore_backup", {{"originalPath", a}, {"version", -1}}).error().starts_with("invalid args"));
  EXPECT_EQ(call("delete_backup_version", {{"originalPath", a}, {"version", 1}}).value(), json::Value());
  const auto stats = call("get_backup_stats").value();
  // a.txt had versions 1, 2 and 3 and b.txt had one; deleting version 1 of a.txt leaves three. The
  // two later restores added none.
  EXPECT_EQ(stats["total_versions"], 3);
  EXPECT_EQ(stats["protected"], false);

  // Must come last, because every local store command after it meets the poisoned lock.
  testing::poison(*store_);
  EXPECT_EQ(call("list_backups").error(), kPoisonedLock);
}

// Without a path from the page the person picks it; a cancelled chooser
// answers null and changes nothing.
TEST_F(BackupCommands, WithoutAPathTheChooserAsks) {
  const std::string a = temp_.write("docs/a.txt", "one").string();
  temp_.write("docs/b.txt", "bee");
  std::filesystem::create_directories(temp_ / "out");
  // The cancelled pass has to run first: its check that the store is empty would fail once the
  // other pass had backed something up.
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "chosen");
    // The titles are compared as a whole list below, so those of the previous pass must go.
    shell_->titles.clear();
    shell_->file = cancelled ? std::nullopt : std::optional<std::filesystem::path>(a);
    shell_->folder = cancelled ? std::nullopt : std::optional<std::filesystem::path>(temp_ / "docs");
    auto file = call("backup_file");
    auto folder = call("backup_directory");
    // The shell has one folder answer for every folder chooser, so it is switched between the
    // back-up, which reads docs, and the restore, which writes to out.
    shell_->folder = cancelled ? std::nullopt : std::optional<std::filesystem::path>(temp_ / "out");
    auto restored = call("restore_backup", {{"originalPath", a}, {"chooseFolder", true}});
    ASSERT_TRUE(file && folder && restored);
    // All three choosers open in both passes, in the order of the calls; cancelling one does not
    // stop the later commands from asking.
    EXPECT_EQ(shell_->titles,
              (std::vector<std::string>{std::string(kFilePickerTitle), std::string(kFolderPickerTitle),
                                        std::string(kRestorePickerTitle)}));
    if (cancelled) {
      EXPECT_EQ(*file, json::Value());
      EXPECT_EQ(*folder, json::Value());
      EXPECT_EQ(*restored, json::Value()) << "nothing was backed up yet, and nothing was asked of the store";
      EXPECT_TRUE(call("list_backups").value().empty());
    } else {
      EXPECT_EQ((*file)["original_path"], a);
      EXPECT_EQ((*folder)["backed_up"].size(), 2u);
      EXPECT_EQ((*restored)["restored_to"], (temp_ / "out" / "a.txt").string());
      EXPECT_EQ(TempFolder::read(temp_ / "out" / "a.txt"), "one");
    }
  }
}

// A link whose service answers the backup requests from a vault in this
// process, for one account. A tree's files are sent from several threads at
// once, as over the pipe, so the record of what was sent takes a lock.
class VaultLink : public testing::FakeLink {
 public:
  explicit VaultLink(std::filesystem::path root) : vault(std::move(root)) {}
  std::expected<json::Value, std::string> request(const protection_service::Request& request) override {
    {
      // Held only while recording; the vault is called after the lock is released, so requests
      // from several threads can reach it together.
      std::lock_guard lock(sent_lock);
      sent.push_back(codec::to_value(request));
    }
    // The outer result is empty when the vault does not recognise the request as a backup one.
    // Otherwise what it holds, answer or error, is passed on as it stands.
    auto answered = engine::backup_vault::handle_backup_request(vault, "S-1-22-1-54321", request);
    if (!answered) return std::unexpected(std::string("not a backup request"));
    return *answered;
  }
  // Reads the record without taking sent_lock, so call it only after the command that sends has
  // returned.
  std::size_t count(std::string_view op) const {
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const json::Value& v) { return v["op"] == op; }));
  }
  engine::backup_vault::BackupVault vault;
  // Guards `sent`, which is inherited from FakeLink.
  std::mutex sent_lock;
};

TEST_F(BackupCommands, WithTheServiceUpTheVaultServesAndLocalVersionsMoveThereOnce) {
  // The time of the last move is kept outside the fixture, so a move made by an earlier test could
  // otherwise hold back the one expected here.
  reset_move_interval();
  const std::string a = temp_.write("docs/a.txt", "one").string();
  ASSERT_TRUE(call("backup_file", {{"path", a}}));
  temp_.write("docs/a.txt", "two");
  ASSERT_TRUE(call("backup_file", {{"path", a}}));
  const std::string gone = temp_.write("docs/gone.txt", "gone").string();
  ASSERT_TRUE(call("backup_file", {{"path", gone}}));
  // Removes the stored copy but leaves its record, which gives the local store a version that
  // cannot be moved.
  std::filesystem::remove((**store_->lock()).versions_of(gone)[0].backup_path);

  auto link = std::make_shared<VaultLink>(temp_ / "vault");
  link->up = true;
  // Added only now, so the three back-ups above went to the local store. It is managed under the
  // base type, not as a VaultLink.
  app_->manage<settings::ProtectionLink>(link);
  temp_.write("docs/a.txt", "three");
  const auto made = call("backup_file", {{"path", a}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["version"], 3) << "the two moved versions came first";
  EXPECT_EQ((*made)["backup_path"], "");
  // The two moved versions of a.txt and the new one make three. The version of gone.txt has no
  // copy to send and adds nothing.
  EXPECT_EQ(link->count("backup_keep"), 3u);
  const auto stats = call("get_backup_stats").value();
  EXPECT_EQ(stats["protected"], true);
  EXPECT_EQ(stats["total_versions"], 3);
  EXPECT_EQ(stats["not_moved"], 1) << "the version whose copy is gone stays behind";
  EXPECT_EQ(stats["backup_dir"], "");
  EXPECT_EQ(link->count("backup_begin"), 3u) << "no second move within ten minutes";

  temp_.write("docs/a.txt", "scribbled");
  const auto back = call("restore_backup", {{"originalPath", a}, {"version", 1}});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)["kept_new"], true);
  EXPECT_EQ(TempFolder::read(a), "one");
  // Versions 1 to 3, plus "scribbled", which the restore kept as version 4 before writing "one"
  // back.
  EXPECT_EQ(call("get_file_backup_versions", {{"originalPath", a}}).value().size(), 4u);
  EXPECT_EQ(call("delete_backup_version", {{"originalPath", a}, {"version", 4}}).value(), json::Value());
  // Only the vault's three versions of a.txt are listed; the version of gone.txt left in the local
  // store is not among them.
  EXPECT_EQ(call("list_backups").value().size(), 3u);

  // A broken local lock stops only the local store.
  testing::poison(*store_);
  EXPECT_EQ(call("list_backups").value().size(), 3u);
  // With the link down the same command falls back to the local store and so meets its poisoned
  // lock.
  link->up = false;
  EXPECT_EQ(call("list_backups").error(), kPoisonedLock);
}

// Through the commands, with the service's vault full after two versions: a
// tree with its sub-folders is one command whose answer names every file not
// kept with the vault's sentence; the tree moved away comes back whole from
// one folder restore, and a folder restore without a path asks for one.
TEST_F(BackupCommands, ATreeIsOneCommandAndEveryFileNotKeptIsInTheAnswer) {
  reset_move_interval();
  auto link = std::make_shared<VaultLink>(temp_ / "vault");
  link->up = true;
  // Three files against room for two versions forces exactly one refusal. Which file loses out is
  // not checked, since the order of sending is not fixed.
  link->vault.max_versions = 2;
  app_->manage<settings::ProtectionLink>(link);
  temp_.write("tree/a.txt", "a");
  temp_.write("tree/sub/b.txt", "b");
  temp_.write("tree/sub/deeper/c.txt", "c");
  const std::string tree = (temp_ / "tree").string();
  const auto made = call("backup_directory", {{"path", tree}, {"subfolders", true}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["backed_up"].size(), 2u);
  ASSERT_EQ((*made)["not_backed_up"].size(), 1u);
  EXPECT_TRUE((*made)["not_backed_up"][0]["error"].get<std::string>().starts_with(
      "No more versions can be kept: there are 2"));
  EXPECT_TRUE(call("backup_directory", {{"path", tree}, {"subfolders", "yes"}}).error().starts_with("invalid args"));

  // Room for every file again; with the limit still at 2 the second run would be refused too.
  link->vault.max_versions = 5000;
  const auto again = call("backup_directory", {{"path", tree}, {"subfolders", true}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["not_backed_up"], json::Value::array());
  // The original folder no longer exists after this, so the restore has to create it and its
  // sub-folders again.
  std::filesystem::rename(temp_ / "tree", temp_ / "moved");
  // Single quotes and outer spaces are stripped from the folder, as double quotes are from a file
  // path.
  const auto restored = call("restore_backup_folder", {{"folder", " '" + tree + "' "}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["restored"], 3);
  EXPECT_EQ((*restored)["not_restored"], json::Value::array());
  EXPECT_EQ(TempFolder::read(temp_ / "tree" / "sub" / "deeper" / "c.txt"), "c");

  shell_->folder = std::nullopt;
  shell_->titles.clear();
  EXPECT_EQ(call("restore_backup_folder").value(), json::Value());
  EXPECT_EQ(shell_->titles, (std::vector<std::string>{std::string(kRestoreFolderPickerTitle)}));
}

}  // namespace
}  // namespace app_lib::commands::backup
