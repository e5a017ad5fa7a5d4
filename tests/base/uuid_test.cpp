/*
 * Checks that new identifiers have the hyphenated version 4 form, and that the form check takes
 * either case but no other layout.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(UuidTest, NewOnesAreHyphenatedLowerCaseVersionFour) {
  const std::string made = app_lib::new_uuid();
  EXPECT_TRUE(app_lib::is_hyphenated_uuid(made)) << made;
  // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, where the
  // version stands.
  EXPECT_EQ(made[14], '4');
  EXPECT_EQ(made.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_NE(app_lib::new_uuid(), made);
}

TEST(UuidTest, HyphenatedTextOfEitherCase) {
  // The misplaced hyphen and the braces rows are also 36 characters long, so length alone would
  // not refuse them.
  const std::pair<std::string_view, bool> cases[] = {
      {"0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c11", true},  {"0F6C53A4-9A4E-4D9B-8F43-2B2B2E6A7C11", true},
      {"0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c1", false},  {"0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c111", false},
      {"0f6c53a49a4e-4d9b-8f43-2b2b2e6a7c11-", false}, {"0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c1g", false},
      {"0f6c53a4-9a4e-4d9b-8f43+2b2b2e6a7c11", false}, {"0f6c53a49a4e4d9b8f432b2b2e6a7c11", false},
      {"{0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c}", false}, {"", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(app_lib::is_hyphenated_uuid(text), want) << text;
}

}  // namespace
