/*
 * Pins how a quarantine exclusion is written and read, as an object, as an array and in a list,
 * together with the reader's exact error messages. One folder record is written by both writers
 * and read back, and a small file record checks the short inputs.
 */
#include "base/records/exclusion.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using quarantine::Exclusion;

TEST(ExclusionRecord, WrittenAndRead) {
  const Exclusion folder{"6f1c0e1a-6c1f-4b7a-9a53-2d8e1c3b5a71", "folder", "D:\\Games\\", std::nullopt,
                         "2025-03-01T08:15:00+00:00"};
  // The record holds single backslashes; the writer doubles each one, as JSON requires.
  const std::string text = codec::to_text(folder);
  EXPECT_EQ(text, R"({"id":"6f1c0e1a-6c1f-4b7a-9a53-2d8e1c3b5a71","kind":"folder","path":"D:\\Games\\",)"
                  R"("sha256":null,"added_at":"2025-03-01T08:15:00+00:00"})");
  EXPECT_EQ(value_text(folder),
            R"({"added_at":"2025-03-01T08:15:00+00:00","id":"6f1c0e1a-6c1f-4b7a-9a53-2d8e1c3b5a71",)"
            R"("kind":"folder","path":"D:\\Games\\","sha256":null})");
  EXPECT_EQ(must_read_value<Exclusion>(value_text(folder)), folder);

  const Exclusion file{"x", "file", "C:\\a.exe", std::nullopt, "t"};
  EXPECT_EQ(must_read_buffered<Exclusion>(R"(["x","file","C:\\a.exe",null,"t"])"), file);
  // sha256 is missing and sixth is unknown, yet the result equals the record read from the full
  // array.
  EXPECT_EQ(must_read_buffered<Exclusion>(
                R"({"id":"x","kind":"file","path":"C:\\a.exe","added_at":"t","sixth":{}})"),
            file);
  // The request that hands exclusions to the service carries a list of them.
  auto list = codec::from_buffered<std::vector<Exclusion>>(json::Value::array({codec::to_value(folder)}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front(), folder);
}

TEST(ExclusionRecord, ReaderErrors) {
  // In an array the null for sha256 has to be written out: four values are too few, although an
  // object may leave that key out.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["x","file","C:\\a.exe",null])", "invalid length 4, expected struct Exclusion with 5 elements"},
      {R"({"id":"x","kind":"file","path":"p","sha256":null})", "missing field `added_at`"},
      {R"({"id":"x","kind":"file","path":"p","sha256":5,"added_at":"t"})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(value_error<Exclusion>(text), want) << text;
  // Too many values give another message than too few.
  EXPECT_EQ(buffered_error<Exclusion>(R"(["x","file","p",null,"t",1])"),
            "invalid length 6, expected 5 elements in sequence");
}

}  // namespace
}  // namespace app_lib::records_test
