// Records read from optional slots of server answers.
#include <gtest/gtest.h>

#include "base/records/cutoff.h"
#include "base/records/server_answers.h"

namespace app_lib::server_answers_test {

// A stand-in for an enclosing answer with optional record slots, read by the
// codec's rules for such slots.
struct Ack {
  std::optional<fleet::CompanyLock> uninstall_lock;
  std::optional<fleet::CompanyDecision> web_protection;
  std::optional<fleet::AlertsWaiting> alerts_waiting;
  std::optional<network_cutoff::Details> cutoff;
};

}  // namespace app_lib::server_answers_test

template <>
struct app_lib::codec::RecordInfo<app_lib::server_answers_test::Ack> {
  using T = app_lib::server_answers_test::Ack;
  static constexpr std::string_view name = "Ack";
  static constexpr auto fields =
      std::tuple{field("uninstall_lock", &T::uninstall_lock), field("web_protection", &T::web_protection),
                 field("alerts_waiting", &T::alerts_waiting), field("cutoff", &T::cutoff)};
};

namespace app_lib::server_answers_test {
namespace {

TEST(OptionalServerRecords, SlotsOfTheAcknowledgement) {
  auto none = codec::from_text<Ack>(R"({"uninstall_lock":null,"alerts_waiting":null})");
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(none->uninstall_lock);
  EXPECT_FALSE(none->alerts_waiting);
  EXPECT_FALSE(none->cutoff);

  auto some = codec::from_text<Ack>(
      R"({"uninstall_lock":{"on":true},"alerts_waiting":{"count":2,"refs":["a","b"]},"web_protection":{"on":true}})");
  ASSERT_TRUE(some) << some.error().display();
  EXPECT_EQ(*some->uninstall_lock, (fleet::CompanyLock{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(*some->alerts_waiting, (fleet::AlertsWaiting{2, {"a", "b"}}));
  EXPECT_TRUE(some->web_protection->allowed.empty());

  auto empty = codec::from_text<Ack>(R"({"alerts_waiting":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->alerts_waiting, (fleet::AlertsWaiting{}));

  // A record in a slot that does not read fails the whole answer.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"alerts_waiting":{"count":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"alerts_waiting":{"refs":null}})", "invalid type: null, expected a sequence"},
      {R"({"uninstall_lock":{"salt":"s"}})", "missing field `on`"},
      {R"({"cutoff":{"organization":"O","by":"B","reason":"R"}})", "missing field `release`"},
      {R"({"uninstall_lock":nul})", "expected ident"},
      {R"({"uninstall_lock":5})", "invalid type: integer `5`, expected struct CompanyLock"},
  };
  for (const auto& [text, want] : cases) {
    auto r = codec::from_text<Ack>(text);
    EXPECT_EQ(r ? "(read)" : r.error().message, want) << text;
  }
}

TEST(OptionalServerRecords, ListFileAndSoftwareSlots) {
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
  for (const char* ok :
       {R"({"id":0,"title":"t","cves":[],"exploited":false})",
        R"({"id":18446744073709551615,"title":"t","cves":["CVE-1"],"exploited":true,"url":null})"}) {
    EXPECT_TRUE(codec::from_text<AppAdvisory>(ok)) << ok;
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"id":-1,"title":"t","cves":[],"exploited":false})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"title":"t","cves":[],"exploited":false})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1,"title":"t","exploited":false})", "missing field `cves`"},
  };
  for (const auto& [text, want] : refused) {
    EXPECT_EQ(codec::from_text<AppAdvisory>(text).error().message, want) << text;
  }
  EXPECT_EQ(codec::to_text(AppAdvisory{7, "t", {"CVE-1"}, true, std::nullopt}),
            R"({"id":7,"title":"t","cves":["CVE-1"],"exploited":true,"url":null})");
  EXPECT_EQ(codec::from_text<software::UpdateOffer>(R"({"to":"2.0"})").error().message,
            "missing field `new_major`");
}

TEST(OptionalServerRecords, SharedReadersNameTheirRecord) {
  auto about = codec::from_text<web_protection::About>(
      R"({"version":"7","groups":[{"category":"phishing","source":"list","count":3}]})");
  ASSERT_TRUE(about) << about.error().display();
  EXPECT_EQ(about->groups.at(0).count, 3u);
  auto offer = codec::from_text<updates::Offer>(R"(["1.2.0","https://example.com/i.exe","sig"])");
  ASSERT_TRUE(offer) << offer.error().display();
  EXPECT_EQ(offer->signature, "sig");

  auto error = [](auto read) { return read ? std::string("(read)") : read.error().message; };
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
