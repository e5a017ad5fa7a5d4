// The service's watching requests through the whole request frame, over a
// seeded computer: the computer's leftovers removed for the caller and put
// back byte for byte, the administrator rule, the id check, and the reading
// kept for the company only for a person who joined and was told.
#include "service/protection/requests_watching.h"

#include <gtest/gtest.h>

#include "base/records/removal_undo.h"
#include "engine/watching/company.h"
#include "engine/watching/remove.h"
#include "engine/watching/report.h"
#include "engine/watching/seeded_machine.h"
#include "engine/watching/service.h"
#include "platform/service/service_control.h"
#include "platform/process/session_processes.h"
#include "platform/registry/task_store.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::requests_watching_test {

namespace ew = engine::watching;

// Sends requests through dispatch_request, so the frame's administrator rule and the handlers are
// tested together. The registry, services and tasks come from the seeded machine, while the host's
// folder and database are made fresh for each test.
class WatchingRequests : public app_lib::testing::SeededMachine {
 protected:
  void SetUp() override {
    // The base has to be set up first, since the paths below are built on its dir_.
    SeededMachine::SetUp();
    host_ = std::make_shared<host::ProtectionHost>();
    host_->data_folder = dir_ / "service";
    std::filesystem::create_directories(host_->data_folder);
    host_->database = db::testing::open_or_fail(dir_ / "service-db");
    parts_ = std::make_shared<DispatchParts>();
    // Frame and host share one database, so a setting a test writes through the host is what the
    // handlers read.
    parts_->database = host_->database;
    host::add_watching_handlers(*parts_, *host_);
    auto self = platform::processes::self();
    // Requests are made as the account running the tests, because a caller must be a real user.
    // S-1-5-18, the local system account, is the fallback where the process has no readable owner.
    sid_ = self && self->user_sid ? *self->user_sid : std::string("S-1-5-18");
  }
  // The two callers differ in the third field alone, so a different reply comes from the
  // administrator rule.
  Caller admin() const { return Caller{sid_, 1, true, 1}; }
  Caller person() const { return Caller{sid_, 1, false, 1}; }
  Reply ask(Request request, const Caller& caller) { return dispatch_request(*parts_, request, caller); }
  static json::Value data_of(const Reply& reply) {
    const auto* data = std::get_if<reply::Data>(&reply.value);
    EXPECT_TRUE(data) << codec::to_value(reply).dump();
    // Any other reply is recorded as a failure with its text, and the null value returned lets the
    // caller's own decoding check fail instead of following a null pointer.
    return data ? data->data : json::Value();
  }
  std::string leftover_titled(std::string_view start) {
    // Items are found by the start of their title because their ids are worked out by the reading.
    // An empty result means that nothing matched, so the tests check for it before using the id.
    for (const auto& l : ew::read_all_for(reg(), true, ew::remove::this_process_account()))
      if (l.title.starts_with(start)) return l.id;
    return {};
  }

  std::shared_ptr<host::ProtectionHost> host_;
  std::shared_ptr<DispatchParts> parts_;
  std::string sid_;
};

TEST_F(WatchingRequests, TheComputersLeftoversAreRemovedForTheCallerAndPutBackExactly) {
  seed_remote_tool_service_and_task();
  // Both states are taken before anything is removed. They are the measure for putting back
  // exactly, down to the byte.
  const std::string registry_before = hive_bytes();
  const std::string task_before = *platform::tasks::read_task("\\RemoteTool\\Update");
  // The ids must be read now: once the items are removed, a new reading would no longer list them.
  const std::vector<std::string> ids{leftover_titled("A service whose program is gone"),
                                     leftover_titled("A scheduled task runs")};
  ASSERT_FALSE(ids[0].empty());
  ASSERT_FALSE(ids[1].empty());

  // Without an administrator the frame stops it; nothing is removed.
  EXPECT_TRUE(std::holds_alternative<reply::NeedsAdmin>(ask(ops::LeftoversRemove{ids}, person()).value));
  EXPECT_EQ(hive_bytes(), registry_before);

  const auto removed = codec::from_value<ew::remove::Outcome<ew::remove::Removed>>(
      data_of(ask(ops::LeftoversRemove{ids}, admin())));
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ(removed->removed.size(), 2u);
  EXPECT_EQ(*platform::service_control::state("RemoteToolAgent"), platform::service_control::State::Gone);
  EXPECT_FALSE(platform::tasks::read_task("\\RemoteTool\\Update").has_value());
  // The record that undo works from lies in the service's own folder. The refusal tests below look
  // for this same file to show that nothing was removed.
  EXPECT_TRUE(std::filesystem::exists(host_->data_folder / "watching_removed.json"));

  // Listing needs no administrator; undo does.
  const auto listed =
      codec::from_value<std::vector<ew::remove::RemovedView>>(data_of(ask(ops::LeftoversRemoved{}, person())));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<reply::NeedsAdmin>(ask(ops::LeftoversUndo{ids[0]}, person()).value));
  // The two items are put back by separate requests, so one undo must not use up the other's
  // record.
  for (const auto& id : ids) {
    const auto undone = codec::from_value<ew::remove::RemovedView>(data_of(ask(ops::LeftoversUndo{id}, admin())));
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->id, id);
  }
  EXPECT_EQ(hive_bytes(), registry_before);
  EXPECT_EQ(*platform::tasks::read_task("\\RemoteTool\\Update"), task_before);
  // An undo uses up its record, so a second one for the same id is refused and does not restore
  // the item twice.
  const Reply again = ask(ops::LeftoversUndo{ids[0]}, admin());
  ASSERT_TRUE(std::holds_alternative<reply::Refused>(again.value));
  EXPECT_EQ(std::get<reply::Refused>(again.value).reason, ew::remove::kNoLongerKept);
}

