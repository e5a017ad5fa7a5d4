// Problems from log records (through the log sink as well) and from slow
// answers of the protection service.
#include "net/error_report/sources.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "base/log.h"
#include "net/error_report/store.h"

namespace app_lib::error_report {
namespace {

class ProblemSourcesTest : public ::testing::Test {
 protected:
  // No folder is loaded here, so these tests look at the store through stored_problems() alone.
  void SetUp() override { reset_store(); }
  void TearDown() override { reset_store(); }
};

// What the store holds, one problem as "level kind message | where | reference".
std::vector<std::string> stored() {
  std::vector<std::string> out;
  for (const auto& p : stored_problems().problems) {
    std::string line = std::string(codec::word_of(p.level)) + " " + p.kind + " " + p.message;
    // The place and the reference are added only when present, so an expected line also shows that
    // a problem lacks them.
    if (auto where = p.context.find("where"); where != p.context.end()) {
      line += " | " + where->second.get<std::string>();
    }
    if (p.reference) line += " | " + *p.reference;
    out.push_back(line);
  }
  return out;
}

TEST_F(ProblemSourcesTest, LogRecordsThatBecomeProblems) {
  // An empty expected list means that the record is ignored. The whole store is compared, so a
  // record that produced a second problem would fail too.
  struct Case {
    LogRecord record;
    std::vector<std::string> expected;
  };
  // Only targets under app_lib count, and leading app_lib:: parts are stripped, even twice, while
  // a bare app_lib stays. Errors become problems unless they are the ransomware alert; warnings
  // need a reference code, which moves from the message to the reference along with the blanks
  // after it. The panic target changes the kind to panic. A line prefix is removed only when it
  // has four bracket groups.
  const Case cases[] = {
      {{"app_lib::engine::scanner", LogLevel::Error, "Scan failed: disk gone"},
       {"error log Scan failed: disk gone | engine::scanner"}},
      {{"app_lib::panic", LogLevel::Error, "panicked at main.cpp:3"},
       {"error panic panicked at main.cpp:3 | panic"}},
      {{"app_lib", LogLevel::Error, "top"}, {"error log top | app_lib"}},
      {{"app_lib::app_lib::x", LogLevel::Error, "twice"}, {"error log twice | x"}},
      {{"app_lib::monitor", LogLevel::Error, "RANSOMWARE ALERT: files renamed"}, {}},
      {{"app_lib::api", LogLevel::Warning, "Server slow"}, {}},
      {{"app_lib::api", LogLevel::Warning, "CV-00AB1F  Could not reach the server"},
       {"warning reference Could not reach the server | api | CV-00AB1F"}},
      {{"app_lib::api", LogLevel::Error, "CV-00AB1F Sign-in failed"},
       {"error log Sign-in failed | api | CV-00AB1F"}},
      {{"app_lib::api", LogLevel::Warning, "CV-00AB1Fx no blank"}, {}},
      {{"app_lib::api", LogLevel::Warning, "CV-00ab1f lower case"}, {}},
      {{"hyper::client", LogLevel::Error, "connection reset"}, {}},
      {{"app_lib::api", LogLevel::Other, "info line"}, {}},
      {{"app_lib::db", LogLevel::Error, "[2026-01-31][08:05:09][app_lib::db][ERROR] locked"},
       {"error log locked | db"}},
      {{"app_lib::db", LogLevel::Error, "[2026-01-31] [app_lib::db] not four groups"},
       {"error log [2026-01-31] [app_lib::db] not four groups | db"}},
  };
  for (const auto& c : cases) {
    // The store is emptied for each case, so earlier records cannot show up in or merge with the
    // result.
    reset_store();
    problem_from_log(c.record);
    EXPECT_EQ(stored(), c.expected) << c.record.target << ": " << c.record.text;
  }
}

TEST(ProblemSources, ReferenceCodesAndLinePrefixes) {
  // A code is CV-, six hex digits with capital letters, and then a blank. The blank is required,
  // so a code that ends the text gives nothing, and G is not a hex digit.
  EXPECT_EQ(reference_code("CV-0123AF text"), "CV-0123AF");
  EXPECT_EQ(reference_code("CV-0123AF"), std::nullopt);
  EXPECT_EQ(reference_code("CV-0123AG text"), std::nullopt);
  EXPECT_EQ(reference_code("XV-0123AF text"), std::nullopt);
  // Date and time may share the first group as long as four groups follow one another, and the
  // blank after them is optional. When the first group does not start like a date, or there are
  // too few groups, the text comes back unchanged.
  EXPECT_EQ(without_line_prefix("[2026-01-31 08:05:09][a][b][c] text"), "text");
  EXPECT_EQ(without_line_prefix("[2026-01-31 08:05:09][a][b][c]text"), "text");
  EXPECT_EQ(without_line_prefix("[x026-01-31][a][b][c] text"), "[x026-01-31][a][b][c] text");
  EXPECT_EQ(without_line_prefix("[2026-01-31]"), "[2026-01-31]");
}

TEST_F(ProblemSourcesTest, TheLogSinkFeedsTheStore) {
  // The logger's name serves as the record's target, so it decides both whether the record counts
  // and what is stored as its place. The sink sees the formatted text, and critical is stored at
  // the error level.
  auto logger = std::make_shared<spdlog::logger>("app_lib::engine::scanner", problem_log_sink());
  logger->error("Could not read {} bytes", 12);
  logger->warn("no code here");
  logger->critical("gone");
  auto library = std::make_shared<spdlog::logger>("asio", problem_log_sink());
  library->error("not ours");
  EXPECT_EQ(stored(), (std::vector<std::string>{"error log Could not read 12 bytes | engine::scanner",
                                                "error log gone | engine::scanner"}));
}

TEST_F(ProblemSourcesTest, InstalledOnTheDefaultLoggerEveryTargetFeedsTheStore) {
  // The default logger belongs to the whole process, so it is saved and swapped for one that
  // prints nothing before the source is installed.
  const auto previous = spdlog::default_logger();
  auto quiet = std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>());
  spdlog::set_default_logger(quiet);
  install_log_source();
  install_log_source();  // once is enough
  log::logger("app_lib::commands::settings")->error("Setting not saved");
  // The old logger goes back before the first ASSERT, since a failed ASSERT leaves the test at
  // once and would skip the restore.
  spdlog::set_default_logger(previous);
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 1u);
  // Repeats of a problem raise its count, so a source installed twice would show up here as 2.
  EXPECT_EQ(q.problems[0].count, 1u);
  EXPECT_EQ(q.problems[0].context.at("where"), "commands::settings");
}

