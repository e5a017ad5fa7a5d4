/*
 * Checks the stored list of app updates and the list of ignored versions, which are kept as JSON
 * text in the settings table. Each fixture test has a database in a temporary folder: it stores a
 * check or records, runs a command on the UpdateQueue and reads the settings back. Queueing and
 * ignoring need a stored check first. take_next then marks a due record as Running, and finish
 * moves it on by its outcome. Times are measured from the fixed kNow, so limits can be tested to
 * the second. The last test needs no database and matches a job with the update asked for.
 */
#include "engine/software/update_list.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "engine/software/outcome.h"

#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::software_updates {
namespace update_list_test {

using engine::software::Reason;
using software::App;
using software::AppStatus;
using software::Ignored;
using software::Record;
using software::SoftwareCheck;
using software::UpdateOffer;
using software::UpdateState;

const DateTime kNow = DateTime::from_civil(2026, 6, 1, 12, 0, 0);

// Without an explicit available version the offer's version is used. Passing one makes rows that
// have a version but no offer, or an offer that differs from the available version. Nothing ties
// the status to the offer, so a test must choose a pair that fits.
App row(std::string id, bool mine, AppStatus status, std::optional<UpdateOffer> offer,
        std::optional<std::string> available = std::nullopt) {
  App a;
  a.id = id;
  a.name = id + " app";
  a.installed = "1.0";
  a.available = available ? available : (offer ? std::optional<std::string>(offer->to) : std::nullopt);
  a.status = status;
  a.for_this_user = mine;
  a.offer = std::move(offer);
  return a;
}

class SoftwareUpdateListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::open(temp_.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
  }

  void store_check(const SoftwareCheck& check) {
    ASSERT_TRUE(db::sqlite::set_setting(*db_, kCheckKey, codec::to_text(check)));
  }
  // Writes the setting directly, so a test can start from states that would take several commands
  // to reach, such as a record that already failed three times.
  void store_records(const std::vector<Record>& records) {
    ASSERT_TRUE(db::sqlite::set_setting(*db_, kRecordsKey, codec::to_text(records)));
  }
  std::string setting(std::string_view key) {
    auto v = db::sqlite::get_setting(*db_, key);
    return v && *v ? **v : std::string("<none>");
  }

  static SoftwareCheck sample_check() {
    SoftwareCheck check;
    check.checked_at = "2026-06-01T11:00:00+00:00";
    // Tests use these rows by index: 0 and 1 have plain updates, 5 has a version without an offer
    // and 6 has an empty id. Add new rows at the end. The flag in UpdateOffer marks a step to a
    // new major version.
    check.apps = {
        row("Mozilla.Firefox", false, AppStatus::SecurityUpdate, UpdateOffer{"128.0", false}),
        row("VideoLAN.VLC", true, AppStatus::UpdateAvailable, UpdateOffer{"3.0.21", false}),
        row("Python.Python.3.11", false, AppStatus::EndOfLife, UpdateOffer{"3.13.1", true}),
        row("Git.Git", false, AppStatus::UpdateAvailable, UpdateOffer{"3.0.0", true}),
        row("Opera.Opera", false, AppStatus::NewerFromPublisher, UpdateOffer{"9", false}),
        row("Zoom.Zoom", false, AppStatus::UpToDate, std::nullopt, "6.0"),
        row("", false, AppStatus::NotKnown, std::nullopt),
    };
    return check;
  }

  std::expected<std::size_t, std::string> queue(std::vector<std::pair<std::string, bool>> requests,
                                                bool all) {
    // The callback counts announcements, so a test can tell whether a refused request stayed
    // silent.
    return queue_updates(&queue_, db_.get(), requests, all, kNow, [this] { ++announced_; });
  }

  // Members are destroyed in reverse order, so the fixture gives up its database before the folder
  // object goes.
  test_support::TempFolder temp_;
  std::shared_ptr<db::Database> db_;
  UpdateQueue queue_;
  int announced_ = 0;
};

