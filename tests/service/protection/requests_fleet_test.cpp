// The service's fleet requests through the whole request frame, with the
// fleet client's parts faked: who joined is kept once per person, enrolling
// and leaving need an administrator, leaving waits for the network during a
// cut-off, program sharing and the programs, the change notes, and the quick
// fixes kept for the company.
#include "service/protection/requests_fleet.h"

#include <gtest/gtest.h>

#include "base/records/console.h"
#include "base/records/record.h"
#include "engine/usage/sharing.h"
#include "engine/watching/company.h"
#include "store/db/db_test_support.h"
#include "store/db/quick_fix_runs.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::requests_fleet_test {

namespace sq = db::sqlite;

// Sends fleet requests through the real dispatch with the network side replaced by lambdas over
// the fixture's own fields. A test flips a flag or sends a request, then checks the reply, the
// settings rows in a temporary database, and the counters that show which fakes were called.
class FleetRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(folder_.path() / "service-db");
    fleet_ = std::make_shared<host::FleetRequests>();
    fleet_->database = database_;
    // The usage and location lines come last in this list; the web line's expected place is
    // counted from the end because of that.
    fleet_->base_status = [this](const std::string&) {
      fleet::FleetStatus status;
      status.enrolled = enrolled_;
      status.organization = enrolled_ ? std::optional<std::string>("Acme") : std::nullopt;
      status.shared = {"Protection modules", std::string(usage_company::kUsageLineOff),
                       std::string(usage_company::kLocationLineOff)};
      return status;
    };
    fleet_->web_on = [this] { return web_on_; };
    // The key is noted before it is judged, so an empty list proves that enrolling was never
    // attempted, not merely that it failed.
    fleet_->enroll = [this](const std::string& key) -> std::expected<void, std::string> {
      keys_.push_back(key);
      if (key != "good-key") return std::unexpected(std::string("The key was not accepted."));
      enrolled_ = true;
      return {};
    };
    fleet_->leave = [this] {
      ++leaves_;
      enrolled_ = false;
    };
    fleet_->cut_off = [this] { return cut_off_; };
    fleet_->enrolled = [this] { return enrolled_; };
    fleet_->wake_report = [this] { ++wakes_; };
    // Only Alice's account can be named; looking up any other fails. The machine prefix is there
    // to be cut off when a quick fix is kept.
    fleet_->account_name = [](const std::string& sid) -> std::expected<std::string, std::string> {
      if (sid == kAlice) return std::string("PC\\alice");
      return std::unexpected(std::string("no such account"));
    };
    parts_ = std::make_shared<DispatchParts>();
    parts_->database = database_;
    host::add_fleet_handlers(*parts_, fleet_);
  }

  static constexpr const char* kAlice = "S-1-22-1-1001";
  static constexpr const char* kBob = "S-1-22-1-1002";
  // Being an administrator belongs to the call, not to the account: the same SID can ask once as
  // an administrator and once as a plain person.
  static Caller admin(std::string sid) { return Caller{std::move(sid), 1, true, 1}; }
  static Caller person(std::string sid) { return Caller{std::move(sid), 2, false, 2}; }
  Reply ask(Request request, const Caller& caller) { return dispatch_request(*parts_, request, caller); }
  static json::Value data_of(const Reply& reply) {
    const auto* data = std::get_if<reply::Data>(&reply.value);
    EXPECT_TRUE(data) << codec::to_value(reply).dump();
    return data ? data->data : json::Value();
  }
  static std::string refusal_of(const Reply& reply) {
    const auto* refused = std::get_if<reply::Refused>(&reply.value);
    EXPECT_TRUE(refused) << codec::to_value(reply).dump();
    return refused ? refused->reason : std::string();
  }
  // A missing row and an empty one both read as an empty string, so a check against "" does not
  // tell whether a row was deleted or blanked.
  std::string get(std::string_view key) { return sq::get_setting(*database_, key)->value_or(""); }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(sq::set_setting(*database_, key, value)); }
  std::vector<std::string> list(std::string_view key) { return sq::read_string_list(*database_, key); }

  // Members are destroyed in reverse order, so the fixture lets go of the database before the
  // folder that its file lies in.
  test_support::TempFolder folder_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<host::FleetRequests> fleet_;
  std::shared_ptr<DispatchParts> parts_;
  bool enrolled_ = false;
  bool web_on_ = false;
  bool cut_off_ = false;
  int leaves_ = 0;
  int wakes_ = 0;
  std::vector<std::string> keys_;
};

