// The findings of a status: counted within the caller's scope, read once and
// then answered from the host's table, waited for (briefly) while the reader
// refreshes a stale entry, and never a failure.
#include "service/protection/status_findings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "service/protection/host.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/findings.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::host {
namespace status_findings_test {

using namespace std::chrono_literals;
using test_support::TempFolder;

// Callers built here are equal, so findings_key(ada_caller()) finds the same table entry that an
// earlier status call made for Ada.
Caller ada_caller() {
  Caller caller;
  caller.user_sid = "S-1-22-1-1";
  caller.session = 3;
  return caller;
}

// Gives each test a fresh host whose database read is replaced by a counting fake. Tests change
// counts_ between calls: an answer with the old number came from the table, one with the new
// number from another read.
class StatusFindingsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->read_findings = [this](const FindingsKey& key, const PathScope&)
        -> std::expected<db::FindingSummary, std::string> {
      // Counted before the failure check, so a failed read counts as a read too.
      ++reads_;
      if (fail_) return std::unexpected(std::string("database is locked"));
      return db::FindingSummary{.total = static_cast<std::uint32_t>(key.sid.size()), .needs_action = counts_};
    };
  }
  std::shared_ptr<ProtectionHost> host_ = std::make_shared<ProtectionHost>();
  std::atomic<int> reads_{0};
  std::uint32_t counts_ = 1;
  bool fail_ = false;
};

