/*
 * Runs the firewall commands against an emulated firewall and checks both their answers and what
 * reached the emulation's store. Most tests build an invoke without an app, seed the store and
 * then call the command bodies directly, so what one command changes is read back by the next. The
 * connection list is fed from a replaceable source, and the programs a listing makes openable are
 * kept in a table; both outlive a single call, so the tests that use them put them back at the
 * end. The last test gives the commands an app with a fake service link and runs them under
 * another user id, where the firewall's state has to come through that link.
 */
#include "app/commands/firewall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "app/commands/command_test_support.h"
#include "app/commands/reveal.h"
#include "base/json/reader.h"
#include "engine/firewall/active.h"
#include "engine/firewall/firewall_standins.h"
#include "engine/security_checks/checks.h"
#include "support/as_user.h"

namespace app_lib::commands::firewall {
namespace firewall_commands_test {

using firewall_test_support::EmulatedFirewall;

// Leaves the invoke's app unset, so commands called this way have no service link to go through.
// The test that needs a link builds its invokes itself.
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
  // The text "true" is not converted to a boolean; the command fails and the message names the
  // argument and the command.
  auto call = call_of("toggle_firewall", {{"enabled", "true"}});
  auto answer = toggle_firewall(call);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("invalid args `enabled` for command `toggle_firewall`: ")) << answer.error();
  // `enabled` is valid here, so the failure can only be about the absent name. The message uses
  // the argument's spelling in the request, `ruleName`.
  auto missing = call_of("toggle_firewall_rule", {{"enabled", true}});
  ASSERT_FALSE(toggle_firewall_rule(missing));
  EXPECT_TRUE(toggle_firewall_rule(missing).error().starts_with("invalid args `ruleName`"));
  // Nothing reached netsh: the firewall is still on.
  auto status_call = call_of("get_firewall_profile_status");
  // Compares the whole object, so a field that is added, dropped or renamed in the answer shows up
  // here. With the firewall on and nothing else to report, the lists are empty and the note is
  // null.
  EXPECT_EQ(get_firewall_profile_status(status_call), (json::Value{{"domain_enabled", true},
                                                                   {"private_enabled", true},
                                                                   {"public_enabled", true},
                                                                   {"enforced", true},
                                                                   {"also_dropping", json::Value::array()},
                                                                   {"ssh_ports", json::Value::array()},
                                                                   {"notes", json::Value::array()},
                                                                   {"rules_note", nullptr}}));
}

