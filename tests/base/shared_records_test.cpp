/*
 * Checks how a raw location reading is either refused or tidied, and how a display name is picked
 * for a backup entry.
 */
#include "base/shared_records.h"

#include <cmath>

#include <gtest/gtest.h>

namespace app_lib {
namespace {

TEST(LocationReading, CleanedBeforeItIsKept) {
  using location::RawReading;
  EXPECT_EQ(location::clean_reading(RawReading{91, 0}).error(), fleet::locate::Failure::NoFix);
  EXPECT_EQ(location::clean_reading(RawReading{0, -180.5}).error(), fleet::locate::Failure::NoFix);
  EXPECT_EQ(location::clean_reading(RawReading{std::nan(""), 0}).error(), fleet::locate::Failure::NoFix);

  // Coordinates round to six decimals, with the half in -0.0000005 going away from zero. Accuracy
  // is capped at 100,000,000, "gps" is not a kept source name, and the time moves to UTC and loses
  // its fraction.
  auto r = location::clean_reading(RawReading{12.3456789, -0.0000005, 1e12, "gps", "2024-05-01 10:20:30.75+02:00"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lat, 12.345679);
  EXPECT_EQ(r->lon, -0.000001);
  EXPECT_EQ(r->accuracy_m, 100000000.0);
  EXPECT_EQ(r->source, "unknown");
  EXPECT_EQ(r->at, "2024-05-01T08:20:30Z");

  // A bad accuracy or time is dropped without refusing the whole reading.
  auto s = location::clean_reading(RawReading{1, 2, -3, "wifi", std::string(41, '1')});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->accuracy_m);
  EXPECT_EQ(s->source, "wifi");
  EXPECT_FALSE(s->at);
  EXPECT_EQ(location::clean_reading(RawReading{1, 2, 12.5, "ip"})->accuracy_m, 13.0);
}

TEST(BackupEntryName, FromThePathElseTheStoredName) {
  engine::backup::BackupEntry e;
  e.file_name = "stored.txt";
  e.original_path = "C:\\Users\\me\\Documents\\report.docx";
  EXPECT_EQ(backup::entry_name(e), "report.docx");
  e.original_path = "/home/me/notes.md";
  EXPECT_EQ(backup::entry_name(e), "notes.md");
  // Nothing follows the last separator, so the stored name is used.
  e.original_path = "C:\\Users\\me\\";
  EXPECT_EQ(backup::entry_name(e), "stored.txt");
  e.original_path = "";
  EXPECT_EQ(backup::entry_name(e), "stored.txt");
}

}  // namespace
}  // namespace app_lib
