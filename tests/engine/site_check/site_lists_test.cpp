/*
 * Checks the host name lookups for allowed, listed and feed entries, using small containers built
 * in each test. The lookups share one idea: start at the full host and move up one label at a
 * time, so a more specific entry wins and an entry covers the names below it. The feed lookup adds
 * FeedRules callbacks, which hold back matches on official hosts and shared suffixes.
 */
#include "engine/site_check/site_lists.h"

#include <map>
#include <set>
#include <unordered_map>

#include <gtest/gtest.h>

namespace site_lists_test {

using namespace app_lib::engine::site_check::lists;

struct Listing {
  std::string category;
  std::string source;
};

struct Group {
  std::string category;
  std::vector<std::uint64_t> values;
};

TEST(SiteListsTest, AllowedEntriesCoverTheirSubtree) {
  const std::set<std::string> allowed = {"example.org"};
  EXPECT_TRUE(allowed_covers(allowed, "example.org"));
  EXPECT_TRUE(allowed_covers(allowed, "a.b.example.org"));
  // Matching goes by whole labels: "notexample.org" ends in the same letters but has no dot before
  // them.
  EXPECT_FALSE(allowed_covers(allowed, "notexample.org"));
  EXPECT_FALSE(allowed_covers(allowed, "example.org.evil.test"));
  EXPECT_FALSE(allowed_covers(std::set<std::string>{}, "example.org"));
}

TEST(SiteListsTest, MostSpecificListingWins) {
  // The walk stops at two labels, so "in" is not produced.
  EXPECT_EQ(
      parent_walk("a.b.example.co.in"),
      (std::vector<std::string_view>{"a.b.example.co.in", "b.example.co.in", "example.co.in", "co.in"}));
  std::unordered_map<std::string, Listing> listed = {
      {"b.example.org", {"scam", "one"}}, {"example.org", {"malware", "two"}}, {"org", {"never", "three"}}};
  const Listing* found = listed_for(listed, "a.b.example.org");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->category, "scam");
  EXPECT_EQ(listed_for(listed, "x.org"), nullptr);  // the bare label is never visited
}

TEST(SiteListsTest, FeedFindsTheFirstGroupAndSkipsSharedAndOfficialNames) {
  // Feed values are handed over in ascending order, so every group built here goes through this.
  auto sorted = [](std::vector<std::uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // "bad.example" is in groups 0 and 2, and the lookup must answer with the lower index.
  std::vector<Group> groups = {{"phishing", sorted({feed_key("bad.example"), 7})},
                               {"empty", {}},
                               {"again", sorted({feed_key("bad.example"), feed_key("user.hosted.test")})},
                               {"shared", sorted({feed_key("hosted.test"), feed_key("co.in")})}};
  EXPECT_EQ(feed_find(groups, "bad.example"), 0u);
  EXPECT_EQ(feed_find(std::vector<Group>{}, "bad.example"), std::nullopt);
  FeedRules rules;
  rules.is_official = [](std::string_view host) {
    return host.ends_with(".gov.in") || host == "bank.example";
  };
  rules.is_shared_suffix = [](std::string_view name) { return name == "hosted.test" || name == "co.in"; };
  EXPECT_EQ(feed_group_for(groups, "www.bad.example", rules), 0u);
  // The full host is itself listed in group 2, so it counts although its parent is a shared
  // suffix. "other.hosted.test" could match only through "hosted.test" in group 3, and that match
  // is dropped.
  EXPECT_EQ(feed_group_for(groups, "user.hosted.test", rules), 2u);
  EXPECT_EQ(feed_group_for(groups, "other.hosted.test", rules), std::nullopt);
  EXPECT_EQ(feed_group_for(groups, "x.co.in", rules), std::nullopt);
  // An official host is never reported, even when its exact key is in a group.
  groups[0].values = sorted({feed_key("bank.example"), feed_key("bad.example")});
  EXPECT_EQ(feed_group_for(groups, "bank.example", rules), std::nullopt);
}

}  // namespace site_lists_test