TEST_F(FleetRequestsTest, EnrollingNeedsAnAdministratorAndKeepsEachJoinerOnce) {
  // A person without an approval is not let through; nothing is sent.
  EXPECT_TRUE(std::holds_alternative<reply::NeedsAdmin>(ask(ops::FleetEnroll{"good-key"}, person(kAlice)).value));
  EXPECT_TRUE(keys_.empty());

  // A refused key must leave no trace: no joiner is written and no report is woken.
  EXPECT_EQ(refusal_of(ask(ops::FleetEnroll{"bad-key"}, admin(kAlice))), "The key was not accepted.");
  EXPECT_TRUE(list("fleet_joined_by").empty());
  EXPECT_EQ(wakes_, 0);

  // Alice joins twice on purpose. Three successful enrolments give two joiners, in the order they
  // first joined, yet three wakes, since a repeated join still wakes the report.
  for (const char* sid : {kAlice, kBob, kAlice}) {
    const auto status = data_of(ask(ops::FleetEnroll{"good-key"}, admin(sid)));
    EXPECT_EQ(status["enrolled"], true);
    EXPECT_EQ(status["organization"], "Acme");
  }
  EXPECT_EQ(list("fleet_joined_by"), (std::vector<std::string>{kAlice, kBob}));
  // Joining shares nobody's programs: each person agrees for themselves.
  EXPECT_TRUE(list("fleet_programs_by").empty());
  // Joining also counts as having been told of both watching and usage, with the same rule of one
  // entry per person.
  EXPECT_EQ(engine::watching::company::watching_told_users(*database_), (std::vector<std::string>{kAlice, kBob}));
  EXPECT_EQ(usage_company::told_list(*database_), (std::vector<std::string>{kAlice, kBob}));
  EXPECT_EQ(wakes_, 3);
}

TEST_F(FleetRequestsTest, LeavingWaitsForTheNetworkDuringACutOff) {
  enrolled_ = true;
  EXPECT_TRUE(std::holds_alternative<reply::NeedsAdmin>(ask(ops::FleetLeave{}, person(kAlice)).value));
  cut_off_ = true;
  // The count of leaves stays at zero because the refusal comes before the leave call, so the
  // enrolment is untouched and the same request succeeds once the cut-off ends.
  EXPECT_EQ(refusal_of(ask(ops::FleetLeave{}, admin(kAlice))), host::kCutOffCannotLeave);
  EXPECT_EQ(leaves_, 0);
  cut_off_ = false;
  EXPECT_EQ(data_of(ask(ops::FleetLeave{}, admin(kAlice)))["enrolled"], false);
  EXPECT_EQ(leaves_, 1);
}

TEST_F(FleetRequestsTest, TheStatusAddsTheWebLineOnlyWhileWebProtectionIsInForce) {
  enrolled_ = true;
  const auto without = data_of(ask(ops::FleetStatus{}, person(kAlice)));
  web_on_ = true;
  const auto with = data_of(ask(ops::FleetStatus{}, person(kAlice)));
  // Three lines become four: modules, web, usage, location. The web line is therefore at index 4 -
  // 3 = 1, and the last line stays the same.
  ASSERT_EQ(with["shared"].size(), without["shared"].size() + 1);
  // Before the usage and location lines.
  const auto& lines = with["shared"];
  EXPECT_EQ(lines[lines.size() - 3], std::string(host::kWebSharedLine));
  EXPECT_EQ(lines.back(), without["shared"].back());
  for (const auto& line : without["shared"]) EXPECT_NE(line, std::string(host::kWebSharedLine));
}

TEST_F(FleetRequestsTest, StoppingToShareProgramsClearsTheListAndReportsAtOnce) {
  set("fleet_programs_of:" + std::string(kBob), R"([{"name":"Old"}])");
  set("fleet_programs_sent", R"(["digest","2026-01-01T00:00:00+00:00"])");
  // Bob never shared: his row and the sent mark go all the same.
  (void)ask(ops::FleetSharePrograms{false}, person(kBob));
  EXPECT_EQ(get("fleet_programs_of:" + std::string(kBob)), "");
  EXPECT_EQ(get("fleet_programs_sent"), "");
  // Clearing the sent mark and waking the report go together.
  EXPECT_EQ(wakes_, 1);

  (void)ask(ops::FleetSharePrograms{true}, person(kAlice));
  EXPECT_EQ(list("fleet_programs_by"), std::vector<std::string>{kAlice});
  // A list is cut at 1000 programs, keeping the first ones: of App 0 to App 1499, the last kept is
  // App 999.
  std::vector<fleet::ProgramReport> programs(1500);
  for (std::size_t i = 0; i < programs.size(); ++i) programs[i].name = "App " + std::to_string(i);
  EXPECT_TRUE(std::holds_alternative<reply::Done>(ask(ops::FleetPrograms{programs}, person(kAlice)).value));
  auto kept = codec::from_text<std::vector<fleet::ProgramReport>>(get("fleet_programs_of:" + std::string(kAlice)));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1000u);
  EXPECT_EQ(kept->back().name, "App 999");
  // Alice's agreeing to share and her list add one wake between them.
  EXPECT_EQ(wakes_, 2);
  // Someone who does not share keeps nothing.
  (void)ask(ops::FleetPrograms{programs}, person(kBob));
  // Bob's list is dropped without an error, and since nothing changed there is no further wake.
  EXPECT_EQ(get("fleet_programs_of:" + std::string(kBob)), "");
  EXPECT_EQ(wakes_, 2);
}

