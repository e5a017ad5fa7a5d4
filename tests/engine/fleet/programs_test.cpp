// The programs in the report: who shares, merging the lists, the day an
// unchanged list is left out, and the software-updates check row.
#include <gtest/gtest.h>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "platform/system/paths.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::fleet {
namespace {

namespace sq = db::sqlite;

// A row made without a status leaves latest unset as well, so program("beta") is a bare name with
// no version, status or newer version. With a status, latest is filled with a fixed "9.9", which
// keeps that pair together as a filled-in row would have it.
ProgramReport program(std::string name, std::optional<std::string> version = std::nullopt,
                      std::optional<std::string> status = std::nullopt, bool unused = false) {
  ProgramReport p;
  p.name = std::move(name);
  p.version = std::move(version);
  p.status = std::move(status);
  p.unused = unused;
  if (p.status) p.latest = "9.9";
  return p;
}

// Rows merge on the exact spelling of the name, while the sort looks at the lower-cased name. That
// is why alpha and Alpha, both at version 2, stay two rows but end up next to each other.
TEST(FleetPrograms, MergeKeepsTheMostUrgentStatusAndSorts) {
  const std::vector<std::vector<ProgramReport>> lists = {
      {program("zeta", "1", "up_to_date", true), program("Alpha", "2", "update_available", true),
       program("beta")},
      {program("alpha", "2", "security_update"), program("Alpha", "2", "end_of_life", false),
       program("zeta", "1", "security_update", true), program("beta"), program("Beta", "3")},
  };
  const auto merged = merge_program_lists(lists);
  // Eight rows go in and five come out: the two zeta, two Alpha and two beta rows pair up across
  // the lists, while alpha and Beta have no partner.
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[0].name, "Alpha");
  EXPECT_EQ(merged[0].status, "end_of_life");  // rank 1 beats rank 2
  EXPECT_FALSE(merged[0].unused);               // true only when both are
  EXPECT_EQ(merged[1].name, "alpha");           // equal lower-cased names keep merge order
  EXPECT_EQ(merged[2].name, "beta");
  EXPECT_EQ(merged[3].name, "Beta");
  EXPECT_EQ(merged[4].name, "zeta");
  // The first list says up_to_date and the second security_update, so the more urgent word wins
  // whichever list it comes from. Both copies are unused, so the merged row stays unused.
  EXPECT_EQ(merged[4].status, "security_update");
  EXPECT_TRUE(merged[4].unused);

  std::vector<ProgramReport> many;
  // The names have to differ, or rows would merge and the size would no longer show the cap.
  // Starting at 1000 gives them one width, p1000 to p2199, so text order and number order agree.
  for (int i = 0; i < 1200; ++i) many.push_back(program("p" + std::to_string(1000 + i)));
  EXPECT_EQ(merge_program_lists(std::vector<std::vector<ProgramReport>>{many}).size(), kProgramsKept);
}

// Installed programs are joined to the check's apps by key, not by name. Editor has a matching key
// and an old opening date, and viewer has neither, so each result can be traced to one of those
// differences.
TEST(FleetPrograms, RowsFromTheInstalledListAndTheCheck) {
  software::InstalledProgram editor;
  // Longer than the 200 characters a report row keeps, to show that the name is cut and the row is
  // not dropped.
  editor.name = std::string(250, 'e');
  editor.version = "1.0";
  editor.key = "{abc}";
  // Measured from 30 June, this is 180 days ago and counts as unused. The viewer's 1 June is 29
  // days ago and does not, so the limit lies above 29 days and at most at 180.
  editor.last_opened = "2025-01-01T00:00:00Z";
  software::InstalledProgram viewer = editor;
  viewer.name = "Viewer";
  viewer.key = "{def}";
  viewer.last_opened = "2025-06-01T00:00:00Z";
  software::SoftwareCheck check;
  software::App app;
  app.keys = {"{abc}"};
  app.available = "2.0";
  app.status = software::AppStatus::UpdateAvailable;
  app.advisory = software::AppAdvisory{7, "Editor flaw", {"CVE-2025-1"}, true, std::nullopt};
  check.apps = {app};
  const DateTime now = DateTime::from_civil(2025, 6, 30, 0, 0, 0);
  const auto rows = program_rows(std::vector{editor, viewer}, check, now);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name.size(), 200u);
  EXPECT_TRUE(rows[0].unused);
  EXPECT_EQ(rows[0].status, "update_available");
  EXPECT_EQ(rows[0].latest, "2.0");
  EXPECT_EQ(rows[0].reason, "CVE-2025-1, being exploited") << "the advisory in words, as the app list says it";
  EXPECT_FALSE(rows[1].unused);
  EXPECT_EQ(rows[1].status, std::nullopt);
  // The editor's app is still in check.apps, yet its status disappears: a check marked unavailable
  // gives no statuses, whatever apps it holds.
  check.unavailable = engine::software::Unavailable{};
  EXPECT_EQ(program_rows(std::vector{editor}, check, now)[0].status, std::nullopt);
}

