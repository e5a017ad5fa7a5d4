/*
 * Checks the removal of spacing between JSON tokens. The text may arrive in pieces, so a dropper
 * carries its place in the text from one append to the next, and the tests start a new one for
 * each text. One test compares the output for different cuts, the other reads the text before and
 * after.
 */
#include "base/json/spacing.h"

#include <gtest/gtest.h>

#include "base/records/record.h"

namespace app_lib::json_spacing_test {

namespace {

// The whole text handed over as one piece.
std::string without_spacing(std::string_view text) {
  std::string out;
  json::SpacingDropper dropper;
  dropper.append(out, text);
  return out;
}

}  // namespace

TEST(JsonSpacing, DropsTheSpacingBetweenTokensWhereverThePiecesAreCut) {
  // An escaped quote leaves the string open, so the blank after it stays; after an escaped
  // backslash the next quote closes the string, and the blank beyond it goes.
  const std::pair<std::string, std::string> cases[] = {
      {" { \"a\" : [ 1 , 2.5e3 , true , null ] ,\n\t\"b\" : \"x y\" } \r\n", "{\"a\":[1,2.5e3,true,null],\"b\":\"x y\"}"},
      {"[\"a\\\" b\", \"c\\\\\" , \"d\"]", "[\"a\\\" b\",\"c\\\\\",\"d\"]"},  // escaped quote, escaped backslash
      {"[\"\\u0020 \\n\" ]", "[\"\\u0020 \\n\"]"},
      {"[1 2]", "[1 2]"},                 // two numbers stay apart, so the text stays no JSON
      {"[tru e]", "[tru e]"},
      {"[1\n\n  ,  -2]", "[1,-2]"},
      {"\"unclosed  string ", "\"unclosed  string "},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [text, compact] : cases) {
    EXPECT_EQ(without_spacing(text), compact) << text;
    // Cut in two at every place, and in single bytes.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      std::string out;
      json::SpacingDropper dropper;
      // The cut may fall between a backslash and the quote it escapes, or within a run of blanks,
      // and the second piece alone would not show that.
      dropper.append(out, std::string_view(text).substr(0, cut));
      dropper.append(out, std::string_view(text).substr(cut));
      EXPECT_EQ(out, compact) << text << " cut at " << cut;
    }
    std::string bytewise;
    json::SpacingDropper dropper;
    for (const char c : text) dropper.append(bytewise, std::string_view(&c, 1));
    EXPECT_EQ(bytewise, compact) << text;
  }
}

TEST(JsonSpacing, ATextReadsAsTheSameValueOrFailsAsBefore) {
  const std::string texts[] = {"{ \"a\" : [ 1 , { \"b\" : \"c d\" } ] }", "[1 2]", "[ 1, ]", "{\"a\" 1}", " null "};
  for (const auto& text : texts) {
    const auto before = codec::from_text<json::Value>(text);
    const auto after = codec::from_text<json::Value>(without_spacing(text));
    ASSERT_EQ(before.has_value(), after.has_value()) << text;
    // For refused texts only the failure itself is compared, since dropping blanks can shift the
    // columns their faults give.
    if (before) {
      EXPECT_EQ(*before, *after) << text;
    }
  }
}

}  // namespace app_lib::json_spacing_test