TEST_F(WatchingRequests, IdsThatAreNotItemsAreRefusedBeforeAnythingIsRead) {
  seed_remote_tool_service_and_task();
  const std::string before = hive_bytes();
  // Three ways to be wrong: no ids at all, 51 of them, and one holding a space. The 51 short ids
  // show that the length of the list is checked as well as the form of an id.
  const std::vector<std::vector<std::string>> bad = {{}, std::vector<std::string>(51, "a"), {"no spaces"}};
  for (const auto& ids : bad) {
    // Both removal requests must apply the same rule with the same text.
    for (const Request& request : {Request(ops::LeftoversRemove{ids}), Request(ops::WatchersRemove{ids})}) {
      const Reply reply = ask(request, admin());
      ASSERT_TRUE(std::holds_alternative<reply::Refused>(reply.value));
      EXPECT_EQ(std::get<reply::Refused>(reply.value).reason, ew::service::kNotItems);
    }
  }
  // An undo takes a single id, and its refusal has a text of its own.
  const Reply undo = ask(ops::LeftoversUndo{"not an id"}, admin());
  ASSERT_TRUE(std::holds_alternative<reply::Refused>(undo.value));
  EXPECT_EQ(std::get<reply::Refused>(undo.value).reason, ew::service::kNotItem);
  EXPECT_EQ(hive_bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(host_->data_folder / "watching_removed.json"));
}

TEST_F(WatchingRequests, ACallerWhoseSidNamesNoUserIsRefusedAndNothingIsRemoved) {
  seed_remote_tool_service_and_task();
  const std::string before = hive_bytes();
  const std::vector<std::string> ids{leftover_titled("A service whose program is gone")};
  ASSERT_FALSE(ids[0].empty());
  // The administrator mark is set so that the frame lets the request through and the refusal comes
  // from the check of the user. "root" is not in the form of a Windows SID.
  const Caller nobody{"root", 1, true, 1};
  // The undo names an item that was not removed before, yet gets the same text, so the caller is
  // checked before the kept records are searched.
  for (const Request& request : {Request(ops::LeftoversRemove{ids}), Request(ops::LeftoversUndo{ids[0]})}) {
    const Reply reply = ask(request, nobody);
    ASSERT_TRUE(std::holds_alternative<reply::Refused>(reply.value)) << codec::to_value(reply).dump();
    EXPECT_EQ(std::get<reply::Refused>(reply.value).reason, "That is not a Windows user on this computer.");
  }
  EXPECT_EQ(hive_bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(host_->data_folder / "watching_removed.json"));
}

TEST_F(WatchingRequests, TheReadingIsKeptForTheCompanyOnlyForAToldPersonWhoJoined) {
  ew::WatchingReport reading;
  // Written with a numeric offset on purpose: the kept copy must show the same moment with a Z.
  reading.checked_at = "2026-03-01T10:20:30+00:00";
  reading.supported = true;
  ew::WatcherReport proxy;
  proxy.id = "traffic-1";
  proxy.title = "Web traffic goes through a proxy";
  ew::WatcherReport me;
  me.id = "this-app";
  // The entry for this program itself is there to be left out of what the company gets.
  me.area = ew::WatchArea::ThisApp;
  reading.watchers = {proxy, me};

  // Two layers: whether the database could be read, and inside that whether the key has a value.
  const auto stored = [&] { return db::sqlite::get_setting(*host_->database, ew::company::kReadingKey); };
  // The person gets Done although nothing is kept, so the reply alone does not show whether the
  // reading was stored.
  EXPECT_TRUE(std::holds_alternative<reply::Done>(ask(ops::FleetWatching{reading}, person()).value));
  EXPECT_FALSE(stored().value_or(std::nullopt).has_value());

  // Two things are needed for the same SID: it stands in the list of those who joined, and it is
  // marked as told.
  ASSERT_TRUE(db::sqlite::set_setting(*host_->database, ew::company::kJoinedByKey,
                                      db::sqlite::string_list_text({sid_})));
  ew::company::watching_told(*host_->database, sid_);
  EXPECT_TRUE(std::holds_alternative<reply::Done>(ask(ops::FleetWatching{reading}, person()).value));
  auto kept = codec::from_text<ew::WatchingReport>(**stored());
  ASSERT_TRUE(kept.has_value());
  // Two watchers went in and one is kept, the one that is not this program.
  ASSERT_EQ(kept->watchers.size(), 1u);
  EXPECT_EQ(kept->watchers[0].id, "traffic-1");
  EXPECT_EQ(kept->checked_at, "2026-03-01T10:20:30Z");
}

}  // namespace app_lib::protection_service::requests_watching_test
