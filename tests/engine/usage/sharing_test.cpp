/*
 * Checks what a computer shares with its company: which answer it holds, who was told, the plan of
 * working hours that follows, and the usage hours and days sent under it. Everything is kept as
 * text settings in one database, so the tests put raw values under the keys and read them back. An
 * answer together with a told person gives the state Shared, a plan can then begin, keep stores a
 * report, send offers what is not yet marked, and mark_days_sent records what arrived. Later tests
 * run the counter, gather and the hourly pass with scripted clocks and sources. The published plan
 * and the counting switch are process-wide, so tests that publish a plan take it back.
 */
#include "engine/usage/sharing.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "engine/usage/app_counter.h"
#include "engine/usage/counter.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::usage_company {
namespace {

using db::testing::open_or_fail;
using db::testing::TempFolder;

// Friday 2026-03-06 12:30 local time at one hour east of UTC.
constexpr std::int64_t kShareNow = 1'772'796'600;
constexpr std::int32_t kShareOffset = 3600;
// Friday's local midnight is 23:00 UTC on Thursday. kShareNow is 45000 seconds later, twelve and a
// half hours.
constexpr std::int64_t kShareFridayMidnight = 1'772'751'600;
constexpr std::int64_t kShareDay = 86400;
// Days are numbered from Monday as 1, so this is Monday to Friday.
const WorkingHours kShareNineToFive{{1, 2, 3, 4, 5}, "09:00", "17:00"};

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  db::Database& db() { return *database_; }
  std::string text(std::string_view key) {
    auto got = db::sqlite::get_setting(db(), key);
    // Tells a key that was never written, "(absent)", from one that was cleared, which holds an
    // empty text. Several tests depend on that difference.
    return got && *got ? **got : std::string("(absent)");
  }
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db::sqlite::set_setting(db(), key, value));
  }
  // Usage shared with the empty person under a plan that began ten days ago.
  void share_since_long_ago() {
    store_answer(db(), kShareNineToFive, false, kShareNow, kShareOffset);
    mark_told(db(), "");
    // The plan is put last, over any other, because a plan that began now would hold no past
    // working hours to report.
    const auto since = kShareFridayMidnight - 10 * kShareDay;
    put(kPlanKey, codec::to_text(UsagePlan{since, {{since, kShareNineToFive}}}));
  }

  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
};