TEST_F(StatusFindingsTable, TheFirstStatusReadsAndTheNextIsAnsweredFromTheTable) {
  const auto first = status_findings(*host_, PathScope{}, ada_caller());
  EXPECT_EQ(first.needs_action, 1u);
  counts_ = 2;
  EXPECT_EQ(status_findings(*host_, PathScope{}, ada_caller()).needs_action, 1u);
  EXPECT_EQ(reads_.load(), 1);
  // Another account, or the same one as an administrator, has its own entry.
  Caller admin = ada_caller();
  // The SID and session stay the same, so the second read below can only come from the
  // administrator flag being part of the key.
  admin.is_admin = true;
  EXPECT_EQ(status_findings(*host_, PathScope{}, admin).needs_action, 2u);
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(StatusFindingsTable, WithoutAReaderAStaleEntryIsReadAgainAtOnce) {
  (void)status_findings(*host_, PathScope{}, ada_caller());
  counts_ = 5;
  // Without this the entry would still be fresh and the call below would answer 1 from the table,
  // as in the test above. With no reader running, the call does the read itself and so gets 5.
  host_->findings.mark_changed(host_->findings_wake);
  const auto began = SteadyClock::now();
  EXPECT_EQ(status_findings(*host_, PathScope{}, ada_caller()).needs_action, 5u);
  EXPECT_LT(SteadyClock::now() - began, kFindingsWait);
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(StatusFindingsTable, AReaderThatDoesNotAnswerIsWaitedForAtMostUntilTheDeadline) {
  (void)status_findings(*host_, PathScope{}, ada_caller());
  host_->findings.mark_changed(host_->findings_wake);
  // The flag alone makes the call wait for a refresh. When the wait runs out it falls back on the
  // old entry: the answer is 1, not 9, and the read count stays at 1.
  host_->findings.reader_running = true;  // but it never refreshes
  counts_ = 9;
  const auto began = SteadyClock::now();
  EXPECT_EQ(status_findings(*host_, PathScope{}, ada_caller()).needs_action, 1u) << "the stale counts";
  const auto waited = SteadyClock::now() - began;
  EXPECT_GE(waited, kFindingsWait);
  // The extra two seconds leave room for a slow machine; the lower bound is the one that proves
  // the wait took place.
  EXPECT_LT(waited, kFindingsWait + 2s);
  EXPECT_EQ(reads_.load(), 1);
}

TEST_F(StatusFindingsTable, AReaderThatRefreshesInTimeIsWaitedFor) {
  (void)status_findings(*host_, PathScope{}, ada_caller());
  host_->findings.mark_changed(host_->findings_wake);
  host_->findings.reader_running = true;
  // Plays the reader by hand. The entry must already exist, because at() throws on a missing key,
  // and the first status call made it. The counts and the stale flag change under one lock, so the
  // waiting call can't see one without the other. The fake would answer 1, so a 4 can only come
  // from this thread.
  std::thread reader([this] {
    std::this_thread::sleep_for(100ms);
    {
      std::lock_guard lock(host_->findings.mutex);
      auto& entry = host_->findings.entries.at(findings_key(ada_caller()));
      entry.summary.needs_action = 4;
      entry.stale = false;
    }
    host_->findings.answered.notify_all();
  });
  EXPECT_EQ(status_findings(*host_, PathScope{}, ada_caller()).needs_action, 4u);
  // The thread uses the fixture's host, and destroying a joinable std::thread ends the program, so
  // the join must come before the test returns.
  reader.join();
}

TEST_F(StatusFindingsTable, AFailedReadAnswersZerosAndLeavesTheEntryStale) {
  fail_ = true;
  EXPECT_EQ(status_findings(*host_, PathScope{}, ada_caller()), db::FindingSummary{});
  std::lock_guard lock(host_->findings.mutex);
  // The failed read still leaves an entry, but a stale one, so its zeros are not kept as a fresh
  // answer.
  EXPECT_TRUE(host_->findings.entries.at(findings_key(ada_caller())).stale);
}

TEST(StatusFindingsSummary, CountsTheCallersFindingsByStateAndLeavesOthersOut) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "ada");
  std::filesystem::create_directories(temp / "bob");
  auto database = db::testing::open_or_fail(temp / "db");
  int next_id = 0;
  auto record = [&](const std::filesystem::path& path, const char* action) {
    std::ofstream(path) << "x";
    engine::scanner::ThreatInfo threat{"id-" + std::to_string(++next_id), "Malware.Known.Signature", path.string(),
                                       "critical", "Trojan", db::stored_time_now(), "malicious"};
    // A failed ASSERT in a lambda leaves only the lambda; the test itself runs on.
    ASSERT_TRUE(db::sqlite::record_threat(*database, threat, std::nullopt, action));
  };
  record(temp / "ada" / "one.exe", "reported");
  record(temp / "ada" / "two.exe", "quarantined");
  record(temp / "bob" / "theirs.exe", "reported");
  const std::vector<UserProfile> profiles{{"S-1-22-1-1", (temp / "ada").string()},
                                          {"S-1-22-1-2", (temp / "bob").string()}};
  auto everything = read_finding_summary(*database, PathScope{.allow_all = true}, std::nullopt);
  ASSERT_TRUE(everything) << everything.error();
  auto ada = read_finding_summary(*database, PathScope::for_caller(profiles, "S-1-22-1-1", false),
                                  std::string("S-1-22-1-1"));
  ASSERT_TRUE(ada) << ada.error();
  EXPECT_EQ(everything->total, 3u);
  EXPECT_EQ(ada->total, 2u) << "the other person's finding is not counted";
  // Of Ada's two findings, one.exe was only reported and needs action, while two.exe is already
  // quarantined.
  EXPECT_EQ(ada->needs_action, 1u);
  // Each finding falls in exactly one state, so the states add up to the total. A new state has to
  // join this sum.
  EXPECT_EQ(ada->total, ada->quarantined + ada->needs_action + ada->marked_safe + ada->restored + ada->gone +
                            ada->cleared + ada->blocked_by_windows);
}

TEST(StatusFindingsSummary, AModuleIsOffOnlyForExactlyFalse) {
  TempFolder temp;
  auto database = db::testing::open_or_fail(temp / "db");
  // With no database the answer is unknown, neither on nor off.
  EXPECT_EQ(module_enabled(nullptr, "realtime"), std::nullopt);
  EXPECT_EQ(module_enabled(database.get(), "realtime"), true) << "missing counts as on";
  // The comparison is case-sensitive: "False" leaves the module on.
  ASSERT_TRUE(db::sqlite::set_setting(*database, "module.realtime.enabled", "False"));
  EXPECT_EQ(module_enabled(database.get(), "realtime"), true);
  ASSERT_TRUE(db::sqlite::set_setting(*database, "module.realtime.enabled", "false"));
  EXPECT_EQ(module_enabled(database.get(), "realtime"), false);
}

}  // namespace status_findings_test
}  // namespace app_lib::protection_service::host
