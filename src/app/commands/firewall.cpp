/*
 * Turns the firewall page's calls into engine calls and the engine's results into JSON answers. A
 * command that changes the firewall or reads its state builds its routes afresh from whether the
 * process is elevated and whether the service link is up, and hands them to the engine; an empty
 * route leaves the work to this process. The rule list, the connections and the network scan take
 * no route. The one piece of state kept here is the connection reader, which use_connection_table
 * stores and get_active_connections copies out under the same mutex.
 */
#include "app/commands/firewall.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/reveal.h"
#include "base/records/results.h"
#include "base/shared.h"
#include "engine/firewall/active.h"
#include "engine/firewall/add_rule.h"
#include "engine/firewall/net_scan.h"
#include "engine/firewall/profiles.h"
#include "engine/firewall/rules.h"
#include "engine/software/program_identity.h"
#include "net/pipe/protection_link.h"
#include "platform/process/launch.h"

namespace app_lib::commands::firewall {

namespace fw = engine::firewall;

namespace firewall_commands_detail {

std::mutex table_lock;
// Returns a bare reference into the static slot, so a caller must hold table_lock for as long as
// it uses that reference. The setter and the connection command both do.
engine::firewall::ListConnections& table_slot() {
  static engine::firewall::ListConnections slot;
  return slot;
}

// Runs the engine call; a failure inside it is answered as "{prefix}{what}".
template <class Body>
ipc::Answer guarded(std::string_view prefix, Body&& body) {
  // Only exceptions gain the prefix. A refusal the body returns as an unexpected value passes
  // through as worded, so a thrown "x" reads "Failed: x" while a returned "x" stays "x".
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{}{}", prefix, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("{}the task stopped", prefix));
  }
}

ipc::Answer text_answer(const std::expected<std::string, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return json::Value(*outcome);
}

// How the link begins its sentence when an exchange with the service failed.
constexpr std::string_view kNoAnswer = "The protection service did not answer";

// A rule change's sentence, with the note that the rules are stored but not
// enforced while the program's own firewall is off.
std::expected<std::string, std::string> with_rules_note(std::expected<std::string, std::string> outcome,
                                                        const fw::ReadingRoute& route) {
  // A failed change keeps its own error, and no reading is made for it.
  if (!outcome) return outcome;
  // A reading that fails merely leaves the note off. The change has already been made by then, so
  // its success must not be turned into an error.
  if (auto reading = fw::firewall_reading(route); reading && !reading->enforced)
    *outcome += " " + std::string(fw::kStoredNotEnforced);
  return outcome;
}

}  // namespace firewall_commands_detail

namespace fcd = firewall_commands_detail;

// Where this app's changes of the firewall are made: by the protection
// service, with an administrator's approval asked for as for web
// protection, when this process is not root and the service answers;
// otherwise by this process's own netsh.
fw::ChangeRoute change_route(const App* app) {
  if (platform::launch::running_elevated() || !app) return {};
  std::shared_ptr<settings::ProtectionLink> link = app->state<settings::ProtectionLink>();
  if (!link || !link->is_up()) return {};
  // The lambda owns a share of the link, so the route stays usable after this function returns.
  // Whether the service is up was tested when the route was built; if it stops before the route
  // runs, the request's error is what the engine receives.
  return [link](const std::vector<std::string>& args) -> std::expected<fw::ToolRun, std::string> {
    auto answer = link->request(protection_service::ops::FirewallChange{args});
    if (!answer) return std::unexpected(std::move(answer.error()));
    fw::ToolRun ran;
    // Without an integer status there is no outcome to pass on, so the reply is an error rather
    // than a ToolRun with a status nobody reported. The two texts are optional and are copied only
    // when they are strings.
    if (!answer->is_object() || !answer->contains("status") || !answer->at("status").is_number_integer())
      return std::unexpected(std::string("the service's answer did not say how the change went"));
    // Exit codes above the signed 32-bit range wrap to their negative form: 3221225477 becomes
    // -1073741819.
    ran.status = static_cast<std::int32_t>(answer->at("status").get<std::int64_t>());
    if (answer->contains("out") && answer->at("out").is_string())
      ran.out = answer->at("out").get<std::string>();
    if (answer->contains("err") && answer->at("err").is_string())
      ran.err = answer->at("err").get<std::string>();
    return ran;
  };
}