TEST_F(SoftwareUpdateListTest, QueueingOneAppByName) {
  // No check is stored yet, so there is no list to find the app in. This must run before
  // store_check.
  EXPECT_EQ(queue({{"Mozilla.Firefox", false}}, false).error(), kCheckFirst);
  store_check(sample_check());

  // An empty error means that the request must queue exactly one app.
  struct Case {
    std::string package;
    bool mine;
    std::optional<std::string_view> error;
  };
  // Ids match without regard to case, but for_this_user must match too, so the second row finds no
  // app. The next three are listed, and each is refused for its own reason: no offer, an update
  // that can't be done in place, and a new major version.
  const std::vector<Case> cases = {
      {"mozilla.FIREFOX", false, std::nullopt},
      {"Mozilla.Firefox", true, kNotListed},
      {"Zoom.Zoom", false, kNoOffer},
      {"Opera.Opera", false, kNoUpdateInPlace},
      {"Git.Git", false, kNewMajor},
      {"Python.Python.3.11", false, std::nullopt},  // end of life: a new major version asked by name
  };
  for (const auto& c : cases) {
    auto queued = queue({{c.package, c.mine}}, false);
    if (c.error) {
      ASSERT_FALSE(queued) << c.package;
      EXPECT_EQ(queued.error(), *c.error);
    } else {
      ASSERT_TRUE(queued) << c.package << ": " << queued.error();
      EXPECT_EQ(*queued, 1u);
    }
  }
  const auto records = load_records(*db_);
  ASSERT_EQ(records.size(), 2u);
  // The record takes the spelling of the check, not that of the request.
  EXPECT_EQ(records[0].package, "Mozilla.Firefox");
  EXPECT_EQ(records[0].state, UpdateState::Waiting);
  EXPECT_EQ(records[0].from, "1.0");
  EXPECT_EQ(records[0].to, "128.0");
  EXPECT_EQ(records[0].at, "2026-06-01T12:00:00+00:00");
  EXPECT_EQ(records[1].to, "3.13.1");
  // Two of the six requests were queued, and the four refused ones announced nothing.
  EXPECT_EQ(announced_, 2);
}

TEST_F(SoftwareUpdateListTest, QueueingReplacesAllButARunningRecord) {
  store_check(sample_check());
  // This record is under way to 127.0 while the check offers 128.0. Replacing it would lose track
  // of the update in progress.
  Record running{"Mozilla.Firefox",    false, "Firefox", "1.0",       "127.0",
                 UpdateState::Running, 0,     "x",       std::nullopt};
  Record gave_up{"videolan.vlc",
                 true,
                 "VLC",
                 "1.0",
                 "3.0.20",
                 UpdateState::GaveUp,
                 3,
                 "x",
                 software::outcome_from_reason(Reason::Download)};
  store_records({running, gave_up});
  auto queued = queue({{"Mozilla.Firefox", false}}, false);
  ASSERT_TRUE(queued);
  // Leaving a running record alone is not an error: the call succeeds and reports that it queued
  // none.
  EXPECT_EQ(*queued, 0u);
  queued = queue({{"VideoLAN.VLC", true}}, false);
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 1u);
  const auto records = load_records(*db_);
  // The record is replaced where it stands and not added a second time. Its three attempts and
  // last outcome are cleared, so the new version starts with a full set of tries.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], running);
  EXPECT_EQ(records[1].package, "videolan.vlc");  // the stored text of the id stays
  EXPECT_EQ(records[1].state, UpdateState::Waiting);
  EXPECT_EQ(records[1].attempts, 0u);
  EXPECT_EQ(records[1].last, std::nullopt);
  EXPECT_EQ(records[1].to, "3.0.21");
}

TEST_F(SoftwareUpdateListTest, QueueingEveryRowSkipsWhatItMayNotQueueAndIgnoredRows) {
  store_check(sample_check());
  ASSERT_TRUE(set_ignored(&queue_, db_.get(), "VideoLAN.VLC", true, true));
  std::vector<std::pair<std::string, bool>> every;
  for (const auto& a : sample_check().apps) every.emplace_back(a.id, a.for_this_user);
  // With all set, a row that can't be queued is passed over instead of failing the call. Of the
  // seven rows one is ignored, two step to a new major version, one can't be updated in place, one
  // has no offer and one has no id. The end of life row can be queued by name but not this way.
  auto queued = queue(every, true);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, 1u);  // Firefox only
  // An ignored app is still queued when asked for by name.
  EXPECT_EQ(*queue({{"VideoLAN.VLC", true}}, false), 1u);
}

