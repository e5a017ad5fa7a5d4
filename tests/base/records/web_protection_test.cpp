#include "base/records/web_protection.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using web_protection::Mode;
using web_protection::StoppedSite;

StoppedSite listed() {
  return {"bad.example",
          "listed",
          std::nullopt,
          std::nullopt,
          std::nullopt,
          {},
          DateTime::from_civil(2026, 3, 2, 8, 0, 0),
          DateTime::from_civil(2026, 3, 2, 8, 0, 1, 250'000'000),
          2};
}

TEST(WebProtectionRecords, StoppedSiteWrittenAndRead) {
  const std::string text = codec::to_text(listed());
  EXPECT_EQ(text,
            R"({"host":"bad.example","why":"listed","brand":null,"category":null,"sign":null,"words":[],)"
            R"("first_at":"2026-03-02T08:00:00Z","last_at":"2026-03-02T08:00:01.250Z","times":2})");
  EXPECT_EQ(value_text(listed()),
            R"({"brand":null,"category":null,"first_at":"2026-03-02T08:00:00Z","host":"bad.example",)"
            R"("last_at":"2026-03-02T08:00:01.250Z","sign":null,"times":2,"why":"listed","words":[]})");
  EXPECT_EQ(must_read<StoppedSite>(text), listed());
  EXPECT_EQ(
      must_read<StoppedSite>(R"({"host":"bad.example","why":"listed","first_at":"2026-03-02T10:00:00+02:00",)"
                             R"("last_at":"2026-03-02T08:00:01.250Z","times":2,"seen_by":"x"})"),
      listed());
  auto stored = codec::from_text<std::vector<StoppedSite>>("[" + text + "]");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);

  const web_protection::WebNews news{true, {listed()}};
  EXPECT_EQ(must_read_value<web_protection::WebNews>(value_text(news)), news);
  EXPECT_EQ(value_error<web_protection::WebNews>(R"({"on":true})"), "missing field `sites`");
  EXPECT_EQ(value_error<web_protection::WebNews>(R"([true])"),
            "invalid length 1, expected struct WebNews with 2 elements");
  EXPECT_EQ(value_text(web_protection::Stopped{3, {}}), R"({"sites":[],"total":3})");
}

TEST(WebProtectionRecords, ReaderErrors) {
  const std::string rest = R"("last_at":"2026-03-02T08:00:00Z","times":1})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"host":"h","why":"test","first_at":"soon",)" + rest,
       "input contains invalid characters at line 1 column 42"},
      {R"({"host":"h","why":"test","first_at":5,)" + rest,
       "invalid type: integer `5`, expected a formatted date and "
       "time string or a unix timestamp at line 1 column 37"},
      {R"({"host":"h","first_at":"2026-03-02T08:00:00Z",)" + rest, "missing field `why` at line 1 column 89"},
      {R"({"host":"h","why":"test","first_at":"2026-03-02T08:00:00Z","last_at":"2026-03-02T08:00:00Z"})",
       "missing field `times` at line 1 column 92"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text_error<StoppedSite>(text), want) << text;
}

