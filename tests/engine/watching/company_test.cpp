// The watching reading as the company keeps it: the trimmed form, its
// fingerprint, and who must have been told before a reading is kept.
#include "engine/watching/company.h"

#include <gtest/gtest.h>

#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::engine::watching::company_tests {
using namespace app_lib::engine::watching::company;

WatcherReport company_watcher(std::string id, WatchArea area = WatchArea::Traffic) {
  WatcherReport w;
  w.id = std::move(id);
  w.area = area;
  w.title = "A proxy";
  w.detail = "127.0.0.1:8080";
  return w;
}

// The detail's length sets how much each entry weighs in the JSON text, which is how the size
// limit is reached below.
LeftoverReport company_leftover(std::string id, std::size_t detail_size = 10) {
  LeftoverReport l;
  l.id = std::move(id);
  l.title = "A task whose program is gone";
  l.detail = std::string(detail_size, 'd');
  return l;
}

TEST(WatchingCompanyForm, ListsAndTextsAreCutToTheirLimitsAndThisAppIsLeftOut) {
  WatchingReport reading;
  reading.version = 7;
  reading.supported = true;
  // Has an offset and fractions of a second. The kept form is UTC in whole seconds, so 10:20:30 at
  // +02:00 becomes 08:20:30Z.
  reading.checked_at = "2026-03-01T10:20:30.123456+02:00";
  for (int i = 0; i < 250; ++i)
    reading.watchers.push_back(company_watcher("w" + std::to_string(i), i < 30 ? WatchArea::ThisApp : WatchArea::Traffic));
  // Entry 40 is at index 10 in the result, because the 30 entries of this app before it are
  // dropped.
  reading.watchers[40].why = std::string(1500, 'y');
  reading.watchers[40].title = std::string(400, 't');
  for (int i = 0; i < 25; ++i) reading.not_read.push_back(std::string(400, 'n'));
  const auto kept = cap_section(reading);
  EXPECT_EQ(kept.version, 1u);
  EXPECT_TRUE(kept.supported);
  EXPECT_EQ(kept.checked_at, "2026-03-01T08:20:30Z");
  ASSERT_EQ(kept.watchers.size(), 200u);
  EXPECT_EQ(kept.watchers.front().id, "w30");
  // Of 250 entries the first 30 are this app's own, and the 220 left are cut to 200: w30 to w229.
  // Cutting before leaving out would have ended at w199 with 170 entries.
  EXPECT_EQ(kept.watchers.back().id, "w229");
  EXPECT_EQ(kept.watchers[10].why.size(), 1000u);
  EXPECT_EQ(kept.watchers[10].title.size(), 300u);
  ASSERT_EQ(kept.not_read.size(), 20u);
  EXPECT_EQ(kept.not_read[0].size(), 300u);

  // A time that does not read is the time of the trimming.
  reading.checked_at = "yesterday";
  EXPECT_EQ(cap_section(reading, DateTime::from_unix(0)).checked_at, "1970-01-01T00:00:00Z");
}

TEST(WatchingCompanyForm, AReadingTooLargeLosesLeftoversFromItsEndFirstWithANote) {
  WatchingReport reading;
  reading.checked_at = "2026-03-01T10:20:30+00:00";
  reading.watchers.push_back(company_watcher("kept"));
  // 200 leftovers of about 1 KiB each: some 205 KiB in all.
  for (int i = 0; i < 200; ++i) reading.leftovers.push_back(company_leftover("l" + std::to_string(i), 1000));
  // Fills the notes to their limit of 20, so the note about what was left out has no free place.
  for (int i = 0; i < 20; ++i) reading.not_read.push_back("note " + std::to_string(i));
  const auto kept = cap_section(reading);
  // The limit applies to the JSON text, not to the number of entries, so the test reads the count
  // removed from the result.
  EXPECT_LE(codec::to_text(kept).size(), kMostReadingBytes);
  ASSERT_EQ(kept.watchers.size(), 1u);
  ASSERT_LT(kept.leftovers.size(), 200u);
  EXPECT_EQ(kept.leftovers.front().id, "l0");
  const std::size_t removed = 200 - kept.leftovers.size();
  ASSERT_EQ(kept.not_read.size(), 20u);
  // "note 18" is still in its place while "note 19" gave way to the new sentence, so the list
  // stays at 20.
  EXPECT_EQ(kept.not_read[18], "note 18");
  EXPECT_EQ(kept.not_read.back(),
            "Too much to send at once: the last " + std::to_string(removed) + " of the list were left out");
}

