#include "platform/net/proxy_host.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

#include "base/shared.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/process/tool_lines.h"
#include "platform/system/paths.h"

namespace app_lib::platform::proxy {
namespace {

namespace stdfs = std::filesystem;
constexpr std::size_t kFileLimit = 256 * 1024;
constexpr auto kToolLimit = std::chrono::seconds(3);
constexpr std::array<std::string_view, 3> kVariables{"http_proxy", "https_proxy", "all_proxy"};
constexpr std::array<std::string_view, 4> kDesktopSchemes{"http", "https", "ftp", "socks"};

std::optional<std::string> read_small(const stdfs::path& path) {
  auto text = fs::read_text_up_to(path, kFileLimit);
  if (!text || text->size() > kFileLimit) return std::nullopt;
  return std::move(*text);
}

std::string_view unquote(std::string_view value) {
  value = text::trim_ascii(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

bool is_proxy_variable(std::string_view name) {
  return std::any_of(kVariables.begin(), kVariables.end(),
                     [&](std::string_view v) { return text::equal_ignoring_ascii_case(v, name); });
}

// "name=value" of one line of an environment file, "export " allowed before.
std::optional<std::pair<std::string_view, std::string_view>> assignment(std::string_view line) {
  line = text::trim_ascii(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.starts_with("export ")) line = text::trim_ascii(line.substr(7));
  const auto eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return std::pair{text::trim_ascii(line.substr(0, eq)), unquote(line.substr(eq + 1))};
}

std::vector<stdfs::path> sorted_files(const stdfs::path& folder) {
  std::vector<stdfs::path> files;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(folder, ec)) {
    std::error_code kind;
    if (entry.is_regular_file(kind)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void from_process(std::vector<HostProxy>& out) {
  for (std::string_view name : kVariables) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    for (const std::string& n : {std::string(name), upper}) {
      const char* value = std::getenv(n.c_str());
      if (value == nullptr || text::trim_ascii(value).empty()) continue;
      out.push_back(HostProxy{HostSource::Process, n, std::string(text::trim_ascii(value)), false, std::nullopt});
    }
  }
}

void from_environment_file(const stdfs::path& root, std::vector<HostProxy>& out) {
  const stdfs::path file = root / "etc/environment";
  auto text = read_small(file);
  if (!text) return;
  each_line(*text, [&](std::string_view line) {
    auto set = assignment(line);
    if (!set || !is_proxy_variable(set->first) || set->second.empty()) return;
    out.push_back(
        HostProxy{HostSource::EnvironmentFile, std::string(set->first), std::string(set->second), false, file});
  });
}

// The option and its quoted value of each "Option "value";" statement, with
// comments ("//", "#") left out.
template <class Visit>
void each_apt_statement(std::string_view text, Visit visit) {
  each_line(text, [&](std::string_view line) {
    line = text::trim_ascii(line);
    if (line.empty() || line.starts_with("//") || line.starts_with('#')) return;
    const auto space = line.find_first_of(" \t\"");
    if (space == std::string_view::npos) return;
    const std::string_view option = line.substr(0, space);
    std::string_view rest = text::trim_ascii(line.substr(space));
    if (!rest.starts_with('"')) return;
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return;
    visit(option, rest.substr(1, close - 1));
  });
}

std::optional<std::string_view> apt_proxy_scheme(std::string_view option) {
  for (std::string_view scheme : kDesktopSchemes) {
    const std::string wanted = "acquire::" + std::string(scheme) + "::proxy";
    if (text::equal_ignoring_ascii_case(option, wanted)) return scheme;
  }
  return std::nullopt;
}

void from_apt(const stdfs::path& root, std::vector<HostProxy>& out) {
  std::vector<stdfs::path> files{root / "etc/apt/apt.conf"};
  for (auto& f : sorted_files(root / "etc/apt/apt.conf.d")) files.push_back(std::move(f));
  for (const auto& file : files) {
    auto text = read_small(file);
    if (!text) continue;
    each_apt_statement(*text, [&](std::string_view option, std::string_view value) {
      if (!apt_proxy_scheme(option)) return;
      value = text::trim_ascii(value);
      if (value.empty() || text::equal_ignoring_ascii_case(value, "DIRECT") ||
          text::equal_ignoring_ascii_case(value, "false"))
        return;
      out.push_back(HostProxy{HostSource::Apt, std::string(option), std::string(value), false, file});
    });
  }
}

// GNOME's proxy keys: ("" or a scheme, key) -> value as gsettings prints it.
using DesktopKeys = std::map<std::pair<std::string, std::string>, std::string>;

void gnome_settings(const DesktopKeys& keys, const std::optional<stdfs::path>& file,
                    std::vector<HostProxy>& out) {
  const auto get = [&](std::string_view group, std::string_view key) -> std::string {
    auto it = keys.find({std::string(group), std::string(key)});
    return it == keys.end() ? std::string() : std::string(unquote(it->second));
  };
  const std::string mode = get("", "mode");
  if (mode == "auto") {
    const std::string url = get("", "autoconfig-url");
    if (!url.empty()) out.push_back(HostProxy{HostSource::Gnome, "autoconfig-url", url, true, file});
    return;
  }
  if (mode != "manual") return;
  for (std::string_view scheme : kDesktopSchemes) {
    const std::string host = get(scheme, "host");
    if (host.empty()) continue;
    std::string port = get(scheme, "port");
    if (port.empty() || port == "0") port = "8080";
    out.push_back(HostProxy{HostSource::Gnome, std::string(scheme), host + ":" + port, false, file});
  }
}

// The group of a schema or keyfile section: "" for the proxy's own, the scheme
// for one of its children; none for anything else.
std::optional<std::string> gnome_group(std::string_view section, std::string_view base, char separator) {
  if (section == base) return std::string();
  if (section.size() > base.size() + 1 && section.starts_with(base) && section[base.size()] == separator) {
    std::string_view rest = section.substr(base.size() + 1);
    if (std::find(kDesktopSchemes.begin(), kDesktopSchemes.end(), rest) != kDesktopSchemes.end())
      return std::string(rest);
  }
  return std::nullopt;
}

void from_gnome_tool(std::vector<HostProxy>& out) {
  for (const char* folder : {"/usr/bin", "/bin"}) {
    const stdfs::path program = stdfs::path(folder) / "gsettings";
    std::error_code ec;
    if (!stdfs::is_regular_file(program, ec)) continue;
    auto ran = hidden::run_with_timeout({program, {"list-recursively", "org.gnome.system.proxy"}, 0}, kToolLimit);
    if (!ran || ran->status != 0) return;
    const std::string text(ran->stdout_bytes.begin(), ran->stdout_bytes.end());
    DesktopKeys keys;
    each_line(text, [&](std::string_view line) {
      const auto first = line.find(' ');
      if (first == std::string_view::npos) return;
      const auto second = line.find(' ', first + 1);
      if (second == std::string_view::npos) return;
      auto group = gnome_group(line.substr(0, first), "org.gnome.system.proxy", '.');
      if (!group) return;
      keys[{*group, std::string(line.substr(first + 1, second - first - 1))}] = line.substr(second + 1);
    });
    gnome_settings(keys, std::nullopt, out);
    return;
  }
}

// The keyfiles of the system's dconf databases (/etc/dconf/db/NAME.d/*).
void from_gnome_keyfiles(const stdfs::path& root, std::vector<HostProxy>& out) {
  std::error_code ec;
  std::vector<stdfs::path> folders;
  for (const auto& entry : stdfs::directory_iterator(root / "etc/dconf/db", ec)) {
    std::error_code kind;
    if (entry.is_directory(kind) && entry.path().extension() == ".d") folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    for (const auto& file : sorted_files(folder)) {
      auto text = read_small(file);
      if (!text) continue;
      DesktopKeys keys;
      std::optional<std::string> group;
      each_line(*text, [&](std::string_view line) {
        line = text::trim_ascii(line);
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[' && line.back() == ']') {
          group = gnome_group(line.substr(1, line.size() - 2), "system/proxy", '/');
          return;
        }
        const auto eq = line.find('=');
        if (!group || eq == std::string_view::npos) return;
        keys[{*group, std::string(text::trim_ascii(line.substr(0, eq)))}] =
            std::string(text::trim_ascii(line.substr(eq + 1)));
      });
      gnome_settings(keys, file, out);
    }
  }
}

void from_kde(std::vector<HostProxy>& out) {
  std::optional<stdfs::path> config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = stdfs::path(xdg);
  } else if (auto home = home_folder()) {
    config = *home / ".config";
  }
  if (!config) return;
  const stdfs::path file = *config / "kioslaverc";
  auto text = read_small(file);
  if (!text) return;
  bool in_proxy = false;
  std::map<std::string, std::string> keys;
  each_line(*text, [&](std::string_view line) {
    line = text::trim_ascii(line);
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      in_proxy = line == "[Proxy Settings]";
      return;
    }
    const auto eq = line.find('=');
    if (!in_proxy || eq == std::string_view::npos) return;
    keys[std::string(text::trim_ascii(line.substr(0, eq)))] = std::string(text::trim_ascii(line.substr(eq + 1)));
  });
  const std::string type = keys["ProxyType"];
  if (type == "2") {
    if (!keys["Proxy Config Script"].empty())
      out.push_back(HostProxy{HostSource::Kde, "autoconfig-url", keys["Proxy Config Script"], true, file});
    return;
  }
  if (type != "1") return;
  for (std::string_view scheme : kDesktopSchemes) {
    std::string value = keys[std::string(scheme) + "Proxy"];
    if (value.empty()) continue;
    // KDE writes the port after a blank: "http://host 8080".
    if (auto blank = value.rfind(' '); blank != std::string::npos) value[blank] = ':';
    out.push_back(HostProxy{HostSource::Kde, std::string(scheme), value, false, file});
  }
}

}  // namespace

std::vector<HostProxy> host_proxies(const stdfs::path& root) {
  std::vector<HostProxy> out;
  from_process(out);
  if (root.empty()) return out;
  from_environment_file(root, out);
  from_apt(root, out);
  if (root == "/") from_gnome_tool(out);
  from_gnome_keyfiles(root, out);
  from_kde(out);
  return out;
}

std::optional<std::string> host_bypass(const stdfs::path& root) {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && !text::trim_ascii(value).empty()) return std::string(text::trim_ascii(value));
  }
  if (root.empty()) return std::nullopt;
  auto text = read_small(root / "etc/environment");
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  each_line(*text, [&](std::string_view line) {
    auto set = assignment(line);
    if (set && !found && text::equal_ignoring_ascii_case(set->first, "no_proxy") && !set->second.empty())
      found = std::string(set->second);
  });
  return found;
}


std::optional<std::string> without_variable(std::string_view text, std::string_view name) {
  return without_lines(text, [&](std::string_view line) {
    auto set = assignment(line);
    return set && set->first == name;
  });
}

std::optional<std::string> without_apt_option(std::string_view text, std::string_view option) {
  return without_lines(text, [&](std::string_view line) {
    bool hit = false;
    each_apt_statement(line, [&](std::string_view o, std::string_view) {
      hit = hit || text::equal_ignoring_ascii_case(o, option);
    });
    return hit;
  });
}

}  // namespace app_lib::platform::proxy