TEST_F(SoftwareUpdateListTest, IgnoringAVersion) {
  EXPECT_EQ(set_ignored(&queue_, db_.get(), "Zoom.Zoom", false, true).error(), kCheckFirst);
  store_check(sample_check());
  ASSERT_TRUE(set_ignored(&queue_, db_.get(), "zoom.zoom", false, true));
  // The entry stores the id as the check spells it and the available version, 6.0, although this
  // row has no offer.
  EXPECT_EQ(load_ignored(*db_), (std::vector<Ignored>{{"Zoom.Zoom", false, "6.0"}}));
  auto status = current_status(db_.get(), false);
  ASSERT_TRUE(status.check);
  // The stored check is not asked to carry the flag: current_status gives it back already set on
  // the matching row.
  EXPECT_TRUE(status.check->apps[5].ignored);

  // A failure leaves the earlier entry of that app in place.
  SoftwareCheck without = sample_check();
  // With no version there is nothing an entry could be tied to.
  without.apps[5].available.reset();
  store_check(without);
  EXPECT_EQ(set_ignored(&queue_, db_.get(), "Zoom.Zoom", false, true).error(), kNothingToIgnore);
  EXPECT_EQ(load_ignored(*db_).size(), 1u);
  // Taking an entry away needs no available version, so it works even with the check that has just
  // refused to add one.
  ASSERT_TRUE(set_ignored(&queue_, db_.get(), "Zoom.Zoom", false, false));
  EXPECT_TRUE(load_ignored(*db_).empty());
  // A missing queue or database is answered with an error text, even for a request that would
  // change nothing.
  EXPECT_EQ(set_ignored(nullptr, db_.get(), "Zoom.Zoom", false, false).error(), "not ready");
  EXPECT_EQ(set_ignored(&queue_, nullptr, "Zoom.Zoom", false, false).error(), "no database");
}

TEST_F(SoftwareUpdateListTest, IgnoredEntriesLastUntilAnotherVersionIsOffered) {
  // Versions must be equal, not just begin alike: 3.0 does not cover the offered 3.0.21. The third
  // entry equals row 6 in every part once its version is set to an empty text, so the empty id
  // alone keeps it from matching.
  std::vector<Ignored> ignored = {
      {"mozilla.firefox", false, "128.0"}, {"VideoLAN.VLC", true, "3.0"}, {"", false, ""}};
  SoftwareCheck check = sample_check();
  check.apps[6].available = "";
  mark_ignored(check, ignored);
  EXPECT_TRUE(check.apps[0].ignored);
  EXPECT_FALSE(check.apps[1].ignored);
  EXPECT_FALSE(check.apps[6].ignored);  // an empty id is never ignored
  ASSERT_TRUE(db::sqlite::set_setting(*db_, kIgnoredKey, codec::to_text(ignored)));
  // Entries that no longer match are removed from the setting, which leaves the first of the
  // three.
  prune_ignored(*db_, check);
  EXPECT_EQ(load_ignored(*db_), (std::vector<Ignored>{{"mozilla.firefox", false, "128.0"}}));
  // A check that could not run lists no apps. Read as a normal result it would clear every entry,
  // so pruning must leave the list alone.
  SoftwareCheck unavailable;
  unavailable.unavailable = engine::software::Unavailable{engine::software::NoWinget{}};
  prune_ignored(*db_, unavailable);
  EXPECT_EQ(load_ignored(*db_).size(), 1u);
}