TEST(CompanyAnswerText, ReadsAnObjectOrAPairAndNothingElse) {
  const WorkingHours ten{{1}, "09:00", "10:00"};
  // The location is required, while a missing usage reads as off. Unknown keys in an object are
  // ignored, but a pair must have exactly two items, nothing may follow the value, and usage
  // without its times spoils the whole answer instead of being read as off.
  const struct {
    std::string_view text;
    std::optional<CompanyAnswer> answer;
  } cases[] = {
      {R"({"usage":{"days":[1],"from":"09:00","to":"10:00"},"location":true})", CompanyAnswer{ten, true}},
      {R"({"location":false,"usage":null,"later":1})", CompanyAnswer{std::nullopt, false}},
      {R"({"location":true})", CompanyAnswer{std::nullopt, true}},
      {R"([{"days":[1],"from":"09:00","to":"10:00"},false])", CompanyAnswer{ten, false}},
      {R"( [null,true] )", CompanyAnswer{std::nullopt, true}},
      {R"({"usage":null})", std::nullopt},
      {R"({"usage":null,"location":true} x)", std::nullopt},
      {R"([null,true,1])", std::nullopt},
      {R"({"usage":{"days":[1]},"location":true})", std::nullopt},
      {R"(true)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_answer(c.text), c.answer) << c.text;
  // Both forms are read, but only the object form is written.
  EXPECT_EQ(codec::to_text(CompanyAnswer{ten, true}),
            R"({"usage":{"days":[1],"from":"09:00","to":"10:00"},"location":true})");
}

TEST_F(Sharing, HoursThatAreNotValidAreStoredAsUsageOff) {
  // Each row breaks one rule: full hours only, at least one day, days no lower than 1 and no
  // higher than 7, an end later than the start, two-digit hours, and no 24:00.
  const WorkingHours bad[] = {{{1}, "09:00", "17:30"}, {{}, "09:00", "17:00"},  {{1, 8}, "09:00", "17:00"},
                              {{0}, "09:00", "17:00"}, {{1}, "09:00", "09:00"}, {{1}, "12:00", "09:00"},
                              {{1}, "9:00", "17:00"},  {{1}, "09:00", "24:00"}};
  for (const auto& hours : bad) {
    store_answer(db(), hours, true, kShareNow, kShareOffset);
    const auto stored = stored_answer(db());
    // The answer as a whole is still stored; only its usage part is emptied.
    ASSERT_TRUE(stored) << hours.from << "-" << hours.to;
    EXPECT_EQ(stored->usage, std::nullopt) << hours.from << "-" << hours.to;
    EXPECT_EQ(states(db()).usage, SharingState::CompanyOff);
  }
}

TEST_F(Sharing, StatesFollowTheAnswerAndWhoWasTold) {
  // With nothing stored, both kinds count as turned off by the company, not as waiting for the
  // person to be told.
  EXPECT_EQ(states(db()), (States{SharingState::CompanyOff, SharingState::CompanyOff}));
  store_answer(db(), kShareNineToFive, true, kShareNow, kShareOffset);
  EXPECT_EQ(states(db()), (States{SharingState::NotTold, SharingState::NotTold}));

  // A person counts as told only when also listed as joined; others in the told list do not
  // matter. If nobody is listed as joined, the empty person is looked for instead, which is why
  // the first row gives "" and the fourth gives nobody. A list that cannot be read counts as
  // empty.
  const struct {
    std::string_view joined;
    std::string_view told;
    std::optional<std::string> person;
  } cases[] = {
      {R"([])", R"([""])", ""},
      {R"(["S-1"])", R"(["S-2","S-1"])", "S-1"},
      {R"(["S-1"])", R"(["S-2"])", std::nullopt},
      {"", R"(["S-2"])", std::nullopt},
      {R"(["S-1"])", "not a list", std::nullopt},
  };
  for (const auto& c : cases) {
    put(kJoinedByKey, c.joined);
    put(kToldKey, c.told);
    EXPECT_EQ(told_person(db()), c.person) << c.told;
    const auto word = c.person ? SharingState::Shared : SharingState::NotTold;
    EXPECT_EQ(states(db()), (States{word, word})) << c.told;
  }

  // The joined list still holds S-1 from the last row, so telling S-1 is enough for the Shared
  // state further down.
  put(kToldKey, "");
  mark_told(db(), "S-1");
  mark_told(db(), "S-1");
  EXPECT_EQ(text(kToldKey), R"(["S-1"])") << "a person is listed once";
  // Usage and location are switched separately: dropping the hours leaves the location shared with
  // the same told person.
  store_answer(db(), std::nullopt, true, kShareNow, kShareOffset);
  EXPECT_EQ(states(db()), (States{SharingState::CompanyOff, SharingState::Shared}));
}

TEST_F(Sharing, ThePlanLivesOnlyWhileUsageIsShared) {
  store_answer(db(), kShareNineToFive, false, kShareNow, kShareOffset);
  EXPECT_EQ(text(kPlanKey), "(absent)") << "no plan before the person is told";
  mark_told(db(), "");
  // At 12:30 the running hour has already begun, so the plan starts at 13:00, which is midnight
  // plus 13 hours. No hour is shared that had started before the person was told.
  const auto plan = current_plan(db(), states(db()).usage, kShareNow, kShareOffset);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->since, kShareFridayMidnight + 13 * 3600) << "from the next local hour";
  EXPECT_EQ(codec::from_text<UsagePlan>(text(kPlanKey)).value(), *plan);

  // The same answer again writes nothing: the array form stays as it was put.
  put(kAnswerKey, R"([{"days":[1,2,3,4,5],"from":"09:00","to":"17:00"},false])");
  store_answer(db(), kShareNineToFive, false, kShareNow + 60, kShareOffset);
  EXPECT_EQ(text(kAnswerKey), R"([{"days":[1,2,3,4,5],"from":"09:00","to":"17:00"},false])");

  const WorkingHours later{{1, 2, 3, 4, 5}, "10:00", "18:00"};
  store_answer(db(), later, false, kShareNow + 2 * kShareDay, kShareOffset);
  // The old hours stay in the plan beside the new ones, so the time before the change is still
  // judged by the hours that applied then.
  const auto changed = codec::from_text<UsagePlan>(text(kPlanKey)).value();
  ASSERT_EQ(changed.hours.size(), 2u) << "a change takes effect at the next hour";
  EXPECT_EQ(changed.since, plan->since);

  // Usage is kept as a pair of the person and that person's report. An empty report is enough to
  // see whether the key is cleared.
  put(kUsageKey, R"(["",{"version":1,"hours":[],"days":[]}])");
  store_answer(db(), std::nullopt, false, kShareNow + 2 * kShareDay, kShareOffset);
  EXPECT_EQ(text(kPlanKey), "");
  EXPECT_EQ(text(kUsageKey), "") << "the usage kept for the company goes with the plan";
  // Passing Shared does not bring a plan back: the stored answer no longer holds any hours to
  // build one from.
  EXPECT_EQ(current_plan(db(), SharingState::Shared, kShareNow, kShareOffset), std::nullopt);

  // The person is still marked as told, so the hours alone are enough for a new plan. Its start is
  // again 13:00, three days after the first one, and the days without sharing stay outside it.
  store_answer(db(), kShareNineToFive, false, kShareNow + 3 * kShareDay, kShareOffset);
  const auto again = current_plan(db(), states(db()).usage, kShareNow + 3 * kShareDay, kShareOffset);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->since, plan->since + 3 * kShareDay) << "a new plan starts afresh";
}

