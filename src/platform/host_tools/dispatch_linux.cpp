/*
 * Maps the name the program was started by to a tool function and runs it. The tool only fills a
 * ToolIo; its text is written out after it returns, standard output before error output. An empty
 * optional means that the name is no tool, which keeps that case apart from every exit code.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/shared.h"
#include "platform/host_tools/host_tools.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

namespace {

// Names here must be lower case and without ".exe", since the lookup compares them with a key in
// that form.
constexpr std::array<std::pair<std::string_view, Tool>, 9> kTools{{
    {"netsh", netsh},
    {"powershell", powershell},
    {"net", net},
    {"sc", sc},
    {"reg", reg},
    {"manage-bde", manage_bde},
    {"bcdedit", bcdedit},
    {"powercfg", powercfg},
    {"msiexec", msiexec},
}};

// The tool's name as the table holds it: lower case, without ".exe".
std::string tool_key(std::string_view name) {
  std::string key = text::ascii_lower(name);
  constexpr std::string_view kExe = ".exe";
  // "NetSh.EXE" becomes "netsh". A name that is just ".exe" is kept, so the key never turns empty
  // this way.
  if (key.size() > kExe.size() && key.ends_with(kExe)) key.resize(key.size() - kExe.size());
  return key;
}

Tool find_tool(std::string_view name) {
  const std::string key = tool_key(name);
  for (const auto& [tool_name, tool] : kTools) {
    if (tool_name == key) return tool;
  }
  return nullptr;
}

void write_all(int fd, std::string_view text) {
  // Partial writes continue with the rest and interrupted ones are repeated; any other error drops
  // what is left.
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

int not_on_this_computer(std::string_view what, ToolIo& io) {
  io.out += "This computer has no ";
  io.out += what;
  io.out += ".\n";
  return 1;
}

std::optional<int> run_tool(std::string_view name, std::span<const std::string> args, ToolIo& io) {
  Tool tool = find_tool(name);
  if (tool == nullptr) return std::nullopt;
  return tool(args, io);
}

std::optional<int> run_if_tool(std::span<const std::string> argv) {
  if (argv.empty()) return std::nullopt;
  const std::string name = std::filesystem::path(argv.front()).filename().string();
  ToolIo io;
  const std::optional<int> code = run_tool(name, argv.subspan(1), io);
  if (!code) return std::nullopt;
  write_all(STDOUT_FILENO, io.out);
  write_all(STDERR_FILENO, io.err);
  return code;
}

}  // namespace app_lib::platform::host_tools