TEST(FirewallCommands, SwitchAddListToggleDelete) {
  EmulatedFirewall fw;
  FIREWALL_NEEDS_STANDINS(fw);
  fw.seed(kAllOn);
  auto off = call_of("toggle_firewall", {{"enabled", false}});
  auto said = toggle_firewall(off);
  ASSERT_TRUE(said && said->is_string());
  // Only the opening sentence is fixed here; the answer may go on after it.
  EXPECT_TRUE(said->get<std::string>().starts_with("The firewall has been turned off for every network.")) << *said;
  auto status_call = call_of("get_firewall_profile_status");
  EXPECT_EQ(get_firewall_profile_status(status_call)->at("public_enabled"), false);

  // Without localPort and program (or with them null) netsh gets neither.
  auto add = call_of("add_firewall_rule", {{"name", "Game"}, {"direction", "in"}, {"action", "allow"},
                                           {"protocol", "udp"}, {"localPort", nullptr}});
  // Added while the firewall is off: kept, and said to be not enforced.
  EXPECT_EQ(
      add_firewall_rule(add),
      json::Value("Rule 'Game' has been added. Corvantis's firewall is off, so its rules are stored but not "
                  "enforced until it is switched on."));
  // Reads the store instead of the answer: a null port has to end up as the rule for every port,
  // "*", and not as an empty or literal null value.
  EXPECT_NE(fw.stored().find("\"local_ports\": \"*\""), std::string::npos) << fw.stored();
  EXPECT_EQ(get_firewall_profile_status(status_call)->at("rules_note"),
            std::string(engine::firewall::kStoredNotEnforced));
  // Carries the same name as the rule just added, so if it got through, the listing below would
  // show two entries.
  auto bad = call_of("add_firewall_rule", {{"name", "Game"}, {"direction", "sideways"}, {"action", "allow"},
                                           {"protocol", "udp"}});
  EXPECT_EQ(add_firewall_rule(bad), std::unexpected(std::string("Direction must be 'in' or 'out'.")));

  auto list = call_of("get_firewall_rules");
  auto rules = get_firewall_rules(list);
  ASSERT_TRUE(rules) << rules.error();
  // One rule: the refused one left nothing behind.
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ(rules->at(0).at("name"), "Game");
  // Requests say "in" in lower case, while the listing says "In".
  EXPECT_EQ(rules->at(0).at("direction"), "In");

  // Switching a rule off keeps it stored; it takes the deletion after this to empty the list.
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
  // LocalSubnet is a keyword that Windows' own firewall understands, but it is no literal address
  // or range, so it is turned down by name.
  auto bad = call_of("add_firewall_rule", {{"name", "Other"}, {"direction", "in"}, {"action", "allow"},
                                           {"protocol", "tcp"}, {"remoteAddress", "LocalSubnet"}});
  auto refused = add_firewall_rule(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("\"LocalSubnet\" is not a remote address.")) << refused.error();
  // A null address list means no restriction, and the rule is listed with "Any".
  auto open = call_of("add_firewall_rule", {{"name", "Open"}, {"direction", "in"}, {"action", "allow"},
                                            {"protocol", "tcp"}, {"remoteAddress", nullptr}});
  EXPECT_EQ(add_firewall_rule(open), json::Value("Rule 'Open' has been added."));

  auto list = call_of("get_firewall_rules", {{"direction", "in"}});
  auto rules = get_firewall_rules(list);
  ASSERT_TRUE(rules) << rules.error();
  // Admin and Open, in the order they were added; the refused rule Other is not among them.
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ(rules->at(0).at("name"), "Admin");
  EXPECT_EQ(rules->at(0).at("remote_address"), "192.0.2.7,198.51.100.0/24");
  // No local address was given when the rule was added, so the listing fills in "Any".
  EXPECT_EQ(rules->at(0).at("local_address"), "Any");
  EXPECT_EQ(rules->at(0).at("local_port"), "8022");
  EXPECT_EQ(rules->at(1).at("name"), "Open");
  EXPECT_EQ(rules->at(1).at("remote_address"), "Any");
}

// Listing the rules has a side effect: the programs shown are entered in a table, and
// find_item_path answers from that table alone. This keeps the page from opening a path that no
// listing has shown.
TEST(FirewallCommands, ListedProgramsCanBeOpenedAndNothingElse) {
  EmulatedFirewall fw(firewall_test_support::kNoTools);
  // The table belongs to the process and not to this test, so it is emptied here and again at the
  // end. An entry left by another test could otherwise make a lookup succeed.
  reveal::forget_all_shown();
  // Four rules for four outcomes: A names a real path, B the word "Any", C nothing, and D a path
  // but with another direction than the rest.
  fw.seed(R"({"rules": [
    {"name": "A", "direction": 1, "application": "C:\\Apps\\a.exe"},
    {"name": "B", "direction": 1, "application": "Any"},
    {"name": "C", "direction": 1, "application": ""},
    {"name": "D", "direction": 2, "application": "C:\\Apps\\out.exe"}]})");
  auto list = call_of("get_firewall_rules", {{"direction", nullptr}});
  ASSERT_TRUE(get_firewall_rules(list));
  EXPECT_EQ(reveal::find_item_path("firewall", "C:\\Apps\\a.exe"), "C:\\Apps\\a.exe");
  // "Any" stands in the program column without being a path, so it must not become something that
  // can be opened.
  EXPECT_EQ(reveal::find_item_path("firewall", "Any"), std::nullopt);
  // D's program was in the store but does not become openable through this listing, so being
  // stored is not enough.
  EXPECT_EQ(reveal::find_item_path("firewall", "C:\\Apps\\out.exe"), std::nullopt);
  // A failed listing leaves the table as it was.
  fw.seed(R"({"interface": false})");
  // This store makes the listing fail. The lookup below still finds a.exe, because the table is
  // not emptied for a listing that brings nothing to replace it.
  EXPECT_FALSE(get_firewall_rules(list));
  EXPECT_EQ(reveal::find_item_path("firewall", "C:\\Apps\\a.exe"), "C:\\Apps\\a.exe");
  reveal::forget_all_shown();
}

