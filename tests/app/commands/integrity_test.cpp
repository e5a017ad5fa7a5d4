/*
 * Runs the file-watching commands against a real monitor, database and temporary folder, and
 * compares their answers, refusal texts included. The fixture writes one program file and starts
 * an app whose monitor is given that file. Tests then pass a command body to call(), which wraps
 * it in an Invoke carrying the current app_. Calling start() again stands for a restart: app and
 * monitor are new, while folder, database and shell stay, so whatever survives came through the
 * database.
 */
#include "app/commands/integrity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "app/commands/command_test_support.h"
#include "engine/hasher.h"
#include "engine/integrity/integrity.h"
#include "store/db/db_test_support.h"
#include "support/temp_folder.h"

namespace app_lib::commands::integrity {
namespace {

namespace stdfs = std::filesystem;
using engine::integrity::SharedIntegrityMonitor;
using testing::QuietShell;

class IntegrityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a null database.
    database_ = db::testing::open_or_fail(temp_.path() / "db");
    ASSERT_TRUE(database_);
    // Must be written before start(), which hands own_ to the monitor as the file to watch from
    // the outset.
    own_ = temp_.write("own.exe", "program");
    app_ = start();
  }

  // One start of the desktop app: the monitor built and managed.
  std::shared_ptr<App> start() {
    auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
    // Reassigning monitor_ keeps it on the same monitor the new app manages; Refusals relies on
    // that when it poisons the lock through monitor_.
    monitor_ = engine::integrity::build_at_startup(temp_.path(), *database_, "0.4.18", {own_});
    app->manage(monitor_);
    app->manage(database_);
    return app;
  }

  // Calls the body directly, without a command table. The name still matters, because argument and
  // state errors quote it. app_ is read at the time of the call, so a test that replaces app_
  // redirects its later calls.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command,
                   json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }

  // A shell whose file chooser answers `file` (none: cancelled).
  struct PickingShell : QuietShell {
    std::optional<stdfs::path> pick_file(std::string_view title) override {
      titles.emplace_back(title);
      return file;
    }
    // Starts empty, so a test that doesn't set it gets a cancelled chooser.
    std::optional<stdfs::path> file;
    std::vector<std::string> titles;
  };

  // Declared first and so destroyed last: the app, monitor and database pointers are let go before
  // the folder they work in.
  test_support::TempFolder temp_;
  std::shared_ptr<PickingShell> shell_ = std::make_shared<PickingShell>();
  std::shared_ptr<db::Database> database_;
  stdfs::path own_;
  std::shared_ptr<SharedIntegrityMonitor> monitor_;
  std::shared_ptr<App> app_;
};

TEST_F(IntegrityCommands, BothReportCommandsVerifyTheBaseline) {
  const std::string digest = engine::hasher::sha256_hex(std::string_view("program"));
  // Whole answers are compared, so an extra or missing key fails too. Expected and actual hash are
  // the same digest because own.exe still holds the bytes SetUp wrote.
  const json::Value expected = json::Value::parse(
      R"({"checks":[{"file":")" + own_.string() + R"(","expected_hash":")" + digest + R"(","actual_hash":")" +
      digest +
      R"(","status":"Ok"}],"total":1,"passed":1,"failed":0,"tampered":false,"suspicious_processes":[]})");
  EXPECT_EQ(call(get_integrity_status, "get_integrity_status"), expected);
  EXPECT_EQ(call(verify_integrity, "verify_integrity"), expected);

  stdfs::remove(own_);
  // A deleted file is a finding, not a command error: the answer still has a value and the loss
  // shows in the entry's status.
  auto report = call(verify_integrity, "verify_integrity");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ((*report)["checks"][0]["status"], "Missing");
  EXPECT_EQ((*report)["tampered"], true);
}

TEST_F(IntegrityCommands, AddedFileShowsInTheNextVerificationAndAfterARestart) {
  const auto file = temp_.write("data/a.txt", "mine");
  auto added = call(add_monitored_file, "add_monitored_file", {{"filePath", file.string()}});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_TRUE(added->is_null());
  // The same file in another spelling is not listed twice.
  const std::string doubled = (temp_.path() / "data").string() + "//a.txt";
  ASSERT_TRUE(call(add_monitored_file, "add_monitored_file", {{"filePath", doubled}}).has_value());

  auto report = call(verify_integrity, "verify_integrity");
  ASSERT_TRUE(report.has_value()) << report.error();
  // Two are own.exe and a.txt; a third would mean the "//" spelling got an entry of its own.
  EXPECT_EQ((*report)["total"], 2u);
  EXPECT_EQ((*report)["passed"], 2u);

  app_ = start();
  temp_.write("data/a.txt", "mine, changed");
  report = call(get_integrity_status, "get_integrity_status");
  ASSERT_TRUE(report.has_value()) << report.error();
  // start() passes only own_, so a total of 2 shows that a.txt came back from the database.
  EXPECT_EQ((*report)["total"], 2u);
  EXPECT_EQ((*report)["failed"], 1u);
  // Picks the expected status by path, so the order of the checks doesn't matter.
  for (const json::Value& check : (*report)["checks"]) {
    EXPECT_EQ(check["status"], check["file"] == file.string() ? "Modified" : "Ok");
  }
}

