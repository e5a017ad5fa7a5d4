/*
 * Feeds hand-made console answers to next_waiting_step and checks the wait, the report flag and
 * the log line that come back, then tries report_filter on sample paths. The WaitingPoll passed in
 * carries the interval, a refusal and the count of failures from one call to the next. The order
 * of calls within a test therefore matters, and a case that needs a clean start makes its own
 * poll. Time and power state are plain arguments, so nothing here waits.
 */
#include "service/protection/fleet_tasks.h"

#include <gtest/gtest.h>

#include <vector>

namespace fleet_tasks_test {

namespace host = app_lib::protection_service::host;
using Kind = host::WaitingAsked::Kind;
using std::chrono::seconds;

// check_every is in seconds; nullopt stands for an answer that names no interval.
host::WaitingAsked answer(bool waiting, std::optional<std::uint64_t> check_every) {
  return {Kind::Answer, waiting, check_every, {}};
}
// The default reason appears word for word in the log line expected further down, so change both
// together.
host::WaitingAsked failed(std::string why = "the company console was not reached: refused") {
  return {Kind::Failed, false, std::nullopt, std::move(why)};
}

TEST(WaitingPoll, TheNextAskFollowsTheConsolePowerAndCutOff) {
  struct Case {
    host::WaitingAsked asked;
    bool cut_off;
    std::optional<bool> on_mains;
    seconds next;
    bool report_now;
  };
  // The interval is first held between 30 and 600 seconds and then doubled off mains: 5 becomes 30
  // and then 60, and 100000 becomes 600 and then 1200. Doubling first would turn 5 into 10 and
  // give 30. With no interval named the wait is 60, or 120 off mains.
  const std::vector<Case> cases = {
      {answer(false, 5), false, true, seconds(30), false},
      {answer(false, 100000), false, true, seconds(600), false},
      {answer(false, 5), false, false, seconds(60), false},
      {answer(false, 100000), false, false, seconds(1200), false},
      {answer(true, std::nullopt), false, true, seconds(60), true},
      {answer(true, std::nullopt), false, false, seconds(120), true},
      {answer(false, 45), false, std::nullopt, seconds(45), false},  // no reading: not doubled
      {answer(true, 300), true, false, seconds(30), true},            // cut off: 30 s whatever holds
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new poll for each case keeps an earlier interval from reaching the next one.
    host::WaitingPoll poll;
    const auto step = host::next_waiting_step(poll, cases[i].asked, cases[i].cut_off, cases[i].on_mains);
    EXPECT_EQ(step.next, cases[i].next) << "case " << i;
    EXPECT_EQ(step.report_now, cases[i].report_now) << "case " << i;
    EXPECT_FALSE(step.log_line) << "case " << i;
  }
}

TEST(WaitingPoll, ARefusalHoldsTheLongWaitUntilRestartButNotDuringACutOff) {
  host::WaitingPoll poll;
  EXPECT_EQ(host::next_waiting_step(poll, answer(false, 40), false, true).next, seconds(40));
  // The refusal replaces the 40 seconds with 1800, and the next call shows that this wait is not
  // doubled off mains.
  EXPECT_EQ(host::next_waiting_step(poll, {Kind::Refused}, false, true).next, seconds(1800));
  // Later answers are kept but not used while refused.
  EXPECT_EQ(host::next_waiting_step(poll, answer(false, 100), false, false).next, seconds(1800));
  EXPECT_EQ(poll.interval, 100u);
  // A cut-off wins even over the remembered refusal, so the wait falls from 1800 to 30 seconds.
  EXPECT_EQ(host::next_waiting_step(poll, answer(true, 100), true, false).next, seconds(30));
  // A 401 and a failure keep the interval as it was.
  host::WaitingPoll fresh;
  (void)host::next_waiting_step(fresh, answer(false, 90), false, true);
  // Unlike Refused, Gone does not bring in the long wait.
  EXPECT_EQ(host::next_waiting_step(fresh, {Kind::Gone}, false, true).next, seconds(90));
  EXPECT_EQ(host::next_waiting_step(fresh, failed(), false, true).next, seconds(90));
}

TEST(WaitingPoll, OnlyTheFirstFailureAndTheAnswerAfterThemAreLogged) {
  host::WaitingPoll poll;
  auto first = host::next_waiting_step(poll, failed(), false, true);
  EXPECT_EQ(first.log_line,
            "anything waiting? not answered, asked again each time round: the company console was not reached: "
            "refused");
  EXPECT_FALSE(host::next_waiting_step(poll, failed("again"), false, true).log_line);
  EXPECT_FALSE(host::next_waiting_step(poll, failed("again"), false, true).log_line);
  // Failures are still counted while they go unlogged, because the line for the next answer
  // reports the total.
  EXPECT_EQ(poll.unanswered, 3u);
  // A 401 counts as answered.
  EXPECT_EQ(host::next_waiting_step(poll, {Kind::Gone}, false, true).log_line,
            "anything waiting? answered again, after 3 unanswered");
  // The count returns to zero only after the line has used it, so the following answer logs
  // nothing.
  EXPECT_EQ(poll.unanswered, 0u);
  EXPECT_FALSE(host::next_waiting_step(poll, answer(false, 60), false, true).log_line);
}

TEST(CompanyReportFilter, OnlyJoinersProfilesAndTheRestOfTheComputerCount) {
  const std::vector<host::UserProfile> profiles = {{"S-1-5-21-1", "C:\\Users\\joined"},
                                                   {"S-1-5-21-2", "C:\\Users\\other"}};
  struct Case {
    const char* path;
    bool counted;
  };
  const std::vector<std::string> joiners = {"S-1-5-21-1"};
  // A path inside a profile counts only if that person joined; a path outside the listed profiles,
  // such as ProgramData, counts as soon as anybody has.
  const auto filter = host::report_filter(profiles, joiners);
  for (const Case& c : {Case{"C:\\Users\\joined\\Downloads\\bad.exe", true},
                        Case{"C:\\ProgramData\\bad.exe", true},
                        Case{"C:\\Users\\other\\Downloads\\bad.exe", false}})
    EXPECT_EQ(filter(c.path), c.counted) << c.path;
  // Two joiners: each one's own folder counts.
  const std::vector<std::string> both = {"S-1-5-21-1", "S-1-5-21-2"};
  EXPECT_TRUE(host::report_filter(profiles, both)("C:\\Users\\other\\x.exe"));
  // Nobody joined: nothing counts.
  EXPECT_FALSE(host::report_filter(profiles, {})("C:\\ProgramData\\bad.exe"));
}

}  // namespace fleet_tasks_test
