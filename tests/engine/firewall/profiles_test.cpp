#include "engine/firewall/profiles.h"

#include <gtest/gtest.h>

#include "engine/firewall/firewall_standins.h"

namespace app_lib::engine::firewall {
namespace firewall_profiles_test {

using firewall_test_support::EmulatedFirewall;

constexpr std::string_view kNetshStateOnOffOn =
    "\r\nDomain Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Private Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 OFF\r\n\r\n"
    "Public Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n"
    "Ok.\r\n\r\n";

struct ReadCase {
  std::string_view output;
  std::optional<FirewallStatus> read;
};

TEST(FirewallProfileReading, PowerShellLines) {
  const std::vector<ReadCase> cases{
      {"Domain=True\r\nPrivate=False\r\nPublic=True\r\n", FirewallStatus{true, false, true}},
      {"  Domain=TRUE \nPrivate=true\nPublic=NotConfigured\n", FirewallStatus{true, true, false}},
      // A later line for the same profile wins.
      {"Domain=False\nPrivate=False\nPublic=False\nDomain=True\n", FirewallStatus{true, false, false}},
      // Two profiles only: not an answer.
      {"Domain=True\nPrivate=True\n", std::nullopt},
      // Spaces around "=" make the name not match.
      {"Domain = True\nPrivate=True\nPublic=True\n", std::nullopt},
      {"domain=True\nPrivate=True\nPublic=True\n", std::nullopt},
      {"Domain=\nPrivate\nPublic=1\nPrivate=yes\n", FirewallStatus{false, false, false}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_powershell_profiles(c.output), c.read) << c.output;
}

TEST(FirewallProfileReading, NetshStateLines) {
  const std::vector<ReadCase> cases{
      {kNetshStateOnOffOn, FirewallStatus{true, false, true}},
      // A line of dashes holding "state" gives no flag; headings hold none.
      {"Domain Profile Settings:\n--- state ---\nState ON\nState OFF\nState OFF\n", FirewallStatus{true, false, false}},
      {"State ON\nState ON\nState ON\nState OFF\n", FirewallStatus{true, true, true}},
      // Output in another language, or two state lines: the states are unknown.
      {"Domänenprofil Einstellungen:\nStatus EIN\nStatus EIN\nStatus EIN\n", std::nullopt},
      {"State ON\nState ON\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_netsh_profiles(c.output), c.read) << c.output;
}

TEST(FirewallProfileStatus, TheInterfaceAnswersFirst) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  fw.seed(R"({"profiles": {"Domain": false, "Private": true, "Public": true}})");
  EXPECT_EQ(profile_status(), (FirewallStatus{false, true, true}));
  // A firewall that was never set up is on for every profile.
  std::filesystem::remove(fw.store());
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
}

TEST(FirewallProfileStatus, PowerShellThenNetshWhenTheInterfaceFails) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(R"({"interface": false, "profiles": {"Domain": true, "Private": false, "Public": true}})");
  EXPECT_EQ(profile_status(), (FirewallStatus{true, false, true}));
  // PowerShell naming two profiles only: netsh's reading is the answer.
  fw.tool("powershell", "#!/bin/sh\nprintf 'Domain=False\\r\\nPrivate=False\\r\\n'\n");
  EXPECT_EQ(profile_status(), (FirewallStatus{true, false, true}));
}

TEST(FirewallProfileStatus, NoToolThatAnswersIsNoStatus) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  fw.seed(R"({"interface": false})");
  EXPECT_EQ(profile_status(), std::unexpected(std::string(kNoStatus)));
  // netsh in another language: unknown, not off.
  fw.tool("netsh", "#!/bin/sh\nprintf 'Status EIN\\nStatus EIN\\nStatus EIN\\n'\n");
  EXPECT_EQ(profile_status(), std::unexpected(std::string(kNoStatus)));
}

TEST(FirewallProfileSwitch, RoundTripsThroughNetsh) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  EXPECT_EQ(set_all_profiles(false), "Firewall has been turned off for all profiles.");
  EXPECT_EQ(profile_status(), (FirewallStatus{false, false, false}));
  EXPECT_EQ(set_all_profiles(true), "Firewall has been turned on for all profiles.");
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
}

TEST(FirewallProfileSwitch, FailuresSayWhy) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(R"({"locked": true})");
  EXPECT_EQ(set_all_profiles(false), std::unexpected(std::string(kToggleNeedsAdmin)));
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
  std::filesystem::remove(platform::folders().tools / "netsh");
  auto missing = set_all_profiles(true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to toggle firewall: ")) << missing.error();
}

}  // namespace firewall_profiles_test
}  // namespace app_lib::engine::firewall