fw::ReadingRoute reading_route(const App* app) {
  if (platform::launch::running_elevated() || !app) return {};
  std::shared_ptr<settings::ProtectionLink> link = app->state<settings::ProtectionLink>();
  if (!link) return {};
  // A stopped service yields a route that fails, not an empty one. change_route falls back to this
  // process in the same situation, so a rule added while the service is down comes back without
  // the enforcement note, because the reading behind that note is refused.
  if (!link->is_up())
    return []() -> std::expected<fw::FirewallReading, std::string> {
      return std::unexpected(std::string(fw::kNeedsService));
    };
  return [link]() -> std::expected<fw::FirewallReading, std::string> {
    // Recognising a failed exchange rests on the opening words of the link's error. If that
    // wording and kNoAnswer drift apart, the raw exchange error is shown in place of
    // kNeedsService.
    auto reading =
        settings::ask_data_as<fw::FirewallReading>(*link, protection_service::ops::FirewallStatus{});
    // The link held the status of a service that has stopped since: the
    // exchange failed ("The protection service did not answer: ...", as the
    // link words it), and the state needs the service all the same. The
    // service's own refusal is told as it stands.
    if (!reading && reading.error().starts_with(fcd::kNoAnswer))
      return std::unexpected(std::string(fw::kNeedsService));
    return reading;
  };
}

void use_connection_table(engine::firewall::ListConnections list) {
  // The lock covers just the replacement. A command that has already copied the earlier reader
  // finishes with that one.
  std::lock_guard lock(fcd::table_lock);
  fcd::table_slot() = std::move(list);
}

ipc::Answer get_firewall_profile_status(ipc::Invoke& call) {
  return fcd::guarded("Failed: ", [&]() -> ipc::Answer {
    auto reading = fw::firewall_reading(reading_route(call.app.get()));
    if (!reading) return std::unexpected(reading.error());
    auto answer = codec::to_value(*reading);
    // The two page-only fields are added after the reading is encoded, so the record itself does
    // not carry them. rules_note is present in both cases, as null when the rules are enforced.
    answer["notes"] = fw::reading_notes(*reading);
    answer["rules_note"] =
        reading->enforced ? json::Value(nullptr) : json::Value(std::string(fw::kStoredNotEnforced));
    return answer;
  });
}

ipc::Answer toggle_firewall(ipc::Invoke& call) {
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return fcd::guarded("Failed: ", [&] {
    return fcd::text_answer(
        fw::set_all_profiles(*enabled, change_route(call.app.get()), reading_route(call.app.get())));
  });
}

ipc::Answer get_firewall_rules(ipc::Invoke& call) {
  auto direction = call.optional_arg<std::string>("direction");
  if (!direction) return std::unexpected(direction.error());
  return fcd::guarded("Failed: ", [&]() -> ipc::Answer {
    auto rules = fw::list_rules(*direction);
    if (!rules) return std::unexpected(rules.error());
    std::vector<reveal::ShownItem> programs;
    for (const auto& rule : *rules) {
      // Only a rule's program file has a folder to open ("any", none or a
      // bare name has not); its path as written is both id and path.
      if (!software::program_id_for_image(rule.program, {}).path) continue;
      programs.emplace_back(rule.program, rule.program);
    }
    // The programs are registered before the rules are returned, so the page cannot show a row
    // whose program is still unknown to reveal. Two rules naming the same program add two equal
    // items.
    reveal::remember_shown("firewall", std::move(programs));
    return codec::to_value(*rules);
  });
}

