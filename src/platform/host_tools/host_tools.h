// The Windows tools the program starts (netsh, powershell, net, sc, reg,
// manage-bde, bcdedit, powercfg, msiexec), answered by this executable from
// this computer's own facilities. The program's tools folder holds links of
// those names to the executable; started through one, it runs the tool and
// ends with its exit code.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::platform::host_tools {

// What a tool prints: its standard output and its error output.
struct ToolIo {
  std::string out;
  std::string err;
};

// One tool: its arguments (without the tool's own name) in, its exit code out.
using Tool = int (*)(std::span<const std::string> args, ToolIo& io);

// When the file name argv[0] was started by (its last part, ASCII case
// ignored, a final ".exe" dropped) is one of the tools: runs it with the
// other arguments, writes what it printed to the standard output and error,
// and gives its exit code. Nothing for any other name (nothing is printed).
std::optional<int> run_if_tool(std::span<const std::string> argv);

// Runs the tool `name` (matched as run_if_tool matches it) with `args`,
// collecting what it prints in `io`. Nothing for an unknown name.
std::optional<int> run_tool(std::string_view name, std::span<const std::string> args, ToolIo& io);

}  // namespace app_lib::platform::host_tools
