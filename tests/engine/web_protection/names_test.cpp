/*
 * Checks the path from a raw host name to a verdict on it: public_host normalises or refuses the
 * name, NameSet finds its most specific listed parent, and ListTables ties that entry to a
 * category and source. The set is tried with few names, with thousands, and with lookups made
 * singly and in a batch. The last tests build tables from a ListFile and check which entries are
 * left out and how listings are shared.
 */
#include "engine/web_protection/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/web_protection/list_files.h"
#include "engine/web_protection/name_set.h"

namespace names_test {

namespace wp = app_lib::web_protection;

TEST(WebNamesTest, PublicHostNormalisesAndRefusesLocalNames) {
  EXPECT_EQ(wp::public_host("Example.COM."), "example.com");
  EXPECT_EQ(wp::public_host("  example.com  "), "example.com");
  EXPECT_EQ(wp::public_host("1.2.3.example.com"), "1.2.3.example.com");
  EXPECT_EQ(wp::public_host("my_host.example.com"), "my_host.example.com");
  // Refused are single labels, local endings, IP addresses, empty labels, wildcards, and names
  // with spaces or non-ASCII bytes. The literal for the non-ASCII name is split because a hex
  // escape takes in every hex digit after it, and the c of "cher" would be one.
  for (const char* refused : {"localhost", "printer", "nas.local", "router.lan", "wpad.home", "server.corp",
                              "1.0.168.192.in-addr.arpa", "my.test", "192.168.1.1", "2001:db8::1", "ex..ample.com",
                              "b\xC3\xBC" "cher.de", "a b.com", "*.example.com", "", "..."})
    EXPECT_FALSE(wp::public_host(refused)) << refused;
  // With ".com" these are 254 and 253 characters, and 253 is the longest name accepted. The
  // 249-letter label is no obstacle, so only the whole length counts here.
  EXPECT_FALSE(wp::public_host(std::string(250, 'a') + ".com"));
  EXPECT_TRUE(wp::public_host(std::string(249, 'a') + ".com"));
}

TEST(WebNamesTest, SelfTestNames) {
  const std::string t(wp::kTestName);
  EXPECT_TRUE(wp::is_self_test_name("check-42." + t));
  // The largest 32-bit number still passes; the eleven digits on the next line do not.
  EXPECT_TRUE(wp::is_self_test_name("check-4294967295." + t));
  EXPECT_FALSE(wp::is_self_test_name("check-12345678901." + t));
  EXPECT_FALSE(wp::is_self_test_name("check-." + t));
  EXPECT_FALSE(wp::is_self_test_name("check-42.x." + t));
  EXPECT_FALSE(wp::is_self_test_name(t));
}

TEST(NameSetTest, MostSpecificEntryOfTheNameOrAParent) {
  const std::vector<std::pair<std::string, std::uint32_t>> names = {
      {"example.org", 1}, {"b.example.org", 2}, {"co.in", 3}, {"example.org", 4}};
  const auto set = wp::NameSet::build(names);
  EXPECT_EQ(set.size(), 3u);
  // Both b.example.org and example.org cover this host, and the longer one wins.
  EXPECT_EQ(set.most_specific("a.b.example.org"), 2u);
  EXPECT_EQ(set.most_specific("c.example.org"), 4u);  // a later equal name replaces the earlier
  // Matching goes by whole labels from the right, so a shared ending inside a label is no match,
  // and neither is a parent of an entry.
  EXPECT_FALSE(set.most_specific("notexample.org"));
  EXPECT_FALSE(set.most_specific("example.org.evil.test"));
  EXPECT_FALSE(set.most_specific("org"));

  // Many names: the tables grow and still find every one.
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("site" + std::to_string(i) + ".example" + std::to_string(i % 7) + ".com");
  const auto big = wp::NameSet::build_plain(many);
  EXPECT_EQ(big.size(), 5000u);
  for (int i = 0; i < 5000; i += 97) EXPECT_TRUE(big.covers("www." + many[static_cast<std::size_t>(i)]));
  // site1 is listed only under example1.com, since 1 % 7 is 1. Both parts of this host occur in
  // the set, but not together.
  EXPECT_FALSE(big.covers("site1.example2.com"));
}

TEST(NameSetTest, ALabelIsMatchedUnderItsOwnParentOnly) {
  // The same labels under other parents, in other orders, and a set made for
  // fewer names than it is given, so its table grows while it is made.
  wp::NameSet::Builder builder(2);
  const std::vector<std::pair<std::string, std::uint32_t>> names = {
      {"a.b.com", 1}, {"b.a.com", 2}, {"com.b.org", 3}, {"b.com.net", 4}, {"x.y.z.org", 5}, {"a..net", 6}};
  for (const auto& [name, value] : names) builder.insert(name, value);
  for (int i = 0; i < 3000; ++i) builder.insert("n" + std::to_string(i) + ".b.com", 100 + static_cast<std::uint32_t>(i));
  const auto set = std::move(builder).finish();
  // Six names and 3,000 numbered ones. Parents such as b.com are passed on the way to an entry but
  // are not entries, so they do not count and find nothing below.
  EXPECT_EQ(set.size(), 3006u);
  const struct {
    const char* host;
    std::optional<std::uint32_t> found;
  } cases[] = {{"a.b.com", 1},       {"www.a.b.com", 1}, {"b.a.com", 2},       {"b.com", std::nullopt},
               {"a.com", std::nullopt}, {"com.b.org", 3}, {"b.org", std::nullopt}, {"b.com.net", 4},
               {"com.net", std::nullopt}, {"y.z.org", std::nullopt}, {"w.x.y.z.org", 5}, {"n2999.b.com", 3099},
               {"n3000.b.com", std::nullopt}, {"a.b.co", std::nullopt}, {"a.b.comm", std::nullopt}, {"", std::nullopt},
               {"a..net", 6}, {".net", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(set.most_specific(c.host), c.found) << c.host;

  // The same asked together, in a batch longer than one group of walks, with
  // the 3,000 names' own hosts among them.
  std::vector<std::string_view> hosts;
  std::vector<std::optional<std::uint32_t>> expected;
  for (int round = 0; round < 4; ++round)
    for (const auto& c : cases) hosts.push_back(c.host), expected.push_back(c.found);
  std::vector<std::string> numbered;
  for (int i = 0; i < 3000; i += 37) numbered.push_back("www.n" + std::to_string(i) + ".b.com");
  // The views are taken only after numbered is full: growing the vector could move its strings and
  // leave earlier views dangling. Entry k is the name numbered 37 * k, so k = 2 expects 174.
  for (std::size_t k = 0; k < numbered.size(); ++k)
    hosts.push_back(numbered[k]), expected.push_back(100 + static_cast<std::uint32_t>(37 * k));
  // Filled beforehand with 7, a value no name in the set has, so a slot that the batch leaves
  // untouched cannot pass, not even for a host that should find nothing.
  std::vector<std::optional<std::uint32_t>> found(hosts.size(), 7u);
  set.most_specific_all(hosts, found);
  for (std::size_t k = 0; k < hosts.size(); ++k) EXPECT_EQ(found[k], expected[k]) << hosts[k];
}

TEST(ListTablesTest, SharedSuffixesAreNeverEntries) {
  wp::ListFile list;
  list.version = "v1";
  list.domains = {{"Shop.Example.com", "scam", "list"}, {"co.uk", "x", "y"}, {"github.io", "x", "y"},
                  {"evil.github.io", "phishing", "feedback"}};
  list.allowed = {"example.com", "co.uk"};
  const auto tables = wp::ListTables::build(list);
  ASSERT_TRUE(tables.listed_for("a.shop.example.com"));
  EXPECT_EQ(tables.listed_for("a.shop.example.com")->category, "scam");
  // Had co.uk become an entry, every site below it would count as listed. evil.github.io is a name
  // of its own below a shared suffix and stays.
  EXPECT_FALSE(tables.listed_for("x.co.uk"));
  EXPECT_FALSE(tables.listed_for("other.github.io"));
  EXPECT_TRUE(tables.listed_for("www.evil.github.io"));
  // The same rule holds for allowed names: co.uk is dropped, or it would allow everything under
  // it.
  EXPECT_EQ(wp::allowed_host_set(list.allowed), std::vector<std::string>{"example.com"});
}

TEST(ListTablesTest, EachNameKeepsItsOwnListingWhenListingsAreShared) {
  wp::ListFile list;
  list.version = "v2";
  const char* kinds[][2] = {{"scam", "list"}, {"phishing", "feedback"}, {"scam", "feedback"}};
  for (int i = 0; i < 300; ++i)
    list.domains.push_back({"n" + std::to_string(i) + ".example.org", kinds[i % 3][0], kinds[i % 3][1]});
  // A later equal name takes the later listing.
  list.domains.push_back({"n0.example.org", "malware", "list"});
  const auto tables = wp::ListTables::build(list);
  // 301 domains use the three kinds above and malware with list, which only the repeated n0 has.
  EXPECT_EQ(tables.listings.size(), 4u);  // each different listing once
  // Starts at 1 because n0 was given a new listing; n3, which had the same one as n0 at first,
  // must keep scam.
  for (int i = 1; i < 300; ++i) {
    const auto* listing = tables.listed_for("www.n" + std::to_string(i) + ".example.org");
    ASSERT_TRUE(listing) << i;
    EXPECT_EQ(listing->category, kinds[i % 3][0]) << i;
    EXPECT_EQ(listing->source, kinds[i % 3][1]) << i;
  }
  ASSERT_TRUE(tables.listed_for("n0.example.org"));
  EXPECT_EQ(tables.listed_for("n0.example.org")->category, "malware");
}

}  // namespace names_test