TEST_F(Sharing, HoursAndDaysAreSentOnceAcrossADayAndAFailedReport) {
  share_since_long_ago();
  const auto since = kShareFridayMidnight - 10 * kShareDay;
  const UsagePlan plan{since, {{since, kShareNineToFive}}};
  const auto thursday = kShareNow - kShareDay;
  // At 12:30 on Thursday the finished working hours of the day are those starting at 9, 10 and 11.
  // The day itself is still open and so not complete.
  const auto first = engine::usage::company::build_report(plan, thursday, kShareOffset, {});
  ASSERT_FALSE(first.days.back().complete);

  // Usage is kept for the told person alone; a refused report leaves the key untouched.
  EXPECT_FALSE(keep(db(), "S-9", first, thursday, kShareOffset)) << "another person than the told one";
  EXPECT_EQ(text(kUsageKey), "(absent)");
  ASSERT_TRUE(keep(db(), "", first, thursday, kShareOffset));

  const auto sent = send(db(), thursday, kShareOffset);
  ASSERT_TRUE(sent.usage);
  EXPECT_EQ(sent.states.usage, SharingState::Shared);
  EXPECT_EQ(sent.usage->hours, first.hours);
  EXPECT_EQ(sent.usage->days, first.days);
  // Marks list the hours first and the days last. An hour is marked "final" at once, since it is
  // reported after it has ended, while an open day gets a digest of its figures so that a later
  // change can be noticed.
  const auto& last_mark = sent.marks.back();
  EXPECT_EQ(last_mark.first, "d:2026-03-05");
  EXPECT_EQ(last_mark.second.size(), 64u) << "an incomplete day is marked by its digest";
  EXPECT_EQ(sent.marks.front(),
            (std::pair<std::string, std::string>{"h:" + first.hours.front().start, "final"}));
  // send changes nothing by itself. Only this call, made once a report has arrived, stops the same
  // figures from being offered again.
  mark_days_sent(db(), sent.marks, thursday, kShareOffset);
  EXPECT_FALSE(send(db(), thursday, kShareOffset).usage) << "nothing is sent twice";

  // Thursday is kept again unchanged: still nothing to send.
  ASSERT_TRUE(keep(db(), "", first, thursday + 600, kShareOffset));
  EXPECT_FALSE(send(db(), thursday + 600, kShareOffset).usage);

  // A day later Thursday is complete and Friday has begun; a report fails.
  const auto second = engine::usage::company::build_report(plan, kShareNow, kShareOffset, {});
  ASSERT_TRUE(keep(db(), "", second, kShareNow, kShareOffset));
  const auto offered = send(db(), kShareNow, kShareOffset);
  // No marks were stored in between, which is what a failed report amounts to, so the second offer
  // equals the first.
  EXPECT_EQ(send(db(), kShareNow, kShareOffset).usage, offered.usage)
      << "a failed report leaves all to be sent";
  ASSERT_TRUE(offered.usage);
  std::vector<std::string> dates, new_hours;
  for (const auto& d : offered.usage->days) dates.push_back(d.date);
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-03-05", "2026-03-06"})) << "Thursday again, now complete";
  EXPECT_TRUE(offered.usage->days.front().complete);
  for (const auto& h : offered.usage->hours) new_hours.push_back(h.start);
  // Thursday's hours from 9 to 11 were marked the day before and stay out, which leaves five for
  // Thursday and three for Friday, whose hour from 12:00 is still running. The first one starts at
  // 12:00 local, 11:00 UTC.
  EXPECT_EQ(new_hours.size(), 5u + 3u) << "Thursday 12:00 to 16:00 and Friday 09:00 to 11:00";
  EXPECT_EQ(new_hours.front(), "2026-03-05T11:00:00Z");
  EXPECT_EQ(std::find(new_hours.begin(), new_hours.end(), first.hours.back().start), new_hours.end());

  mark_days_sent(db(), offered.marks, kShareNow, kShareOffset);
  EXPECT_FALSE(send(db(), kShareNow, kShareOffset).usage);
  // A complete day is never sent again, whatever its figures.
  auto changed = second;
  changed.days.front().in_use_min = 42;
  changed.hours.front().in_use_min = 42;
  ASSERT_TRUE(keep(db(), "", changed, kShareNow, kShareOffset));
  EXPECT_FALSE(send(db(), kShareNow, kShareOffset).usage);
}