TEST_F(ProblemSourcesTest, SlowRequestsAndSlowParts) {
  // scan_status is reported from 5 seconds and a part from 2, so 4 and 1 are just below. The other
  // two requests stay silent even at 60 and 90, so the limit depends on the request's name.
  report_slow_request("scan_status", 4);
  report_slow_request("fleet_report_now", 60);
  report_slow_request("import_vault", 90);
  report_slow_part("the threat count", 1);
  EXPECT_TRUE(stored_problems().problems.empty());

  report_slow_request("scan_status", 5);
  report_slow_request("scan_status", 9);
  report_slow_part("the threat count", 2);
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 2u);
  const auto& slow = q.problems[0];
  EXPECT_EQ(slow.kind, "service_slow");
  EXPECT_EQ(slow.level, ProblemLevel::Warning);
  // The message names the limit of 5 and not the measured time, so the reports of 5 and 9 seconds
  // have the same text and merge into one problem with count 2. The measured time is in the
  // context, which holds the 9 of the second report.
  EXPECT_EQ(slow.message, "The protection service took over 5 seconds to answer scan_status");
  EXPECT_EQ(slow.count, 2u);
  EXPECT_EQ(slow.context, (std::map<std::string, json::Value>{{"request", "scan_status"}, {"seconds", 9}}));
  const auto& part = q.problems[1];
  EXPECT_EQ(part.kind, "service_slow_part");
  EXPECT_EQ(part.message, "Answering a status, the threat count took over 2 seconds");
  // Comparing the whole map also fails on any extra key in the context.
  EXPECT_EQ(part.context, (std::map<std::string, json::Value>{{"part", "the threat count"}, {"seconds", 2}}));
}

}  // namespace
}  // namespace app_lib::error_report
