/*
 * Reads JSON arrays of Exclusion records element by element. Elements that fit go to items in
 * their order; the others go to bad with their index, error and text, and complete() turns false.
 * The same split is checked from text and from an already parsed value, whose errors carry no line
 * and column. Broken JSON, or a value that is no array, gives an error and no list.
 */
#include "base/records/lenient_list.h"

#include <gtest/gtest.h>

#include "base/records/exclusion.h"

namespace app_lib::records_test {
namespace {

using quarantine::Exclusion;

TEST(LenientList, KeepsTheElementsThatRead) {
  const std::string text =
      "[\n"
      R"(  {"id":"a","kind":"file","path":"p","sha256":null,"added_at":"t"},)"
      "\n"
      R"(  {"id":"b","kind":"file","path":"p"},)"
      "\n"
      R"(  {"id":"c","kind":"folder","path":"q","sha256":null,"added_at":"t","id":"d"},)"
      "\n"
      R"(  ["e","file",7,null,"t"],)"
      "\n"
      R"(  {"id":"f","kind":"folder","path":"r","sha256":null,"added_at":"t","from_a_newer_release":[1,2]})"
      "\n]\n";
  auto list = codec::read_lenient_list<Exclusion>(text);
  ASSERT_TRUE(list) << list.error().display();
  // The last element is kept although it has an unknown key: such keys are skipped, whatever their
  // value.
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].id, "a");
  EXPECT_EQ(list->items[1].id, "f");
  EXPECT_FALSE(list->complete());
  // The index counts from zero over the source array, kept elements included. The columns count
  // the two leading blanks: the missing field is noticed at the closing brace, 2 + 35 = 37.
  const std::vector<codec::BadElement> want{
      {1, "missing field `added_at` at line 3 column 37", R"({"id":"b","kind":"file","path":"p"})"},
      {2, "duplicate field `id` at line 4 column 72",
       R"({"id":"c","kind":"folder","path":"q","sha256":null,"added_at":"t","id":"d"})"},
      {3, "invalid type: integer `7`, expected a string at line 5 column 15", R"(["e","file",7,null,"t"])"},
  };
  // A shorter list must end the test here, because the loop indexes it by the size of want.
  ASSERT_EQ(list->bad.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list->bad[i].index, want[i].index);
    EXPECT_EQ(list->bad[i].error, want[i].error);
    EXPECT_EQ(list->bad[i].text, want[i].text);
  }

  auto value = json::parse(R"([{"id":"a","kind":"file","path":"p","sha256":null,"added_at":"t"},{"id":1}])");
  ASSERT_TRUE(value);
  auto from_value = codec::lenient_list_from_value<Exclusion>(*value);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_value->items.size(), 1u);
  ASSERT_EQ(from_value->bad.size(), 1u);
  EXPECT_EQ(from_value->bad[0].index, 1u);
  EXPECT_EQ(from_value->bad[0].error, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(from_value->bad[0].text, R"({"id":1})");
}

TEST(LenientList, OnlyATextThatIsNoArrayFailsAsAWhole) {
  // In "[1,]" the 1 alone would be just a bad element; the trailing comma is what fails the whole
  // text.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[{\"id\":\"a\"", "EOF while parsing an object at line 1 column 10"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[{\"a\" 1}]", "expected `:` at line 1 column 7"},
  };
  for (const auto& [text, want] : cases) {
    auto list = codec::read_lenient_list<Exclusion>(text);
    ASSERT_FALSE(list) << text;
    EXPECT_EQ(list.error().display(), want) << text;
  }
  auto empty = codec::read_lenient_list<Exclusion>(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_TRUE(empty->complete());
  EXPECT_EQ(codec::lenient_list_from_value<Exclusion>(json::Value::object()).error().display(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace app_lib::records_test
