// The watching page's removal commands over a seeded computer: the id checks,
// the person's own items removed here while the computer's wait for the
// service, the list of removals, undo, and the page's memory of what it showed.
#include "commands/watching.h"

#include <gtest/gtest.h>

#include "commands/data_link.h"
#include "engine/watching/seeded_machine.h"
#include "lib/app.h"
#include "lib/headless_shell.h"

namespace app_lib::commands::watching {
namespace {

namespace preg = platform::registry;

// Adds an app and a scripted service link to the seeded computer, so each command runs against a
// made-up registry and a service that the test turns on or off.
class WatchingCommands : public app_lib::testing::SeededMachine {
 protected:
  void SetUp() override {
    SeededMachine::SetUp();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>());
    link_ = std::make_shared<testing::DataLink>();
    app_->manage<settings::ProtectionLink>(link_);
    // What the page last showed is not held by this fixture, so it is cleared here to keep one
    // test's page out of the next.
    forget_page();
  }
  void TearDown() override {
    // The app stops first, while the seeded computer that its work may read is still in place.
    app_->runtime().shutdown();
    SeededMachine::TearDown();
  }
  // Runs a command body without the routing table; the name is only carried in the call. The call
  // needs a named variable because the body takes it by reference.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command, json::Value args) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  std::shared_ptr<App> app_;
  std::shared_ptr<testing::DataLink> link_;
};

TEST_F(WatchingCommands, IdListsAreCheckedBeforeAnythingIsRead) {
  // An empty list, a list of 51 entries and an id with a capital letter: each is refused whole,
  // with the same message.
  const json::Value bad[] = {json::Value::array(), json::Value(std::vector<std::string>(51, "a")),
                             json::Value({"Startup:user:x"})};
  for (const auto& ids : bad) {
    auto answer = call(remove_leftovers, "remove_leftovers", {{"ids", ids}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Those are not items on this page.");
  }
  auto undo = call(undo_leftover_removal, "undo_leftover_removal", {{"id", "A"}});
  EXPECT_EQ(undo.error(), "That is not an item on this page.");
  // No journal file appears, so the refusals came before anything was written.
  EXPECT_FALSE(std::filesystem::exists(removed_file_path()->journal));
}

TEST_F(WatchingCommands, WithTheServiceDownThePersonsItemIsRemovedAndTheComputersIsAnswered) {
  // The two values have the same shape and both name a program that is not there. They differ only
  // in the hive: the first is the person's, the second the computer's.
  ASSERT_TRUE(key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("Mine", "\"C:\\Gone\\mine.exe\""));
  ASSERT_TRUE(key(preg::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("Ours", "\"C:\\Gone\\ours.exe\""));
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<std::string> ids;
  // The ids are read from the page's answer, so the test does not depend on how they are built.
  for (const auto& l : (*page)["leftovers"]) ids.push_back(l["id"]);
  ASSERT_EQ(ids.size(), 2u);

  auto answer = call(remove_leftovers, "remove_leftovers", {{"ids", ids}});
  // The command succeeds as a whole even though one item stays; each item's outcome is in removed
  // or not_removed.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ((*answer)["removed"].size(), 1u);
  EXPECT_EQ((*answer)["removed"][0]["title"], "Starts something that is not there: Mine");
  EXPECT_EQ((*answer)["removed"][0]["undo"], json::Value({{"by", "here"}}));
  ASSERT_EQ((*answer)["not_removed"].size(), 1u);
  EXPECT_EQ((*answer)["not_removed"][0]["why"], std::string(kServiceDown));
  // With the service down the computer's item is answered from here, without a request being
  // tried.
  EXPECT_TRUE(link_->sent.empty());

  auto listed = call(removed_leftovers, "removed_leftovers", json::Value::object());
  ASSERT_EQ(listed->size(), 1u);
  // Undo takes the id from the list of removals, not the id the page gave the item.
  const std::string removed_id = (*listed)[0]["id"];
  auto undone = call(undo_leftover_removal, "undo_leftover_removal", {{"id", removed_id}});
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_TRUE(
      key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run").read_value("Mine"));
  // Not in the app's journal: the service is asked, or said to be absent.
  EXPECT_EQ(call(undo_leftover_removal, "undo_leftover_removal", {{"id", removed_id}}).error(), kServiceDown);
  // The first undo used up the journal entry, so the same id now goes to the service, whose
  // refusal reaches the person unchanged.
  link_->up = true;
  link_->refusal = "That removal is no longer kept, so it cannot be put back from here.";
  EXPECT_EQ(call(undo_leftover_removal, "undo_leftover_removal", {{"id", removed_id}}).error(),
            *link_->refusal);
  // Exactly one request: the undo tried while the service was down sent nothing.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0], json::Value({{"op", "leftovers_undo"}, {"id", removed_id}}));
}

TEST_F(WatchingCommands, WatchersChangedSinceThePageWasShownAreNotRemoved) {
  auto env = key(preg::Hive::CurrentUser, "Environment");
  // For Node.js a value of 0 turns certificate checks off, which is why the page is expected to
  // judge it not_safe.
  ASSERT_TRUE(env.set_string("NODE_TLS_REJECT_UNAUTHORIZED", "0"));
  auto page = call(look_at_watchers, "look_at_watchers", json::Value::object());
  std::string id;
  for (const auto& w : (*page)["watchers"])
    if (w["verdict"] == "not_safe") id = w["id"];
  ASSERT_FALSE(id.empty());
  // Without a remembered page the id cannot be compared with what was shown, so the removal is
  // refused as changed and the value stays.
  forget_page();
  auto stale = call(remove_watchers, "remove_watchers", {{"ids", {id}}});
  EXPECT_EQ((*stale)["not_removed"][0]["why"], std::string(kChangedSinceShown));
  EXPECT_TRUE(env.read_value("NODE_TLS_REJECT_UNAUTHORIZED"));
  (void)call(look_at_watchers, "look_at_watchers", json::Value::object());
  // The page has been looked at again in between, and the same id is accepted now, so an id holds
  // from one look to the next.
  auto fresh = call(remove_watchers, "remove_watchers", {{"ids", {id}}});
  ASSERT_EQ((*fresh)["removed"].size(), 1u) << fresh->dump();
  EXPECT_EQ((*fresh)["removed"][0]["watching"], true);
  EXPECT_FALSE(env.read_value("NODE_TLS_REJECT_UNAUTHORIZED"));
}

}  // namespace
}  // namespace app_lib::commands::watching
