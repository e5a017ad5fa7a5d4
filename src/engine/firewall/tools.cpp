#include "engine/firewall/tools.h"

#include <fmt/format.h>

#include <string>

#include "base/log.h"
#include "base/shared.h"
#include "engine/password/vault.h"
#include "platform/process/launch.h"
#include "platform/process/hidden_run.h"

namespace app_lib::engine::firewall {

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_arg(program);
  for (const auto& arg : args) {
    line.push_back(' ');
    line += quote_windows_arg(arg);
  }
  return line;
}

std::string tool_text(const std::vector<std::uint8_t>& bytes) {
  return text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<ToolRun> run_tool(std::string_view tool, const std::vector<std::string>& args,
                                std::chrono::nanoseconds limit) {
  hidden::Command command{hidden::tool_path(tool), args, hidden::kCreateNoWindow, std::nullopt};
  log::logger("app_lib::engine::firewall")->debug("running {}", windows_command_line(tool, args));
  auto ran = hidden::run_with_timeout(std::move(command), limit);
  if (!ran) return std::nullopt;
  ToolRun run{ran->status, tool_text(ran->stdout_bytes), tool_text(ran->stderr_bytes)};
  // A tool that says why on its standard output is heard all the same.
  if (trim_space(run.err).empty()) run.err = run.out;
  return run;
}

bool is_change(const std::vector<std::string>& args) {
  const auto word = [&](std::size_t at) { return at < args.size() ? lower_ascii(args[at]) : std::string(); };
  if (word(0) != "advfirewall") return false;
  if (word(1) == "set")
    return args.size() == 5 && word(2) == "allprofiles" && word(3) == "state" && (word(4) == "on" || word(4) == "off");
  const auto verb = word(2);
  return word(1) == "firewall" && (verb == "add" || verb == "delete" || verb == "set") && word(3) == "rule";
}

std::expected<ChangeRun, std::string> run_change(const std::vector<std::string>& args, const ChangeRoute& route) {
  if (!route) return ChangeRun{run_tool("netsh", args, kChangeToolLimit), platform::launch::running_elevated()};
  auto ran = route(args);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return ChangeRun{std::move(*ran), true};
}

std::string change_refused(std::string_view what, const ToolRun& ran, bool root) {
  if (!root) return fmt::format("Failed to {}: changing the firewall needs root rights.", what);
  std::string_view said;
  for (auto line : output_lines(ran.err)) {
    said = trim_space(line);
    if (!said.empty()) break;
  }
  if (said.empty()) return fmt::format("Failed to {}: netsh ended with exit code {}.", what, ran.status);
  return fmt::format("Failed to {}: {}", what, said);
}

std::string lower_ascii(std::string_view text) {
  return text::ascii_lower(text);
}

std::string_view trim_space(std::string_view text) {
  return password::trim_white_space(text);
}

bool has_control_char(std::string_view text, std::u32string_view also) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    auto len = text::utf8_char_at(text, i, c);
    if (len == 0) {
      ++i;
      continue;
    }
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || also.find(c) != std::u32string_view::npos) return true;
    i += len;
  }
  return false;
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace app_lib::engine::firewall