// An ignored entry stays while some listed app has its package (ASCII case
// ignored), the same for_this_user and, as the version it would be offered,
// the entry's version.
TEST_F(SoftwareUpdateListTest, AnIgnoredEntryStaysWhileItsVersionIsOffered) {
  SoftwareCheck check;
  // This row shows 2.0 as available but offers 2.1, and the offer decides. The available version
  // is compared when a row has no offer, which is how the entry for 5.1 is kept.
  check.apps = {row("Vendor.Editor", false, AppStatus::UpdateAvailable, UpdateOffer{"2.1", false}, "2.0"),
                row("Vendor.Player", false, AppStatus::UpToDate, std::nullopt, "5.1"),
                row("Vendor.Tool", false, AppStatus::UpToDate, std::nullopt, "1.0"),
                row("Vendor.Bare", false, AppStatus::UpToDate, std::nullopt)};
  const std::vector<Ignored> ignored = {
      {"Vendor.Editor", false, "2.0"},  // the offer moved on to 2.1
      {"vendor.player", false, "5.1"},  // matched without regard to case
      {"Vendor.Tool", true, "1.0"},     // listed only for all users
      {"Vendor.Gone", false, "3.0"},    // no such app any more
      {"Vendor.Bare", false, "1.0"},    // an app with no version never matches
  };
  ASSERT_TRUE(db::sqlite::set_setting(*db_, kIgnoredKey, codec::to_text(ignored)));
  prune_ignored(*db_, check);
  // The kept entry still has its own lower-case spelling, not that of the check.
  EXPECT_EQ(load_ignored(*db_), (std::vector<Ignored>{ignored[1]}));
}

TEST_F(SoftwareUpdateListTest, TakingAndFinishingRecords) {
  // Gives the time that many seconds before kNow, in the form the records store.
  const auto at = [](std::int64_t seconds_ago) {
    return DateTime::from_unix(kNow.seconds - seconds_ago).to_rfc3339_offset();
  };
  // A failed update is due again after 3600 seconds: the first record is one second short and the
  // second is just due. A time that can't be read counts as due, so such a record can't get stuck.
  // A refused record is not taken, and one waiting for a program to close is taken with no wait.
  store_records({
      {"A.Retry", false, "a", std::nullopt, "2", UpdateState::RetryLater, 1, at(3599), std::nullopt},
      {"B.Retry", false, "b", std::nullopt, "2", UpdateState::RetryLater, 1, at(3600), std::nullopt},
      {"C.Odd", true, "c", std::nullopt, "2", UpdateState::RetryLater, 1, "yesterday", std::nullopt},
      {"D.Done", true, "d", std::nullopt, "2", UpdateState::Refused, 0, at(0), std::nullopt},
      {"E.Close", true, "e", std::nullopt, "2", UpdateState::WaitingToClose, 0, at(0), std::nullopt},
  });
  std::vector<std::pair<std::string, bool>> taken;
  std::vector<std::string> order;
  // Each record taken is added to the list given to the next call, and the loop ends when no other
  // record is due. The order is that of the stored list.
  while (auto r = take_next(&queue_, db_.get(), kNow, taken)) {
    EXPECT_EQ(r->state, UpdateState::Running);
    taken.emplace_back(r->package, r->for_this_user);
    order.push_back(r->package);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"B.Retry", "C.Odd", "E.Close"}));

  const auto retryable = software::outcome_from_reason(Reason::Download);
  // The id is matched without regard to case. Each call adds a failure even though the record is
  // no longer Running after the first, so one earlier failure and these three make 4.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(finish(&queue_, db_.get(), retryable, "b.retry", false, kNow));
  }
  // This reason does not allow a retry, so a single failure ends in Refused without using up the
  // tries.
  ASSERT_TRUE(
      finish(&queue_, db_.get(), software::outcome_from_reason(Reason::Unsigned), "C.Odd", true, kNow));
  // Not counted as an end: the record waits for the named program to close, and the outcome is
  // kept in last so that its name can still be shown.
  ASSERT_TRUE(finish(&queue_, db_.get(), engine::software::Outcome(engine::software::NeedsClose{{"e.exe"}}),
                     "E.Close", true, kNow));
  // The record may have been removed while its update ran, so finding none counts as success.
  EXPECT_TRUE(finish(&queue_, db_.get(), retryable, "Not.There", false, kNow));
  const auto records = load_records(*db_);
  EXPECT_EQ(records[1].state, UpdateState::GaveUp);
  EXPECT_EQ(records[1].attempts, 4u);  // it had one failure before
  EXPECT_EQ(records[2].state, UpdateState::Refused);
  EXPECT_EQ(records[4].state, UpdateState::WaitingToClose);
  EXPECT_EQ(records[4].last, engine::software::Outcome(engine::software::NeedsClose{{"e.exe"}}));
  EXPECT_FALSE(finish(nullptr, db_.get(), retryable, "A.Retry", false, kNow));
}

