/*
 * Pins how backup records are written and read, and the rules of three helpers that work on them:
 * finding a kept version, moving entries into the protected store and cutting folder records into
 * lists. Most tests start from entry(), which fills a whole record from a path and a version. The
 * index tests separate two kinds of trouble: a bad entry costs that entry and is reported, while
 * damaged JSON refuses the whole index.
 */
#include "base/records/backup.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace engine::backup;

// Size and time are fixed, so two entries differ just by path and version. The name is what
// follows the last backslash; with no backslash rfind gives npos, npos + 1 wraps to 0 and the
// whole path is the name. For "C:\\a" and 2 the backup path ends in v2_a.
BackupEntry entry(std::string path, std::uint32_t version) {
  const std::string name = path.substr(path.rfind('\\') + 1);
  return {path,
          "C:\\Data\\ransomware_backups\\1f\\v" + std::to_string(version) + "_" + name,
          name,
          10,
          "2026-03-02T08:00:00+00:00",
          version};
}

TEST(BackupEntryText, OneCompactObjectInFieldOrder) {
  EXPECT_EQ(backup_entry_to_json(entry("C:\\Users\\amy\\a.txt", 2)).value(),
            R"({"original_path":"C:\\Users\\amy\\a.txt",)"
            R"("backup_path":"C:\\Data\\ransomware_backups\\1f\\v2_a.txt","file_name":"a.txt",)"
            R"("size_bytes":10,"backed_up_at":"2026-03-02T08:00:00+00:00","version":2})");
}

TEST(BackupRecords, EntryAndIndexWritten) {
  EXPECT_EQ(
      codec::to_text(entry("C:\\Docs\\a.txt", 1)),
      R"({"original_path":"C:\\Docs\\a.txt","backup_path":"C:\\Data\\ransomware_backups\\1f\\v1_a.txt",)"
      R"("file_name":"a.txt","size_bytes":10,"backed_up_at":"2026-03-02T08:00:00+00:00","version":1})");
  // Two entries under one path bring out the separator between list elements, which one entry
  // alone would not show.
  const BackupIndex index{{"C:\\a", {entry("C:\\a", 1), entry("C:\\a", 2)}}, {"C:\\b", {entry("C:\\b", 1)}}};
  const std::string text = backup_index_text(index);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"C:\\\\a\": [\n    {\n      \"original_path\": \"C:\\\\a\",\n      \"backup_path\": "
      "\"C:\\\\Data\\\\ransomware_backups\\\\1f\\\\v1_a\",\n"))
      << text;
  EXPECT_NE(text.find("\n    },\n    {\n"), std::string::npos);
  // An empty index stays on one line, with no break between the braces.
  EXPECT_EQ(backup_index_text({}), "{}");
  auto back = read_backup_index(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->index, index);
  EXPECT_TRUE(back->complete());
}

TEST(BackupRecords, IndexKeepsTheEntriesThatRead) {
  const std::string good = codec::to_text(entry("C:\\a", 1));
  const std::string text =
      "{\n"
      R"("C:\\a": [)" +
      good + R"(, {"original_path":"C:\\a","version":2}],)" + "\n" +
      R"("C:\\b": 5, "C:\\c": [], "C:\\d": [)" + codec::to_text(entry("C:\\d", 1)) + "]}";
  auto loaded = read_backup_index(text);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->index.at("C:\\a"), std::vector<BackupEntry>{entry("C:\\a", 1)});
  EXPECT_TRUE(loaded->index.at("C:\\c").empty());
  EXPECT_EQ(loaded->index.at("C:\\d").size(), 1u);
  EXPECT_FALSE(loaded->index.contains("C:\\b"));
  // The index is the place in the path's list, counted from 0, and nullopt when the path's whole
  // value is no list. Column 216 is the closing brace of the bad entry: 10 characters up to the
  // bracket, 167 for the good entry, 2 for comma and space, 37 for the bad one.
  const std::vector<UnreadEntry> want{
      {"C:\\a", 1, "missing field `backup_path` at line 2 column 216",
       R"({"original_path":"C:\\a","version":2})"},
      {"C:\\b", std::nullopt, "invalid type: integer `5`, expected a sequence at line 3 column 10", "5"},
  };
  ASSERT_EQ(loaded->unread.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(loaded->unread[i].path, want[i].path);
    EXPECT_EQ(loaded->unread[i].index, want[i].index);
    EXPECT_EQ(loaded->unread[i].error, want[i].error);
    EXPECT_EQ(loaded->unread[i].text, want[i].text);
  }

  // When a path comes twice the later list replaces the earlier one, and what could not be read in
  // the earlier list goes with it. That is why the index counts as complete here despite {"x":1}.
  auto twice = read_backup_index(R"({"p":[{"x":1}],"p":[]})");
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->complete());
  EXPECT_TRUE(twice->index.at("p").empty());

  // Empty or blank text reads as an index with no entries, not as an error.
  for (const char* empty : {"", "  \n"}) {
    auto none = read_backup_index(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->index.empty());
  }
  // Here the text itself is no whole JSON map, so nothing is kept. In the last case the n promises
  // null and the o at column 2 breaks that promise.
  const std::pair<const char*, const char*> damaged[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"p":[)", "EOF while parsing a list at line 1 column 6"},
      {"not json", "expected ident at line 1 column 2"},
  };
  for (const auto& [text_of, want] : damaged) {
    auto r = read_backup_index(text_of);
    ASSERT_FALSE(r) << text_of;
    EXPECT_EQ(r.error().display(), want);
  }
}

