/*
 * Checks that a quarantine record survives writing and reading, and that bad input is refused with
 * the exact error text. The first test fixes both written forms and reads them back, and the
 * second hands broken arrays and objects to the readers. Errors come back as strings, so a wrong
 * message shows as a plain text difference.
 */
#include "base/records/quarantine.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using quarantine::QuarantineItem;

TEST(QuarantineItemRecord, WrittenAndRead) {
  const QuarantineItem item{
      "q-1", "a.exe", "C:\\Users\\me\\a.exe", "Trojan.X", "high", "2025-03-01T08:15:00.250+00:00", 0};
  const std::string text = codec::to_text(item);
  EXPECT_EQ(
      text,
      R"({"id":"q-1","file_name":"a.exe","original_path":"C:\\Users\\me\\a.exe","threat_name":"Trojan.X",)"
      R"("severity":"high","quarantined_at":"2025-03-01T08:15:00.250+00:00","size":0})");
  // Going through a value sorts the keys by name, so `file_name` comes first here while `id` leads
  // in the direct text.
  EXPECT_EQ(
      value_text(item),
      R"({"file_name":"a.exe","id":"q-1","original_path":"C:\\Users\\me\\a.exe",)"
      R"("quarantined_at":"2025-03-01T08:15:00.250+00:00","severity":"high","size":0,"threat_name":"Trojan.X"})");
  EXPECT_EQ(must_read_value<QuarantineItem>(value_text(item)), item);
  // Dropping the opening brace with `substr(1)` lets an unknown key go in front of `id`, and the
  // reader must skip it.
  EXPECT_EQ(must_read_buffered<QuarantineItem>(R"({"other":1,)" + text.substr(1)), item);
  EXPECT_EQ(
      must_read_buffered<QuarantineItem>(
          R"(["q-1","a.exe","C:\\Users\\me\\a.exe","Trojan.X","high","2025-03-01T08:15:00.250+00:00",0])"),
      item);
}

TEST(QuarantineItemRecord, ReaderErrors) {
  // The closing bracket is left off so that each array case can add its own tail.
  const std::string six = R"(["q","a","p","t","high","now")";
  const std::pair<std::string, std::string> value_cases[] = {
      {six + "]", "invalid length 6, expected struct QuarantineItem with 7 elements"},
      {six + ",1,2]", "invalid length 8, expected fewer elements in array"},
      {six + ",-1]", "invalid value: integer `-1`, expected u64"},
      {six + ",1.5]", "invalid type: floating point `1.5`, expected u64"},
      {six + R"(,"1"])", "invalid type: string \"1\", expected u64"},
      {R"({"id":"q","file_name":"a","original_path":"p","threat_name":"t","severity":"s","quarantined_at":"n"})",
       "missing field `size`"},
  };
  for (const auto& [text, want] : value_cases) EXPECT_EQ(value_error<QuarantineItem>(text), want) << text;
  // The buffered reader words the same eight-element error differently, so it is checked apart.
  EXPECT_EQ(buffered_error<QuarantineItem>(six + ",1,2]"),
            "invalid length 8, expected 7 elements in sequence");
}

}  // namespace
}  // namespace app_lib::records_test
