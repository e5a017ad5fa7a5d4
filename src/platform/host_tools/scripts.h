// The tools and PowerShell scripts this computer answers, one handler each,
// each in its own file beside this one. A handler takes the tool's arguments
// (for a script: the whole powershell command line) and prints as the
// Windows tool would; what this computer has no counterpart for is said in
// one plain sentence with exit code 1.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/host_tools/host_tools.h"

namespace app_lib::platform::host_tools {

int netsh(std::span<const std::string> args, ToolIo& io);
int net(std::span<const std::string> args, ToolIo& io);
int sc(std::span<const std::string> args, ToolIo& io);
int reg(std::span<const std::string> args, ToolIo& io);
int manage_bde(std::span<const std::string> args, ToolIo& io);
int bcdedit(std::span<const std::string> args, ToolIo& io);
int powercfg(std::span<const std::string> args, ToolIo& io);
int msiexec(std::span<const std::string> args, ToolIo& io);

// Finds the script in the command text and hands it to its handler below.
int powershell(std::span<const std::string> args, ToolIo& io);

int ps_firewall(std::span<const std::string> args, ToolIo& io);
int ps_antivirus(std::span<const std::string> args, ToolIo& io);
int ps_drivers(std::span<const std::string> args, ToolIo& io);
int ps_updates(std::span<const std::string> args, ToolIo& io);
int ps_restore_points(std::span<const std::string> args, ToolIo& io);

// Prints "This computer has no {what}." and gives exit code 1.
int not_on_this_computer(std::string_view what, ToolIo& io);

}  // namespace app_lib::platform::host_tools