TEST(WebProtectionRecords, StatusView) {
  web_protection::WebProtectionView view{false, json::Value(), {{"Firefox", "about:preferences#general"}}};
  EXPECT_EQ(codec::to_text(view), R"({"available":false,"status":null,"goes_past":[{"browser":"Firefox",)"
                                  R"("settings":"about:preferences#general"}]})");
  view.available = true;
  view.status = json::Value::object({{"mode", "on"}, {"stopped", json::Value::object({{"total", 1}})}});
  view.goes_past.clear();
  EXPECT_EQ(codec::to_text(view),
            R"({"available":true,"status":{"mode":"on","stopped":{"total":1}},"goes_past":[]})");
}

TEST(WebProtectionRecords, Mode) {
  EXPECT_EQ(codec::to_text(Mode::Test), R"("test")");
  EXPECT_EQ(must_read<Mode>(R"("on")"), Mode::On);
  EXPECT_EQ(text_error<Mode>(R"("Test")"),
            "unknown variant `Test`, expected one of `off`, `test`, `on` at line 1 column 6");
  EXPECT_EQ(must_read_buffered<Mode>("2"), Mode::On);
  EXPECT_EQ(buffered_error<Mode>("3"), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(value_error<Mode>("2"), "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(buffered_error<Mode>(R"({"on":[1]})"), "invalid type: sequence, expected unit");
  // The request that sets the mode may carry none.
  EXPECT_EQ(must_read_buffered<std::optional<Mode>>("null"), std::nullopt);
}

}  // namespace
}  // namespace app_lib::records_test

namespace app_lib::records_test {
namespace {

TEST(WebProtectionRecords, KeepingTheStoppedList) {
  using web_protection::keep_stopped_site;
  const DateTime t0 = DateTime::from_civil(2026, 3, 2, 8, 0, 0);
  auto at = [&](std::int64_t s) { return DateTime::from_unix(t0.seconds + s); };
  auto stop_of = [](std::string host, std::string why = "listed") {
    StoppedSite s;
    s.host = std::move(host);
    s.why = std::move(why);
    return s;
  };

  std::vector<StoppedSite> sites;
  EXPECT_TRUE(keep_stopped_site(sites, stop_of("a.example"), at(0)));
  EXPECT_TRUE(keep_stopped_site(sites, stop_of("b.example"), at(1)));
  EXPECT_FALSE(keep_stopped_site(sites, stop_of("a.example"), at(20)));
  EXPECT_FALSE(keep_stopped_site(sites, stop_of("a.example"), at(59)));
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].host, "a.example");
  EXPECT_EQ(sites[0].times, 1u);
  EXPECT_EQ(sites[0].first_at, at(0));
  EXPECT_EQ(sites[0].last_at, at(59));
  EXPECT_TRUE(keep_stopped_site(sites, stop_of("a.example"), at(119)));
  EXPECT_EQ(sites[0].times, 2u);

  // The filter's own test name is kept but never counted.
  EXPECT_FALSE(keep_stopped_site(sites, stop_of("test.invalid", "test"), at(200)));
  EXPECT_EQ(sites[0].host, "test.invalid");

  sites[1].times = UINT32_MAX;
  keep_stopped_site(sites, stop_of("a.example"), at(1000));
  EXPECT_EQ(sites[0].times, UINT32_MAX);

  // A full list drops its oldest entry; a site 90 days after its last stop goes.
  std::vector<StoppedSite> full;
  for (int i = 0; i < 100; ++i) keep_stopped_site(full, stop_of("h" + std::to_string(i)), at(i));
  keep_stopped_site(full, stop_of("new"), at(100));
  ASSERT_EQ(full.size(), 100u);
  EXPECT_EQ(full.front().host, "new");
  EXPECT_EQ(full.back().host, "h1");
  std::vector<StoppedSite> aging;
  keep_stopped_site(aging, stop_of("old"), at(0));
  keep_stopped_site(aging, stop_of("x"), at(7'776'000));
  EXPECT_EQ(aging.back().host, "old");  // exactly 90 days after its last stop: still kept
  keep_stopped_site(aging, stop_of("x"), at(7'776'001));
  EXPECT_EQ(aging.size(), 1u);
}

TEST(WebProtectionRecords, ReadBackFromObjectAndArray) {
  const std::string site =
      R"(["bad.example","listed",null,null,null,[],"2026-03-02T08:00:00Z","2026-03-02T08:00:01.250Z",2])";
  expect_reads_back(listed(), site);
  expect_reads_back(web_protection::WebNews{true, {listed()}}, "[true,[" + site + "]]");
  expect_reads_back(web_protection::Stopped{3, {listed()}}, "[3,[" + site + "]]");
}

}  // namespace
}  // namespace app_lib::records_test
