/*
 * Checks the reference by which a threat is named outside the log, and the search that leads from
 * a reference back to a row. An alert is referred to by its own shortened id, any other row by a
 * digest of its name and lower-cased path. find_threat has to apply the same rule as threat_ref,
 * or a reference sent out would not find its row again.
 */
#include "engine/fleet/threat_ref.h"

#include <gtest/gtest.h>

namespace {

using app_lib::db::ThreatLogEntry;

ThreatLogEntry row(std::string id, std::string name, std::string path, std::string action) {
  ThreatLogEntry r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.path = std::move(path);
  r.action = std::move(action);
  return r;
}

TEST(ThreatRefTest, AlertsGoByIdAndFilesByNameAndPath) {
  // The path is lower-cased (also beyond ASCII) before it is digested.
  EXPECT_EQ(app_lib::fleet::file_reference("Trojan.X", "C:\\Users\\Me\\ÉVIL.exe"),
            "f3c692586fd6dff93fdecfcd784c265fef3009f83");
  EXPECT_EQ(app_lib::fleet::threat_ref(row("a", "name", "C:\\Users\\me\\evil.exe", "reported")),
            "f83d31e5f29457bb9abd2b72d166709049fe5a13f");
  // An alert's id is cut to 56 characters, not bytes.
  std::string long_id, cut_id;
  // Each é takes two bytes in UTF-8, so the 60 characters are 120 bytes. A cut after 56 bytes
  // would leave only 28 of them.
  for (int k = 0; k < 60; ++k) long_id += "é";
  for (int k = 0; k < 56; ++k) cut_id += "é";
  EXPECT_EQ(app_lib::fleet::threat_ref(row(long_id, "n", "p", "alerted")), cut_id);
}

TEST(ThreatRefTest, FindThreatStopsAtTheFirstMatch) {
  // Rows 1 and 2 differ only in the case of the path and share one reference, so the earlier row
  // is the answer.
  const std::vector<ThreatLogEntry> rows{
      row("1", "name", "C:\\Users\\me\\evil.exe", "quarantined"),
      row("2", "name", "c:\\users\\ME\\evil.exe", "reported"),
      row("alert-3", "Ransomware", "C:\\x", "alerted"),
  };
  const auto file = app_lib::fleet_actions::find_threat(rows, "f83d31e5f29457bb9abd2b72d166709049fe5a13f");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->id, "1") << "the same file under another case of its path is the same reference";
  const auto alert = app_lib::fleet_actions::find_threat(rows, "alert-3");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->name, "Ransomware");
  EXPECT_FALSE(app_lib::fleet_actions::find_threat(rows, "1")) << "a file goes by its reference, not its id";
  EXPECT_FALSE(app_lib::fleet_actions::find_threat(rows, "f0000"));
}

TEST(ThreatRefTest, FirstFlaggedGivesTheTextOfTheFirstFlaggedItem) {
  struct Item {
    bool flagged;
    std::string text;
  };
  const std::vector<Item> items{{false, "a"}, {true, "b"}, {true, "c"}};
  // A flagged item with empty text gives an empty string, not nullopt. Callers can thus tell
  // "found, but blank" from "nothing flagged".
  const struct {
    std::vector<Item> items;
    std::optional<std::string> want;
  } cases[] = {
      {items, "b"},
      {{{false, "a"}, {false, "b"}}, std::nullopt},
      {{}, std::nullopt},
      {{{true, ""}, {true, "x"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_lib::fleet_actions::first_flagged(c.items, &Item::flagged, &Item::text), c.want)
        << c.items.size();
  // A flag worked out from the item: the threat-log id a console order names.
  const std::vector<ThreatLogEntry> rows{row("t-1", "n", "p", "reported"), row("t-2", "n", "q", "reported")};
  // The flag may be any callable on the item, not just a member. Only the second row has the path
  // "q", so its id is returned.
  EXPECT_EQ(app_lib::fleet_actions::first_flagged(
                rows, [](const ThreatLogEntry& r) { return r.path == "q"; }, &ThreatLogEntry::id),
            "t-2");
}

}  // namespace
