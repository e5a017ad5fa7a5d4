// Adding a firewall rule: every input checked strictly and turned into the
// exact words `netsh` is given, each wrong input answered with a sentence that
// says what to fix; `netsh` runs only when every check passed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/firewall/tools.h"

namespace app_lib::engine::firewall {

inline constexpr std::size_t kLongestRuleName = 255;

// The checked rule, in the words `netsh` takes.
struct NewRule {
  std::string name;                  // trimmed
  std::string direction;             // "in" or "out"
  std::string action;                // "allow" or "block"
  std::string protocol;              // "TCP", "UDP" or "any"
  std::optional<std::string> ports;  // the normalised port list
  std::optional<std::string> program;
  std::optional<std::string> remote_address;  // the normalised address list
  bool operator==(const NewRule&) const = default;
};

// A port number 1 to 65535 from trimmed text, or the sentence saying why not.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);
// The normalised port list of the typed text; none for empty or "any".
std::expected<std::optional<std::string>, std::string> rule_ports(std::string_view text);
// The program path without surrounding quotes; none for empty or "any".
std::expected<std::optional<std::string>, std::string> rule_program_path(std::string_view text);

// The remote addresses of the typed text (addresses, ranges a-b and networks
// a/n of one family, separated by commas) without spaces; none for empty or
// "any".
std::expected<std::optional<std::string>, std::string> rule_addresses(std::string_view text);

// Every check in order; the first failure's sentence.
std::expected<NewRule, std::string> check_new_rule(std::string_view name, std::string_view direction,
                                                   std::string_view action, std::string_view protocol,
                                                   const std::optional<std::string>& local_port,
                                                   const std::optional<std::string>& program,
                                                   const std::optional<std::string>& remote_address);
// The arguments of `netsh` that add the rule.
std::vector<std::string> add_rule_args(const NewRule& rule);

// Checks the inputs and adds the rule: "Rule '{}' has been added." or why not.
std::expected<std::string, std::string> add_rule(std::string_view name, std::string_view direction,
                                                 std::string_view action, std::string_view protocol,
                                                 const std::optional<std::string>& local_port,
                                                 const std::optional<std::string>& program,
                                                 const std::optional<std::string>& remote_address = std::nullopt,
                                                 const ChangeRoute& route = {});

}  // namespace app_lib::engine::firewall
