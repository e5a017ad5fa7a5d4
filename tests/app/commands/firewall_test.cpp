#include "app/commands/firewall.h"

#include <gtest/gtest.h>

#include "app/commands/reveal.h"
#include "engine/firewall/active.h"
#include "engine/firewall/firewall_standins.h"

namespace app_lib::commands::firewall {
namespace firewall_commands_test {

using firewall_test_support::EmulatedFirewall;

ipc::Invoke call_of(std::string command, json::Value args = json::Value::object()) {
  ipc::Invoke call;
  call.command = std::move(command);
  call.body = std::move(args);
  return call;
}

// The interface does not answer here: the status comes from the stand-in
// PowerShell, which reads the stand-ins' store.
constexpr std::string_view kAllOn =
    R"({"interface": false, "profiles": {"Domain": true, "Private": true, "Public": true}})";

TEST(FirewallCommands, WrongArgumentsFailBeforeAnythingRuns) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(kAllOn);
  auto call = call_of("toggle_firewall", {{"enabled", "true"}});
  auto answer = toggle_firewall(call);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("invalid args `enabled` for command `toggle_firewall`: ")) << answer.error();
  auto missing = call_of("toggle_firewall_rule", {{"enabled", true}});
  ASSERT_FALSE(toggle_firewall_rule(missing));
  EXPECT_TRUE(toggle_firewall_rule(missing).error().starts_with("invalid args `ruleName`"));
  // Nothing reached netsh: the firewall is still on.
  auto status_call = call_of("get_firewall_profile_status");
  EXPECT_EQ(get_firewall_profile_status(status_call),
            (json::Value{{"domain_enabled", true}, {"private_enabled", true}, {"public_enabled", true}}));
}

TEST(FirewallCommands, SwitchAddListToggleDelete) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(kAllOn);
  auto off = call_of("toggle_firewall", {{"enabled", false}});
  auto said = toggle_firewall(off);
  ASSERT_TRUE(said && said->is_string());
  EXPECT_TRUE(said->get<std::string>().starts_with("The firewall has been turned off for every network.")) << *said;
  auto status_call = call_of("get_firewall_profile_status");
  EXPECT_EQ(get_firewall_profile_status(status_call)->at("public_enabled"), false);

  // Without localPort and program (or with them null) netsh gets neither.
  auto add = call_of("add_firewall_rule", {{"name", "Game"}, {"direction", "in"}, {"action", "allow"},
                                           {"protocol", "udp"}, {"localPort", nullptr}});
  EXPECT_EQ(add_firewall_rule(add), json::Value("Rule 'Game' has been added."));
  EXPECT_NE(fw.stored().find("\"local_ports\": \"*\""), std::string::npos) << fw.stored();
  auto bad = call_of("add_firewall_rule", {{"name", "Game"}, {"direction", "sideways"}, {"action", "allow"},
                                           {"protocol", "udp"}});
  EXPECT_EQ(add_firewall_rule(bad), std::unexpected(std::string("Direction must be 'in' or 'out'.")));

  auto list = call_of("get_firewall_rules");
  auto rules = get_firewall_rules(list);
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ(rules->at(0).at("name"), "Game");
  EXPECT_EQ(rules->at(0).at("direction"), "In");

  auto toggle = call_of("toggle_firewall_rule", {{"ruleName", "Game"}, {"enabled", false}});
  EXPECT_EQ(toggle_firewall_rule(toggle), json::Value("Rule 'Game' has been disabled."));
  auto remove = call_of("delete_firewall_rule", {{"name", "Game"}});
  EXPECT_EQ(delete_firewall_rule(remove), json::Value("Rule 'Game' has been deleted."));
  EXPECT_EQ(get_firewall_rules(list)->size(), 0u);
}

