// Quick-fix runs: the run built after a fix, the service's acceptance test and
// the kept list in the settings table.
#include "store/db/quick_fix_runs.h"

#include <gtest/gtest.h>

#include <regex>

#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::db::sqlite {
namespace {

using testing::LogCapture;
using testing::open_or_fail;
using testing::TempFolder;

// 2025-03-01T08:15:00Z
const DateTime kNow = DateTime::from_civil(2025, 3, 1, 8, 15, 0);

// The name and user are values that acceptance must not let through, so a test can see them
// replaced. The time is counted from kNow, which the acceptance test also passes as the present.
QuickFixRun run_at(std::string id, std::int64_t seconds_from_now) {
  return {
      std::move(id), "dns_cache", "anything the app sent",      stored_time(kNow.seconds + seconds_from_now),
      "flushed",     true,        "The DNS cache was flushed.", "someone"};
}

TEST(QuickFixRuns, BuiltAfterAFix) {
  // "é" is two bytes: the cuts count characters.
  std::string long_status;
  std::string long_message;
  // 40 characters are 80 bytes, and the status is cut to 32 characters, hence the 64 bytes
  // expected below. The message goes from 310 characters to 300, which is 600 bytes. A cut by
  // bytes would keep half as many.
  for (int i = 0; i < 40; ++i) long_status += "é";
  for (int i = 0; i < 310; ++i) long_message += "é";
  auto run = quick_fix_run_new("explorer", {"explorer", long_status, false, long_message}, std::nullopt);
  ASSERT_TRUE(run);
  // A random UUID in lower case with hyphens: the third group starts with the version digit 4, the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      run->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << run->id;
  EXPECT_EQ(run->fix, "explorer");
  // The name the console is sent is this computer's own for what draws the
  // desktop.
  EXPECT_EQ(run->name, "Restart the desktop's panel");
  // The time is UTC written as "+00:00", never "Z", with a fraction of three, six or nine digits
  // or none.
  EXPECT_TRUE(std::regex_match(
      run->at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << run->at;
  EXPECT_EQ(run->status, long_status.substr(0, 64));
  EXPECT_EQ(run->message, long_message.substr(0, 600));
  EXPECT_FALSE(run->done);
  EXPECT_EQ(run->windows_user, std::nullopt);
  EXPECT_FALSE(quick_fix_run_new("flushed", {"dns_cache", "flushed", true, "Done."}, "anna").has_value())
      << "a word that is not a fix builds no run";
  EXPECT_EQ(quick_fix_run_new("dns_cache", {"dns_cache", "flushed", true, "Done."}, "anna")->windows_user,
            "anna");
}

TEST(QuickFixRuns, OnlyRunsThisComputerCanHaveMadeAreAccepted) {
  const std::string id = "0b5e9a9e-2f0c-4c39-9b59-0d3f5a8e1c11";
  // Changes one field of a run that is otherwise accepted, so the verdict turns on that field
  // alone.
  auto with = [&](auto change) {
    QuickFixRun run = run_at(id, 0);
    change(run);
    return run;
  };
  // The time may lie from 3600 seconds back to 300 seconds ahead, both ends included. It is
  // compared as a moment: 09:15 at +01:00 is 08:15 UTC, exactly kNow. Ids may be upper case,
  // without hyphens or in braces, but one digit short is refused. A status has at most 32
  // characters, lower-case letters and underscores; a message has at most 300. The fix word must
  // match exactly.
  const std::pair<QuickFixRun, bool> cases[] = {
      {run_at(id, 299), true},
      {run_at(id, 300), true},
      {run_at(id, -3'599), true},
      {run_at(id, -3'600), true},
      {run_at(id, 301), false},
      {run_at(id, -3'601), false},
      {with([](QuickFixRun& r) { r.at = "2025-03-01 09:15:00+01:00"; }), true},
      {with([](QuickFixRun& r) { r.at = "2025-03-01t08:15:00.5z"; }), true},
      {with([](QuickFixRun& r) { r.at = "yesterday"; }), false},
      {with([](QuickFixRun& r) { r.fix = "Dns_Cache"; }), false},
      {with([](QuickFixRun& r) { r.id = "0B5E9A9E2F0C4C399B590D3F5A8E1C11"; }), true},
      {with([](QuickFixRun& r) { r.id = "{0b5e9a9e-2f0c-4c39-9b59-0d3f5a8e1c11}"; }), true},
      {with([](QuickFixRun& r) { r.id = "0b5e9a9e-2f0c-4c39-9b59-0d3f5a8e1c1"; }), false},
      {with([](QuickFixRun& r) { r.id = "run-1"; }), false},
      {with([](QuickFixRun& r) { r.status = ""; }), false},
      {with([](QuickFixRun& r) { r.status = std::string(32, 'a'); }), true},
      {with([](QuickFixRun& r) { r.status = std::string(33, 'a'); }), false},
      {with([](QuickFixRun& r) { r.status = "Flushed"; }), false},
      {with([](QuickFixRun& r) { r.status = "flushed2"; }), false},
      {with([](QuickFixRun& r) { r.status = "not_flushed"; }), true},
      {with([](QuickFixRun& r) { r.message = std::string(300, 'm'); }), true},
      {with([](QuickFixRun& r) { r.message = std::string(301, 'm'); }), false},
  };
  for (const auto& [run, accepted] : cases) {
    auto result = quick_fix_run_accept(run, kNow);
    EXPECT_EQ(result.has_value(), accepted) << codec::to_text(run);
    if (!result) continue;
    // The name is looked up from the fix and the user is dropped, whatever the sender put there.
    EXPECT_EQ(result->name, "Flush DNS cache");
    EXPECT_EQ(result->windows_user, std::nullopt);
    // Id and time are kept as they were spelled, not rewritten into one standard form, so later
    // comparisons of ids see the sender's spelling.
    EXPECT_EQ(result->id, run.id);
    EXPECT_EQ(result->at, run.at);
    EXPECT_EQ(result->message, run.message);
  }
}

class QuickFixRunList : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  // Reads the list from the database afresh on each call and keeps its stored order, oldest run
  // first.
  std::vector<std::string> kept_ids() {
    std::vector<std::string> ids;
    for (const auto& run : fleet_quick_fixes_load(*database_)) ids.push_back(run.id);
    return ids;
  }
  TempFolder temp_;
  std::shared_ptr<Database> database_;
};

TEST_F(QuickFixRunList, KeepsTheNewest50WithOneCopyOfEachId) {
  EXPECT_FALSE(fleet_quick_fixes_record(*database_, run_at("r0", 0), false));
  EXPECT_EQ(get_setting(*database_, kQuickFixRunsKey).value(), std::nullopt) << "not enrolled: nothing kept";

  // The loop records 51 runs, r0 to r50, one more than the list holds.
  for (int i = 0; i <= 50; ++i)
    ASSERT_TRUE(fleet_quick_fixes_record(*database_, run_at("r" + std::to_string(i), 0), true));
  auto ids = kept_ids();
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), "r1") << "the 51st run pushed out the oldest";
  EXPECT_EQ(ids.back(), "r50");

  // A run whose id is already kept moves to the end instead of being added twice. The count stays
  // at 50, so no other run is pushed out.
  ASSERT_TRUE(fleet_quick_fixes_record(*database_, run_at("r7", 0), true));
  ids = kept_ids();
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "r7"), 1);
  EXPECT_EQ(ids.back(), "r7");

  // An id that is not in the list is passed over. The two others are removed, 50 - 2 = 48, which
  // leaves r2 in front.
  const std::vector<QuickFixRun> sent = {run_at("r1", 0), run_at("r7", 0), run_at("gone-already", 0)};
  fleet_quick_fixes_forget(*database_, sent);
  ids = kept_ids();
  EXPECT_EQ(ids.size(), 48u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "r7"), 0);
  EXPECT_EQ(ids.front(), "r2");
}

TEST_F(QuickFixRunList, WhatDoesNotReadIsKeptAsideBeforeTheListIsWrittenAgain) {
  const std::string side = "fleet_quick_fixes.unreadable";
  // Loading only reads: none of these texts is put aside by it, and each set_setting overwrites
  // the one before. So only the last text is still there for the write below to save.
  for (const char* text : {"", "[]", "not json", R"({"id":"r1"})"}) {
    ASSERT_TRUE(set_setting(*database_, kQuickFixRunsKey, text));
    EXPECT_TRUE(fleet_quick_fixes_load(*database_).empty()) << text;
  }
  // Text that is no list at all: the next write keeps it aside whole.
  ASSERT_TRUE(fleet_quick_fixes_record(*database_, run_at("x", 0), true));
  EXPECT_EQ(get_setting(*database_, side).value(), R"({"id":"r1"})");
  EXPECT_EQ(kept_ids(), (std::vector<std::string>{"x"}));

  // A run without `windows_user` or with null reads as none and is written
  // back with null; a run a newer release wrote differently is left out of
  // the list but kept, with the whole text it stood in, beside it.
  const std::string kept =
      R"([{"id":"a","fix":"explorer","name":"n","at":"t","status":"restarted","done":true,"message":"m"},)"
      R"({"id":"b","fix":"explorer","name":"n","at":"t","status":"restarted","done":"yes","message":"m"},)"
      R"(["c","dns_cache","n","t","flushed",true,"m",null]])";
  // The first run lacks windows_user, the second has text where done needs a boolean, and the
  // third is written as an array of values in field order, which also reads.
  ASSERT_TRUE(set_setting(*database_, kQuickFixRunsKey, kept));
  // Started only now, so the warnings of the writes above are not counted.
  LogCapture warnings("app_lib::db::sqlite");
  EXPECT_EQ(kept_ids(), (std::vector<std::string>{"a", "c"}));
  // Elements are counted from zero, so element 1 is the run "b".
  EXPECT_EQ(warnings.count_starting("The saved fleet_quick_fixes holds a run that does not read (element 1)"),
            1u);

  ASSERT_TRUE(fleet_quick_fixes_record(*database_, run_at("d", 0), true));
  const std::string stored = get_setting(*database_, kQuickFixRunsKey).value().value();
  // Writing brings every kept run into one form: "a" gains its null user, and "c" turns from an
  // array into an object.
  EXPECT_TRUE(stored.starts_with(
      R"([{"id":"a","fix":"explorer","name":"n","at":"t","status":"restarted","done":true,"message":"m",)"
      R"("windows_user":null},{"id":"c",)"))
      << stored;
  EXPECT_EQ(kept_ids(), (std::vector<std::string>{"a", "c", "d"}));
  // Copies put aside are appended with a newline between them, never replaced, so damage at two
  // different times loses neither text.
  EXPECT_EQ(get_setting(*database_, side).value(), R"({"id":"r1"})"
                                                   "\n" +
                                                       kept)
      << "the earlier copy stays, the new one follows it";
  EXPECT_EQ(warnings.count_starting("The saved fleet_quick_fixes did not read whole; its text is kept under "
                                    "fleet_quick_fixes.unreadable"),
            1u);

  // Once the list reads whole again, writes leave the kept copies alone; so
  // does forgetting runs the console has.
  ASSERT_TRUE(fleet_quick_fixes_record(*database_, run_at("e", 0), true));
  const std::vector<QuickFixRun> sent = {run_at("a", 0)};
  fleet_quick_fixes_forget(*database_, sent);
  EXPECT_EQ(kept_ids(), (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(get_setting(*database_, side).value(), R"({"id":"r1"})"
                                                   "\n" +
                                                       kept);
}

}  // namespace
}  // namespace app_lib::db::sqlite