// A file picked in the chooser is watched; a change is accepted by adding it
// again; a removed file is no longer watched, also after a restart.
TEST_F(IntegrityCommands, PickedAcceptedAndRemovedFiles) {
  const auto file = temp_.write("data/a.txt", "mine");
  shell_->file = file;
  // No filePath is passed, which sends the command to the chooser. Success is a null value, not
  // the chosen path.
  ASSERT_EQ(call(add_monitored_file, "add_monitored_file"), ipc::Answer(json::Value()));
  EXPECT_EQ(shell_->titles, std::vector<std::string>{std::string(kFilePickerTitle)});
  // Verifies afresh on each call, and turns a command error into text so that a failing comparison
  // prints the reason.
  auto status_of = [&](const stdfs::path& path) -> std::string {
    auto report = call(verify_integrity, "verify_integrity");
    if (!report) return report.error();
    for (const json::Value& check : (*report)["checks"])
      if (check["file"] == path.string()) return check["status"].get<std::string>();
    return "not watched";
  };
  EXPECT_EQ(status_of(file), "Ok");

  temp_.write("data/a.txt", "mine, changed");
  EXPECT_EQ(status_of(file), "Modified");
  ASSERT_TRUE(call(add_monitored_file, "add_monitored_file", {{"filePath", file.string()}}));
  EXPECT_EQ(status_of(file), "Ok") << "adding a watched file again accepts its change";

  const std::string doubled = (temp_.path() / "data").string() + "//a.txt";
  // The file was added under its plain spelling and is removed under the doubled one, so both must
  // lead to the same entry.
  ASSERT_EQ(call(remove_monitored_file, "remove_monitored_file", {{"filePath", doubled}}), ipc::Answer(json::Value()));
  EXPECT_EQ(status_of(file), "not watched");
  EXPECT_EQ(status_of(own_), "Ok");
  app_ = start();
  EXPECT_EQ(status_of(file), "not watched") << "the removal outlives a restart";
  EXPECT_EQ(status_of(own_), "Ok");
}

// The order of steps matters: the refusals come first and must leave the total at 1, then the lock
// is poisoned, which ends the use of this monitor, and last the app is replaced by one without a
// monitor.
TEST_F(IntegrityCommands, Refusals) {
  const auto missing = temp_.path() / "missing.txt";
  EXPECT_EQ(
      call(add_monitored_file, "add_monitored_file", {{"filePath", missing.string()}}),
      ipc::Answer(std::unexpected("Read " + missing.string() + ": No such file or directory (os error 2)")));
  EXPECT_EQ(call(add_monitored_file, "add_monitored_file"), ipc::Answer(json::Value()))
      << "without a path the chooser asks; cancelled, nothing is watched";
  EXPECT_EQ(
      call(remove_monitored_file, "remove_monitored_file"),
      ipc::Answer(std::unexpected(std::string("invalid args `filePath` for command `remove_monitored_file`: "
                                              "command remove_monitored_file missing required key filePath"))));
  EXPECT_EQ(call(remove_monitored_file, "remove_monitored_file", {{"filePath", missing.string()}}),
            ipc::Answer(std::unexpected(missing.string() + " is not watched.")));

  // A path that is not whole, or that a NUL would cut short, is never watched.
  const std::string cut("/etc/passwd\0.txt", 16);
  struct Refused {
    std::string path, answer;
  };
  // The NUL row's string is built with an explicit length of 16: 11 characters, the NUL and 4
  // more. Without the length it would end at the NUL and be an ordinary whole path.
  const Refused refused[] = {
      {"", "Choose a file first."},
      {"own.exe", "own.exe is not a whole path: give the file's path from the top of its drive."},
      {"../db/x", "../db/x is not a whole path: give the file's path from the top of its drive."},
      {cut, "That is not a file path: it holds a NUL character."},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(call(add_monitored_file, "add_monitored_file", {{"filePath", r.path}}),
              ipc::Answer(std::unexpected(r.answer)))
        << r.path;
  }
  // A special file is refused with the reason: a device, a pipe, a file of
  // the system's own state.
  const auto pipe = temp_.path() / "pipe";
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& special : {std::string("/dev/null"), pipe.string(), std::string("/proc/self/status")}) {
    auto answer = call(add_monitored_file, "add_monitored_file", {{"filePath", special}});
    ASSERT_FALSE(answer) << special << " was watched";
    EXPECT_TRUE(answer.error().starts_with("Read " + special + ": ")) << answer.error();
    // "Read " and ": " make up the 7 characters around the path, so anything longer holds some
    // reason text. The wording is left open because it differs by kind of file.
    EXPECT_GT(answer.error().size(), special.size() + 7) << "a reason";
  }
  auto report = call(verify_integrity, "verify_integrity");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ((*report)["total"], 1u) << "only the program's own file is watched";

  // A task that failed while it held the lock leaves it poisoned.
  try {
    (void)monitor_->with(
        [](engine::integrity::IntegrityMonitor&) -> int { throw std::runtime_error("failed"); });
  } catch (const std::runtime_error&) {
  }
  // The exception passes out of with() and is swallowed above; what stays behind is the poisoned
  // lock, which reading and adding must both report.
  const ipc::Answer poisoned = std::unexpected(std::string(kPoisonedLock));
  EXPECT_EQ(call(get_integrity_status, "get_integrity_status"), poisoned);
  EXPECT_EQ(call(verify_integrity, "verify_integrity"), poisoned);
  // own_ exists and is a whole path, so the lock is the one thing left to refuse.
  EXPECT_EQ(call(add_monitored_file, "add_monitored_file", {{"filePath", own_.string()}}), poisoned);

  // Before the set-up has managed the monitor.
  app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
  // monitor_ is still alive here, but the new app doesn't manage it, and commands find their state
  // through the app.
  EXPECT_EQ(
      call(verify_integrity, "verify_integrity"),
      ipc::Answer(std::unexpected(std::string(
          "state not managed for field `monitor` on command `verify_integrity`. You must call `.manage()` "
          "before using this command"))));
}

}  // namespace
}  // namespace app_lib::commands::integrity