TEST_F(SoftwareUpdateListTest, RetriesEndAfterThreeFailures) {
  // Starts with no failures, unlike the record above: the first failure gives RetryLater, and the
  // third reaches the limit and gives GaveUp.
  store_records({{"A.B", false, "a", std::nullopt, "2", UpdateState::Running, 0, "x", std::nullopt}});
  const auto retryable = software::outcome_from_reason(Reason::NoService);
  ASSERT_TRUE(finish(&queue_, db_.get(), retryable, "A.B", false, kNow));
  EXPECT_EQ(load_records(*db_)[0].state, UpdateState::RetryLater);
  ASSERT_TRUE(finish(&queue_, db_.get(), retryable, "A.B", false, kNow));
  ASSERT_TRUE(finish(&queue_, db_.get(), retryable, "A.B", false, kNow));
  const auto r = load_records(*db_)[0];
  EXPECT_EQ(r.state, UpdateState::GaveUp);
  EXPECT_EQ(r.attempts, 3u);
}

TEST_F(SoftwareUpdateListTest, StartRecoversRunningRecordsAndPrunes) {
  const auto at = [](std::int64_t seconds_ago) {
    return DateTime::from_unix(kNow.seconds - seconds_ago).to_rfc3339_offset();
  };
  // A finished record is kept for less than a day: at 86400 seconds it goes, at 86399 it stays.
  // Here a time that can't be read means removal, while for a retry it means due now.
  store_records({
      {"A.Run", false, "a", std::nullopt, "2", UpdateState::Running, 1, at(10), std::nullopt},
      {"B.Old", false, "b", std::nullopt, "2", UpdateState::Updated, 0, at(86400), std::nullopt},
      {"C.New", false, "c", std::nullopt, "2", UpdateState::Updated, 0, at(86399), std::nullopt},
      {"D.Odd", false, "d", std::nullopt, "2", UpdateState::Updated, 0, "soon", std::nullopt},
  });
  // A record still Running at start has lost its update. It becomes RetryLater with the time set
  // to kNow, so its hour of waiting begins again, and the attempt count stays at 1.
  recover_at_start(&queue_, db_.get(), kNow);
  const auto records = load_records(*db_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].state, UpdateState::RetryLater);
  EXPECT_EQ(records[0].attempts, 1u);
  EXPECT_EQ(records[0].at, kNow.to_rfc3339_offset());
  EXPECT_EQ(records[1].package, "C.New");
  // Nothing is due after the recovery, so no wake may be pending and the wait runs out.
  EXPECT_FALSE(queue_.wake.wait(std::chrono::milliseconds(1), std::atomic<bool>{false}));
  store_records({{"W.Wait", false, "w", std::nullopt, "2", UpdateState::Waiting, 0, at(0), std::nullopt}});
  prune_and_wake(&queue_, db_.get(), kNow);
  // The wake was given before this wait began, so it must be remembered and not lost when no one
  // is waiting yet.
  EXPECT_TRUE(queue_.wake.wait(std::chrono::milliseconds(1), std::atomic<bool>{false}));
}

