#include "engine/firewall/profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/firewall/firewall_standins.h"
#include "engine/scanner/scoped_env.h"

namespace app_lib::engine::firewall {
namespace firewall_profiles_test {

using firewall_test_support::EmulatedFirewall;
using scanner::testing::ScopedEnv;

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

// The interface is the packet filter's live ruleset, listed here by a
// stand-in nft: a table that drops unasked inbound connections is on for
// every profile, none is off.
TEST(FirewallProfileStatus, TheInterfaceAnswersFromThePacketFilter) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  const auto fixtures = std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests" / "fixtures" / "firewall";
  fw.tool("nft", "#!/bin/sh\ncat \"$FIXTURE\"\n");
  ScopedEnv nft("CORVANTIS_NFT", (platform::folders().tools / "nft").string());
  for (const auto& [fixture, on] : {std::pair{"nft-ours.json", true}, std::pair{"nft-ufw.json", true},
                                    std::pair{"nft-firewalld.json", true}, std::pair{"nft-other.json", false}}) {
    ScopedEnv listing("FIXTURE", (fixtures / fixture).string());
    EXPECT_EQ(profile_status(), (FirewallStatus{on, on, on})) << fixture;
  }
  // A packet filter that cannot be asked, with no tool to fall back on.
  fw.tool("nft", "#!/bin/sh\necho 'Error: Operation not permitted'\nexit 1\n");
  EXPECT_EQ(profile_status(), std::unexpected(std::string(kNoStatus)));
}

// Beside the three profiles the reading says whether the program's own
// table is what drops, who else drops, and the SSH ports its table keeps
// open, as the fixture listings hold them.
TEST(FirewallReadingTest, ThePacketFilterSaysWhoDropsAndWhatStaysOpen) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  const auto fixtures = std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests" / "fixtures" / "firewall";
  fw.tool("nft", "#!/bin/sh\ncat \"$FIXTURE\"\n");
  ScopedEnv nft("CORVANTIS_NFT", (platform::folders().tools / "nft").string());
  const struct {
    const char* fixture;
    FirewallReading reading;
  } cases[] = {
      {"nft-ours.json", {true, true, true, true, {}, {22}}},
      {"nft-ufw.json", {true, true, true, false, {"ufw"}, {}}},
      {"nft-other.json", {false, false, false, false, {}, {}}},
  };
  for (const auto& c : cases) {
    ScopedEnv listing("FIXTURE", (fixtures / c.fixture).string());
    EXPECT_EQ(firewall_reading(), c.reading) << c.fixture;
  }
}

// A reading through a route (a person's app asking the service) is the
// route's, and so is its failure: nothing is read here.
TEST(FirewallReadingTest, ARouteAnswersInPlaceOfThisProcess) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  fw.tool("nft", "#!/bin/sh\necho 'Error: Operation not permitted'\nexit 1\n");
  ScopedEnv nft("CORVANTIS_NFT", (platform::folders().tools / "nft").string());
  const FirewallReading on{true, true, true, true, {}, {22, 2222}};
  EXPECT_EQ(firewall_reading([&] { return std::expected<FirewallReading, std::string>(on); }), on);
  EXPECT_EQ(profile_status([&] { return std::expected<FirewallReading, std::string>(on); }),
            (FirewallStatus{true, true, true}));
  const ReadingRoute down = [] {
    return std::expected<FirewallReading, std::string>(std::unexpected(std::string(kNeedsService)));
  };
  EXPECT_EQ(profile_status(down), std::unexpected(std::string(kNeedsService)));
  // Read here, the filter refuses: no status.
  EXPECT_EQ(profile_status(), std::unexpected(std::string(kNoStatus)));
}