// A rule for some remote addresses is listed with them, as the page asks for
// the list; an address the packet filter cannot match is refused before
// netsh runs.
TEST(FirewallCommands, ARulesRemoteAddressesAreListed) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(kAllOn);
  auto add = call_of("add_firewall_rule", {{"name", "Admin"}, {"direction", "in"}, {"action", "allow"},
                                           {"protocol", "tcp"}, {"localPort", "8022"},
                                           {"remoteAddress", " 192.0.2.7, 198.51.100.0/24 "}});
  EXPECT_EQ(add_firewall_rule(add), json::Value("Rule 'Admin' has been added."));
  auto bad = call_of("add_firewall_rule", {{"name", "Other"}, {"direction", "in"}, {"action", "allow"},
                                           {"protocol", "tcp"}, {"remoteAddress", "LocalSubnet"}});
  auto refused = add_firewall_rule(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("\"LocalSubnet\" is not a remote address.")) << refused.error();
  auto open = call_of("add_firewall_rule", {{"name", "Open"}, {"direction", "in"}, {"action", "allow"},
                                            {"protocol", "tcp"}, {"remoteAddress", nullptr}});
  EXPECT_EQ(add_firewall_rule(open), json::Value("Rule 'Open' has been added."));

  auto list = call_of("get_firewall_rules", {{"direction", "in"}});
  auto rules = get_firewall_rules(list);
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ(rules->at(0).at("name"), "Admin");
  EXPECT_EQ(rules->at(0).at("remote_address"), "192.0.2.7,198.51.100.0/24");
  EXPECT_EQ(rules->at(0).at("local_address"), "Any");
  EXPECT_EQ(rules->at(0).at("local_port"), "8022");
  EXPECT_EQ(rules->at(1).at("name"), "Open");
  EXPECT_EQ(rules->at(1).at("remote_address"), "Any");
}

TEST(FirewallCommands, ListedProgramsCanBeOpenedAndNothingElse) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  reveal::forget_all_shown();
  fw.seed(R"({"rules": [
    {"name": "A", "direction": 1, "application": "C:\\Apps\\a.exe"},
    {"name": "B", "direction": 1, "application": "Any"},
    {"name": "C", "direction": 1, "application": ""},
    {"name": "D", "direction": 2, "application": "C:\\Apps\\out.exe"}]})");
  auto list = call_of("get_firewall_rules", {{"direction", nullptr}});
  ASSERT_TRUE(get_firewall_rules(list));
  EXPECT_EQ(reveal::shown_path("firewall", "C:\\Apps\\a.exe"), "C:\\Apps\\a.exe");
  EXPECT_EQ(reveal::shown_path("firewall", "Any"), std::nullopt);
  EXPECT_EQ(reveal::shown_path("firewall", "C:\\Apps\\out.exe"), std::nullopt);
  // A failed listing leaves the table as it was.
  fw.seed(R"({"interface": false})");
  EXPECT_FALSE(get_firewall_rules(list));
  EXPECT_EQ(reveal::shown_path("firewall", "C:\\Apps\\a.exe"), "C:\\Apps\\a.exe");
  reveal::forget_all_shown();
}

TEST(FirewallCommands, ConnectionsWithProcessNames) {
  auto call = call_of("get_active_connections");
  use_connection_table({});
  EXPECT_EQ(get_active_connections(call), std::unexpected(std::string(kNoConnectionTable)));
  use_connection_table([] {
    using engine::firewall::Connection;
    return std::expected<std::vector<Connection>, std::string>(std::vector<Connection>{
        {"TCP", "0.0.0.0", 445, "0.0.0.0", 0, "LISTENING", 4000000001u},
        {"UDP", "[::]", 5353, "*:*", std::nullopt, "", 4000000000u}});
  });
  auto rows = get_active_connections(call);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0), (json::Value{{"protocol", "TCP"}, {"local_address", "0.0.0.0"}, {"local_port", "445"},
                                      {"remote_address", "0.0.0.0"}, {"remote_port", "0"}, {"state", "LISTENING"},
                                      {"pid", 4000000001u}, {"process_name", "PID 4000000001"}}));
  EXPECT_EQ(rows->at(1).at("remote_port"), "");
  EXPECT_EQ(rows->at(1).at("process_name"), "PID 4000000000");
  use_connection_table([] {
    return std::expected<std::vector<engine::firewall::Connection>, std::string>(
        std::unexpected(std::string("Windows did not list the network connections (error 87).")));
  });
  EXPECT_EQ(get_active_connections(call),
            std::unexpected(std::string("Windows did not list the network connections (error 87).")));
  use_connection_table({});
}

TEST(FirewallConnectionRows, NamesOfProcessesTheSnapshotLacks) {
  using engine::firewall::Connection;
  const engine::firewall::ProcessNames names{{1234, "svchost.exe"}, {4, "kernel"}};
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "10.0.0.2", 139, "10.0.0.9", 50000, "ESTABLISHED", 4}, {})
                .process_name,
            "System");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 0}, {}).process_name,
            "No process");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 1234}, {}).process_name,
            "PID 1234");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 1234}, names).process_name,
            "svchost.exe");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 4}, names).process_name, "kernel");
}

}  // namespace firewall_commands_test
}  // namespace app_lib::commands::firewall
