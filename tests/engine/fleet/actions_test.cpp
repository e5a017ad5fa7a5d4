/*
 * Runs console orders against a real database in a temporary folder and checks the text each one
 * answers and what it leaves behind. The fixture replaces the scan starter and the tool runner in
 * the context with lambdas that log their calls, so the tests see what an order would have set
 * off. Most tests pass one order to run_action, which gives back a success or a failure text. The
 * batch test uses run_actions instead and reads the results back from the database. Flags on the
 * fixture make either lambda fail.
 */
#include "engine/fleet/actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "engine/cutoff/console_actions.h"
#include "engine/fleet/report_state.h"
#include "engine/fleet/sections.h"
#include "engine/fleet/threat_ref.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/threat_log.h"
#include "support/temp_folder.h"

namespace fleet_actions_test {

namespace fa = app_lib::fleet_actions;
namespace fleet = app_lib::fleet;
namespace db = app_lib::db;
namespace scanner = app_lib::engine::scanner;

// The scan type comes after the reference, so a scan order has to pass std::nullopt for the
// reference first. The last field of the order is left empty here.
fleet::ConsoleAction order(std::string id, std::string kind, std::optional<std::string> ref = std::nullopt,
                           std::optional<std::string> scan_type = std::nullopt) {
  return fleet::ConsoleAction{std::move(id), std::move(kind), std::move(ref), std::move(scan_type), std::nullopt};
}

class ConsoleActions : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(folder_.path() / "db");
    // The context gets a plain pointer and does not own the database; database_ has to stay open
    // for as long as orders run.
    context_.db = database_.get();
    context_.state = std::make_shared<fleet::FleetReportState>();
    context_.scan_state = std::make_shared<app_lib::Guarded<scanner::ScanState>>();
    // Starts with an owner on purpose: the scan test checks that the owner is emptied, which would
    // prove nothing if it were empty from the start.
    context_.scan_owner = std::make_shared<app_lib::Guarded<std::optional<std::string>>>(std::string("S-1-22-1-1000"));
    context_.begin_scan = [this](std::string_view kind,
                                 const std::optional<std::vector<std::filesystem::path>>& folders)
        -> std::expected<void, std::string> {
      // The call is logged before it can be refused, so a refused scan shows up in scans_ too. The
      // flag is read at call time, so a test can set it after SetUp.
      scans_.push_back({std::string(kind), folders});
      if (refuse_scan_) return std::unexpected(std::string("A scan is already running."));
      return {};
    };
    context_.run_tool = [this](std::string_view program, std::span<const std::string>)
        -> std::expected<fa::ToolOutcome, std::string> {
      // Only the program's name is kept: a test sees which tools ran and in what order, not their
      // arguments.
      tools_.emplace_back(program);
      return fa::ToolOutcome{tool_exit_, tool_exit_ == 0 ? "" : "Access is denied.\n"};
    };
  }
  // ASSERT_TRUE leaves only this helper when it fails, so the calling test is marked failed but
  // runs on.
  void record(const scanner::ThreatInfo& info, std::string_view action) {
    ASSERT_TRUE(db::sqlite::record_threat(*database_, info, std::nullopt, action));
  }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& change : fleet::console_changes(*database_)) out.push_back(change.text);
    return out;
  }
  void set_scan(scanner::ScanStatus status) {
    (void)context_.scan_state->with([&](scanner::ScanState& s) { s.status = status; });
  }

  // Members are destroyed in reverse order: the context goes before the database it points to, and
  // the database before the folder that holds its files.
  app_lib::test_support::TempFolder folder_;
  std::shared_ptr<db::Database> database_;
  fa::ActionContext context_;
  std::vector<std::pair<std::string, std::optional<std::vector<std::filesystem::path>>>> scans_;
  std::vector<std::string> tools_;
  bool refuse_scan_ = false;
  int tool_exit_ = 0;
};