TEST_F(Sharing, OldAndForeignMarksAreDropped) {
  // Besides marks that are too old, this holds an unknown prefix and an hour that is not a time;
  // neither could ever grow old by date, so they are dropped as well.
  put(kSentKey, R"({"d:2026-02-24":"final","d:2026-02-25":"final","x:1":"final","h:later":"final",)"
                R"("h:2026-02-25T10:00:00Z":"final","h:2026-02-26T12:00:00Z":"final"})");
  // Marks passed in replace stored ones under the same key, so "def" takes the place of "final".
  // The limit is 11:30 UTC on 25 February: hours are held against that moment, days against its
  // date.
  mark_days_sent(db(), {{"d:2026-03-06", "abc"}, {"d:2026-02-25", "def"}}, kShareNow, kShareOffset);
  const auto marks = json::parse(text(kSentKey)).value();
  EXPECT_EQ(marks, json::parse(R"({"d:2026-02-25":"def","d:2026-03-06":"abc",)"
                               R"("h:2026-02-26T12:00:00Z":"final"})")
                       .value())
      << "nine days back: 25 February stays, the 24th and hours before 11:30 on the 25th go";
}

TEST_F(Sharing, TheFleetStatusTellsWhatTheCompanyMaySee) {
  fleet::FleetStatus status;
  // Begins with the lines for sharing that is off. The notice exchanges them for the lines that
  // say it is on and leaves other entries such as "Programs" alone.
  status.shared = {"Programs", std::string(kUsageLineOff), std::string(kLocationLineOff)};
  auto unchanged = status;
  sharing_notice(status, db(), "", kShareNow, kShareOffset);
  // The answer and the enrolment are both needed; each check up to here lacks one of them and must
  // leave the status exactly as it was.
  EXPECT_EQ(status, unchanged) << "not enrolled";
  status.enrolled = unchanged.enrolled = true;
  sharing_notice(status, db(), "", kShareNow, kShareOffset);
  EXPECT_EQ(status, unchanged) << "the company has turned nothing on";

  store_answer(db(), kShareNineToFive, true, kShareNow, kShareOffset);
  put(kJoinedByKey, R"(["S-1"])");
  // Each case starts from a fresh copy, because sharing_notice changes the status it is given.
  auto joined = unchanged;
  sharing_notice(joined, db(), "S-1", kShareNow, kShareOffset);
  EXPECT_EQ(joined.shared,
            (std::vector<std::string>{"Programs", std::string(kUsageLineOn), std::string(kLocationLineOn)}));
  EXPECT_EQ(joined.usage_hours, kShareNineToFive);
  EXPECT_TRUE(joined.location_on);
  // Before S-1 is told, the hours and the switch are already shown but there is no plan yet, so
  // nothing is being shared.
  EXPECT_EQ(joined.usage_told, false);
  EXPECT_EQ(joined.usage_plan, std::nullopt);

  mark_told(db(), "S-1");
  auto told = unchanged;
  sharing_notice(told, db(), "S-1", kShareNow, kShareOffset);
  EXPECT_EQ(told.usage_told, true);
  ASSERT_TRUE(told.usage_plan);
  // The notice gives the start of the plan as well, 13:00 for a person told at 12:30.
  EXPECT_EQ(told.usage_plan->since, kShareFridayMidnight + 13 * 3600);
  auto stranger = unchanged;
  sharing_notice(stranger, db(), "S-2", kShareNow, kShareOffset);
  EXPECT_EQ(stranger.usage_hours, std::nullopt) << "only a joiner sees the details";
  EXPECT_EQ(shared_lines(),
            (std::vector<std::string>{std::string(kUsageLineOff), std::string(kLocationLineOff)}));
}