TEST_F(FleetRequestsTest, ChangeNotesReadAsTheyAreOrAsNone) {
  struct Case {
    std::optional<std::string> stored;
    std::size_t notes;
  };
  // The case without a row has to come first: the cases share one database, and a row set by one
  // stays for the next.
  const std::vector<Case> cases = {
      {std::nullopt, 0},
      {"", 0},
      {"not json", 0},
      {R"([{"id":"a","at":"2026-01-01T00:00:00+00:00","text":"Acme switched off the Guest account."}])", 1},
  };
  for (const auto& c : cases) {
    if (c.stored) set("fleet_console_changes", *c.stored);
    const auto notes = data_of(ask(ops::ConsoleChanges{}, person(kAlice)));
    // Even unreadable text gives an empty array rather than a refusal, so the caller can go
    // through the reply without a special case.
    ASSERT_TRUE(notes.is_array());
    EXPECT_EQ(notes.size(), c.notes) << c.stored.value_or("(none)");
  }
}

TEST_F(FleetRequestsTest, QuickFixesAreKeptForJoinersWhileEnrolled) {
  fleet::QuickFixRun run{"0b8c6f0e-3f57-4a59-9a7b-2f9d3c1e5a41", "dns_cache", "Flush DNS cache",
                         DateTime::now().to_rfc3339_offset(), "done", true, "Flushed.", std::nullopt};
  auto bad = run;
  bad.fix = "format_disk";
  // Alice has not joined yet, but the answer is a refusal and not false: the run itself is checked
  // before the person.
  EXPECT_EQ(refusal_of(ask(ops::FleetQuickFix{bad}, person(kAlice))), host::kNotAQuickFixRun);
  // Not a joiner: not kept.
  EXPECT_EQ(data_of(ask(ops::FleetQuickFix{run}, person(kAlice))), false);
  // The flag alone would not be enough; the enrolment that follows puts Alice on the list of
  // joiners.
  enrolled_ = true;
  (void)ask(ops::FleetEnroll{"good-key"}, admin(kAlice));
  EXPECT_EQ(data_of(ask(ops::FleetQuickFix{run}, person(kAlice))), true);
  const auto kept = sq::fleet_quick_fixes_load(*database_);
  ASSERT_EQ(kept.size(), 1u);
  // The account name "PC\alice" is kept without its machine part.
  EXPECT_EQ(kept[0].windows_user, "alice");
  // Without a token that opens nothing is kept.
  enrolled_ = false;
  // A new id rules out a duplicate as the reason for the false. Alice is still a listed joiner, so
  // only the missing enrolment can cause it.
  run.id = "1b8c6f0e-3f57-4a59-9a7b-2f9d3c1e5a41";
  EXPECT_EQ(data_of(ask(ops::FleetQuickFix{run}, person(kAlice))), false);
}

TEST_F(FleetRequestsTest, BeingToldOfUsageCountsOnlyForJoiners) {
  (void)ask(ops::FleetUsageTold{}, person(kBob));
  EXPECT_TRUE(usage_company::told_list(*database_).empty());
  EXPECT_EQ(wakes_, 0);
  (void)ask(ops::FleetEnroll{"good-key"}, admin(kAlice));
  set(usage_company::kToldKey, "");
  (void)ask(ops::FleetUsageTold{}, person(kAlice));
  // Joining had already put Alice on this list. It was emptied just before, so her entry can only
  // come from the request itself.
  EXPECT_EQ(usage_company::told_list(*database_), std::vector<std::string>{kAlice});
  (void)ask(ops::FleetWatchingTold{}, person(kBob));
  // Watching differs from usage here: Bob never joined, yet his being told is recorded, after
  // Alice's entry from her enrolment.
  EXPECT_EQ(engine::watching::company::watching_told_users(*database_), (std::vector<std::string>{kAlice, kBob}));
  EXPECT_TRUE(std::holds_alternative<reply::Done>(ask(ops::FleetReportNow{}, person(kBob)).value));
}

}  // namespace app_lib::protection_service::requests_fleet_test
