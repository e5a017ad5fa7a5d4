/*
 * Checks the JSON form of the web protection records and the rules by which stops are merged into
 * a list of stopped sites. The record tests compare exact text, so field order, nulls and error
 * wording all count, and they read it back through readers that do not accept quite the same
 * input. The list tests pass times in by hand to hit the 60-second and 90-day limits exactly. The
 * one-by-one function is the model that the burst function has to match.
 */
#include "base/records/web_protection.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using web_protection::Mode;
using web_protection::StoppedSite;

// Filled by position: the three empty fields are brand, category and sign, then comes an empty
// word list. The 250,000,000 nanoseconds must be written as `.250`, while a whole second gets no
// fraction.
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
  // A record turned into a value has its keys in alphabetical order; text written straight from
  // the record keeps the order of the fields.
  EXPECT_EQ(value_text(listed()),
            R"({"brand":null,"category":null,"first_at":"2026-03-02T08:00:00Z","host":"bad.example",)"
            R"("last_at":"2026-03-02T08:00:01.250Z","sign":null,"times":2,"why":"listed","words":[]})");
  EXPECT_EQ(must_read<StoppedSite>(text), listed());
  // Reading is looser than writing: brand, category, sign and words may be absent, the unknown
  // `seen_by` is skipped, and 10:00 at +02:00 equals 08:00Z.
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
  // Columns count from 1 and give the last character read. In the first case 36 characters come
  // before the value, so the closing quote of "soon" is column 42; in the second the lone 5 is
  // column 37. A missing field is known only at the closing brace, hence 89 and 92.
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
  // The buffered reader also takes a variant by index, in the order off, test, on, so 3 is the
  // first out of range. The value reader refuses even a valid index.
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
  // A repeat counts only from 60 seconds after the site's last stop, and an uncounted one still
  // moves last_at and brings the site to the front. So 20 and 59 do not count, while 119 does,
  // being exactly 60 after 59.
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

  // The test entry took the front, so a.example is now at index 1. Its next stop comes 881 seconds
  // after the last and would count, but the counter stays at its maximum instead of wrapping to 0.
  sites[1].times = UINT32_MAX;
  keep_stopped_site(sites, stop_of("a.example"), at(1000));
  EXPECT_EQ(sites[0].times, UINT32_MAX);

  // A full list drops its oldest entry; a site 90 days after its last stop goes.
  std::vector<StoppedSite> full;
  // h0 to h99 fill the list to its cap with the newest in front, so one more stop pushes h0 off
  // the back.
  for (int i = 0; i < 100; ++i) keep_stopped_site(full, stop_of("h" + std::to_string(i)), at(i));
  keep_stopped_site(full, stop_of("new"), at(100));
  ASSERT_EQ(full.size(), 100u);
  EXPECT_EQ(full.front().host, "new");
  EXPECT_EQ(full.back().host, "h1");
  std::vector<StoppedSite> aging;
  keep_stopped_site(aging, stop_of("old"), at(0));
  // 7,776,000 seconds are 90 days of 86,400. One second later old is dropped and x, merely
  // repeated, is the one entry left.
  keep_stopped_site(aging, stop_of("x"), at(7'776'000));
  EXPECT_EQ(aging.back().host, "old");  // exactly 90 days after its last stop: still kept
  keep_stopped_site(aging, stop_of("x"), at(7'776'001));
  EXPECT_EQ(aging.size(), 1u);
}

TEST(WebProtectionRecords, ABurstOfStopsKeptAsOneByOne) {
  using web_protection::keep_stopped_site;
  using web_protection::keep_stopped_sites;
  const DateTime t0 = DateTime::from_civil(2026, 3, 2, 8, 0, 0);
  const std::int64_t days90 = web_protection::kStoppedSiteKeptSeconds;
  struct Stop {
    std::string host;
    std::int64_t at;
    std::string why = "listed";
    std::uint32_t nanos = 0;
  };
  auto many = [](const std::string& prefix, int n, std::int64_t from) {
    std::vector<Stop> out;
    for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), from + i});
    return out;
  };
  auto join = [](std::vector<Stop> a, const std::vector<Stop>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each stop as the filter makes it; a list entry carries the same texts.
  auto sites_of = [&](const std::vector<Stop>& stops) {
    std::vector<StoppedSite> out;
    for (const auto& s : stops) {
      StoppedSite site;
      site.host = s.host;
      site.why = s.why;
      if (s.why == "listed") site.category = "ads";
      if (s.why == "look_alike") {
        site.brand = "Bank " + s.host;
        site.sign = "scam_words";
        site.words = {"login", "verify"};
      }
      site.first_at = site.last_at = DateTime::from_unix(t0.seconds + s.at, s.nanos);
      site.times = 1;
      out.push_back(std::move(site));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Stop> list;  // the list before the burst, front first
    std::vector<Stop> burst;
    // Length of the list after the burst. Like counted, it is fixed by hand, so an error shared by
    // both functions still shows.
    std::size_t kept;
    std::uint64_t counted;
  };
  // With repeats, a counts at 100 and 249 but not at 130 or at 189, 59 after that; b makes it 3.
  // In the longer burst new0 was pushed out by new100 and counts again, and new149 counts at 2001
  // but not at 2002: 150 + 2. In the aging case old goes at y and returns as new, z is stamped 10
  // and goes at w, and mid outlasts w at exactly 90 days but goes a nanosecond later at v.
  const std::vector<Case> cases = {
      {"an empty burst", many("old", 3, 0), {}, 3, 0},
      {"a short burst with repeats of one site",
       many("old", 3, 0),
       {{"a", 100},
        {"b", 101},
        {"a", 130, "look_alike"},
        {"a", 189},
        {"a", 249},
        {"old1", 40},
        {"test.invalid", 200, "test"},
        {"test.invalid", 300, "test"}},
       6, 3},
      {"a burst as long as the cap", many("old", 50, 0), many("new", 100, 1000), 100, 100},
      {"a burst longer than the cap, a site pushed out and stopped again",
       many("old", 100, 0),
       join(many("new", 150, 1000), {{"new0", 2000}, {"new149", 2001}, {"new149", 2002}}), 100, 152},
      {"sites aging out inside a burst, times out of order",
       {{"old", 0}, {"mid", days90 / 2, "listed", 500'000'000}},
       {{"x", days90},
        {"y", days90 + 1},
        {"old", days90 + 2},
        {"z", 10},
        {"w", days90 / 2 + days90, "listed", 500'000'000},
        {"v", days90 / 2 + days90, "listed", 500'000'001}},
       5, 6},
      {"a list read with a host twice and over the cap",
       join({{"dup", 0}, {"other", days90}, {"dup", days90}}, many("h", 100, days90)),
       {{"z", days90 + 1}, {"dup", days90 + 30}, {"h99", days90 + 200}},
       100, 2},
  };
  // In the last case z, one second past 90 days, ages out the older dup, so the next dup stop
  // meets the entry 30 seconds before it and does not count. h99 was cut by the cap and counts as
  // new, which with z makes 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StoppedSite> one_by_one = sites_of(c.list);
    std::uint64_t counted = 0;
    for (const auto& stop : sites_of(c.burst))
      if (keep_stopped_site(one_by_one, stop, stop.last_at)) ++counted;
    std::vector<StoppedSite> at_once = sites_of(c.list);
    EXPECT_EQ(keep_stopped_sites(at_once, sites_of(c.burst)), counted);
    EXPECT_EQ(at_once, one_by_one);
    EXPECT_EQ(one_by_one.size(), c.kept);
    EXPECT_EQ(counted, c.counted);
  }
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