// Each case stores a list and reads back the row built from it, so the wording is tested through
// the database and not on a list in memory.
TEST(FleetPrograms, SoftwareUpdatesWording) {
  using List = std::vector<ProgramReport>;
  struct Case {
    List programs;
    // No value means that no row is expected at all, which differs from a row whose status is
    // "unknown".
    std::optional<std::string> status;
    std::string description;
  };
  // A list without any status gives the "unknown" row, but one whose only status is not_known
  // gives none. Names follow urgency and not list order: security updates, then unsupported apps,
  // then newer versions, hence "b, c, d, a". Only five names are written out, so seven apps end in
  // "and 2 more".
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{program("a"), program("b")}, "unknown",
       "Not checked yet: no check for app updates has answered on this computer."},
      {{program("a", "1", "not_known")}, std::nullopt, ""},
      {{program("a", "1", "up_to_date")}, "pass", "Every installed app winget knows is up to date."},
      {{program("a", "1", "update_available")}, "warning", "1 app has a newer version: a."},
      {{program("a", "1", "update_available"), program("b", "1", "update_available")}, "warning",
       "2 apps have a newer version: a, b."},
      {{program("a", "1", "update_available"), program("b", "1", "security_update"),
        program("c", "1", "end_of_life"), program("d", "1", "end_of_life")},
       "fail", "1 app has a security update, 2 apps are no longer supported, 1 more has a newer version: b, c, d, a."},
      {{program("a", "1", "security_update"), program("b", "1", "security_update"), program("c", "1", "security_update"),
        program("d", "1", "security_update"), program("e", "1", "security_update"), program("f", "1", "security_update"),
        program("g", "1", "security_update")},
       "fail", "7 apps have a security update: a, b, c, d, e and 2 more."},
  };
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path() / "data");
  ASSERT_TRUE(database);
  // Sharing has to be switched on first, because keep_programs refuses a list from someone who
  // does not share.
  programs_sharing(*database, "", true);
  for (const auto& c : cases) {
    // The new list must replace the one before. Otherwise c and d, unsupported in the previous
    // case, would still be counted so in the last one.
    ASSERT_TRUE(keep_programs(*database, "", c.programs));
    const auto row = software_updates_check(*database);
    // Comparing optionals also covers the cases that expect no row. The continue below then keeps
    // the missing row from being dereferenced.
    EXPECT_EQ(row ? std::optional(row->status) : std::nullopt, c.status) << c.description;
    if (!row) continue;
    EXPECT_EQ(row->description, c.description);
    EXPECT_EQ(row->id, "software_updates");
    // Only a fail is high; pass, warning and unknown are all medium. A pass is the one status that
    // comes without a recommendation.
    EXPECT_EQ(row->severity, *c.status == "fail" ? "high" : "medium");
    EXPECT_EQ(row->recommendation.has_value(), *c.status == "warning" || *c.status == "fail" || *c.status == "unknown");
  }
}

// A list goes out only if its owner shares and is also among those who joined. After that the sent
// mark can hold it back, and the steps below add these conditions one at a time.
TEST(FleetPrograms, SharingAndTheSentMark) {
  db::testing::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path() / "data");
  ASSERT_TRUE(database);
  auto& db = *database;
  const std::vector<ProgramReport> mine{program("Editor", "1")};
  EXPECT_FALSE(keep_programs(db, "S-1", mine));  // not sharing
  EXPECT_EQ(programs_section(db, DateTime::now()).programs_shared, false);

  programs_sharing(db, "S-1", true);
  ASSERT_TRUE(keep_programs(db, "S-1", mine));
  EXPECT_EQ(programs_section(db, DateTime::now()).programs_shared, false);  // S-1 never joined
  // The setting holds a JSON array of ids, and an id missing from it keeps programs_shared false
  // even when a list is stored.
  ASSERT_TRUE(sq::set_setting(db, kJoinedByKey, R"(["S-1"])"));
  const DateTime now = DateTime::from_civil(2025, 3, 1, 12, 0, 0);
  auto section = programs_section(db, now);
  ASSERT_TRUE(section.programs && section.digest);
  EXPECT_EQ(*section.programs, mine);

  // The mark pairs the digest of the list with the time it was sent, here 100 seconds before now.
  // Both count: the same digest holds the list back only while the time is recent.
  const SentMark mark{*section.digest, DateTime::from_unix(now.seconds - 100).to_rfc3339_offset()};
  ASSERT_TRUE(sq::set_setting(db, kProgramsSentKey, sent_mark_text(mark)));
  section = programs_section(db, now);
  EXPECT_TRUE(section.programs_shared);
  EXPECT_FALSE(section.programs);  // unchanged and sent less than a day ago
  // 86,300 seconds after now is 86,400 after the mark, exactly one day, so the list is due again
  // at the full day and not one second later.
  EXPECT_TRUE(programs_section(db, DateTime::from_unix(now.seconds + 86'300)).programs);
  // This clock reads 100 seconds before the mark. Sending here means that a clock set back cannot
  // hold the list back until it catches up.
  EXPECT_TRUE(programs_section(db, DateTime::from_unix(now.seconds - 200)).programs);  // mark in the future

  programs_sharing(db, "S-1", false);
  EXPECT_EQ(programs_by(db), std::vector<std::string>{});
  // The text "(none)" stands for a failed read or an absent key, so the check requires the key to
  // remain after sharing ends, with its mark wiped.
  auto sent = sq::get_setting(db, kProgramsSentKey);
  EXPECT_EQ(sent && *sent ? **sent : "(none)", "");
}

}  // namespace
}  // namespace app_lib::fleet
