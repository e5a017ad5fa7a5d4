/*
 * Drives the update worker through its hooks, with a real database in a temporary folder and
 * everything else replaced by lambdas. Records are stored as a setting; run_pass loads them, runs
 * the due ones and writes back their new states and a line in the activity log. For machine-wide
 * updates run_for_everyone hands the request to the service and then asks for its status until the
 * job ends, is lost or takes too long. Sleeping only moves the fixture's clock forward, so long
 * waits pass at once.
 */
#include "engine/software/worker.h"

#include <gtest/gtest.h>

#include "engine/software/outcome.h"
#include "store/db/activity.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::software_updates {
namespace worker_test {

using engine::software::Failed;
using engine::software::NeedsClose;
using engine::software::Outcome;
using engine::software::Reason;
using engine::software::SoftwareUpdateJob;
using engine::software::SoftwareUpdateRequest;
using engine::software::Updated;
using software::Record;
using software::UpdateState;

using Status = std::expected<std::optional<SoftwareUpdateJob>, std::string>;

class SoftwareWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::open(temp_.path());
    ASSERT_TRUE(opened);
    hooks_.database = *opened;
    hooks_.now = [] { return DateTime::from_civil(2026, 6, 1, 12, 0, 0); };
    hooks_.clock = [this] { return clock_; };
    // Sleep and clock share clock_: a loop that sleeps between asks sees time pass and can reach
    // its deadline. Without this step the timeout test would never end.
    hooks_.sleep = [this](std::chrono::milliseconds d) { clock_ += d; };
    hooks_.announce = [this] { ++announced_; };
    hooks_.service_up = [] { return true; };
    hooks_.ask_update = [](const SoftwareUpdateRequest&) -> std::expected<void, std::string> { return {}; };
  }

  // Replaces the whole stored list. The records are waiting, go from version 1 to 2 and use the
  // package as the name, which is why log messages read "A.One 2". With mine set they go to
  // run_for_person.
  void records(std::vector<std::string> packages, bool mine) {
    std::vector<Record> list;
    for (auto& p : packages)
      list.push_back({p, mine, p, "1", "2", UpdateState::Waiting, 0, "x", std::nullopt});
    ASSERT_TRUE(db::sqlite::set_setting(*hooks_.database, kRecordsKey, codec::to_text(list)));
  }
  // Answers the status asks from a script, then repeats the last answer.
  void status_script(std::vector<Status> answers) {
    // The hook outlives this call and may be copied, so the answers and the position are shared
    // rather than held as locals.
    auto left = std::make_shared<std::vector<Status>>(std::move(answers));
    auto asked = std::make_shared<std::size_t>(0);
    hooks_.ask_status = [left, asked, this]() -> Status {
      ++asks_;
      // Stops at the last answer: with two answers, asks 0, 1, 2 and 3 give answers 0, 1, 1 and 1.
      // The script must hold at least one answer, as the size minus one would wrap around on an
      // empty one.
      const std::size_t i = std::min(*asked, left->size() - 1);
      ++*asked;
      return (*left)[i];
    };
  }
  // A job without an outcome counts as still running. It is for everyone, not for this user, to
  // match the requests the tests send.
  static SoftwareUpdateJob job(std::string package, std::string to,
                               std::optional<Outcome> outcome = std::nullopt) {
    return {{std::move(package), std::move(to), false}, "t", std::move(outcome), std::nullopt};
  }
  // Throws if the outcome is anything but a failure, which fails the test. The reference points
  // into the outcome, so with a temporary it may be used only within the same expression.
  static const Failed& failed(const Outcome& o) { return std::get<Failed>(o.value); }

  test_support::TempFolder temp_;
  WorkerHooks hooks_;
  UpdateQueue queue_;
  std::chrono::steady_clock::time_point clock_{};
  int announced_ = 0;
  int asks_ = 0;
};

TEST_F(SoftwareWorkerTest, APassRunsDueRecordsOneAfterAnotherInStoredOrder) {
  records({"A.One", "B.Two", "C.Three"}, true);
  std::vector<std::string> ran;
  hooks_.run_for_person = [&](const SoftwareUpdateRequest& r) -> Outcome {
    ran.push_back(r.package);
    if (r.package == "B.Two") return Outcome(NeedsClose{{"b.exe"}});
    return Outcome(Updated{"1", r.to, false});
  };
  // True tells the caller that something was updated, so a new check is worthwhile.
  EXPECT_TRUE(run_pass(queue_, hooks_));
  EXPECT_EQ(ran, (std::vector<std::string>{"A.One", "B.Two", "C.Three"}));
  // Three records ran, which makes two announcements for each.
  EXPECT_EQ(announced_, 6);
  const auto after = load_records(*hooks_.database);
  EXPECT_EQ(after[0].state, UpdateState::Updated);
  EXPECT_EQ(after[1].state, UpdateState::WaitingToClose);
  // The app that must be closed first runs again on the next pass only.
  ran.clear();
  // Updated records are no longer due, so only B.Two runs. It must still be closed, nothing was
  // updated, and the pass returns false.
  EXPECT_FALSE(run_pass(queue_, hooks_));
  EXPECT_EQ(ran, (std::vector<std::string>{"B.Two"}));
}