TEST_F(Sharing, ForgetClearsEveryKey) {
  share_since_long_ago();
  // Every key gets a value first, so that an empty text afterwards comes from forget and not from
  // a key that was never used.
  put(kUsageKey, R"(["",{"version":1,"hours":[],"days":[]}])");
  put(kSentKey, R"({"d:2026-03-06":"final"})");
  // Holds the opposite of the last check, which would otherwise pass even if usage had never been
  // included.
  EXPECT_TRUE(usage_counter::AppUsageCounter({}).status(db())->included)
      << "the usage page says it is shared";
  forget(db());
  // forget empties the keys, including the list of told people. After a new answer the person has
  // to be told again before anything is shared.
  for (auto key : {kToldKey, kAnswerKey, kPlanKey, kUsageKey, kSentKey}) EXPECT_EQ(text(key), "") << key;
  EXPECT_EQ(states(db()), (States{SharingState::CompanyOff, SharingState::CompanyOff}));
  EXPECT_FALSE(usage_included(db()));
}

// A ledger of one network with the editor's traffic.
class OneNetwork : public usage_counter::NetLedger {
 public:
  // The same traffic is returned for whatever span is asked, so the recorded ranges, not the
  // figures, show which time was read.
  std::vector<usage_counter::NetProfile> profiles() override { return {{"wired", true, "wired"}}; }
  std::expected<std::vector<usage_counter::AppNetUsage>, std::string> usage(const usage_counter::NetProfile&,
                                                                            std::int64_t from,
                                                                            std::int64_t to) override {
    ranges.emplace_back(from, to);
    return std::vector<usage_counter::AppNetUsage>{{"/usr/bin/editor", 3 * 1'048'576, 1'048'576}};
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

TEST_F(Sharing, TheShareOfACountedSessionHoldsOnlyTheWorkingHours) {
  // Monday 2026-03-02 from 08:30 to 10:30 local, working hours 09:00 to 10:00.
  const auto monday = kShareFridayMidnight - 4 * kShareDay;
  const WorkingHours nine_to_ten{{1}, "09:00", "10:00"};
  const UsagePlan plan{monday, {{monday, nine_to_ten}}};
  // The counter reads the plan through in_working_hours, not as an argument, so it has to be
  // published before the first tick and taken back after the last.
  set_current_plan(plan);
  usage_counter::shared().counting_on.store(false);
  std::int64_t now_ms = (monday + 8 * 3600 + 1800) * 1000;
  usage_counter::DeskReading desk{
      .front_pid = 10, .front_started = 1, .front_path = "/usr/bin/editor", .recent_input = true};
  usage_counter::DeskSources sources;
  sources.now_ms = [&] { return now_ms; };
  sources.utc_offset = [](std::int64_t) { return kShareOffset; };
  sources.desk = [&] { return desk; };
  sources.processes = [] {
    return std::vector<usage_counter::ProcessFigures>{{.pid = 10, .started = 1, .path = "/usr/bin/editor"}};
  };
  sources.in_working_hours = usage_counter::in_working_hours;
  usage_counter::CounterState counter;
  // 1440 steps of five seconds are the two hours from 08:30 to 10:30. Input stops at step 1000,
  // when the clock is 1001 times 5, or 5005 seconds, past the start.
  for (int i = 0; i < 2 * 720; ++i) {
    now_ms += 5000;
    if (i == 1000) desk.recent_input = false;  // idle from 09:53:25
    usage_counter::tick(counter, db(), sources, 0);
  }
  set_current_plan(std::nullopt);

  OneNetwork ledger;
  GatherCache cache;
  GatherSources from;
  from.ledger = &ledger;
  // Nothing here means that no other person was signed in, so the network figures may be counted
  // as this person's.
  from.others_until = [] { return std::optional<std::int64_t>{}; };
  std::vector<std::string> lines;
  from.log = [&](bool, const std::string& line) { lines.push_back(line); };
  // 11:00 local is past the end of the working hours, which makes Monday a complete day that may
  // be cached.
  const auto at = monday + 11 * 3600;
  const auto share = gather(db(), plan, at, kShareOffset, cache, from);
  ASSERT_TRUE(share) << share.error();
  ASSERT_EQ(share->hours.size(), 1u);
  EXPECT_EQ(share->hours[0].start, "2026-03-02T08:00:00Z");
  // How the hour splits into use and idle time depends on when the counter sees the person as
  // idle, so the test fixes the sum and asks merely for some idle time.
  EXPECT_EQ(share->hours[0].in_use_min + share->hours[0].idle_min, 60u);
  EXPECT_GT(share->hours[0].idle_min, 0u);
  ASSERT_EQ(share->days.size(), 1u);
  const auto& day = share->days[0];
  EXPECT_TRUE(day.complete);
  EXPECT_EQ(day.in_use_min + day.idle_min, 60u) << "nothing from before 09:00 or after 10:00";
  ASSERT_EQ(day.apps.size(), 1u);
  EXPECT_EQ(day.apps[0].file, "editor");
  // Minutes in front go on while the person is idle: the editor has all 60, though part of the
  // hour was not in use.
  EXPECT_EQ(day.apps[0].front_min, 60u);
  // The ledger reports 3 times 1048576 bytes, so a megabyte here is 1048576 bytes.
  EXPECT_EQ(day.apps[0].net_down_mb, 3.0);
  // One question, cut to 09:00 to 10:00. Asking for the whole day would bring private traffic into
  // the company's figures.
  EXPECT_EQ(ledger.ranges,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{monday + 9 * 3600, monday + 10 * 3600}}));
  EXPECT_TRUE(lines.empty());