TEST_F(SoftwareUpdateListTest, AnUnreadableElementIsSetAsideNotLost) {
  // The second element has a state this code does not know. Elements are read one by one, so the
  // first is still usable.
  const std::string stored =
      R"([{"package":"A.B","for_this_user":false,"name":"a","from":null,"to":"2","state":"waiting","attempts":0,"at":"x","last":null},)"
      R"({"package":"C.D","for_this_user":false,"name":"c","from":null,"to":"2","state":"paused_by_newer_release","attempts":0,"at":"x","last":null}])";
  ASSERT_TRUE(db::sqlite::set_setting(*db_, kRecordsKey, stored));
  const auto read = load_records(*db_);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].package, "A.B");
  // Writing the shortened list would drop the element that could not be read. The whole earlier
  // text is therefore copied to the .unreadable key first, with the cancelled record still in it.
  ASSERT_TRUE(cancel(&queue_, db_.get(), "A.B", false, {}));
  EXPECT_EQ(setting("software_update_records.unreadable"), stored);
  EXPECT_EQ(setting(kRecordsKey), "[]");

  // This text is not JSON at all. It reads as an empty list, and the next write sets it aside in
  // the same way.
  ASSERT_TRUE(db::sqlite::set_setting(*db_, kIgnoredKey, "[{\"package\": oops"));
  EXPECT_TRUE(load_ignored(*db_).empty());
  store_check(sample_check());
  ASSERT_TRUE(set_ignored(&queue_, db_.get(), "Zoom.Zoom", false, true));
  EXPECT_EQ(setting("software_ignored.unreadable"), "[{\"package\": oops");
}

TEST_F(SoftwareUpdateListTest, AListThatCannotBeWrittenIsAnsweredNotDropped) {
  store_check(sample_check());
  for (const auto key : {kRecordsKey, kIgnoredKey}) {
    // Saving may add the row or change it, so both kinds of write are refused. The trigger looks
    // at the key, which leaves the stored check readable and the other settings writable.
    for (const char* when : {"INSERT", "UPDATE"}) {
      db::testing::exec_on_file(db_->file(),
                                fmt::format("CREATE TRIGGER refuse_{0}_{1} BEFORE {0} ON settings "
                                            "WHEN new.key = '{2}' BEGIN SELECT RAISE(ABORT, "
                                            "'refused'); END;",
                                            when, key == kRecordsKey ? "r" : "i", key));
    }
  }
  // Takes any result type, since the commands return different values on success. Looking for the
  // trigger's own word shows that the failure came from the write and not from an earlier check.
  const auto failed = [](const auto& result) {
    return !result && result.error().find("refused") != std::string::npos;
  };
  EXPECT_TRUE(failed(save_records(*db_, {Record{}})));
  EXPECT_TRUE(failed(save_ignored(*db_, {Ignored{"A.B", false, "1"}})));
  // The commands answer it: nothing is counted as queued, ignored or cancelled.
  EXPECT_TRUE(failed(queue({{"Mozilla.Firefox", false}}, false)));
  EXPECT_TRUE(failed(set_ignored(&queue_, db_.get(), "Zoom.Zoom", false, true)));
  // No such record exists, because the queueing above failed. The error shows that cancel writes
  // the list even when it has nothing to remove.
  EXPECT_TRUE(failed(cancel(&queue_, db_.get(), "Mozilla.Firefox", false, {})));
  // The key was not created, so no part of the refused list was left behind.
  EXPECT_EQ(setting(kRecordsKey), "<none>");
}

TEST(SoftwareUpdateJobs, JobOutcomeForTheAskedUpdate) {
  engine::software::SoftwareUpdateRequest asked{"Mozilla.Firefox", "128.0", false};
  // Same app in another letter case, same version and same user flag, so this is the job asked
  // for. It has no outcome yet and counts as still running.
  engine::software::SoftwareUpdateJob job{
      {"mozilla.firefox", "128.0", false}, "t", std::nullopt, std::nullopt};
  EXPECT_TRUE(std::holds_alternative<JobStillRuns>(job_outcome_for(job, asked)));
  job.outcome = software::outcome_from_reason(Reason::Busy);
  EXPECT_EQ(std::get<engine::software::Outcome>(job_outcome_for(job, asked)), *job.outcome);
  // The job still has its outcome, but for 128.1. Handing that out would report the result of a
  // different update, so the answer is the same as with no job at all.
  job.request.to = "128.1";
  EXPECT_TRUE(std::holds_alternative<JobNotThere>(job_outcome_for(job, asked)));
  EXPECT_TRUE(std::holds_alternative<JobNotThere>(job_outcome_for(std::nullopt, asked)));
}

}  // namespace update_list_test
}  // namespace app_lib::software_updates