TEST(FirewallCommands, ConnectionsWithProcessNames) {
  auto call = call_of("get_active_connections");
  // An empty function means there is no source for the connections, and the command says so
  // instead of answering with an empty list. The source stays set between calls, which is why the
  // test ends by clearing it again.
  use_connection_table({});
  EXPECT_EQ(get_active_connections(call), std::unexpected(std::string(kNoConnectionTable)));
  use_connection_table([] {
    using engine::firewall::Connection;
    // The process ids are far above what Linux hands out, so no running process can lend its name
    // and the fallback "PID 4000000001" is certain. They also exceed 2147483647, so a signed
    // 32-bit id on the way would show up as a wrong number.
    return std::expected<std::vector<Connection>, std::string>(std::vector<Connection>{
        {"TCP", "0.0.0.0", 445, "0.0.0.0", 0, "LISTENING", 4000000001u},
        {"UDP", "[::]", 5353, "*:*", std::nullopt, "", 4000000000u}});
  });
  auto rows = get_active_connections(call);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // Ports are given as text and the process id as a number. A remote port of 0 is a value and
  // becomes "0".
  EXPECT_EQ(rows->at(0), (json::Value{{"protocol", "TCP"}, {"local_address", "0.0.0.0"}, {"local_port", "445"},
                                      {"remote_address", "0.0.0.0"}, {"remote_port", "0"}, {"state", "LISTENING"},
                                      {"pid", 4000000001u}, {"process_name", "PID 4000000001"}}));
  // This row has no remote port at all, which gives empty text and not "0".
  EXPECT_EQ(rows->at(1).at("remote_port"), "");
  EXPECT_EQ(rows->at(1).at("process_name"), "PID 4000000000");
  // A source that fails has its message handed on word for word.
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
  // Ids 0 and 4 have fixed fallback names and others fall back to their number, but a name in the
  // snapshot goes first. Id 4 is therefore "System" with an empty snapshot and "kernel" with this
  // one.
  const engine::firewall::ProcessNames names{{1234, "svchost.exe"}, {4, "kernel"}};
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "10.0.0.2", 139, "10.0.0.9", 50000, "ESTABLISHED", 4}, {})
                .process_name,
            "System");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 0}, {}).process_name,
            "No process");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 1234}, {}).process_name,
            "PID 1234");
  // The same connection as just before, now with a snapshot that knows 1234.
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 1234}, names).process_name,
            "svchost.exe");
  EXPECT_EQ(engine::firewall::connection_row(Connection{"TCP", "a", 1, "b", 2, "", 4}, names).process_name, "kernel");
}

// What `body` answers when it runs as a person (uid 65534), read back here.
std::string as_person(const std::function<std::string()>& body) {
  // passes_as gives back no more than a yes or no, so the text travels through a pipe.
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const bool ran = test_support::passes_as(test_support::kPersonUid, [&] {
    const std::string text = body();
    // Nothing reads until passes_as has returned, so the text has to fit in the pipe's buffer or
    // this write would wait for a reader. A partial write counts as failure.
    return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  });
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reads until the end of the stream. That end comes only once the write side is closed, so the
  // close above has to stay before this loop.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The words in front keep a failed run from being parsed as JSON, so the caller's assertion
  // fails and prints them together with whatever had arrived.
  return ran ? out : "the check did not run as the person: " + out;
}

// The service as a person's app meets it: a reading for the status request,
// and every change made.
class FirewallServiceLink : public testing::FakeLink {
 public:
  // What the service reports as the firewall's state. The test sets it before each step that reads
  // the status.
  json::Value reading;

 protected:
  // A status request gets the current reading; any other request gets the result of a change that
  // succeeded, with status 0 and no error text.
  json::Value answer_for(const protection_service::Request& request) override {
    if (request.is<protection_service::ops::FirewallStatus>()) return reading;
    return json::Value{{"status", 0}, {"out", "Ok.\n"}, {"err", ""}};
  }
};

