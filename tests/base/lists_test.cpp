// The filters and look-ups over shared records: first of each file, first of
// several with one id, the quarantine key, and the newest-first cut.
#include "base/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/records/watching.h"

namespace app_lib::lists {
namespace {

// The default time is the same for every row, so a test of order has to pass its own.
db::ThreatLogEntry row(std::string id, std::string path, std::string at = "2025-03-01T08:00:00+00:00") {
  db::ThreatLogEntry r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.detected_at = std::move(at);
  return r;
}

// Reduces rows of different record types to their ids, so that one comparison checks both which
// rows are left and their order.
std::vector<std::string> ids_of(const auto& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

TEST(SharedLists, RowFiltersKeepTheFirstOfEachFileAndTheOrder) {
  // The set is input and output: it starts with /seen and gains the paths of the kept rows. Rows 2
  // and 5 repeat /a and row 3 is already known, which leaves 1, 4 and 6.
  std::unordered_set<std::string> seen{"/seen"};
  const auto kept = drop_matching_rows(
      {row("1", "/a"), row("2", "/a"), row("3", "/seen"), row("4", "/b"), row("5", "/a"), row("6", "/B")}, seen);
  EXPECT_EQ(ids_of(kept), (std::vector<std::string>{"1", "4", "6"})) << "paths compare exactly";
  EXPECT_TRUE(seen.contains("/a") && seen.contains("/b") && seen.contains("/B"));

  const std::vector<db::ThreatLogEntry> rows{row("1", "a"), row("2", "b"), row("3", "c")};
  EXPECT_EQ(ids_of(collect_matching_rows(rows, {})), (std::vector<std::string>{"1", "2", "3"}));
  // The set lists the ids to leave out; 9 matches no row and has no effect.
  EXPECT_EQ(ids_of(collect_matching_rows(rows, {"2", "9"})), (std::vector<std::string>{"1", "3"}));

  std::vector<db::Finding> findings(3);
  findings[0].id = "f1";
  findings[1].id = "f2";
  findings[2].id = "f3";
  // The number is an upper limit counted from the front, so 10 with three findings gives three.
  EXPECT_EQ(ids_of(findings_with_state_words(findings, 2)), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(findings_with_state_words(findings, 10).size(), 3u);
}

TEST(SharedLists, NewestRowsComeFirstStablyAndAreCut) {
  std::vector<db::ThreatLogEntry> rows{row("old", "a", "2025-01-01T00:00:00Z"), row("new", "b", "2025-03-01T00:00:00Z"),
                                       row("mid-1", "c", "2025-02-01T00:00:00Z"),
                                       row("mid-2", "d", "2025-02-01T00:00:00Z")};
  EXPECT_EQ(ids_of(newest_rows(rows, 10)), (std::vector<std::string>{"new", "mid-1", "mid-2", "old"}))
      << "a limit above the count keeps every row; equal times keep their order";
  // The cut comes after the sort: `old` is first in the input yet is dropped, and of the two equal
  // times the row given earlier stays.
  EXPECT_EQ(ids_of(newest_rows(rows, 2)), (std::vector<std::string>{"new", "mid-1"}));
  EXPECT_TRUE(newest_rows(rows, 0).empty());
}

TEST(SharedLists, LookUpsFindTheFirstAndTheQuarantineKeyNeedsItsTime) {
  std::vector<engine::backup::BackupEntry> backups(3);
  backups[0] = {"/a.txt", "/store/1/v1_a.txt", "a.txt", 1, "t1", 1};
  backups[1] = {"/b.txt", "/store/2/v1_b.txt", "b.txt", 2, "t2", 1};
  backups[2] = {"/a.txt", "/store/1/v2_a.txt", "a.txt", 3, "t3", 2};
  // Two entries share this original; the first in the list is returned, not the one with the
  // higher version.
  EXPECT_EQ(find_backup_entry(backups, "/a.txt")->version, 1u);
  EXPECT_EQ(find_backup_entry(backups, "/store/2/v1_b.txt"), std::nullopt) << "the copy's path is no original";
  // Has the same copy path as the first entry but another original, so a look-up by copy must give
  // both. The sizes 1 to 4 tell the entries apart in the results.
  backups.push_back({"/c.txt", "/store/1/v1_a.txt", "a.txt", 4, "t4", 1});
  const std::pair<std::string_view, std::vector<std::uint64_t>> by_copy[] = {
      {"/store/1/v1_a.txt", {1, 4}}, {"/store/2/v1_b.txt", {2}}, {"/a.txt", {}}, {"/store/1/V1_A.txt", {}}};
  for (const auto& [copy, sizes] : by_copy) {
    std::vector<std::uint64_t> got;
    for (const auto& e : collect_backup_rows(backups, copy)) got.push_back(e.size_bytes);
    EXPECT_EQ(got, sizes) << copy;
  }

  const std::vector<quarantine::Exclusion> exclusions{{"x1", "file", "/f", "abc", "t"},
                                                      {"x2", "folder", "/t", std::nullopt, "t"}};
  EXPECT_EQ(find_exclusion_by_id(exclusions, "x2")->path, "/t");
  EXPECT_EQ(find_exclusion_by_id(exclusions, "X2"), std::nullopt);

  std::vector<quarantine::QuarantineItem> items(3);
  items[0] = {"q1", "a.exe", "/a.exe", "T", "high", "2025-03-01T08:00:00+00:00", 1};
  items[1] = {"q2", "b.exe", "/b.exe", "T", "high", "2025-03-02T08:00:00+00:00", 2};
  items[2] = {"q2", "c.exe", "/c.exe", "T", "high", "2025-03-03T08:00:00+00:00", 3};
  EXPECT_EQ(find_quarantine_item(items, "q2")->file_name, "b.exe") << "the first one";
  EXPECT_EQ(find_quarantine_item(items, "q3"), std::nullopt);
  // An empty file means that the key must find nothing.
  struct Key {
    std::string key;
    std::optional<std::string> file;
  };
  // A key is the item's time, a colon and its id, compared as a whole. The time separates the two
  // items with id q2: with the time of c.exe the third item is found, where the id alone gives
  // b.exe. Without the colon or the time, or with a longer id, nothing is found.
  for (const auto& [key, file] : {Key{"2025-03-03T08:00:00+00:00:q2", "c.exe"}, Key{"q2", std::nullopt},
                                  Key{"2025-03-03T08:00:00+00:00q2", std::nullopt},
                                  Key{"2025-03-03T08:00:00+00:00:q22", std::nullopt},
                                  Key{":q2", std::nullopt}}) {
    const auto found = find_quarantine_item_by_key(items, key);
    EXPECT_EQ(found ? std::optional(found->file_name) : std::nullopt, file) << key;
  }

  std::vector<engine::watching::LeftoverView> leftovers(3);
  leftovers[0].id = "l1";
  leftovers[1].id = "l2";
  leftovers[2].id = "l3";
  // The result is a list of the leftovers whose ids are not in the set, in their given order; the
  // unmatched w9 changes nothing.
  EXPECT_EQ(ids_of(next_leftover_not_in_set(leftovers, {})), (std::vector<std::string>{"l1", "l2", "l3"}));
  EXPECT_EQ(ids_of(next_leftover_not_in_set(leftovers, {"l1", "l3", "w9"})), (std::vector<std::string>{"l2"}));
}

}  // namespace
}  // namespace app_lib::lists
