// Helpers shared by the alert task tests: a database in a temporary folder, a
// scripted protection service, a collector of notices, a clock the test moves,
// and timers the test runs step by step.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::alerts::testing {

// The notices a task showed, in order.
struct Shown {
  std::vector<Notice> notices;
  NoticeSink sink() {
    return [this](const Notice& n) { notices.push_back(n); };
  }
  // The notices shown since the last call.
  std::vector<Notice> take() { return std::exchange(notices, {}); }
};

// A clock that stands still until the test moves it.
struct TestClock {
  DateTime at = DateTime::from_civil(2025, 3, 1, 12, 0, 0);
  Clock clock() {
    return [this] { return at; };
  }
  void pass(std::int64_t seconds) { at.seconds += seconds; }
};

// The service as a test scripts it: whether it is up, and the answer each
// request gives (a queue of answers is used up one per request, the last one
// staying). Every request is recorded.
class FakeService : public ServiceRequests {
 public:
  bool up = true;
  std::vector<db::ThreatLogEntry> alerts_sent;
  std::vector<std::string> asked;  // the op of every request, in order
  std::vector<DateTime> web_since;
  // Ids whose `record_alert` fails.
  std::vector<std::string> refuse_alerts;

  Asked<std::vector<fleet::ConsoleChange>> changes = std::vector<fleet::ConsoleChange>{};
  Asked<std::vector<db::ThreatLogEntry>> rows = std::vector<db::ThreatLogEntry>{};
  std::deque<Asked<web_protection::WebNews>> news;
  std::deque<Asked<network_cutoff::ForThePerson>> cutoff;
  Asked<fleet::FleetStatus> status = std::unexpected(std::string("no status"));

  bool is_up() const override { return up; }
  Asked<void> record_alert(const db::ThreatLogEntry& row) override {
    asked.push_back("record_alert");
    for (const auto& id : refuse_alerts) {
      if (id == row.id) return std::unexpected(std::string("The service did not answer."));
    }
    alerts_sent.push_back(row);
    return {};
  }
  Asked<std::vector<fleet::ConsoleChange>> console_changes() override {
    asked.push_back("console_changes");
    return changes;
  }
  Asked<std::vector<db::ThreatLogEntry>> detections(std::uint32_t limit) override {
    asked.push_back("detections " + std::to_string(limit));
    // The newest `limit`, as the service lists them.
    auto listed = rows;
    if (listed && listed->size() > limit) listed->resize(limit);
    return listed;
  }
  Asked<web_protection::WebNews> web_stopped(const DateTime& since) override {
    asked.push_back("web_stopped");
    web_since.push_back(since);
    return next(news, web_protection::WebNews{});
  }
  Asked<network_cutoff::ForThePerson> network_cutoff() override {
    asked.push_back("network_cutoff");
    return next(cutoff, network_cutoff::ForThePerson{});
  }
  Asked<fleet::FleetStatus> fleet_status() override {
    asked.push_back("fleet_status");
    return status;
  }

 private:
  template <class T>
  static Asked<T> next(std::deque<Asked<T>>& queue, T fallback) {
    if (queue.empty()) return fallback;
    auto answer = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return answer;
  }
};

// A database in a temporary folder, opened afresh on demand so that a test
// can start a second task over the same store, as after a restart.
class AlertDatabase {
 public:
  AlertDatabase() {
    auto opened = db::Database::open(folder_.path() / "data");
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().display());
    if (opened) database_ = *opened;
  }
  db::Database& operator*() const { return *database_; }
  const std::shared_ptr<db::Database>& handle() const { return database_; }
  DatabaseSource source() const {
    return [database = database_] { return database; };
  }
  std::optional<std::string> get(std::string_view key) const {
    auto value = db::sqlite::get_setting(*database_, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void set(std::string_view key, std::string_view value) const {
    auto done = db::sqlite::set_setting(*database_, key, value);
    EXPECT_TRUE(done.has_value());
  }

 private:
  test_support::TempFolder folder_;
  std::shared_ptr<db::Database> database_;
};

// Timers that run nothing by themselves: the test sees each wait a task asks
// for and runs the pending step when it chooses.
class StepTimers : public Timers {
 public:
  struct Step {
    std::optional<Seconds> wait;  // none for blocking work
    std::function<void()> run;
  };
  std::deque<Step> pending;

  void after(Seconds wait, std::function<void()> task) override {
    pending.push_back({wait, std::move(task)});
  }
  void blocking(std::function<void()> work) override { pending.push_back({std::nullopt, std::move(work)}); }

  // Runs the oldest pending step and gives its wait (none for blocking work).
  std::optional<Seconds> run_one() {
    EXPECT_FALSE(pending.empty());
    if (pending.empty()) return std::nullopt;
    auto step = std::move(pending.front());
    pending.pop_front();
    step.run();
    return step.wait;
  }
};

}  // namespace app_lib::alerts::testing