// A person's app may not list the packet filter: it reads the firewall from
// the service, which adds who else drops and the SSH ports kept open; a rule
// added while the program's firewall is off is said to be stored but not
// enforced. With the service down the page and the security check's row say
// that the state needs the service.
TEST(FirewallCommandsOfAPerson, TheFirewallIsReadFromTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a person needs root";
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
  auto link = std::make_shared<FirewallServiceLink>();
  // Registered under the base type, which is how the commands look for the service, while `link`
  // keeps the fake's own type so the test can steer it.
  app->manage<settings::ProtectionLink>(link);
  // Only text comes back from as_person, so the body gathers all the results in `out` and the
  // expectations follow once it has been parsed.
  const auto said = as_person([&] {
    json::Value out;
    ipc::Invoke status{"get_firewall_profile_status", json::Value::object(), app};
    // Asked before `up` is set, so this and the row below show what is said while the service is
    // down.
    auto down = get_firewall_profile_status(status);
    out["down"] = down ? std::string("answered") : down.error();
    out["row"] = vulnerability::check_firewall(reading_route(app.get())).description;
    link->up = true;
    link->reading =
        codec::to_value(engine::firewall::FirewallReading{true, true, true, true, {"ufw"}, {22, 2222}});
    auto up = get_firewall_profile_status(status);
    out["up"] = up ? *up : json::Value(up.error());
    out["row_up"] = vulnerability::check_firewall(reading_route(app.get())).description;
    // The firewall now reads as off. This has to be in place before the rule is added, because the
    // command reads the status after its change to decide whether to add that the rule is not
    // enforced.
    link->reading = codec::to_value(engine::firewall::FirewallReading{false, false, false, false, {}, {}});
    ipc::Invoke add{"add_firewall_rule",
                    json::Value{{"name", "Web"},
                                {"direction", "in"},
                                {"action", "allow"},
                                {"protocol", "tcp"},
                                {"localPort", "8080"}},
                    app};
    auto added = add_firewall_rule(add);
    out["added"] = added ? *added : json::Value(added.error());
    // Copied before the refusals below, so the list ends with the four requests of the steps that
    // worked.
    out["sent"] = link->sent;
    // A service that stopped since the link's last status, and one that refuses.
    link->refusal = "The protection service did not answer: the CorvantisUpdate service is not running";
    // The link still counts as up here, so it is the refusal's text that shows the service has
    // gone. The answer becomes the same message as for a service that was never up.
    auto stopped = get_firewall_profile_status(status);
    out["stopped"] = stopped ? std::string("answered") : stopped.error();
    // A service that runs but cannot tell the state is a different case, and its own words reach
    // the page unchanged.
    link->refusal = std::string(engine::firewall::kNoStatus);
    auto refused = get_firewall_profile_status(status);
    out["refused"] = refused ? std::string("answered") : refused.error();
    return out.dump();
  });
  auto parsed = json::parse(said);
  ASSERT_TRUE(parsed) << said;
  const json::Value& out = *parsed;
  EXPECT_EQ(out["down"], std::string(engine::firewall::kNeedsService));
  EXPECT_EQ(
      out["row"],
      "Whether the firewall is on can be read only by Corvantis's background service, which is not running");
  EXPECT_EQ(out["up"]["public_enabled"], true) << out["up"];
  EXPECT_EQ(out["up"]["ssh_ports"], (json::Value{22, 2222}));
  EXPECT_EQ(out["up"]["notes"],
            (json::Value{"The SSH ports 22, 2222 stay open, so remote administration keeps working.",
                         "ufw also drops inbound connections that no rule allows."}));
  EXPECT_EQ(out["up"]["rules_note"], nullptr);
  EXPECT_EQ(out["row_up"], "The firewall is on for every network");
  EXPECT_EQ(out["added"], "Rule 'Web' has been added. " + std::string(engine::firewall::kStoredNotEnforced));
  EXPECT_EQ(out["stopped"], std::string(engine::firewall::kNeedsService));
  EXPECT_EQ(out["refused"], std::string(engine::firewall::kNoStatus));
  // Asked of the service: the status twice, then the change and the reading after it.
  std::vector<std::string> ops;
  for (const auto& request : out["sent"]) ops.push_back(request.at("op").get<std::string>());
  // The two questions asked while the service was down left no request here; otherwise the list
  // would be longer.
  EXPECT_EQ(ops, (std::vector<std::string>{"firewall_status", "firewall_status", "firewall_change",
                                           "firewall_status"}));
}

}  // namespace firewall_commands_test
}  // namespace app_lib::commands::firewall
