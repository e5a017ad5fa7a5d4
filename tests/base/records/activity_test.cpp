/*
 * Pins the exact JSON text of an activity entry: compact, in field order, with quotes inside
 * strings escaped. A second test hands expect_reads_back a record with its fields as a bare array,
 * where position alone names the field.
 */
#include "base/records/activity.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

TEST(ActivityEntryRecord, WrittenWithEverythingPresent) {
  const db::ActivityEntry done{"e1", "file.deleted",       "recycle_bin",
                               true, "Deleted \"a.txt\".", "2025-03-01T08:15:00+00:00"};
  EXPECT_EQ(codec::to_text(done), R"({"id":"e1","kind":"file.deleted","status":"recycle_bin","done":true,)"
                                  R"("message":"Deleted \"a.txt\".","at":"2025-03-01T08:15:00+00:00"})");
  db::ActivityEntry not_done = done;
  not_done.done = false;
  // False is written out, not left out, so whoever reads the text need not know a default.
  EXPECT_NE(codec::to_text(not_done).find(R"("done":false)"), std::string::npos);
  EXPECT_EQ(codec::to_text(std::vector<db::ActivityEntry>{}), "[]");
}

TEST(ActivityEntryRecord, ReadsBackFromObjectAndArray) {
  expect_reads_back(
      db::ActivityEntry{"e1", "scan.quick", "stopped", false, "Stopped.", "2025-03-01T08:15:00+00:00"},
      R"(["e1","scan.quick","stopped",false,"Stopped.","2025-03-01T08:15:00+00:00"])");
}

}  // namespace
}  // namespace app_lib::records_test
