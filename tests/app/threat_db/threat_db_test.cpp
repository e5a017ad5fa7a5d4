// The threat database facts: one refresh against the stand-in server, what it
// stores, and the failures that keep the old facts.
#include "app/threat_db/threat_db.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands.h"
#include "app/headless_shell.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "support/api_stub.h"

namespace app_lib::threat_db {
namespace {

using test_support::ApiStub;
using test_support::StubReply;

// Puts one refresh, the update_definitions command and the refresh loop through the same stub
// server and reads the outcome back from the shared AppState. The constructor manages the state
// but no API client, so a test can look at the app before add_client() has run. After that a
// refresh asks GET /api/health, and the reply set on the stub decides whether the stored facts
// change.
class ThreatFactsTest : public ::testing::Test {
 protected:
  ThreatFactsTest()
      : app_(std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<HeadlessShell>())),
        state_(state::AppState::make()) {
    app_->manage(state_);
  }
  ~ThreatFactsTest() override { app_->runtime().shutdown(); }
  void add_client() {
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    ASSERT_TRUE(client);
    app_->manage(*client);
  }
  // Returns a copy, so the lock is held just for this one expression and not while a test compares
  // the fields.
  state::ThreatFacts facts() { return **state_->threat_facts->lock(); }

  // Declared first and so destroyed last, after the app whose client was given its address.
  ApiStub stub_;
  std::shared_ptr<App> app_;
  std::shared_ptr<state::AppState> state_;
};

TEST_F(ThreatFactsTest, BeforeTheClientExistsNothingChanges) {
  EXPECT_EQ(refresh_once(*app_).error(), kStillStarting);
  EXPECT_FALSE(facts().signature_count);
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(ThreatFactsTest, ARefreshStoresTheCountAndItsTexts) {
  add_client();
  struct Case {
    std::string body;
    std::uint64_t count;
    std::string text, last;
  };
  // 1234567 is grouped as "1,234,567" and 999 needs no comma. The second body has no
  // last_success_at, so last_update has to become empty instead of keeping the time stored by the
  // first case.
  for (const Case& c :
       {Case{R"({"signatures":{"signatures":1234567,"last_success_at":"2024-05-01T10:00:00Z"}})", 1234567,
             "1,234,567", "2024-05-01T10:00:00Z"},
        Case{R"({"signatures":{"signatures":999}})", 999, "999", ""}}) {
    stub_.reply("GET", "/api/health", StubReply::json(200, c.body));
    const auto text = refresh_once(*app_);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    const auto now = facts();
    EXPECT_EQ(now.signature_count, c.count);
    EXPECT_EQ(now.count_text, c.text);
    EXPECT_EQ(now.last_update, c.last);
  }
}

TEST_F(ThreatFactsTest, AReplyWithoutSignaturesKeepsTheOldFacts) {
  add_client();
  stub_.reply("GET", "/api/health", StubReply::json(200, R"({"signatures":{"signatures":5}})"));
  ASSERT_TRUE(refresh_once(*app_));
  // A 200 reply can still be a failed refresh: without the signatures part the call returns an
  // error and the 5 stored just before stays.
  stub_.reply("GET", "/api/health", StubReply::json(200, R"({"status":"ok"})"));
  EXPECT_EQ(refresh_once(*app_).error(), "The server did not report its threat database.");
  EXPECT_EQ(facts().signature_count, 5u);
}

TEST_F(ThreatFactsTest, TheUpdateDefinitionsCommandRefreshesAtOnce) {
  const CommandTable table = build_command_table();
  const auto* entry = table.find("update_definitions");
  ASSERT_NE(entry, nullptr) << "the command is routed";
  auto run = [&] {
    ipc::Invoke call{"update_definitions", json::Value::object(), app_};
    return entry->body(call);
  };
  EXPECT_EQ(run().error(), kStillStarting);
  add_client();
  stub_.reply("GET", "/api/health", StubReply::json(200, R"({"signatures":{"signatures":42000}})"));
  EXPECT_EQ(run().value(), "42,000");
  EXPECT_EQ(facts().signature_count, 42000u);
  stub_.reply("GET", "/api/health", StubReply::json(200, R"({"status":"ok"})"));
  EXPECT_EQ(run().error(), "The server did not report its threat database.");
}

TEST_F(ThreatFactsTest, TheLoopRefreshesOnTheRuntime) {
  add_client();
  refresh_facts(app_, std::chrono::milliseconds(1), std::chrono::milliseconds(20));
  // Looks up to 500 times, 5 ms apart, so about 2.5 s at most. The second request is what shows
  // that the loop repeats. The test sets no reply, so the count comes from the stub's own answer
  // for this path.
  for (int i = 0; i < 500 && stub_.requests_to("/api/health").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(stub_.requests_to("/api/health").size(), 2u);
  EXPECT_EQ(facts().count_text, "1,234,567");
}

}  // namespace
}  // namespace app_lib::threat_db