TEST(FirewallReadingTest, NotesSayWhatStaysOpenAndWhoElseDrops) {
  const struct {
    FirewallReading reading;
    std::vector<std::string> notes;
  } cases[] = {
      {{true, true, true, true, {}, {22}},
       {"The SSH port 22 stays open, so remote administration keeps working."}},
      {{true, true, true, true, {"ufw"}, {22, 2222}},
       {"The SSH ports 22, 2222 stay open, so remote administration keeps working.",
        "ufw also drops inbound connections that no rule allows."}},
      // Not in force: its table keeps nothing open, whatever listens.
      {{true, true, true, false, {"firewalld", "table ip filter"}, {22}},
       {"firewalld and table ip filter still drop inbound connections that no rule allows."}},
      {{false, false, false, false, {}, {}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_notes(c.reading), c.notes) << c.reading.also_dropping.size();
}

// The switch's notes are those of the reading after the change, through the
// route that reads it: a person's app tells what the service's packet filter
// holds.
TEST(FirewallProfileSwitch, TheNotesComeFromTheReadingAfterTheChange) {
  std::vector<std::vector<std::string>> changed;
  const ChangeRoute made = [&](const std::vector<std::string>& args) -> std::expected<ToolRun, std::string> {
    changed.push_back(args);
    return ToolRun{0, "Ok.\n", ""};
  };
  FirewallReading after{true, true, true, true, {}, {22, 2222}};
  const ReadingRoute read = [&] { return std::expected<FirewallReading, std::string>(after); };
  EXPECT_EQ(set_all_profiles(true, made, read),
            "The firewall has been turned on for every network. The SSH ports 22, 2222 stay open, so remote "
            "administration keeps working.");
  after = {true, true, true, false, {"ufw"}, {}};
  EXPECT_EQ(
      set_all_profiles(false, made, read),
      "The firewall has been turned off for every network. ufw still drops inbound connections that no rule "
      "allows.");
  const ReadingRoute down = [] {
    return std::expected<FirewallReading, std::string>(std::unexpected(std::string(kNeedsService)));
  };
  EXPECT_EQ(set_all_profiles(true, made, down), "The firewall has been turned on for every network.");
  EXPECT_EQ(changed.size(), 3u);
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

// Through the stand-ins (the interface does not answer, so the status comes
// from the stand-in PowerShell).
TEST(FirewallProfileSwitch, RoundTripsThroughNetsh) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(R"({"interface": false})");
  auto off = set_all_profiles(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_TRUE(off->starts_with("The firewall has been turned off for every network.")) << *off;
  EXPECT_EQ(profile_status(), (FirewallStatus{false, false, false}));
  auto on = set_all_profiles(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->starts_with("The firewall has been turned on for every network.")) << *on;
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
}

TEST(FirewallProfileSwitch, NotesSayWhatStaysOpenAndWhoStillDrops) {
  const struct {
    bool on;
    std::vector<std::uint16_t> ports;
    std::vector<std::string> droppers;
    std::string notes;
  } cases[] = {
      {true, {22}, {}, " The SSH port 22 stays open, so remote administration keeps working."},
      {true, {22, 2222}, {"ufw"}, " The SSH ports 22, 2222 stay open, so remote administration keeps working."},
      {true, {}, {}, ""},
      {false, {22}, {"ufw"}, " ufw still drops inbound connections that no rule allows."},
      {false, {}, {"firewalld", "table ip filter"},
       " firewalld and table ip filter still drop inbound connections that no rule allows."},
      {false, {22}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(switch_notes(c.on, c.ports, c.droppers), c.notes) << c.notes;
}

TEST(FirewallProfileSwitch, FailuresSayWhy) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(R"({"locked": true, "interface": false, "profiles": {"Domain": true, "Private": true, "Public": true}})");
  // Refused for rights: as root the answer is what the tool said.
  const std::string refused =
      ::geteuid() == 0 ? "Failed to toggle firewall: The requested operation requires elevation (Run as administrator)."
                       : "Failed to toggle firewall: changing the firewall needs root rights.";
  EXPECT_EQ(set_all_profiles(false), std::unexpected(refused));
  EXPECT_EQ(profile_status(), (FirewallStatus{true, true, true}));
  std::filesystem::remove(platform::folders().tools / "netsh");
  auto missing = set_all_profiles(true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to toggle firewall: ")) << missing.error();
}

}  // namespace firewall_profiles_test
}  // namespace app_lib::engine::firewall