ipc::Answer add_firewall_rule(ipc::Invoke& call) {
  auto name = call.arg<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto direction = call.arg<std::string>("direction");
  if (!direction) return std::unexpected(direction.error());
  auto action = call.arg<std::string>("action");
  if (!action) return std::unexpected(action.error());
  auto protocol = call.arg<std::string>("protocol");
  if (!protocol) return std::unexpected(protocol.error());
  auto port = call.optional_arg<std::string>("localPort");
  if (!port) return std::unexpected(port.error());
  auto program = call.optional_arg<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto remote = call.optional_arg<std::string>("remoteAddress");
  if (!remote) return std::unexpected(remote.error());
  return fcd::guarded("Failed: ", [&] {
    // The rule is added while the arguments are evaluated, and the reading runs only inside
    // with_rules_note. The note therefore describes the firewall as it stands after the change.
    return fcd::text_answer(
        fcd::with_rules_note(fw::add_rule(*name, *direction, *action, *protocol, *port, *program, *remote,
                                          change_route(call.app.get())),
                             reading_route(call.app.get())));
  });
}

ipc::Answer delete_firewall_rule(ipc::Invoke& call) {
  auto name = call.arg<std::string>("name");
  if (!name) return std::unexpected(name.error());
  // No enforcement note is added, since it speaks of stored rules and this one has just been
  // removed.
  return fcd::guarded("Failed: ",
                      [&] { return fcd::text_answer(fw::delete_rule(*name, change_route(call.app.get()))); });
}

ipc::Answer toggle_firewall_rule(ipc::Invoke& call) {
  auto name = call.arg<std::string>("ruleName");
  if (!name) return std::unexpected(name.error());
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return fcd::guarded("Failed: ", [&] {
    auto switched = fw::set_rule_enabled(*name, *enabled, change_route(call.app.get()));
    // Switching a rule off claims no protection, so the note and the extra reading it needs are
    // skipped. Switching one on takes the longer path below.
    if (!*enabled) return fcd::text_answer(switched);
    return fcd::text_answer(fcd::with_rules_note(std::move(switched), reading_route(call.app.get())));
  });
}

ipc::Answer get_active_connections(ipc::Invoke&) {
  engine::firewall::ListConnections list;
  {
    // The reader is copied under the lock and called after its release, so a slow listing does not
    // hold up use_connection_table.
    std::lock_guard lock(fcd::table_lock);
    list = fcd::table_slot();
  }
  // Tested before the reader is called, because the slot stays empty until use_connection_table
  // has run.
  if (!list) return std::unexpected(std::string(kNoConnectionTable));
  return fcd::guarded("Failed: ", [&]() -> ipc::Answer {
    auto rows = fw::active_connections(list, fw::process_names());
    if (!rows) return std::unexpected(rows.error());
    return codec::to_value(*rows);
  });
}

ipc::Answer get_local_ip(ipc::Invoke&) {
  auto probes = engine::network::network_probes();
  auto local = engine::network::local_ipv4(probes);
  // Finding no local address is an error with its own sentence, not an empty string that the page
  // would have to interpret.
  if (!local) return std::unexpected(std::string(engine::network::kNoLocalIp));
  return json::Value(engine::network::dotted(*local));
}

ipc::Answer scan_network(ipc::Invoke&) {
  // A thrown failure carries this command's own prefix; a refusal by the scan itself is passed on
  // as worded.
  return fcd::guarded("Network scan failed: ", []() -> ipc::Answer {
    auto scanned = engine::network::scan_local_network(engine::network::network_probes());
    if (!scanned) return std::unexpected(scanned.error());
    return codec::to_value(*scanned);
  });
}

void register_commands(CommandTable& table) {
  // Each waits for Windows tools or the network (the scan for minutes).
  table.add("get_firewall_profile_status", CommandKind::Blocking, get_firewall_profile_status);
  table.add("toggle_firewall", CommandKind::Blocking, toggle_firewall);
  table.add("get_firewall_rules", CommandKind::Blocking, get_firewall_rules);
  table.add("add_firewall_rule", CommandKind::Blocking, add_firewall_rule);
  table.add("delete_firewall_rule", CommandKind::Blocking, delete_firewall_rule);
  table.add("toggle_firewall_rule", CommandKind::Blocking, toggle_firewall_rule);
  table.add("get_active_connections", CommandKind::Blocking, get_active_connections);
  table.add("get_local_ip", CommandKind::Blocking, get_local_ip);
  table.add("scan_network", CommandKind::Blocking, scan_network);
}

}  // namespace app_lib::commands::firewall
