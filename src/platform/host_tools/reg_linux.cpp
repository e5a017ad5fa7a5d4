#include <fmt/format.h>

#include <charconv>

#include "base/shared.h"
#include "platform/devices/host_sources.h"
#include "platform/fs/fs.h"
#include "platform/host_tools/scripts.h"
#include "platform/net/remote_desktop.h"
#include "platform/registry/registry.h"

namespace app_lib::platform::host_tools {

namespace reg_tool {

namespace registry = platform::registry;

constexpr std::string_view kDone = "The operation completed successfully.\n";
constexpr std::string_view kInvalid = "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n";

bool same(std::string_view a, std::string_view b) {
  return text::equal_ignoring_ascii_case(a, b);
}

// The hive and the path below it of "HKLM\Path" (or the long hive names).
std::optional<std::pair<registry::Hive, std::string>> key_of(std::string_view full) {
  const auto slash = full.find('\\');
  const auto root = full.substr(0, slash);
  const std::string path = slash == std::string_view::npos ? std::string() : std::string(full.substr(slash + 1));
  if (same(root, "HKLM") || same(root, "HKEY_LOCAL_MACHINE")) return std::pair{registry::Hive::LocalMachine, path};
  if (same(root, "HKCU") || same(root, "HKEY_CURRENT_USER")) return std::pair{registry::Hive::CurrentUser, path};
  return std::nullopt;
}

std::optional<std::uint32_t> dword_of(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  auto [at, failed] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || failed != std::errc() || at != text.data() + text.size()) return std::nullopt;
  return value;
}

// Remote desktop on this computer is the remote-desktop servers that listen,
// not a registry value: denying connections is done when none listens, and
// otherwise said with what listens and how to turn it off.
int deny_remote_desktop(std::uint32_t deny, ToolIo& io) {
  const auto servers = platform::remote_desktop::listening_servers();
  if (!servers) {
    io.out += fmt::format("ERROR: {}\n", servers.error());
    return 1;
  }
  if (deny == 0) {
    io.out += "ERROR: This computer turns remote desktop on by starting a remote-desktop server, not with this "
              "value.\n";
    return 1;
  }
  if (servers->empty()) {
    io.out += kDone;
    return 0;
  }
  std::string listening;
  for (const auto& server : *servers)
    listening += fmt::format("{}{} on port {}", listening.empty() ? "" : ", ", server.program, server.port);
  io.out += fmt::format(
      "ERROR: Remote desktop here is the servers that listen ({}): turn each off in its own settings, or stop its "
      "service (sudo systemctl disable --now followed by the service's name).\n",
      listening);
  return 1;
}

bool is_remote_desktop_value(const std::pair<registry::Hive, std::string>& key, const std::optional<std::string>& name) {
  return key.first == registry::Hive::LocalMachine &&
         same(key.second, "SYSTEM\\CurrentControlSet\\Control\\Terminal Server") && name &&
         same(*name, "fDenyTSConnections");
}

int add(std::span<const std::string> args, ToolIo& io) {
  if (args.empty()) {
    io.out += kInvalid;
    return 1;
  }
  auto key = key_of(args[0]);
  if (!key) {
    io.out += "ERROR: Invalid key name.\nType \"REG ADD /?\" for usage.\n";
    return 1;
  }
  std::optional<std::string> name, type, data;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (same(a, "/v") && has_value)
      name = args[++i];
    else if (same(a, "/ve"))
      name = "";
    else if (same(a, "/t") && has_value)
      type = args[++i];
    else if (same(a, "/d") && has_value)
      data = args[++i];
    else if (!same(a, "/f")) {
      io.out += kInvalid;
      return 1;
    }
  }
  registry::Value value;
  const auto kind = type.value_or("REG_SZ");
  if (same(kind, "REG_DWORD")) {
    auto n = dword_of(data.value_or("0"));
    if (!n) {
      io.out += "ERROR: Invalid syntax.\n";
      return 1;
    }
    if (is_remote_desktop_value(*key, name)) return deny_remote_desktop(*n, io);
    value = registry::Value::dword(*n);
  } else if (same(kind, "REG_SZ")) {
    value = registry::Value::sz(data.value_or(""));
  } else if (same(kind, "REG_EXPAND_SZ")) {
    value = registry::Value::expand_sz(data.value_or(""));
  } else {
    io.out += "ERROR: Invalid syntax.\n";
    return 1;
  }
  auto opened = registry::create_key(key->first, key->second, registry::Access::Write);
  if (!opened) {
    io.out += fmt::format("ERROR: {}\n", opened.error().message());
    return 1;
  }
  if (name) {
    if (auto set = opened->set_value(*name, value); !set) {
      io.out += fmt::format("ERROR: {}\n", set.error().message());
      return 1;
    }
  }
  io.out += kDone;
  return 0;
}

// The machine's GUID as Windows keeps it (MachineGuid of the Cryptography
// key of the machine's software hive): here the id that names this computer
// for good (/etc/machine-id, 32 hex digits), written as a GUID, so that every
// process of the computer (the app, the service) reads the same one.
std::optional<std::string> machine_guid() {
  for (const auto& file : platform::host_sources().machine_id_files) {
    auto text = platform::fs::read_text_up_to(file, 4096);
    if (!text) continue;
    const std::string_view id = text::trim_ascii(*text);
    if (id.size() != 32 || !text::is_hex_text(id) || id.find_first_not_of('0') == std::string_view::npos) continue;
    const std::string lower = text::ascii_lower(id);
    return fmt::format("{}-{}-{}-{}-{}", lower.substr(0, 8), lower.substr(8, 4), lower.substr(12, 4),
                       lower.substr(16, 4), lower.substr(20));
  }
  return std::nullopt;
}

// "reg query KEY /v NAME": only the machine's GUID is answered; any other
// value is not found, as on a computer without it.
int query(std::span<const std::string> args, ToolIo& io) {
  constexpr std::string_view kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";
  if (args.size() != 3 || !same(args[1], "/v")) {
    io.out += "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n";
    return 1;
  }
  auto key = key_of(args[0]);
  if (!key || key->first != registry::Hive::LocalMachine || !same(key->second, "SOFTWARE\\Microsoft\\Cryptography") ||
      !same(args[2], "MachineGuid")) {
    io.err += kNotFound;
    return 1;
  }
  const auto guid = machine_guid();
  if (!guid) {
    io.err += kNotFound;
    return 1;
  }
  io.out += fmt::format("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    {}\r\n\r\n",
                        *guid);
  return 0;
}

}  // namespace reg_tool

// `reg add` on the program's registry, the one its checks read.
int reg(std::span<const std::string> args, ToolIo& io) {
  if (!args.empty() && reg_tool::same(args[0], "add")) return reg_tool::add(args.subspan(1), io);
  if (!args.empty() && reg_tool::same(args[0], "query")) return reg_tool::query(args.subspan(1), io);
  io.out += "This tool only adds registry values and tells the machine's GUID on this computer.\n";
  return 1;
}

}  // namespace app_lib::platform::host_tools
