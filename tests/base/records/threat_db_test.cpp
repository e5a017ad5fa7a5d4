// The threat database record of the health answer, and its count text.
#include <gtest/gtest.h>

#include "base/records/threat_db.h"

namespace app_lib::threat_db {
namespace {

TEST(ThreatDatabaseRecord, ReadsAndRefuses) {
  // last_success_at is kept as plain text, so a word such as "yesterday" reads as it stands.
  auto full =
      codec::from_text<ThreatDatabase>(R"({"extra":[1],"last_success_at":"yesterday","signatures":12})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(*full, (ThreatDatabase{12, "yesterday"}));
  // A missing key, a null and a null array element all mean no success time; a count of 0 is a
  // valid value.
  for (const char* none : {R"({"signatures":0})", R"({"signatures":0,"last_success_at":null})", "[0,null]"}) {
    auto r = codec::from_text<ThreatDatabase>(none);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(r->last_success_at);
  }
  // An object may omit the optional time, but an array may not: [5] is refused because both
  // positions must be filled.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"signatures":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"signatures":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"last_success_at":"x"})", "missing field `signatures`"},
      {R"({"signatures":1,"signatures":2})", "duplicate field `signatures`"},
      {"[5]", "invalid length 1, expected struct ThreatDatabase with 2 elements"},
      {"true", "invalid type: boolean `true`, expected struct ThreatDatabase"},
  };
  for (const auto& [text, want] : refused) {
    auto r = codec::from_text<ThreatDatabase>(text);
    // `message` leaves out the position that display() adds, so these rows pin the wording alone.
    EXPECT_EQ(r ? "(read)" : r.error().message, want) << text;
  }
}

}  // namespace
}  // namespace app_lib::threat_db
