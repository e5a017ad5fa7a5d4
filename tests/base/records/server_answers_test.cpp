// Records that sit in optional slots of server answers: the block list and
// its summary, the software check's records and the update offer. (The
// console's acknowledgement and its slots are read in console_answers_test.)
#include <gtest/gtest.h>

#include "base/records/cutoff.h"
#include "base/records/server_answers.h"

namespace app_lib::server_answers_test {
namespace {

TEST(OptionalServerRecords, ListFileAndSoftwareSlots) {
  // An empty object must equal a default-built ListFile, so no key of the list file is required.
  auto empty = codec::from_text<web_protection::ListFile>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, web_protection::ListFile{});
  auto list = codec::from_text<web_protection::ListFile>(
      R"({"version":"7","domains":[{"domain":"bad.example","category":"malware","source":"feed"}],"etag":null})");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->domains.front().source, "feed");
  // A listed domain without a source comes from the list; without a category it is phishing.
  const auto defaults = codec::from_text<web_protection::ListFile>(R"({"domains":[{"domain":"d"}]})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->domains.front().category, "phishing");
  EXPECT_EQ(defaults->domains.front().source, "list");

  using software::AppAdvisory;
  // The two ids are the ends of the u64 range, 0 and 2^64 - 1; the upper one would lose digits if
  // it passed through a double. The url may be missing or null.
  for (const char* ok :
       {R"({"id":0,"title":"t","cves":[],"exploited":false})",
        R"({"id":18446744073709551615,"title":"t","cves":["CVE-1"],"exploited":true,"url":null})"}) {
    EXPECT_TRUE(codec::from_text<AppAdvisory>(ok)) << ok;
  }
  // The two bad ids fail differently: -1 is an integer out of range, an invalid value, while 1.5
  // is a floating point number, an invalid type. An empty `cves` list is accepted above, but
  // leaving the key out is an error.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"id":-1,"title":"t","cves":[],"exploited":false})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"title":"t","cves":[],"exploited":false})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1,"title":"t","exploited":false})", "missing field `cves`"},
  };
  for (const auto& [text, want] : refused) {
    EXPECT_EQ(codec::from_text<AppAdvisory>(text).error().message, want) << text;
  }
  // An empty url is written as null, although the reader also accepts its absence.
  EXPECT_EQ(codec::to_text(AppAdvisory{7, "t", {"CVE-1"}, true, std::nullopt}),
            R"({"id":7,"title":"t","cves":["CVE-1"],"exploited":true,"url":null})");
  // A target version alone does not make an offer; `new_major` has no default to fall back on.
  EXPECT_EQ(codec::from_text<software::UpdateOffer>(R"({"to":"2.0"})").error().message,
            "missing field `new_major`");
}

TEST(OptionalServerRecords, SharedReadersNameTheirRecord) {
  auto about = codec::from_text<web_protection::About>(
      R"({"version":"7","groups":[{"category":"phishing","source":"list","count":3}]})");
  ASSERT_TRUE(about) << about.error().display();
  EXPECT_EQ(about->groups.at(0).count, 3u);
  // Elements fill the fields in order, so the third string must arrive as the signature.
  auto offer = codec::from_text<updates::Offer>(R"(["1.2.0","https://example.com/i.exe","sig"])");
  ASSERT_TRUE(offer) << offer.error().display();
  EXPECT_EQ(offer->signature, "sig");

  // The parameter is auto because each record type gives a different result type. A read that
  // unexpectedly succeeds becomes "(read)", which matches no expected message and so shows up as
  // an ordinary mismatch.
  auto error = [](auto read) { return read ? std::string("(read)") : read.error().message; };
  // Messages carry the bare struct name without its namespace. An array must have the full number
  // of elements: two for Group are refused because it has three, and an empty array for Order
  // because it has eight.
  const std::pair<std::string, std::string> cases[] = {
      {error(codec::from_text<web_protection::About>("5")), "invalid type: integer `5`, expected struct About"},
      {error(codec::from_text<web_protection::Group>(R"(["c","s"])")),
       "invalid length 2, expected struct Group with 3 elements"},
      {error(codec::from_text<web_protection::Group>(R"({"category":"c","source":"s","count":-1})")),
       "invalid value: integer `-1`, expected u64"},
      {error(codec::from_text<updates::Offer>("true")), "invalid type: boolean `true`, expected struct Offer"},
      {error(codec::from_text<updates::Offer>(R"({"version":"1","url":"u"})")), "missing field `signature`"},
      {error(codec::from_text<network_cutoff::Order>("[]")),
       "invalid length 0, expected struct Order with 8 elements"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace app_lib::server_answers_test
