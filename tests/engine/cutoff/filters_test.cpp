// The cut-off's rule list, the filter steps over the in-memory filtering
// engine, and the rules as the packet filter's table writes and lists them.
#include "engine/cutoff/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "engine/cutoff/nft.h"
#include "engine/cutoff/wfp.h"

namespace app_lib::network_cutoff {
namespace cutoff_filters_test {

// The layer's enum value is the index, so the counts stand in enum order and a layer without rules
// stays at zero. It needs layer values from 0 to kLayerCount - 1.
std::array<int, kLayerCount> per_layer(const std::vector<FilterRule>& rules) {
  std::array<int, kLayerCount> counts{};
  for (const auto& r : rules) ++counts[static_cast<std::size_t>(r.layer)];
  return counts;
}

// Looks at which alternative the condition variant holds, not at its contents; a rule without
// conditions gives false.
bool has_service_program(const FilterRule& rule) {
  return std::any_of(rule.conditions.begin(), rule.conditions.end(), [](const FilterCondition& c) {
    return std::holds_alternative<condition::ServiceProgram>(c);
  });
}

TEST(CutoffRules, LayerByLayer) {
  const auto bare = allow_rules({});
  // 58 is the sum of the layer counts below: 5+10+3+8+5+10+5+10+1+1. It is asserted because
  // bare[4] is read further down.
  ASSERT_EQ(bare.size(), 58u);
  EXPECT_EQ(per_layer(bare), (std::array<int, kLayerCount>{5, 10, 3, 8, 5, 10, 5, 10, 1, 1}));
  for (const auto& r : bare) {
    // Two weights are enough: a permit at 15 outranks its layer's block at 0, so the block decides
    // only for traffic no permit matched.
    EXPECT_EQ(r.weight, r.permit ? 15 : 0);
    // Only the connect layers name the service's program.
    if (has_service_program(r)) {
      // Compares enum values, so it relies on the two connect layers being 0 and 1.
      EXPECT_LE(static_cast<int>(r.layer), 1) << r.name;
    }
  }
  // Each layer ends with its block.
  EXPECT_EQ(bare[4].name, "block everything else");
  // Index 4 is the last of the first layer's five rules. Having no conditions, it matches whatever
  // is left.
  EXPECT_FALSE(bare[4].permit);
  EXPECT_TRUE(bare[4].conditions.empty());

  const auto v4 = asio::ip::make_address("203.0.113.7");
  // The same address twice must give one rule per layer: the first count goes from 5 to 6, not 7.
  // An IPv4 console adds to layers 0, 4 and 6 and leaves the rest as they were.
  CutoffPeers peers{{v4, v4}, std::nullopt};
  EXPECT_EQ(per_layer(allow_rules(peers)), (std::array<int, kLayerCount>{6, 10, 3, 8, 6, 10, 6, 10, 1, 1}));
  const auto rules = allow_rules(peers);
  // The console's permit goes in ahead of the layer's block, so it takes index 4 and the block
  // moves to 5.
  const auto& console = rules[4];
  EXPECT_EQ(console.name, "the console, for Corvantis's service");
  // Vectors compare in order, so this fixes the order of the conditions as well as their values.
  EXPECT_EQ(console.conditions,
            (std::vector<FilterCondition>{condition::Protocol{6}, condition::RemoteAddress{v4},
                                          condition::RemotePort{443}, condition::ServiceProgram{}}));

  // No console address here, only an IPv6 proxy. The odd layers 1, 5 and 7 go from 10 to 11 and
  // the IPv4 ones keep their bare counts.
  CutoffPeers proxied{{}, asio::ip::tcp::endpoint(asio::ip::make_address("2001:db8::1"), 3128)};
  EXPECT_EQ(per_layer(allow_rules(proxied)), (std::array<int, kLayerCount>{5, 11, 3, 8, 5, 11, 5, 11, 1, 1}));
}

class CutoffWfpTest : public ::testing::Test {
 protected:
  // Shared with the engine under the filters, so a test can look into the stored objects, add its
  // own or make a step fail. Hold store->mutex while doing so. It must stay declared before
  // `filters`, whose initializer uses it.
  std::shared_ptr<wfp::MemoryEngineStore> store = std::make_shared<wfp::MemoryEngineStore>();
  wfp::WfpFilters filters{wfp::memory_engine(store)};
};

TEST_F(CutoffWfpTest, InstallReplacesAndRemoveEmpties) {
  auto first = filters.install(allow_rules({}), "/opt/corvantis/corvantis");
  ASSERT_TRUE(first) << first.error();
  auto second = filters.install(allow_rules({}), "/opt/corvantis/corvantis");
  ASSERT_TRUE(second);
  // Each install makes new keys. That the store then lists exactly the second set shows the first
  // was replaced, not added to.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(filters.our_filter_keys().value(), *second);
  for (const auto& key : *second) {
    // Keys are GUID texts of 36 characters. The version digit follows 8 digits, a hyphen, 4 digits
    // and another hyphen, so it is at index 14. Hex letters are upper case.
    ASSERT_EQ(key.size(), 36u);
    EXPECT_EQ(key[14], '4');
    EXPECT_EQ(key.find_first_of("abcdef"), std::string::npos);
  }

  // A filter of ours put there by hand is ours; one of another provider is not.
  {
    // The braces release the lock before the filters are called again.
    std::lock_guard lock(store->mutex);
    store->objects.filters.push_back({"HAND-OURS",
                                      "Corvantis network cut-off: x",
                                      std::string(kProviderKey),
                                      FilterLayer::ForwardV6,
                                      0,
                                      false,
                                      {},
                                      {}});
    // Same name as the one above but another provider, so ownership must be decided by provider
    // and not by the name's prefix.
    store->objects.filters.push_back(
        {"HAND-OTHER", "Corvantis network cut-off: x", "OTHER", FilterLayer::ConnectV4, 0, false, {}, {}});
  }
  // HAND-OURS comes last although HAND-OTHER was stored after it: the listing skips the other
  // provider's filter.
  EXPECT_EQ(filters.our_filter_keys()->back(), "HAND-OURS");
  ASSERT_TRUE(filters.remove());
  EXPECT_TRUE(filters.our_filter_keys()->empty());
  std::lock_guard lock(store->mutex);
  // Asserted before filters[0] is read. Another provider's filter staying behind does not keep our
  // provider and sublayer from going.
  ASSERT_EQ(store->objects.filters.size(), 1u);
  EXPECT_EQ(store->objects.filters[0].key, "HAND-OTHER");
  EXPECT_FALSE(store->objects.provider || store->objects.sublayer);
}

TEST_F(CutoffWfpTest, RemoveWithNothingThereSucceeds) {
  // Nothing was installed in this store, so removal can be repeated without first asking whether
  // there is anything to remove.
  EXPECT_TRUE(filters.remove());
}

TEST_F(CutoffWfpTest, AFailedStepChangesNothing) {
  // The keys of a good install: the state that each failing install below has to leave untouched.
  auto before = filters.install(allow_rules({}), "p").value();
  // `step` names the engine operation to fail, `code` is what it answers, and `text` is the whole
  // error, ending in the code as eight hex digits: 5 becomes 0x00000005.
  struct StepCase {
    std::string step;
    std::uint32_t code;
    std::string text;
  };
  const std::vector<StepCase> cases = {
      {"open", 5, "Windows' filtering engine could not be opened (it needs an administrator) (0x00000005)"},
      {"begin", 0x80320011, "Windows' filtering engine could not begin a change (0x80320011)"},
      {"list", 0x80320012, "Windows' filtering engine could not list our filters (0x80320012)"},
      {"add_provider", 0x80320013, "Windows' filtering engine could not add our provider (0x80320013)"},
      {"add_sublayer", 0x80320014, "Windows' filtering engine could not add our sublayer (0x80320014)"},
      {"commit", 0x80320015, "Windows' filtering engine could not make the change (0x80320015)"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(store->mutex);
      // Assigning replaces the earlier setting, so a round fails at one step only.
      store->fail = {{c.step, c.code}};
    }
    auto installed = filters.install(allow_rules({}), "p");
    ASSERT_FALSE(installed) << c.step;
    EXPECT_EQ(installed.error(), c.text);
    // Held to the end of the round, and released before the next round sets its failure.
    std::lock_guard lock(store->mutex);
    store->fail.clear();
    std::vector<std::string> keys;
    for (const auto& f : store->objects.filters) keys.push_back(f.key);
    // The old keys must be back in their old order even when the commit fails, after the
    // replacement has been prepared in full.
    EXPECT_EQ(keys, before) << c.step;
  }
  // The already-there answers are no failure.
  {
    std::lock_guard lock(store->mutex);
    // A provider left from an earlier install answers with this code, and the install has to carry
    // on past it.
    store->fail = {{"add_provider", wfp::kAlreadyExists}};
  }
  EXPECT_TRUE(filters.install(allow_rules({}), "p"));
}

TEST(CutoffNft, TheTableWritesEveryRuleWithItsKey) {
  wfp::EngineObjects objects;
  objects.provider = objects.sublayer = true;
  const auto console = asio::ip::make_address("203.0.113.7");
  int n = 0;
  // Records are built by hand so that the keys can be foretold: KEY-n is the n-th rule. With one
  // console address KEY-4 is the console's permit and KEY-5 the block of the same layer.
  for (const auto& rule : allow_rules({{console}, std::nullopt})) {
    wfp::FilterRecord f;
    f.key = "KEY-" + std::to_string(n++);
    f.provider = std::string(kProviderKey);
    f.layer = rule.layer;
    f.weight = rule.weight;
    f.permit = rule.permit;
    f.conditions = rule.conditions;
    objects.filters.push_back(f);
  }
  const auto text = nft::ruleset(objects);
  // The first line creates the table if it is missing, because deleting a table that does not
  // exist would make nft refuse the whole input. The delete then clears old rules before the new
  // ones are written.
  EXPECT_TRUE(text.starts_with("table inet corvantis_cutoff\ndelete table inet corvantis_cutoff\n"));
  // Fragments are looked for one by one, so their order among themselves is not checked. Within a
  // fragment it is: accepting established connections stands ahead of the first keyed rule. The
  // service condition is written as a match on the socket mark, since nft rules have no match on a
  // program's path.
  for (const std::string expected :
       {"chain connect {\n    type filter hook output priority -140; policy accept;\n"
        "    ct state established,related accept\n"
        "    meta nfproto ipv4 oifname \"lo\" accept comment \"KEY-0\"\n",
        "meta nfproto ipv4 meta l4proto 17 th sport 68 th dport 67 accept comment \"KEY-1\"",
        // Only the service's own marked sockets, not any root program's.
        "meta nfproto ipv4 meta l4proto 6 ip daddr 203.0.113.7 th dport 443 meta mark 0x43560001 accept comment "
        "\"KEY-4\"",
        "meta nfproto ipv4 drop comment \"KEY-5\"",
        "meta nfproto ipv6 meta l4proto 58 icmpv6 type 133 accept",
        // Packets in: the console is the source.
        "meta nfproto ipv4 meta l4proto 6 ip saddr 203.0.113.7 th sport 443 accept",
        "chain forward {\n    type filter hook forward priority -140; policy accept;\n"
        "    meta nfproto ipv4 drop comment"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // Gone provider: only the removal.
  EXPECT_EQ(nft::ruleset({}), "table inet corvantis_cutoff\ndelete table inet corvantis_cutoff\n");
}

// The listing has the form nft prints with handles, where "# handle N" ends each rule.
TEST(CutoffNft, AListingGivesKeysAndLayersBack) {
  const std::string listing =
      "table inet corvantis_cutoff { # handle 7\n"
      "\tchain connect { # handle 1\n"
      "\t\ttype filter hook output priority -140; policy accept;\n"
      "\t\tct state established,related accept # handle 8\n"
      "\t\tmeta nfproto ipv4 oifname \"lo\" accept comment \"AAAA\" # handle 9\n"
      "\t\tmeta nfproto ipv6 drop comment \"BBBB\" # handle 10\n"
      "\t\tip6 daddr 2001:db8::1 tcp dport 443 meta mark 0x43560001 accept comment \"CCCC\" # handle 11\n"
      "\t}\n"
      "\tchain forward { # handle 5\n"
      "\t\ttype filter hook forward priority -140; policy accept;\n"
      "\t\tmeta nfproto ipv6 drop # handle 12\n"
      "\t}\n"
      "}\n";
  // Five rule lines give four filters: the one that accepts established connections is part of the
  // table's frame and is not reported.
  const auto objects = nft::read_listing(listing);
  EXPECT_TRUE(objects.provider && objects.sublayer);
  ASSERT_EQ(objects.filters.size(), 4u);
  EXPECT_EQ(objects.filters[0].key, "AAAA");
  EXPECT_EQ(objects.filters[0].layer, FilterLayer::ConnectV4);
  EXPECT_TRUE(objects.filters[0].permit);
  EXPECT_EQ(objects.filters[1].layer, FilterLayer::ConnectV6);
  EXPECT_FALSE(objects.filters[1].permit);
  // The family of a rule whose family match the filter dropped.
  EXPECT_EQ(objects.filters[2].layer, FilterLayer::ConnectV6);
  // A rule without a key is still ours and has a key to be removed by.
  EXPECT_EQ(objects.filters[3].key, "handle-12");
  EXPECT_EQ(objects.filters[3].layer, FilterLayer::ForwardV6);
  // Written again, a listed rule keeps its own text.
  EXPECT_NE(nft::ruleset(objects).find("    meta nfproto ipv4 oifname \"lo\" accept comment \"AAAA\"\n"),
            std::string::npos);
  // No listing means no table, which reads as no provider.
  EXPECT_FALSE(nft::read_listing(std::nullopt).provider);
}

}  // namespace cutoff_filters_test
}  // namespace app_lib::network_cutoff
