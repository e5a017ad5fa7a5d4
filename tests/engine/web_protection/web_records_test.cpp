#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/records/record.h"
#include "base/records/web_filter.h"
#include "engine/web_protection/list_files.h"
#include "engine/web_protection/stopped_store.h"
#include "net/api/log_capture.h"
#include "net/api/web_protection.h"
#include "support/temp_folder.h"

namespace web_records_test {

namespace wp = app_lib::web_protection;
namespace codec = app_lib::codec;
using app_lib::DateTime;

TEST(WebRecordsTest, ListFileAndListedDomainDefaults) {
  for (const char* text : {"{}", "[]"}) {
    const auto list = codec::from_text<wp::ListFile>(text);
    ASSERT_TRUE(list) << text;
    EXPECT_EQ(*list, wp::ListFile{});
  }
  const auto d = codec::from_text<wp::ListedDomain>(R"({"domain":"a.com"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->category, "phishing");
  EXPECT_EQ(d->source, "list");
  EXPECT_FALSE(codec::from_text<wp::ListedDomain>(R"({"category":"x"})"));
  wp::ListFile list{"v", {{"a.com", "c", "s"}}, {"b.com"}, std::nullopt};
  EXPECT_EQ(codec::to_text(list), R"({"version":"v","domains":[{"domain":"a.com","category":"c","source":"s"}],"allowed":["b.com"]})");
  list.etag = "\"e\"";
  EXPECT_TRUE(codec::to_text(list).ends_with(R"("etag":"\"e\""})"));
}

TEST(WebRecordsTest, ReasonsAreTaggedByKind) {
  const wp::Verdict look{"sbi.xyz", {wp::LookAlike{"State Bank of India", wp::Category::Bank,
                                                         wp::Sign{wp::RiskyTld{"xyz"}}}}};
  EXPECT_EQ(codec::to_text(look),
            R"({"host":"sbi.xyz","reason":{"kind":"look_alike","brand":"State Bank of India","category":"bank","sign":{"kind":"risky_tld","tld":"xyz"}}})");
  const wp::BlockedLookup stop{DateTime::from_civil(2025, 3, 1, 10, 15, 30), {"t.com", {wp::TestName{}}}};
  EXPECT_EQ(codec::to_text(stop), R"({"at":"2025-03-01T10:15:30Z","verdict":{"host":"t.com","reason":{"kind":"test"}}})");
}

TEST(WebRecordsTest, WebBlockOfEachKindOfStop) {
  const DateTime at = DateTime::from_civil(2025, 1, 31, 8, 15, 0, 500);
  const auto look = wp::web_block_of({at, {"sbi.xyz", {wp::LookAlike{"State Bank of India", wp::Category::Bank, {}}}}});
  EXPECT_EQ(look.category, "phishing");
  EXPECT_EQ(look.brand, "State Bank of India");
  EXPECT_EQ(look.reason, "look_alike");
  EXPECT_EQ(look.at, "2025-01-31T08:15:00Z");
  EXPECT_EQ(look.ref.size(), 36u);
  EXPECT_EQ(look.action, "blocked");
  EXPECT_NE(look.ref, wp::web_block_of({at, {"sbi.xyz", {wp::LookAlike{"State Bank of India", wp::Category::Bank, {}}}}}).ref);
  const auto test = wp::web_block_of({at, {std::string(300, 'a'), {wp::TestName{}}}});
  EXPECT_EQ(test.host.size(), 253u);
  EXPECT_FALSE(test.category);
  const auto listed = wp::web_block_of({at, {"a.com", {wp::Listed{{"", "list"}}}}});
  EXPECT_FALSE(listed.category);
  EXPECT_EQ(listed.reason, "listed");
  EXPECT_EQ(wp::web_block_of({at, {"h.com", {wp::Listed{{std::string(30, 'c'), "list"}}}}}).category,
            std::string(20, 'c'));
  // Cut by characters, never inside one.
  EXPECT_EQ(wp::web_block_of({at, {"x.com", {wp::LookAlike{std::string(79, 'b') + "\xc3\xa9z", wp::Category::Bank, {}}}}}).brand,
            std::string(79, 'b') + "\xc3\xa9");
}

TEST(WebRecordsTest, StoppedSiteOfALookAlike) {
  const DateTime at = DateTime::from_civil(2025, 1, 1, 10, 0, 0);
  const auto site = wp::stopped_site_of(
      {at, {"sbi-kyc.com", {wp::LookAlike{"State Bank of India", wp::Category::Bank,
                                               wp::Sign{wp::ScamWords{{"kyc"}}}}}}});
  EXPECT_EQ(site.why, "look_alike");
  EXPECT_EQ(site.sign, "scam_words");
  EXPECT_EQ(site.words, std::vector<std::string>{"kyc"});
  EXPECT_FALSE(site.category);
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> feed_body(std::string_view header, std::initializer_list<std::uint64_t> values) {
  std::string body = "CVWF1\n" + std::string(header) + "\n";
  for (const auto v : values)
    for (int i = 7; i >= 0; --i) body.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
  return bytes(body);
}

TEST(WebFeedTest, ParsesAndRefusesFeedBodies) {
  const std::string one_group = R"({"version":"v","groups":[{"category":"c","source":"s","count":2}]})";
  EXPECT_TRUE(wp::feed::parse(feed_body(R"({"version":"v","groups":[]})", {})));
  struct Case {
    std::vector<std::uint8_t> body;
    const char* error;
  };
  const Case cases[] = {
      {bytes("CVWF2\n"), "it is not a list"},
      {bytes("CVWF1\n{}"), "it has no beginning"},
      {feed_body(R"({"version":"v","groups":[]})", {1}), "it did not come whole"},
      {feed_body(one_group, {5, 5}), "it is not in order"},
  };
  for (const auto& c : cases) {
    const auto parsed = wp::feed::parse(c.body);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
  EXPECT_TRUE(wp::feed::parse(bytes("CVWF1\n{\"version\":1}\n")).error().starts_with("its beginning could not be read: "));

  app_lib::test_support::TempFolder folder;
  const std::uint64_t key = wp::feed_key("bad.example.com");
  const auto body = feed_body(R"({"version":"v2","groups":[{"category":"c","source":"s","count":1}]})", {key});
  ASSERT_TRUE(wp::feed::save(folder.path(), std::string("\"tag\""), body));
  const auto loaded = wp::feed::load(folder.path());
  EXPECT_EQ(loaded.version, "v2");
  EXPECT_EQ(loaded.etag, "\"tag\"");
  ASSERT_TRUE(loaded.find("bad.example.com"));
  EXPECT_FALSE(loaded.find("good.example.com"));
  ASSERT_TRUE(wp::feed::save(folder.path(), std::string("a\nb"), body));
  EXPECT_FALSE(wp::feed::load(folder.path()).etag);

  // The feed is looked up for parent domains, never for official names.
  wp::ListTables tables;
  tables.feed = std::make_shared<wp::Feed>(loaded);
  EXPECT_TRUE(tables.feed_group_for("www.bad.example.com"));
  EXPECT_EQ(tables.size(), 1u);
}

TEST(WebFeedTest, BlockListRoundTripsThroughItsFile) {
  app_lib::test_support::TempFolder folder;
  EXPECT_EQ(wp::blocklist::load(folder.path()), wp::ListFile{});
  const wp::ListFile list{"v1", {{"a.com", "c", "s"}}, {"b.com"}, std::string("e")};
  ASSERT_TRUE(wp::blocklist::save(folder.path() / "deeper", list));
  EXPECT_EQ(wp::blocklist::load(folder.path() / "deeper"), list);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "deeper" / "list.json.new"));
}

// A stored list that is a link, a pipe, a folder or larger than any list the
// service keeps reads as empty at once, with one warn line; a missing one is
// empty without a word.
TEST(WebFeedTest, StoredListsThatAreNotPlainFilesReadAsEmpty) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& folder)> make;
    const char* message;  // nullptr: no warn line
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, nullptr},
      {"a named pipe",
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a link to an endless device",
       [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); },
       "it is not a regular file"},
      {"a link to a good list",
       [](const fs::path& file, const fs::path& folder) {
         const fs::path real = folder / "elsewhere";
         fs::create_directories(real);
         ASSERT_TRUE(wp::blocklist::save(real, wp::ListFile{"v1", {{"a.com", "c", "s"}}, {}, {}}));
         ASSERT_TRUE(wp::feed::save(real, {}, feed_body(R"({"version":"v","groups":[]})", {})));
         fs::create_symlink(real / file.filename(), file);
       },
       "it is not a regular file"},
      {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directories(file); },
       "it is not a regular file"},
      {"far larger than a download may be",
       [](const fs::path& file, const fs::path&) {
         { std::ofstream out(file); }
         fs::resize_file(file, app_lib::api::web_protection::kListCap + (std::uintmax_t{4} << 20));
       },
       "it is over "},
  };
  for (const auto& c : cases) {
    for (const char* name : {"list.json", "feed.bin"}) {
      SCOPED_TRACE(std::string(c.what) + ": " + name);
      app_lib::test_support::TempFolder folder;
      const fs::path data = folder.path() / "data";
      fs::create_directories(data);
      c.make(data / name, folder.path());
      app_lib::api::LogCapture log;
      if (std::string_view(name) == "list.json") {
        EXPECT_EQ(wp::blocklist::load(data), wp::ListFile{});
      } else {
        EXPECT_EQ(wp::feed::load(data), wp::Feed{});
      }
      const auto warned = log.starting("warning app_lib::engine::web_protection::");
      if (!c.message) {
        EXPECT_TRUE(warned.empty());
        continue;
      }
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(
          warned[0].find("Web Protection: " + (data / name).string() + " could not be read: " + c.message),
          std::string::npos)
          << warned[0];
    }
  }
}

}  // namespace web_records_test
