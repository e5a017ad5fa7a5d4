// The proxies this computer's own settings name: the proxy variables of this
// program's environment (both letter cases), the computer's environment file
// (/etc/environment), APT's proxy options (/etc/apt/apt.conf and
// apt.conf.d/*), and the desktop's proxy settings (GNOME's
// org.gnome.system.proxy through `gsettings`, or its keyfiles under
// /etc/dconf/db; KDE's kioslaverc). One reading serves the watching checks and
// the program's own connections. A value is kept as written, password
// included: whoever shows it masks it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::proxy {

enum class HostSource { Process, EnvironmentFile, Apt, Gnome, Kde };

struct HostProxy {
  HostSource source = HostSource::Process;
  // The variable's name as written, APT's option ("Acquire::http::Proxy"), or
  // the desktop's key ("http", "https", "ftp", "socks", "autoconfig-url").
  std::string name;
  // The setting: an address ("http://host:port", "host:port") or, for a
  // proxy script, its address.
  std::string value;
  bool script = false;
  // The file it was read from; none for this program's environment and a
  // desktop setting read through its tool.
  std::optional<std::filesystem::path> file;
  bool operator==(const HostProxy&) const = default;
};

// Every proxy set on this computer, in the order: this program's environment,
// the environment file, APT, GNOME, KDE. `root` is the folder the system's
// files are read under (HostSources::system_files: "/" on this computer);
// GNOME's tool is asked only when it is "/", and an empty one gives this
// program's environment alone. Files that do not read give nothing.
std::vector<HostProxy> host_proxies(const std::filesystem::path& root);

// The bypass list that goes with the process's or the environment file's
// proxy (no_proxy, NO_PROXY); none when not set.
std::optional<std::string> host_bypass(const std::filesystem::path& root);

// The text of an environment file without the lines that set `name`
// ("name=value", "export name=value"); none when no line sets it.
std::optional<std::string> without_variable(std::string_view text, std::string_view name);
// The text of an APT configuration file without the statements that set
// `option` ("Acquire::http::Proxy "…";" or its nested form
// "Acquire { http { Proxy "…"; }; };" is left as is and gives none); none
// when no line sets it.
std::optional<std::string> without_apt_option(std::string_view text, std::string_view option);

}  // namespace app_lib::platform::proxy
