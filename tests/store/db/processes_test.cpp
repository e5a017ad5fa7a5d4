// Two processes on one database file, and a process killed while it writes.
// The other processes are this test program itself, started again with a
// filter that runs only the worker below and an argument that says what to do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "platform/system/paths.h"
#include "platform/process/process.h"
#include "store/db/db_test_support.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"
#include "store/db/stats.h"

namespace app_lib::db {
namespace {

using testing::open_or_fail;
using testing::query_file;
using testing::TempFolder;

constexpr std::string_view kJobFlag = "--corvantis-db-job=";
constexpr int kIncrements = 120;
constexpr int kBatchRows = 50;

// The job given to this process: "<what>|<data folder>|<tag>", or empty.
std::vector<std::string> job() {
  for (const auto& arg : ::testing::internal::GetArgvs()) {
    if (!arg.starts_with(kJobFlag)) continue;
    std::vector<std::string> parts;
    std::string rest = arg.substr(kJobFlag.size());
    for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1)) {
      parts.push_back(rest.substr(0, bar));
    }
    parts.push_back(rest);
    return parts;
  }
  return {};
}

platform::ChildProcess start_worker(const std::string& what, const std::filesystem::path& folder,
                                    const std::string& tag) {
  auto self = platform::executable_path();
  EXPECT_TRUE(self.has_value());
  platform::ProcessCommand command{
      *self,
      {"--gtest_filter=DbWorker.DISABLED_RunJob", "--gtest_also_run_disabled_tests",
       std::string(kJobFlag) + what + "|" + folder.string() + "|" + tag},
      0};
  auto child = platform::ChildProcess::start(command);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  return std::move(*child);
}

// The worker: not run in the ordinary test run, only when started by the tests
// below.
TEST(DbWorker, DISABLED_RunJob) {
  const auto parts = job();
  if (parts.size() != 3) GTEST_SKIP() << "no job given";
  auto database = open_or_fail(parts[1]);
  ASSERT_TRUE(database);
  if (parts[0] == "count") {
    // Read-change-write of a counter and of a JSON list, over and over.
    for (int i = 0; i < kIncrements; ++i) {
      auto stats = sqlite::update_app_stats(*database, [](sqlite::AppStats& s) { ++s.threats_blocked; });
      ASSERT_TRUE(stats.has_value()) << stats.error().display();
      auto added = sqlite::add_reviewed_detection(*database, parts[2] + "-" + std::to_string(i));
      ASSERT_TRUE(added.has_value()) << added.error().display();
    }
  } else if (parts[0] == "fill") {
    // Batches of rows, each committed whole; the count of rows committed is
    // told after each commit, until the process is killed.
    for (int batch = 0;; ++batch) {
      auto writer = lock_writer(*database);
      ASSERT_TRUE(writer.has_value());
      auto tx = Transaction::begin(**writer, Transaction::Kind::Immediate);
      ASSERT_TRUE(tx.has_value());
      for (int i = 0; i < kBatchRows; ++i) {
        auto stmt = (*writer)->prepare(
            "INSERT INTO activity_log (id, kind, status, done, message, at) VALUES "
            "(?1, 'fill', 'x', 1, ?2, '2024-01-01T00:00:00+00:00')");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(
            stmt->bind_all(std::to_string(batch * kBatchRows + i), std::string(2000, 'm')).has_value());
        ASSERT_TRUE(stmt->run().has_value());
      }
      ASSERT_TRUE(tx->commit().has_value());
      std::printf("committed %d\n", (batch + 1) * kBatchRows);
      std::fflush(stdout);
    }
  }
}

TEST(DbProcesses, TwoWritersLoseNoUpdate) {
  TempFolder temp;
  // Both processes also make the new file's schema at the same time.
  auto first = start_worker("count", temp.path(), "a");
  auto second = start_worker("count", temp.path(), "b");
  // Drain both outputs so neither blocks on a full pipe, then wait.
  auto first_out = first.take_output();
  auto second_out = second.take_output();
  std::string second_said;
  std::thread drain([&] {
    if (auto bytes = second_out.read_all()) second_said.assign(bytes->begin(), bytes->end());
  });
  std::string first_said;
  if (auto bytes = first_out.read_all()) first_said.assign(bytes->begin(), bytes->end());
  drain.join();
  first.wait();
  second.wait();
  // What the workers printed, shown when a count comes out wrong.
  const std::string said = "first worker:\n" + first_said + "\nsecond worker:\n" + second_said;

  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  auto stats = sqlite::app_stats(*database);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->threats_blocked, 2u * kIncrements) << said;
  const auto reviewed = sqlite::reviewed_detection_set(*database);
  EXPECT_EQ(reviewed.size(), 2u * kIncrements) << said;
  for (const char* tag : {"a", "b"}) {
    for (int i = 0; i < kIncrements; ++i) {
      EXPECT_TRUE(reviewed.contains(std::string(tag) + "-" + std::to_string(i))) << tag << i;
    }
  }
}

TEST(DbProcesses, KilledWriterLeavesEveryCommittedRow) {
  TempFolder temp;
  ASSERT_TRUE(open_or_fail(temp.path()));
  auto child = start_worker("fill", temp.path(), "-");
  auto out = child.take_output();
  int told = 0;
  std::string pending;
  std::uint8_t buffer[4096];
  while (told < 10 * kBatchRows) {
    auto n = out.read(buffer);
    ASSERT_TRUE(n.has_value() && *n > 0) << "the writer ended early";
    pending.append(reinterpret_cast<const char*>(buffer), *n);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      int count = 0;
      if (std::sscanf(pending.substr(0, end).c_str(), "committed %d", &count) == 1) told = count;
    }
  }
  // Killed in the middle of whatever batch it is writing now.
  child.kill_group();
  child.wait();

  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  const auto file = database->file();
  EXPECT_EQ(query_file(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const int rows = std::stoi(query_file(file, "SELECT COUNT(*) FROM activity_log WHERE kind = 'fill'").at(0));
  EXPECT_GE(rows, told);
  EXPECT_EQ(rows % kBatchRows, 0) << "a batch was left half written";
  EXPECT_EQ(query_file(file, "SELECT MAX(CAST(id AS INTEGER)) + 1 FROM activity_log").at(0),
            std::to_string(rows));
}

}  // namespace
}  // namespace app_lib::db