TEST(WatchingCompanyKeep, OnlyAToldPersonWhoJoinedTheComputerHasTheReadingKept) {
  test_support::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path() / "data");
  WatchingReport reading;
  reading.checked_at = "2026-03-01T10:20:30+00:00";
  // The second entry belongs to this app and must be missing from what is stored.
  reading.watchers = {company_watcher("a"), company_watcher("me", WatchArea::ThisApp)};
  const std::string ann = "S-1-22-1-1000";

  EXPECT_FALSE(keep_watching_reading(*database, ann, reading));
  watching_told(*database, ann);
  EXPECT_FALSE(keep_watching_reading(*database, ann, reading)) << "told, but never joined the computer";
  // Those who joined are kept as a JSON array of identifiers in one setting.
  ASSERT_TRUE(db::sqlite::set_setting(*database, kJoinedByKey, R"(["S-1-22-1-1000"])"));
  EXPECT_TRUE(keep_watching_reading(*database, ann, reading));
  auto stored = codec::from_text<WatchingReport>(**db::sqlite::get_setting(*database, kReadingKey));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->watchers.size(), 1u);
  EXPECT_EQ(stored->watchers[0].id, "a");

  // The same reading later is unchanged, and is still stored with its newer time.
  reading.checked_at = "2026-03-02T10:20:30+00:00";
  // The result says whether the reading changed, not whether it was stored. Just the time differs
  // here, so it is false although the newer time is written.
  EXPECT_FALSE(keep_watching_reading(*database, ann, reading));
  EXPECT_EQ(codec::from_text<WatchingReport>(**db::sqlite::get_setting(*database, kReadingKey))->checked_at,
            "2026-03-02T10:20:30Z");
  reading.watchers.push_back(company_watcher("b"));
  EXPECT_TRUE(keep_watching_reading(*database, ann, reading));

  // The app by itself (the empty identifier) needs no join, only to be told.
  ASSERT_TRUE(db::sqlite::set_setting(*database, kReadingKey, ""));
  EXPECT_FALSE(keep_watching_reading(*database, "", reading));
  watching_told(*database, "");
  // Telling the same person twice must list them once; the check below also fixes the order in
  // which they were told.
  watching_told(*database, "");
  EXPECT_EQ(watching_told_users(*database), (std::vector<std::string>{ann, ""}));
  EXPECT_TRUE(keep_watching_reading(*database, "", reading));
}

TEST(WatchingCompanyKeep, TheStatusOfAnEnrolledComputerNamesTheReadingAndWhetherThePersonWasTold) {
  test_support::TempFolder temp;
  auto database = db::testing::open_or_fail(temp.path() / "data");
  fleet::FleetStatus status;
  status.shared = {"Usage"};
  // A computer that is not enrolled gets its status back untouched, with watching_told left unset.
  watching_consent_text(status, *database, "");
  EXPECT_EQ(status.shared, std::vector<std::string>{"Usage"});
  EXPECT_FALSE(status.watching_told.has_value());

  status.enrolled = true;
  watching_consent_text(status, *database, "");
  ASSERT_EQ(status.shared.size(), 2u);
  EXPECT_EQ(status.shared[0], kConsentLine);
  // watching_told is optional and an unset one does not equal false, so this separates "not told"
  // from "not filled in".
  EXPECT_EQ(status.watching_told, false);
  watching_told(*database, "");
  watching_consent_text(status, *database, "");
  // The status already carries the line from the call before, and calling again must not add it a
  // second time.
  EXPECT_EQ(status.shared.size(), 2u);
  EXPECT_EQ(status.watching_told, true);
  EXPECT_NE(std::string(kConsentLine).find("behind \u2014 never"), std::string::npos);
}

}  // namespace app_lib::engine::watching::company_tests
