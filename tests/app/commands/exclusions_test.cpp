// The exclusion commands: the service's list while it is up, adding a chosen
// folder and its refusals, removing, and the carried-over exclusions handed
// to the service batch by batch.
#include "app/commands/exclusions.h"

#include <gtest/gtest.h>

#include "app/commands/op_link.h"
#include "app/headless_shell.h"
#include "engine/scanner/scoped_env.h"
#include "store/db/db_test_support.h"
#include "store/db/exclusions.h"
#include "store/db/settings.h"

namespace app_lib::commands::exclusions {
namespace {

namespace fs = std::filesystem;
using db::testing::open_or_fail;
using db::testing::TempFolder;

// An exclusion whose compact JSON text is exactly `length` bytes long.
Exclusion sized(std::string id, std::size_t length) {
  // Built first with an empty path to measure the fixed part of the text. The path is then filled
  // with 'p', which JSON does not escape, so each one adds exactly one byte. `length` must not be
  // below that fixed part, or the unsigned subtraction wraps round.
  Exclusion e{std::move(id), "folder", "", std::nullopt, "2025-01-01T00:00:00+00:00"};
  e.path = std::string(length - codec::to_text(e).size(), 'p');
  return e;
}

TEST(ExclusionHandOver, BatchesStayBelowTheRequestSize) {
  const auto a = sized("a", 30'000), b = sized("b", 20'000), c = sized("c", 10'000);
  // Each exclusion counts as its text plus one byte. Adding b to a gives 50,001, so a batch is
  // closed after a; b and c together come to 30,001 and share the next. The order is kept.
  auto batches = split_exclusions_for_hand_over(std::vector<Exclusion>{a, b, c});
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], std::vector<Exclusion>{a}) << "30,001 + 20,000 reaches 49,152";
  EXPECT_EQ(batches[1], (std::vector<Exclusion>{b, c})) << "20,001 + 10,000 stays below";
  // An exclusion that reaches the limit by itself is left out altogether, not sent as a batch of
  // its own; one byte less and it fits.
  EXPECT_TRUE(split_exclusions_for_hand_over(std::vector<Exclusion>{sized("big", 49'152)}).empty());
  EXPECT_EQ(split_exclusions_for_hand_over(std::vector<Exclusion>{sized("fits", 49'151)}).size(), 1u);
}

class ExclusionCommands : public ::testing::Test {
 protected:
  // Points SystemRoot into the temporary folder, so the tests can create "system" folders
  // themselves. temp_ must stay declared before system_root_, because its path is used here.
  ExclusionCommands() : system_root_("SystemRoot", (temp_.path() / "Windows").string()) {}
  void SetUp() override {
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
    app_->manage(database_);
    app_->manage<settings::ProtectionLink>(link_);
  }
  // Shuts the runtime down while the database, shell and link still exist.
  void TearDown() override { app_->runtime().shutdown(); }
  // The body is called directly without a lookup in the command table, so a fixed name serves for
  // every command.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), json::Value args = json::Value::object()) {
    ipc::Invoke invoke{"command", std::move(args), app_};
    return body(invoke);
  }

  TempFolder temp_;
  engine::scanner::testing::ScopedEnv system_root_;
  std::shared_ptr<HeadlessShell> shell_ = std::make_shared<HeadlessShell>();
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::OpLink> link_ = std::make_shared<testing::OpLink>();
};

TEST_F(ExclusionCommands, TheAppsOwnListWhileTheServiceIsDown) {
  // No folder choice has been set on the shell yet, which reads as a cancelled picker: the answer
  // is null and not an error.
  EXPECT_TRUE(call(add_excluded_folder)->is_null()) << "nothing chosen in the picker";
  EXPECT_EQ(shell_->folder_picker_titles(), std::vector<std::string>{"Choose a folder to exclude from scanning"});
  shell_->set_folder_choice(temp_.path() / "Windows" / "Temp");
  // Lies below the folder SystemRoot names, so the refusal covers what is inside the system folder
  // too.
  fs::create_directories(temp_.path() / "Windows" / "Temp");
  EXPECT_EQ(call(add_excluded_folder).error(), "The system's own folders cannot be excluded.");
  // Through a link, the folder it leads to is the one judged.
  fs::create_directory_symlink(temp_.path() / "Windows" / "Temp", temp_.path() / "to-temp");
  shell_->set_folder_choice(temp_.path() / "to-temp");
  EXPECT_EQ(call(add_excluded_folder).error(), "The system's own folders cannot be excluded.");
  // The root of the file system is treated as a whole drive.
  shell_->set_folder_choice("/");
  EXPECT_EQ(call(add_excluded_folder).error(), "A whole drive cannot be excluded. Choose a folder on it.");
  shell_->set_folder_choice(temp_.path() / "missing");
  EXPECT_EQ(call(add_excluded_folder).error(), (temp_.path() / "missing").string() + " is not a folder.");
  EXPECT_TRUE(db::exclusions::list(*database_)->empty()) << "nothing was added";

  fs::create_directories(temp_.path() / "tools");
  fs::create_directory_symlink(temp_.path() / "tools", temp_.path() / "my-tools");
  shell_->set_folder_choice(temp_.path() / "my-tools");
  auto added = call(add_excluded_folder);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->at("kind"), "folder");
  // The temporary folder may itself be reached through a link, so the expected path is made
  // canonical before comparing.
  EXPECT_EQ(added->at("path"), (fs::canonical(temp_.path()) / "tools").string()) << "kept resolved";
  EXPECT_EQ(call(list_exclusions)->size(), 1u);
  // Removing an id that is not in the list succeeds and changes nothing.
  EXPECT_TRUE(call(remove_exclusion, {{"id", "no such id"}})->is_null());
  EXPECT_TRUE(call(remove_exclusion, {{"id", added->at("id")}})->is_null());
  EXPECT_TRUE(call(list_exclusions)->empty());
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_TRUE(call(carried_over_exclusions)->empty()) << "the link is down";
}

TEST_F(ExclusionCommands, WithTheServiceUpItsListHoldsAndTheCarriedOverOnesMoveAcross) {
  link_->up = true;
  // Written straight to the app's own table. The list below must not show it, since the service's
  // list replaces the local one while the link is up.
  ASSERT_TRUE(db::exclusions::add_file(*database_, "/home/me/a.exe", std::string(64, 'a')));
  const Exclusion theirs{"s1", "folder", "/srv", std::nullopt, "2025-01-01T00:00:00+00:00"};
  link_->data["exclusions"] = codec::to_value(std::vector<Exclusion>{theirs});
  EXPECT_EQ(*call(list_exclusions), codec::to_value(std::vector<Exclusion>{theirs}));
  fs::create_directories(temp_.path() / "pick");
  shell_->set_folder_choice(temp_.path() / "pick");
  link_->data["exclude_folder"] = codec::to_value(theirs);
  // The id is the one in the service's reply, which shows that the entry comes from there and not
  // from the folder picked.
  EXPECT_EQ(call(add_excluded_folder)->at("id"), "s1");
  EXPECT_TRUE(call(remove_exclusion, {{"id", "s1"}})->is_null());

  // Only the exact text "true" marks the local rows as carried over; another spelling or a 1 does
  // not count.
  for (const char* value : {"True", "1"}) {
    ASSERT_TRUE(db::sqlite::set_setting(*database_, kMovedAcrossKey, value));
    EXPECT_TRUE(call(carried_over_exclusions)->empty()) << value;
  }
  ASSERT_TRUE(db::sqlite::set_setting(*database_, kMovedAcrossKey, "true"));
  EXPECT_EQ(call(carried_over_exclusions)->size(), 1u);

  // Once the service has taken the batch, the command deletes the local rows, which is why the
  // next call finds nothing to send.
  link_->data["import_exclusions"] = 1;
  EXPECT_EQ(*call(keep_carried_over_exclusions), 1);
  EXPECT_TRUE(db::exclusions::list(*database_)->empty());
  const auto sent = link_->sent.size();
  EXPECT_EQ(*call(keep_carried_over_exclusions), 0) << "an empty table sends nothing";
  EXPECT_EQ(link_->sent.size(), sent);

  ASSERT_TRUE(db::exclusions::add_folder(*database_, "/home/me/keep"));
  // The local rows may go only after the service has accepted them; here they stay, so the
  // hand-over can be tried again.
  link_->refusals["import_exclusions"] = "The protection service did not answer: gone";
  EXPECT_EQ(call(keep_carried_over_exclusions).error(), "The protection service did not answer: gone");
  EXPECT_EQ(db::exclusions::list(*database_)->size(), 1u) << "a failed hand-over forgets nothing";
  EXPECT_TRUE(call(forget_carried_over_exclusions)->is_null());
  EXPECT_TRUE(db::exclusions::list(*database_)->empty());
  // The two imports are the accepted and the refused one. Reading the carried-over list, keeping
  // an empty table and forgetting all work on the local database and send nothing.
  EXPECT_EQ(link_->ops(), (std::vector<std::string>{"exclusions", "exclude_folder", "remove_exclusion",
                                                    "import_exclusions", "import_exclusions"}));
}

// Exclusions that were not carried over are the app's live list (a restore's
// trust among them): neither keeping nor forgetting touches them or asks the
// service.
TEST_F(ExclusionCommands, OnlyCarriedOverExclusionsAreHandedOverOrForgotten) {
  ASSERT_TRUE(db::exclusions::add_file(*database_, "/home/me/restored.exe", std::string(64, 'b')));
  ASSERT_TRUE(db::exclusions::add_folder(*database_, "/home/me/tools"));
  // If a hand-over went through by mistake, the command would answer 2 and not the 0 expected
  // below.
  link_->data["import_exclusions"] = 2;
  // Carried over takes both a running service and the exact marker "true". Each case lacks at
  // least one: the service down with and without the marker, then the service up with no marker
  // and with one in the wrong case.
  const struct {
    bool up;
    std::optional<const char*> moved;
  } not_carried[] = {{false, "true"}, {false, std::nullopt}, {true, std::nullopt}, {true, "True"}};
  for (const auto& c : not_carried) {
    link_->up = c.up;
    if (c.moved) {
      ASSERT_TRUE(db::sqlite::set_setting(*database_, kMovedAcrossKey, *c.moved));
    } else {
      // The marker of the previous case is still in the database, so a case without one has to
      // delete it.
      ASSERT_TRUE(db::sqlite::delete_setting(*database_, kMovedAcrossKey));
    }
    const std::string label = std::string(c.up ? "up " : "down ") + c.moved.value_or("(none)");
    EXPECT_EQ(*call(keep_carried_over_exclusions), 0) << label;
    EXPECT_TRUE(call(forget_carried_over_exclusions)->is_null()) << label;
    EXPECT_EQ(db::exclusions::list(*database_)->size(), 2u) << label;
  }
  EXPECT_TRUE(link_->sent.empty());

  // With both conditions met, the same two rows that survived every case above are deleted.
  link_->up = true;
  ASSERT_TRUE(db::sqlite::set_setting(*database_, kMovedAcrossKey, "true"));
  EXPECT_TRUE(call(forget_carried_over_exclusions)->is_null());
  EXPECT_TRUE(db::exclusions::list(*database_)->empty()) << "carried over, they are forgotten";
}

}  // namespace
}  // namespace app_lib::commands::exclusions
