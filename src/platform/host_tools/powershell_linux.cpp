#include <array>
#include <string_view>
#include <utility>

#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

namespace {

// Each script the program runs names one thing no other script names; the
// command text is told apart by it.
constexpr std::array<std::pair<std::string_view, Tool>, 5> kScripts{{
    {"Get-NetFirewallProfile", ps_firewall},
    {"AntiVirusProduct", ps_antivirus},
    {"Win32_PnP", ps_drivers},
    {"Microsoft.Update", ps_updates},
    {"Get-ComputerRestorePoint", ps_restore_points},
}};

}  // namespace

int powershell(std::span<const std::string> args, ToolIo& io) {
  for (const auto& [telltale, script] : kScripts) {
    for (const auto& arg : args) {
      if (arg.find(telltale) != std::string::npos) return script(args, io);
    }
  }
  io.out += "This computer cannot run this PowerShell command.\n";
  return 1;
}

}  // namespace app_lib::platform::host_tools
