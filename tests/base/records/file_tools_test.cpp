/*
 * Pins the JSON of the large-file, duplicate, delete and cleanup answers and of the progress
 * event. Written text is compared with literals, and filled records are then read back from object
 * and array form. Most counters get different numbers, so two swapped members would show up.
 */
#include "base/records/file_tools.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"
namespace app_lib::records_test {
namespace {

using namespace engine::files;

// Makes the same file each time except for the id and the modified time, the two things the tests
// vary.
FoundFile found(std::string id, std::optional<std::string> modified) {
  FoundFile f;
  f.id = std::move(id);
  f.path = "C:\\big\\a.iso";
  f.name = "a.iso";
  f.folder = "C:\\big";
  // 2^32, one more than 32 bits can hold, so a size cut to 32 bits would come out as 0.
  f.size_bytes = 4294967296;
  f.modified = std::move(modified);
  return f;
}

TEST(FileToolRecords, Answers) {
  // A search that found nothing still writes each key, with an empty list and zero counts.
  LargeFiles none;
  none.root = "C:\\";
  none.min_bytes = 100;
  EXPECT_EQ(
      codec::to_text(none),
      R"({"root":"C:\\","min_bytes":100,"files":[],"more":0,"looked_at":0,"not_read":0,"left_out":0,"stopped":false})");
  LargeFiles some = none;
  some.files = {found("f1", std::nullopt)};
  EXPECT_NE(codec::to_text(some).find(
                R"("files":[{"id":"f1","path":"C:\\big\\a.iso","name":"a.iso","folder":"C:\\big",)"
                R"("size_bytes":4294967296,"modified":null}])"),
            std::string::npos);

  // After the groups come more_groups 0, looked_at 10, not_read 1, left_out 2, then cut and
  // stopped.
  Duplicates dups{{"C:\\a", "D:\\"},
                  1,
                  {{"g1", 5, {found("f1", "2026-03-02T08:00:00Z"), found("f2", std::nullopt)}}},
                  0,
                  10,
                  1,
                  2,
                  true,
                  false};
  const std::string dup_text = codec::to_text(dups);
  EXPECT_TRUE(
      dup_text.starts_with(R"({"roots":["C:\\a","D:\\"],"min_bytes":1,"groups":[{"id":"g1","size_bytes":5,)"
                           R"("files":[{"id":"f1",)"));
  EXPECT_TRUE(dup_text.ends_with(
      R"("more_groups":0,"looked_at":10,"not_read":1,"left_out":2,"cut":true,"stopped":false})"));

  EXPECT_EQ(codec::to_text(DeleteResult{{}, {{"f1", "The file is in use."}}, 0}),
            R"({"deleted":[],"not_deleted":[{"id":"f1","why":"The file is in use."}],"freed_bytes":0})");
  EXPECT_EQ(codec::to_text(CleanupResult{1, 2, 3, 4}),
            R"({"files_cleaned":1,"bytes_freed":2,"files_left":3,"bytes_left":4})");
}

TEST(FileToolRecords, ProgressEventIsOneFlatObject) {
  FileProgressEvent event;
  event.tool = "duplicates";
  event.phase = "comparing";
  event.files = 3;
  event.files_total = 9;
  event.bytes_done = 10;
  event.bytes_total = 90;
  event.folder = "C:\\x";
  EXPECT_EQ(codec::to_text(event), R"({"tool":"duplicates","phase":"comparing","files":3,"files_total":9,)"
                                   R"("bytes_done":10,"bytes_total":90,"folder":"C:\\x"})");
  // Seven keys at the top level: the counts and the folder are not wrapped in an object of their
  // own.
  EXPECT_EQ(codec::to_value(event).size(), 7u);
}

TEST(FileToolRecords, ReadBackFromObjectAndArray) {
  // One file in array form, with its values in the same order as the members that found() fills.
  // It is spliced into both larger arrays below.
  const std::string file = R"(["f1","C:\\big\\a.iso","a.iso","C:\\big",4294967296,"2026-03-02T08:00:00Z"])";
  LargeFiles large;
  large.root = "C:\\";
  large.min_bytes = 100;
  large.files = {found("f1", "2026-03-02T08:00:00Z")};
  large.more = 2;
  large.looked_at = 30;
  large.not_read = 1;
  large.left_out = 4;
  large.stopped = true;
  // The trailing values are more 2, looked_at 30, not_read 1, left_out 4 and stopped.
  expect_reads_back(large, R"(["C:\\",100,[)" + file + "],2,30,1,4,true]");
  const Duplicates dups{{"C:\\a"}, 1,    {{"g1", 5, {found("f1", "2026-03-02T08:00:00Z")}}}, 3, 10, 1, 2,
                        true,      false};
  expect_reads_back<true>(dups, R"([["C:\\a"],1,[["g1",5,[)" + file + "]]],3,10,1,2,true,false]");
  expect_reads_back(DeleteResult{{"f2"}, {{"f1", "The file is in use."}}, 7},
                    R"([["f2"],[["f1","The file is in use."]],7])");
  expect_reads_back(CleanupResult{1, 2, 3, 4}, "[1,2,3,4]");
}

}  // namespace
}  // namespace app_lib::records_test
