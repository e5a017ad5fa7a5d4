/*
 * Checks how refusals are answered and logged, and how a RefusalLog thins out repeated ones. The
 * fixture points the data folder at a folder of its own and counts the lines in the log there. The
 * tests of RefusalLog itself pass in their own times, so a minute goes by without waiting.
 */
#include "service/update/refuse.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/system/paths.h"

namespace app_lib::update_service {
namespace {

class Refuse : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    // The seed and the test's name keep tests, and shuffled runs, out of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("refuse-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    auto folders = saved_;
    folders.data = root_;
    platform::set_folders(folders);
  }
  void TearDown() override {
    platform::set_folders(saved_);
    std::filesystem::remove_all(root_);
  }
  std::vector<std::string> log_lines() const {
    std::ifstream in(root_ / "update-service.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  platform::Folders saved_;
  std::filesystem::path root_;
};

TEST_F(Refuse, AnswersBothFlagsFalseAndLogsOneLine) {
  for (std::string reason : {"the signature does not verify", "", "two\nlines"}) {
    // Cleared for each reason so that one line means one line for this reason; refuse() has to
    // create the folder again.
    std::filesystem::remove_all(root_);
    const auto reply = refuse(reason);
    // The answer keeps the reason as given, line break included. In the log the same reason must
    // still take up a single line.
    EXPECT_EQ(reply, (update_pipe::Reply{false, false, reason}));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << reason;
    // The line is the log's time stamp, the process id, then the refusal.
    const auto mark = lines[0].find("] ");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_TRUE(lines[0].substr(mark + 2).starts_with("refused: ")) << lines[0];
  }
}

TEST(RefusalLog, AnAccountsRefusalsAreWrittenOnceAMinuteWithTheCountHeldBack) {
  using namespace std::chrono_literals;
  RefusalLog log;
  const auto t0 = RefusalLog::Clock::time_point{} + 1000h;
  std::vector<std::string> written;
  auto note = [&](std::optional<std::uint32_t> uid, std::string_view line, RefusalLog::Clock::time_point at) {
    if (auto text = log.note(uid, line, at)) written.push_back(*text);
  };
  note(54322, "refused: first", t0);
  // 999 repeats, 50 ms apart, end at 49.95 s, inside the minute that began at t0.
  for (int k = 1; k < 1000; ++k) note(54322, "refused: again", t0 + k * 50ms);
  // Another account in between is written at once, and so is a refusal of no known account.
  note(54321, "refused: the other", t0 + 10s);
  note(std::nullopt, "refused: nobody", t0 + 11s);
  note(std::nullopt, "refused: nobody", t0 + 12s);
  // At 61 s the minute is over, so this is written with the 999 held back, and a new minute
  // begins. The one at 62 s is held, and the one at 130 s, 69 s later, reports it.
  note(54322, "refused: later", t0 + 61s);
  note(54322, "refused: soon after", t0 + 62s);
  note(54322, "refused: a minute on", t0 + 130s);
  const std::vector<std::string> expected = {
      "refused: first",
      "refused: the other",
      "refused: nobody",
      "refused: nobody",
      "refused: later (999 more refusals of uid 54322 in the minute after the last one logged)",
      "refused: a minute on (1 more refusals of uid 54322 in the minute after the last one logged)",
  };
  EXPECT_EQ(written, expected);
}

TEST(RefusalLog, RemembersABoundedNumberOfAccounts) {
  using namespace std::chrono_literals;
  RefusalLog log;
  const auto t0 = RefusalLog::Clock::time_point{} + 1000h;
  // Ten accounts more than are remembered, a millisecond apart, so that the first ones are clearly
  // the oldest.
  for (std::uint32_t uid = 0; uid < RefusalLog::kMostAccounts + 10; ++uid)
    EXPECT_TRUE(log.note(uid, "refused: x", t0 + std::chrono::milliseconds(uid))) << uid;
  // The newest are still held back; the first one, forgotten, is written again.
  EXPECT_FALSE(log.note(RefusalLog::kMostAccounts + 9, "refused: x", t0 + 20s));
  // Still within a minute of its first line, so it is written only because account 0 was dropped.
  EXPECT_TRUE(log.note(0, "refused: x", t0 + 20s));
}

TEST_F(Refuse, ThroughARefusalLogAnAccountsFloodIsOneLine) {
  RefusalLog held;
  for (int k = 0; k < 200; ++k) (void)refuse("no request: the caller hung up", held, 54322);
  const auto reply = refuse("no request: the caller hung up", held, 54323);
  EXPECT_EQ(reply, (update_pipe::Reply{false, false, "no request: the caller hung up"}));
  // One line for the 200 repeats and one for the other account, whose answer is the same in full.
  EXPECT_EQ(log_lines().size(), 2u);
}

}  // namespace
}  // namespace app_lib::update_service
