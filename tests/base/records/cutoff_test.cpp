// Network cut-off records and the company's lock and web-protection decision.
#include <gtest/gtest.h>

#include "base/records/cutoff.h"

namespace app_lib::network_cutoff {
namespace {

// Reads the text as T and gives back only the reader's message, or "(read)" when the text is
// accepted. An unexpected success then shows up as a plain string mismatch, and error() is asked
// for only on a result that failed.
template <class T>
std::string read_error(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r ? "(read)" : r.error().message;
}

// The two writers order keys differently: to_text keeps the order of declaration, while text made
// from a json::Value has its keys sorted by name. Both strings are pinned here.
TEST(CutoffRecords, StatusForThePerson) {
  const ForThePerson off{};
  // A default record still writes its eleven keys, with unset optionals as null, so a reader can
  // rely on each key being there.
  EXPECT_EQ(codec::to_text(off),
            R"({"on":false,"since":null,"organization":null,"by":null,"contact":null,"reason":null,)"
            R"("trial":false,"ends_at":null,"tries_left":0,"wait_until":null,"problem":null})");
  ForThePerson on = off;
  on.on = true;
  on.organization = "Example Ltd";
  on.tries_left = 5;
  EXPECT_EQ(
      json::to_text(codec::to_value(on)),
      R"({"by":null,"contact":null,"ends_at":null,"on":true,"organization":"Example Ltd","problem":null,)"
      R"("reason":null,"since":null,"trial":false,"tries_left":5,"wait_until":null})");
  // The trip back covers set and unset optionals together, since only organization and tries_left
  // were filled in.
  auto back = codec::from_value<ForThePerson>(codec::to_value(on));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, on);
}

TEST(CutoffRecords, DetailsAndReleaseCheck) {
  // contact and at are left out and release carries an unknown key x; neither stops the reading.
  auto d = codec::from_text<Details>(
      R"({"organization":"Example","by":"Admin","reason":"Lost laptop","release":{"salt":"c2FsdA==",)"
      R"("hash":"!!not base64","iterations":9999,"x":1}})");
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_FALSE(d->contact);
  EXPECT_FALSE(d->at);
  // A malformed check reads; it only matches no code.
  EXPECT_EQ(d->release, (ReleaseCheck{"c2FsdA==", "!!not base64", 9999}));
  // The unknown x was dropped on reading, so it does not come back here.
  EXPECT_EQ(codec::to_text(d->release), R"({"salt":"c2FsdA==","hash":"!!not base64","iterations":9999})");
  EXPECT_EQ(codec::to_pretty_text(d->release, 2),
            "{\n  \"salt\": \"c2FsdA==\",\n  \"hash\": \"!!not base64\",\n  \"iterations\": 9999\n}");
  // The array form gives the members by position: at is the fifth value and release the sixth,
  // itself written as an array.
  auto arr = codec::from_text<Details>(R"(["O","B",null,"R","2025-01-01",["s","h",10000]])");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->at, "2025-01-01");

  // Optionals may be missing, but release may not, and the same rule holds for iterations inside
  // it.
  EXPECT_EQ(read_error<Details>(R"({"organization":"O","by":"B","reason":"R"})"), "missing field `release`");
  EXPECT_EQ(
      read_error<Details>(R"({"organization":"O","by":"B","reason":"R","release":{"salt":"s","hash":"h"}})"),
      "missing field `iterations`");
  // An empty array counts as the positional form with too few values, so the message speaks of
  // length; a string is a wrong type instead.
  EXPECT_EQ(read_error<Details>(R"({"organization":"O","by":"B","reason":"R","release":[]})"),
            "invalid length 0, expected struct ReleaseCheck with 3 elements");
  EXPECT_EQ(read_error<Details>(R"({"organization":"O","by":"B","reason":"R","release":"x"})"),
            "invalid type: string \"x\", expected struct ReleaseCheck");
  // 4294967296 is 2^32, one more than a u32 holds. It is refused rather than wrapped round to 0.
  EXPECT_EQ(read_error<ReleaseCheck>(R"({"salt":"s","hash":"h","iterations":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_error<ForThePerson>("[]"),
            "invalid length 0, expected struct ForThePerson with 11 elements");
}

TEST(CutoffRecords, OrderKeepsEveryMemberAndNullsTheMissingOptionals) {
  // The members stand in another order than the one written below, which shows that objects are
  // read by name.
  auto order = codec::from_text<Order>(
      R"({"release":{"salt":"s","hash":"h","iterations":10000},"reason":"R","by":"B","organization":"O",)"
      R"("action":"a1"})");
  ASSERT_TRUE(order) << order.error().display();
  EXPECT_FALSE(order->contact);
  EXPECT_FALSE(order->asked_at);
  EXPECT_FALSE(order->release_at);
  EXPECT_EQ(codec::to_text(*order),
            R"({"action":"a1","organization":"O","by":"B","contact":null,"reason":"R","asked_at":null,)"
            R"("release":{"salt":"s","hash":"h","iterations":10000},"release_at":null})");
  // release_at holds a DateTime, not text, so this round trip also runs the writer and reader of
  // that type.
  order->release_at = DateTime::from_civil(2025, 3, 1, 8, 0, 0);
  auto back = codec::from_text<Order>(codec::to_text(*order));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *order);
  // This text lacks reason as well, yet the message names salt: the nested record fails while it
  // is being read, before the missing members of Order are looked for.
  EXPECT_EQ(read_error<Order>(R"({"action":"a1","organization":"O","by":"B","release":{}})"),
            "missing field `salt`");
  EXPECT_EQ(read_error<Order>(R"({"action":"a1","organization":"O","by":"B"})"), "missing field `reason`");
}

}  // namespace
}  // namespace app_lib::network_cutoff

namespace app_lib::fleet {
namespace {

TEST(CompanyRecords, LockAndDecision) {
  // A missing member, an explicit null and an array that stops after the first value must all give
  // the same lock.
  for (const char* text : {R"({"on":true})", R"({"on":true,"salt":null,"hash":null})", "[true]"}) {
    auto lock = codec::from_text<CompanyLock>(text);
    ASSERT_TRUE(lock) << text;
    EXPECT_EQ(*lock, (CompanyLock{true, std::nullopt, std::nullopt}));
  }
  EXPECT_EQ(codec::from_text<CompanyLock>(R"({"salt":"s"})").error().message, "missing field `on`");
  auto decision = codec::from_text<CompanyDecision>(R"({"on":false})");
  ASSERT_TRUE(decision);
  EXPECT_TRUE(decision->allowed.empty());
  // allowed is a list, not an optional: leaving it out gives an empty list, but null is an error.
  EXPECT_EQ(codec::from_text<CompanyDecision>(R"({"on":false,"allowed":null})").error().message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(codec::to_text(CompanyDecision{true, {"a.example"}}), R"({"on":true,"allowed":["a.example"]})");
}

}  // namespace
}  // namespace app_lib::fleet