TEST_F(ConsoleActions, OrdersThatAreNotKnownOrNotWholeSayWhy) {
  struct Case {
    fleet::ConsoleAction order;
    std::string failure;
  };
  // Words are matched exactly, without trimming or folding case: "Fix" is an unknown kind,
  // "firewall " with its trailing space is an unknown setting and "Quick" is no scan type.
  const std::vector<Case> cases = {
      {order("1", "Fix", "firewall"), "This version of Corvantis does not know how to do that."},
      {order("2", "reboot"), "This version of Corvantis does not know how to do that."},
      {order("3", "fix"), "No setting was named."},
      {order("4", "fix", "firewall "), "Corvantis does not change that setting from the console."},
      {order("5", "scan", std::nullopt, "Quick"), "Only a Quick Scan or a Full Scan can be asked for."},
      {order("6", "scan"), "Only a Quick Scan or a Full Scan can be asked for."},
      {order("7", "review"), "Nothing was named to review."},
      {order("8", "review", "no-such-id"), "This computer no longer has that detection."},
      {order("9", "quarantine"), "No file was named."},
      {order("10", "quarantine", "f0000000000000000000000000000000000000000"),
       "This computer has no such file among its detections."},
      {order("11", "cutoff"), std::string(app_lib::network_cutoff::kNoServiceHere)},
      {order("12", "release"), std::string(app_lib::network_cutoff::kNoServiceHere)},
  };
  for (const auto& c : cases) {
    const auto outcome = fa::run_action(context_, c.order);
    // Has to stop the test here, since error() may not be called on an outcome that holds a value.
    ASSERT_FALSE(outcome) << c.order.id;
    EXPECT_EQ(outcome.error(), c.failure) << c.order.id;
  }
  // Checked once after the loop, so it covers every case above: a refused order starts no scan,
  // runs no tool and leaves no note.
  EXPECT_TRUE(scans_.empty());
  EXPECT_TRUE(tools_.empty());
  EXPECT_TRUE(notes().empty());
}

TEST_F(ConsoleActions, AScanStartsForNobodyWithTheQuickFolders) {
  context_.quick_scan_folders = std::vector<std::filesystem::path>{"/home/a/Downloads"};
  EXPECT_EQ(fa::run_action(context_, order("1", "scan", std::nullopt, "quick")).value(),
            "Quick Scan started on the computer.");
  EXPECT_EQ(fa::run_action(context_, order("2", "scan", std::nullopt, "full")).value(),
            "Full Scan started on the computer.");
  ASSERT_EQ(scans_.size(), 2u);
  EXPECT_EQ(scans_[0].first, "quick");
  EXPECT_EQ(scans_[0].second, context_.quick_scan_folders);
  // A full scan passes no folders at all, even though quick scan folders are set in the context.
  EXPECT_EQ(scans_[1].second, std::nullopt);
  // The stars unwrap what lock() returns; what is left is the optional owner itself, now empty.
  EXPECT_EQ(**context_.scan_owner->lock(), std::nullopt);
  refuse_scan_ = true;
  // The scan starter's own refusal reaches the console word for word.
  EXPECT_EQ(fa::run_action(context_, order("3", "scan", std::nullopt, "full")).error(), "A scan is already running.");
}

// A limit of zero lets both answers be checked without a real wait. A paused scan counts as still
// running; a completed one does not.
TEST_F(ConsoleActions, ABusyScanIsWaitedForUntilTheLimit) {
  set_scan(scanner::ScanStatus::Paused);
  EXPECT_EQ(fa::wait_for_idle_scan(context_.scan_state, std::chrono::seconds(0)),
            "A scan on the computer was still running, so this was not done. Ask again later.");
  set_scan(scanner::ScanStatus::Completed);
  EXPECT_EQ(fa::wait_for_idle_scan(context_.scan_state, std::chrono::seconds(0)), std::nullopt);
}

TEST_F(ConsoleActions, AReviewFindsTheDetectionByIdOrFileReference) {
  const scanner::ThreatInfo serious{"t-1", "Trojan.X", folder_.path().string() + "/gone.exe", "high", "malware",
                                    "2026-01-01T10:00:00+00:00", "malicious", std::nullopt, std::nullopt};
  const scanner::ThreatInfo mild{"t-2", "Adware.Y", folder_.path().string() + "/mild.exe", "low", "adware",
                                 "2026-01-01T11:00:00+00:00", "suspicious", std::nullopt, std::nullopt};
  record(serious, "reported");
  record(mild, "reported");
  const auto by_ref = fa::run_action(context_, order("1", "review", fleet::file_reference(serious.name, serious.path)));
  ASSERT_TRUE(by_ref) << by_ref.error();
  EXPECT_EQ(*by_ref, "Marked reviewed on the computer.");
  const auto by_id = fa::run_action(context_, order("2", "review", "t-2"));
  ASSERT_TRUE(by_id) << by_id.error();
  // The mild detection is found but needs no review, and that is answered as a success, not as a
  // failure.
  EXPECT_EQ(*by_id, "Nothing on the computer needed reviewing for it.");
}