  // The complete day's figures come from the cache the next time; someone
  // else signed in keeps the internet figures out.
  ASSERT_TRUE(gather(db(), plan, at + 60, kShareOffset, cache, from));
  EXPECT_EQ(ledger.ranges.size(), 1u);
  // The largest time means others are signed in throughout. The network figures then go even
  // though the day was cached, because they could be someone else's; the program itself stays in
  // the day.
  from.others_until = [] { return std::optional<std::int64_t>{INT64_MAX}; };
  const auto without = gather(db(), plan, at + 120, kShareOffset, cache, from);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->days[0].apps[0].net_down_mb, std::nullopt);
}

TEST_F(Sharing, TheThreadBuildsOncePerHourAndRetriesAfterTenMinutes) {
  const auto since = kShareFridayMidnight - 10 * kShareDay;
  std::optional<fleet::FleetStatus> status = fleet::FleetStatus{};
  int gathers = 0, hand_overs = 0;
  bool fail = false;
  PassDeps deps;
  deps.fleet_status = [&] { return status; };
  deps.link_up = [] { return true; };
  deps.hand_over = [&](const UsageSend&) -> std::expected<bool, std::string> {
    ++hand_overs;
    return true;
  };
  // Minutes in use in the made-up hour. Changing it gives a build that differs from the last one,
  // which decides whether there is anything to hand over.
  std::uint32_t content = 1;
  deps.gather = [&](const UsagePlan&, std::int64_t, std::int32_t,
                    GatherCache&) -> std::expected<UsageSend, std::string> {
    ++gathers;
    if (fail) return std::unexpected(std::string("disk gone"));
    return UsageSend{1, {{"2026-03-06T08:00:00Z", content, 0, 60 - content}}, {}};
  };
  std::vector<std::string> warnings;
  deps.log = [&](bool warn, const std::string& line) {
    if (warn) warnings.push_back(line);
  };

  // Without a plan every company-hours row is deleted, once.
  const auto rows = [&] {
    return db::usage::work_hours(db(), 0, INT64_MAX, [](std::int64_t) { return true; })->size();
  };
  db::testing::exec_on_file(
      database_->file(), "INSERT INTO usage_app_work_hour (hour, day, app) VALUES (100, '1970-01-01', 'a')");
  ThreadState state;
  pass(state, db(), deps, kShareNow, kShareOffset);
  EXPECT_EQ(rows(), 0u);
  // A second row is put in after the clearing. It survives the next pass, which shows that the
  // state remembers the clearing and does not repeat it.
  db::testing::exec_on_file(
      database_->file(), "INSERT INTO usage_app_work_hour (hour, day, app) VALUES (200, '1970-01-01', 'b')");
  pass(state, db(), deps, kShareNow + 60, kShareOffset);
  EXPECT_EQ(rows(), 1u) << "not on every pass";
  EXPECT_EQ(gathers, 0);

  status->usage_plan = UsagePlan{since, {{since, kShareNineToFive}}};
  const auto hour = kShareFridayMidnight + 12 * 3600;  // 12:00 local
  // The expected counts are running totals. Hours count as finished two minutes after the full
  // hour, so 13:01 builds nothing and 13:02 does. That build fails, 13:03 is too early for another
  // try, and 13:12 is ten minutes after the failure. At 14:02 a new hour is built, but it equals
  // the last one handed over.
  const struct {
    std::int64_t at;
    bool fail;
    std::uint32_t content;
    int gathers;
    int hand_overs;
  } steps[] = {
      {hour + 300, false, 1, 1, 1},         // the plan is new
      {hour + 1800, false, 1, 1, 1},        // the same plan and hour
      {hour + 3600 + 60, false, 1, 1, 1},   // one minute after 13:00 is still the 12:00 hour
      {hour + 3600 + 120, true, 1, 2, 1},   // two minutes after, built, and it fails
      {hour + 3600 + 180, false, 2, 2, 1},  // the next pass waits
      {hour + 3600 + 720, false, 2, 3, 2},  // ten minutes later it is tried again
      {hour + 7200 + 120, false, 2, 4, 2},  // at 14:00 an equal build is not handed over again
  };
  for (const auto& s : steps) {
    fail = s.fail;
    content = s.content;
    // All steps share one state, which carries the last hour built, the time of the failure and
    // the last build, so their order matters.
    pass(state, db(), deps, s.at, kShareOffset);
    EXPECT_EQ(gathers, s.gathers) << s.at - hour;
    EXPECT_EQ(hand_overs, s.hand_overs) << s.at - hour;
  }
  // One warning for the one failed build: the pass that waits does not repeat it.
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "Usage: the working hours were not worked out for the company: disk gone"});
  EXPECT_EQ(state.last_cleared, since);
  EXPECT_EQ(usage_counter::in_working_hours(hour, kShareOffset), true)
      << "the plan is published to the counter";
  // The pass published the plan for the whole process; left in place, it would mark working hours
  // for later tests.
  set_current_plan(std::nullopt);
}

}  // namespace
}  // namespace app_lib::usage_company

