#include "service/update/by_itself.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "service/update/files.h"
#include "support/temp_folder.h"

namespace app_lib::update_service::by_itself {
namespace by_itself_test {

namespace fs = std::filesystem;
using Kind = ByItselfOutcome::Kind;

DateTime at(std::int64_t seconds) { return DateTime::from_unix(1'800'000'000 + seconds); }

TEST(ByItself, OutcomeTexts) {
  const std::vector<std::pair<ByItselfOutcome, std::string>> rows = {
      {{Kind::UpToDate, ""}, "up to date"},
      {{Kind::BeingInstalled, "1.2.4"}, "1.2.4 was offered and is being installed"},
      {{Kind::NotNow, "1.2.4 was tried lately"}, "not now: 1.2.4 was tried lately"},
      {{Kind::ServerNotAsked, "timed out"}, "the update server could not be asked: timed out"},
      {{Kind::NotFetched, "1.2.4: no answer"}, "could not be fetched: 1.2.4: no answer"},
      {{Kind::NotInstalled, "1.2.4: no reason given"}, "not installed: 1.2.4: no reason given"},
  };
  for (const auto& [outcome, text] : rows) EXPECT_EQ(outcome_text(outcome), text);
}

TEST(ByItself, TheFirstAttemptWaitsForAQuietSettleTime) {
  // settle 1800 s, jitter 600 s drawn at one half: ready 2100 s after the first quiet tick.
  Pacer pacer({std::chrono::seconds(60), std::chrono::seconds(1800), std::chrono::seconds(600),
               std::chrono::seconds(900)},
              [] { return 0.5; });
  std::int64_t t = 0;
  EXPECT_FALSE(pacer.ready(0, false, true, at(t)));
  for (t = 60; t < 2100; t += 60) ASSERT_FALSE(pacer.ready(0, false, true, at(t))) << t;
  EXPECT_TRUE(pacer.ready(0, false, true, at(2100)));
  // A running scan blocks it; an app open starts the settle time again.
  EXPECT_FALSE(pacer.ready(1, false, true, at(2160)));
  EXPECT_FALSE(pacer.ready(0, true, false, at(2220)));
  for (t = 2280; t < 2280 + 2100; t += 60) ASSERT_FALSE(pacer.ready(0, false, true, at(t))) << t;
  EXPECT_TRUE(pacer.ready(0, false, true, at(2280 + 2100)));
  // A long pause (the computer slept) starts it again too.
  EXPECT_FALSE(pacer.ready(0, false, true, at(2280 + 2100 + 301)));
  // Not wanted: never.
  EXPECT_FALSE(pacer.ready(0, false, false, at(100'000)));
}

TEST(ByItself, APausedScanOrGamingModeDelaysAtMostSixHours) {
  Pacer pacer({std::chrono::seconds(60), std::chrono::seconds(0), std::chrono::seconds(0), std::chrono::seconds(900)},
              [] { return 0.0; });
  std::int64_t t = 0;
  EXPECT_FALSE(pacer.ready(2, false, true, at(t)));
  for (t = 60; t < 21600; t += 60) ASSERT_FALSE(pacer.ready(2, false, true, at(t))) << t;
  EXPECT_TRUE(pacer.ready(2, false, true, at(21600)));
  pacer.after_attempt(kShortWait, at(21600));
  for (t = 21660; t < 21600 + 1800; t += 60) ASSERT_FALSE(pacer.ready(0, false, true, at(t))) << t;
  EXPECT_TRUE(pacer.ready(0, false, true, at(21600 + 1800)));
}

TEST(ByItself, GarbageInTheStateFileIsBegunAgain) {
  test_support::TempFolder temp;
  const auto path = temp / "update-service.json";
  temp.write("update-service.json", "garbage");
  ServiceSide side;
  side.now = [] { return at(0); };
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = "http://127.0.0.1:9"});
  ASSERT_TRUE(client);
  EXPECT_EQ(check_and_download(path, "1.2.3", side, **client),
            (ByItselfOutcome{Kind::NotNow, "what was remembered could not be read, and is begun again"}));
  auto read = read_state(path);
  ASSERT_TRUE(std::holds_alternative<UpdateServiceState>(read));
  const auto& state = std::get<UpdateServiceState>(read);
  EXPECT_EQ(state.lost_at, outcome_time(at(0)));
  EXPECT_EQ(state.install_id, std::nullopt);
  EXPECT_TRUE(lost_lately(state, at(21599)));
  EXPECT_FALSE(lost_lately(state, at(21600)));
  EXPECT_TRUE(lost_lately(state, at(-100)));
}

TEST(ByItself, ALeftOverOutcomeIsReportedOnceOrDeleted) {
  struct Row {
    std::string name;
    UpdateOutcome record;
    bool has_protection;
    bool kept;
    std::optional<std::string> reported;  // the failure text of the problem
  };
  const auto written = [](std::int64_t seconds) { return outcome_time(at(seconds)); };
  const std::vector<Row> rows = {
      {"installed, and it took effect", {"1.2.4", "1.2.3", written(-7200), "installed", true}, true, false, {}},
      {"begun ten minutes ago", {"1.2.4", "1.2.3", written(-600), std::nullopt, true}, true, true, {}},
      {"begun two hours ago, no change",
       {"1.2.5", "1.2.4", written(-7200), std::nullopt, true}, true, false,
       "it began, and nothing more was heard of it"},
      {"put off", {"1.2.5", "1.2.4", written(-7200), "put off: an app had been opened", true}, true, false, {}},
      {"installed, old version still here",
       {"1.2.5", "1.2.4", written(-60), "installed", false}, true, false,
       "the installer said it was done, and the old version is still here"},
      {"the installer failed", {"1.2.5", "1.2.4", written(-60), "the installer ended with code 2", true}, true,
       false, "the installer ended with code 2"},
      {"no protection host", {"1.2.5", "1.2.4", written(-60), "the installer ended with code 2", true}, false, true,
       {}},
  };
  for (const Row& row : rows) {
    test_support::TempFolder temp;
    const auto path = temp / "update-outcome.json";
    ASSERT_TRUE(write_outcome(path, row.record));
    std::vector<Problem> problems;
    ServiceSide side;
    side.now = [] { return at(0); };
    side.report = [&](Problem p) { problems.push_back(std::move(p)); };
    std::optional<UpdateOutcome> last;
    look_at_outcome(path, "1.2.4", row.has_protection, last, side);
    EXPECT_EQ(fs::exists(path), row.kept) << row.name;
    ASSERT_EQ(problems.size(), row.reported ? 1u : 0u) << row.name;
    if (!row.reported) continue;
    EXPECT_EQ(problems[0].kind, "update_failed");
    EXPECT_EQ(problems[0].message, "An update did not install: " + *row.reported) << row.name;
    EXPECT_EQ(problems[0].context.at("to"), row.record.version);
    EXPECT_EQ(problems[0].context.at("by_itself"), row.record.by_itself);
    // The same record again is not reported twice.
    ASSERT_TRUE(write_outcome(path, row.record));
    look_at_outcome(path, "1.2.4", row.has_protection, last, side);
    EXPECT_EQ(problems.size(), 1u) << row.name;
  }
  // A record that does not read is deleted.
  test_support::TempFolder temp;
  temp.write("update-outcome.json", "{");
  ServiceSide side;
  std::optional<UpdateOutcome> last;
  look_at_outcome(temp / "update-outcome.json", "1.2.4", true, last, side);
  EXPECT_FALSE(fs::exists(temp / "update-outcome.json"));
}

TEST(ByItself, TheTaskRemembersTheChoiceAndLogsEachNewStatusOnce) {
  test_support::TempFolder temp;
  ServiceSide side;
  std::vector<std::string> log;
  side.log = [&](std::string_view line) { log.emplace_back(line); };
  std::atomic<int> asked = 0;
  side.has_protection = [] { return true; };
  side.api_client = [&]() -> std::expected<std::shared_ptr<api::ApiClient>, std::string> {
    ++asked;
    return std::unexpected(std::string("the proxy cannot be used"));
  };
  // Each tick is a minute later; the attempt after one fails waits half an hour.
  std::atomic<std::int64_t> minute = 0;
  side.now = [&] { return at(60 * minute.load()); };
  // Forty minutes of a quiet computer whose people want updates by themselves.
  side.conditions = [&]() -> std::expected<Conditions, std::string> {
    if (minute.load() >= 40) return std::unexpected(std::string("the test has seen enough"));
    ++minute;
    return Conditions{false, 0, true};
  };
  StopSignal stop;
  std::thread task([&] {
    run(temp.path(), "1.2.3", side, stop,
        {std::chrono::seconds(0), std::chrono::seconds(120), std::chrono::seconds(0), std::chrono::seconds(20)});
  });
  while (minute.load() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.send();
  task.join();
  // Ready two minutes after the first quiet tick, then again 30 minutes later;
  // the same status is logged once.
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(log, std::vector<std::string>{
                     "no app is open: the update server could not be asked: the proxy cannot be used"});
  auto state = read_state(temp / "update-service.json");
  ASSERT_TRUE(std::holds_alternative<UpdateServiceState>(state));
  EXPECT_EQ(std::get<UpdateServiceState>(state).wanted, true);
}

}  // namespace by_itself_test
}  // namespace app_lib::update_service::by_itself