TEST_F(ConsoleActions, QuarantineGoesByTheFindingsState) {
  struct Case {
    std::string action;
    std::expected<std::string, std::string> outcome;
  };
  // None of these files is ever created. That "allowed", "restored" and "cleared" still get their
  // own texts shows that the recorded action is judged before the missing file is.
  const std::vector<Case> cases = {
      {"quarantined", std::string("It was already quarantined.")},
      {"allowed", std::unexpected(std::string("Not quarantined: someone at the computer marked it safe."))},
      {"restored", std::unexpected(std::string("Not quarantined: someone at the computer restored it from quarantine."))},
      {"blocked_by_windows", std::unexpected(std::string("Not quarantined: the file is no longer there."))},
      {"cleared", std::unexpected(std::string("Not quarantined: it was found clean when checked again."))},
      {"reported", std::unexpected(std::string("Not quarantined: the file is no longer there."))},  // file gone
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own path and id, or an earlier record could answer for a later one. The
    // increment falls between the two: the first case is file0.exe with the id q-1.
    const std::string path = folder_.path().string() + "/file" + std::to_string(n++) + ".exe";
    const scanner::ThreatInfo info{"q-" + std::to_string(n), "Trojan.Y", path, "high", "malware",
                                   "2026-01-01T10:00:00+00:00", "malicious", std::nullopt, std::nullopt};
    record(info, c.action);
    EXPECT_EQ(fa::run_action(context_, order("o", "quarantine", fleet::file_reference(info.name, path))), c.outcome)
        << c.action;
  }
  EXPECT_TRUE(scans_.empty());
}

TEST_F(ConsoleActions, AFixThatWorksLeavesANoteAndOneThatFailsLeavesNone) {
  const auto done = fa::run_action(context_, order("1", "fix", "auto_updates"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Automatic updates switched back on. Its security checks run again with this report.");
  EXPECT_EQ(tools_, (std::vector<std::string>{"sc", "sc"}));
  EXPECT_EQ(notes(), std::vector<std::string>{"Your company switched automatic updates back on on this computer."});
  // From here the tool fails with "Access is denied." and a line break; the answer below carries
  // that text without the break.
  tool_exit_ = 5;
  const auto refused = fa::run_action(context_, order("2", "fix", "guest_account"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The system did not make the change: Access is denied.");
  // Still the one note of the first fix.
  EXPECT_EQ(notes().size(), 1u);
}

TEST_F(ConsoleActions, EveryOrderOfABatchGetsItsResultEvenWhenOneFaults) {
  // The faulty scan sits between two orders that work, so the third result shows that the batch
  // goes on after an exception. The exception's own text, "broken", must not reach the console.
  context_.begin_scan = [](std::string_view, const std::optional<std::vector<std::filesystem::path>>&)
      -> std::expected<void, std::string> { throw std::runtime_error("broken"); };
  const std::vector<fleet::ConsoleAction> orders = {order("a", "checks"), order("b", "scan", std::nullopt, "full"),
                                                     order("c", "checks")};
  (void)fleet::new_console_actions(*database_, orders);
  fa::run_actions(context_, orders);
  const auto results = fleet::action_results(*database_);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (fleet::ActionResult{"a", true, "Its security checks run again with this report."}));
  EXPECT_EQ(results[1], (fleet::ActionResult{"b", false, "Corvantis could not finish it."}));
  EXPECT_EQ(results[2], (fleet::ActionResult{"c", true, "Its security checks run again with this report."}));
  // Nothing is left pending, and the report goes out at once.
  EXPECT_TRUE(fleet::orphaned_actions(*database_).empty());
  std::atomic<bool> stopping{false};
  // The deadline has already come, so ReportNow can only be due to a wake that run_actions left
  // behind, not to waiting.
  EXPECT_EQ(context_.state->wake.wait_until(fleet::SteadyClock::now(), stopping), fleet::Woken::ReportNow);
}

}  // namespace fleet_actions_test