namespace app_lib::usage {
namespace {

TEST(BatteryUseByProgram, NoneUnreadEmptyWithoutRowsAndSameProgramsSummed) {
  // Figures that were never read give no map, while a successful read without rows gives an empty
  // one. Callers can thus tell "not known" from "no use".
  BatteryAnswer unread;
  EXPECT_EQ(battery_use_by_program(unread), std::nullopt);

  BatteryAnswer read;
  read.said = true;
  EXPECT_EQ(battery_use_by_program(read), (std::map<std::string, double>{}));

  // Two spellings of one program's path give one program id.
  read.apps = {{"C:\\Program Files\\Editor\\editor.exe", 0.25},
               {"c:\\program files\\editor\\EDITOR.EXE", 0.5},
               {"C:\\Tools\\other.exe", 0.125}};
  // The ids are the paths in lower case, so the two editor rows meet under one key and give 0.25 +
  // 0.5 = 0.75.
  const auto summed = battery_use_by_program(read);
  ASSERT_TRUE(summed);
  ASSERT_EQ(summed->size(), 2u);
  EXPECT_DOUBLE_EQ(summed->at("c:\\program files\\editor\\editor.exe"), 0.75);
  EXPECT_DOUBLE_EQ(summed->at("c:\\tools\\other.exe"), 0.125);
}

}  // namespace
}  // namespace app_lib::usage
