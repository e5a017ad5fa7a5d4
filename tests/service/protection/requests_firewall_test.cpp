#include "service/protection/requests_firewall.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace app_lib::protection_service::host