TEST(BackupRecords, KeptVersions) {
  const KeptVersion v{"k1",
                      "C:\\Docs\\a.txt",
                      2,
                      10,
                      std::string(64, 'a'),
                      "2026-03-02T08:00:00+00:00",
                      "2026-03-02T08:00:05+00:00"};
  // This form sorts the keys by name, unlike the text form, which follows field order.
  EXPECT_EQ(value_text(v),
            R"({"backed_up_at":"2026-03-02T08:00:00+00:00","id":"k1","original_path":"C:\\Docs\\a.txt",)"
            R"("received_at":"2026-03-02T08:00:05+00:00","sha256":")" +
                std::string(64, 'a') + R"(","size_bytes":10,"version":2})");
  // The answer to the backup list request is a list of them.
  auto list = codec::from_value<std::vector<KeptVersion>>(json::Value::array({codec::to_value(v)}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front(), v);
  EXPECT_EQ(value_error<std::vector<KeptVersion>>(R"({"a":1})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(value_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(value_error<std::uint64_t>("1.5"), "invalid type: floating point `1.5`, expected u64");

  json::Value missing = codec::to_value(v);
  missing.erase("received_at");
  EXPECT_EQ(codec::from_value<KeptVersion>(missing).error().display(), "missing field `received_at`");
  json::Value big = codec::to_value(v);
  // 4294967296 is 2 to the 32nd, one more than a u32 holds; it must be refused, not wrapped to 0.
  big["version"] = 4294967296ull;
  EXPECT_EQ(codec::from_value<KeptVersion>(big).error().display(),
            "invalid value: integer `4294967296`, expected u32");

  const std::vector<KeptVersion> kept{v, KeptVersion{"k2", "C:\\Docs\\a.txt", 2},
                                      KeptVersion{"k3", "C:\\Docs\\b.txt", 1}};
  // The match needs the exact path, case included, and the exact version; there is no falling back
  // to a near one. The result points into the list passed in, so it lives no longer than that
  // list. With k1 and k2 both fitting, the first wins.
  EXPECT_EQ(find_kept_version(kept, "C:\\Docs\\a.txt", 2), &kept[0]);
  EXPECT_EQ(find_kept_version(kept, "C:\\DOCS\\a.txt", 2), nullptr);
  EXPECT_EQ(find_kept_version(kept, "C:\\Docs\\a.txt", 1), nullptr);
}

TEST(BackupRecords, KeptAnswer) {
  const Kept kept{KeptVersion{"k1", "C:\\a", 1, 2, "h", "b", "r"}, std::nullopt};
  EXPECT_EQ(value_text(kept),
            R"({"removed":null,"version":{"backed_up_at":"b","id":"k1","original_path":"C:\\a",)"
            R"("received_at":"r","sha256":"h","size_bytes":2,"version":1}})");
  EXPECT_EQ(must_read_value<Kept>(value_text(kept)), kept);
  // Keys may come in another order than the fields, at both levels.
  EXPECT_EQ(
      must_read_value<Kept>(R"({"version":{"id":"k1","original_path":"C:\\a","version":1,"size_bytes":2,)"
                            R"("sha256":"h","backed_up_at":"b","received_at":"r"},"removed":3})")
          .removed,
      3u);
  EXPECT_EQ(value_error<Kept>("3"), "invalid type: integer `3`, expected struct Kept");
}

TEST(BackupRecords, MovingIntoTheProtectedStore) {
  // Listed out of order on purpose: b before a, and v2 before v1. The hand-over must still go by
  // path and then by rising version.
  const BackupIndex index{{"C:\\b", {entry("C:\\b", 1)}}, {"C:\\a", {entry("C:\\a", 2), entry("C:\\a", 1)}}};
  std::vector<std::string> handed;
  std::vector<std::string> forgotten;
  const MoveOutcome out = move_into_protected_store(
      index,
      [&](const BackupEntry& e) -> std::expected<void, std::string> {
        handed.push_back(e.original_path + " v" + std::to_string(e.version));
        // The entry is noted before this check, so a size of 2 means the second call, v2 of C:\a.
        if (handed.size() == 2) return std::unexpected(std::string("The disk is nearly full."));
        return {};
      },
      [&](const BackupEntry& e) { forgotten.push_back(e.original_path + " v" + std::to_string(e.version)); });
  EXPECT_EQ(handed, (std::vector<std::string>{"C:\\a v1", "C:\\a v2", "C:\\b v1"}));
  // An entry is forgotten only once its hand-over succeeded; the refused v2 is missing here, yet
  // C:\b still gets its turn. The outcome counts 2 moved and 1 not.
  EXPECT_EQ(forgotten, (std::vector<std::string>{"C:\\a v1", "C:\\b v1"}));
  EXPECT_EQ(
      out,
      (MoveOutcome{
          2, 1, {"Backups: v2 of C:\\a was not moved where it is protected: The disk is nearly full."}}));
}

TEST(BackupRecords, ReadBackFromObjectAndArray) {
  expect_reads_back(entry("C:\\a\\b.txt", 3),
                    R"(["C:\\a\\b.txt","C:\\Data\\ransomware_backups\\1f\\v3_b.txt","b.txt",10,)"
                    R"("2026-03-02T08:00:00+00:00",3])");
  const KeptVersion kept{
      "k1", "C:\\a", 2, 10, std::string(64, 'a'), "2026-03-02T08:00:00+00:00", "2026-03-02T08:00:01+00:00"};
  const std::string kept_array = R"(["k1","C:\\a",2,10,")" + std::string(64, 'a') +
                                 R"(","2026-03-02T08:00:00+00:00","2026-03-02T08:00:01+00:00"])";
  expect_reads_back(kept, kept_array);
  expect_reads_back(Kept{kept, std::nullopt}, "[" + kept_array + ",null]");
  expect_reads_back(Kept{kept, 4}, "[" + kept_array + ",4]");
  // The permission bits are written only when known: records kept without
  // them read as before, and with them they read back.
  KeptVersion with_mode = kept;
  // Octal 0755 is 7 * 64 + 5 * 8 + 5 = 493, the number the JSON carries.
  with_mode.mode = 0755;
  // Cutting off the closing bracket lets the mode follow as an eighth element.
  expect_reads_back(with_mode, kept_array.substr(0, kept_array.size() - 1) + ",493]");
  EXPECT_EQ(value_text(with_mode).find(R"("mode":493)") != std::string::npos, true) << value_text(with_mode);
  EXPECT_EQ(value_text(kept).find("mode"), std::string::npos);
}