TEST_F(SoftwareWorkerTest, EveryFinishedUpdateIsWrittenToTheActivityLog) {
  records({"A.One", "B.Two"}, true);
  hooks_.run_for_person = [](const SoftwareUpdateRequest& r) -> Outcome {
    if (r.package == "B.Two") return software::outcome_from_reason(Reason::HashMismatch, "expected a, downloaded b");
    return Outcome(Updated{"1", r.to, true});
  };
  run_pass(queue_, hooks_);
  auto lines = db::activity::list(*hooks_.database, 10);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  // The clock hook returns one fixed time, so the two lines can't be told apart by when they were
  // written. They are picked by status instead of position.
  const auto& refused = (*lines)[0].status == "hash_mismatch" ? (*lines)[0] : (*lines)[1];
  const auto& updated = (*lines)[0].status == "hash_mismatch" ? (*lines)[1] : (*lines)[0];
  EXPECT_EQ(refused.kind, "software.update");
  EXPECT_EQ(refused.status, "hash_mismatch");
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(refused.message,
            "B.Two 2 was not updated: The downloaded installer isn't the one its publisher listed, so it was not run. "
            "(expected a, downloaded b)");
  EXPECT_EQ(updated.status, "updated");
  EXPECT_TRUE(updated.done);
  // The last field of Updated is the restart flag, and it adds the second half of this message.
  EXPECT_EQ(updated.message, "A.One 2 was updated; the computer must restart to finish");

  const Record vlc{"VideoLAN.VLC", false, "VLC media player", "3.0.20", "3.0.21", UpdateState::Running, 0, "x",
                   std::nullopt};
  EXPECT_EQ(activity_line(vlc, Outcome(NeedsClose{{"vlc.exe", "helper.exe"}})).message,
            "VLC media player 3.0.21 waits for these programs to be closed: vlc.exe, helper.exe");
  EXPECT_EQ(activity_line(vlc, Outcome(engine::software::AlreadyCurrent{"3.0.21"})).status, "already_current");
}

TEST_F(SoftwareWorkerTest, APassThatUpdatedNothingAsksForNoCheck) {
  records({"A.One"}, true);
  hooks_.run_for_person = [](const SoftwareUpdateRequest&) {
    return software::outcome_from_reason(Reason::Download);
  };
  EXPECT_FALSE(run_pass(queue_, hooks_));
  // Stands for a pass already under way: a second one returns false at once and leaves the fresh
  // record waiting with nothing run.
  queue_.pass_running = true;
  records({"A.Two"}, true);
  EXPECT_FALSE(run_pass(queue_, hooks_));
  EXPECT_EQ(load_records(*hooks_.database)[0].state, UpdateState::Waiting);
}

TEST_F(SoftwareWorkerTest, AnUpdateForEveryoneWithoutTheService) {
  hooks_.service_up = [] { return false; };
  // The script is there only to count asks: with the service down the update fails before any
  // status is requested, and it may be retried.
  status_script({Status(std::nullopt)});
  const SoftwareUpdateRequest r{"A.B", "2", false};
  const Outcome o = run_for_everyone(r, hooks_);
  EXPECT_EQ(failed(o).reason, Reason::NoService);
  EXPECT_TRUE(failed(o).retry);
  EXPECT_EQ(failed(o).detail, std::nullopt);
  EXPECT_EQ(asks_, 0);
}

TEST_F(SoftwareWorkerTest, RefusalsOfTheServiceKeepTheirText) {
  status_script({Status(std::nullopt)});
  const std::string busy = "Another app is being updated. Try again in a minute.";
  hooks_.ask_update = [&](const SoftwareUpdateRequest&) -> std::expected<void, std::string> {
    return std::unexpected(busy);
  };
  // The service refuses with plain text. An ordinary refusal is taken as busy and keeps its text
  // as the detail; one saying that the service did not answer becomes NoService.
  const Outcome o = run_for_everyone({"A.B", "2", false}, hooks_);
  EXPECT_EQ(failed(o).reason, Reason::Busy);
  EXPECT_EQ(failed(o).detail, busy);
  hooks_.ask_update = [](const SoftwareUpdateRequest&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("The protection service did not answer: gone"));
  };
  EXPECT_EQ(failed(run_for_everyone({"A.B", "2", false}, hooks_)).reason, Reason::NoService);
}

TEST_F(SoftwareWorkerTest, WatchingTheServicesJob) {
  const SoftwareUpdateRequest r{"A.B", "2", false};
  const Outcome done(Updated{"1", "2", false});
  // Same package in other case, still running, then done.
  status_script({Status(job("a.b", "2")), Status(job("A.B", "2", done))});
  EXPECT_EQ(run_for_everyone(r, hooks_), done);
  EXPECT_EQ(asks_, 2);

  // The service reports a job for version 3 where 2 was requested. That isn't the job being
  // watched, so it is taken as lost in a restart.
  status_script({Status(job("A.B", "3"))});
  EXPECT_EQ(failed(run_for_everyone(r, hooks_)).detail, "the service restarted during the update");

  // Thirty failed asks in a row wait on; the thirty-first ends it, and a
  // "still running" between them starts the count again.
  std::vector<Status> script(30, Status(std::unexpected(std::string("no answer"))));
  script.push_back(Status(job("A.B", "2")));
  for (int i = 0; i < 31; ++i) script.push_back(Status(std::unexpected(std::string("no answer"))));
  asks_ = 0;
  status_script(script);
  EXPECT_EQ(failed(run_for_everyone(r, hooks_)).detail, "the service stopped answering");
  // 30 failures, one running answer and 31 more failures make 62 asks. If the running answer
  // didn't reset the count, the next failure would be the thirty-first and end it at ask 32.
  EXPECT_EQ(asks_, 62);

  // The single answer repeats, so the job runs forever and only the deadline can end the watch.
  // Time is measured from here because clock_ keeps what the earlier cases added.
  status_script({Status(job("A.B", "2"))});
  const auto start = clock_;
  const Outcome late = run_for_everyone(r, hooks_);
  EXPECT_EQ(failed(late).reason, Reason::TimedOut);
  EXPECT_GE(clock_ - start, std::chrono::seconds(3000));
}

}  // namespace worker_test
}  // namespace app_lib::software_updates
