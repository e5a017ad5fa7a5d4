// Feeds arbitrary bytes, as a Windows tool's output, to the readers of the
// firewall's profile states and rule listing, and as typed text to the new
// rule's checks. Every reading ends with a result (or none), never a crash,
// and what the checks let through keeps to the few forms netsh is given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/firewall/add_rule.h"
#include "engine/firewall/profiles.h"
#include "engine/firewall/rules.h"
#include "engine/firewall/tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::engine::firewall;
  const std::string text = tool_text(std::vector<std::uint8_t>(data, data + size));
  (void)read_powershell_profiles(text);
  (void)read_netsh_profiles(text);
  for (const auto& rule : read_netsh_rules(text, "In")) {
    if (rule.name.find('\n') != std::string::npos) std::abort();
  }
  (void)ports_text(text);
  auto ports = rule_ports(text);
  if (ports && *ports && ports->value().find_first_not_of("0123456789,-") != std::string::npos) std::abort();
  auto checked = check_new_rule(text, "in", "allow", "tcp", std::nullopt, text, std::string(text));
  if (checked && (checked->name.find('"') != std::string::npos || checked->name.empty())) std::abort();
  if (checked && checked->program && checked->program->find('"') != std::string::npos) std::abort();
  // An address taken is only what the packet filter's address reader reads.
  auto addresses = rule_addresses(text);
  if (addresses && *addresses && addresses->value().find_first_of(" \"';\n") != std::string::npos) std::abort();
  const auto line = windows_command_line("netsh", {text, "x"});
  if (!line.ends_with(" x")) std::abort();
  return 0;
}