// A tree's folder records are cut into lists whose text each stays within
// the budget, in their order, none lost but one too large for any list.
TEST(BackupRecords, TreeFoldersAreCutIntoListsWithinTheBudget) {
  std::vector<FolderRecord> records;
  // Names of one to seven letters vary the text lengths, so cuts do not fall evenly. Names repeat
  // after seven records, but i differs in each, so a swapped or lost record shows up in the
  // comparison.
  for (int i = 0; i < 40; ++i)
    records.push_back(FolderRecord{"/home/p/tree/" + std::string(i % 7 + 1, 'f'), 0755, i});
  // This name alone has 400 characters against a budget of 300, so the record fits no list. Placed
  // in the middle, it also shows that the records after it are still taken.
  records.insert(records.begin() + 10, FolderRecord{"/home/p/" + std::string(400, 'x'), 0700, 1});
  const std::size_t budget = 300;
  const auto lists = split_tree_folders(records, budget);
  std::vector<FolderRecord> joined;
  for (const auto& list : lists) {
    ASSERT_FALSE(list.empty());
    // The extra 2 leaves room for the list's own brackets.
    EXPECT_LE(codec::to_text(list).size(), budget + 2);
    joined.insert(joined.end(), list.begin(), list.end());
  }
  records.erase(records.begin() + 10);
  EXPECT_EQ(joined, records);
  EXPECT_GT(lists.size(), 1u);
  EXPECT_TRUE(split_tree_folders({}, budget).empty());
}

}  // namespace
}  // namespace app_lib::records_test
