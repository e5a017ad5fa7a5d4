#include "service/protection/requests_firewall.h"

#include <gtest/gtest.h>

#include "engine/firewall/firewall_standins.h"
#include "engine/firewall/profiles.h"
#include "engine/scanner/scoped_env.h"

namespace app_lib::protection_service::host {
namespace {

// The service makes only changes of the firewall for a person's app: any
// other netsh words are refused before anything runs.
TEST(FirewallRequests, WhatIsNoChangeIsRefusedBeforeAnythingRuns) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"advfirewall", "reset"}, {"advfirewall", "firewall", "show", "rule", "name=all"},
           {"advfirewall", "set", "allprofiles", "firewallpolicy", "allowinbound,allowoutbound"},
           {"interface", "set", "interface", "eth0", "disabled"}}) {
    const auto answered = firewall_change(ops::FirewallChange{args});
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, Reply(reply::Refused{std::string(kNotAFirewallChange)})) << args.size();
  }
}

// A person's app reads the firewall from the service: its answer is what the
// service's packet filter says (here a fixture listing of the program's own
// table), in the form the app reads back; a filter that cannot be listed is
// refused with why.
TEST(FirewallRequests, TheStatusIsThePacketFiltersAsTheServiceReadsIt) {
  firewall_test_support::EmulatedFirewall fw(firewall_test_support::kNoTools);
  const auto listing =
      std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests" / "fixtures" / "firewall" / "nft-ours.json";
  fw.tool("nft", "#!/bin/sh\ncat '" + listing.string() + "'\n");
  engine::scanner::testing::ScopedEnv nft("CORVANTIS_NFT", (platform::folders().tools / "nft").string());
  auto answered = firewall_status();
  ASSERT_TRUE(answered);
  const auto* data = std::get_if<reply::Data>(&answered->value);
  ASSERT_TRUE(data) << reply_debug(*answered);
  EXPECT_EQ(codec::from_value<engine::firewall::FirewallReading>(data->data),
            (engine::firewall::FirewallReading{true, true, true, true, {}, {22}}));

  fw.tool("nft", "#!/bin/sh\necho 'Error: Operation not permitted'\nexit 1\n");
  EXPECT_EQ(firewall_status(), Reply(reply::Refused{std::string(engine::firewall::kNoStatus)}));
}

}  // namespace
}  // namespace app_lib::protection_service::host
