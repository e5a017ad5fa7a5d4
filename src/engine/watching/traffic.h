// The traffic checks: what sends this computer's web traffic through somebody
// else (the person's proxy setting, the computer's, proxy variables, browser
// policies) and which environment variables weaken certificate checks. Every
// proxy address is followed to what answers there. Proxy passwords never reach
// a finding's texts: the user-info part of an address is shown as "…@".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/records/watching.h"
#include "engine/firewall/connections.h"
#include "platform/net/listening_sockets.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::watching::traffic {

using Listener = platform::sockets::Listener;
// None when the connection table could not be read.
using Listeners = std::optional<std::vector<Listener>>;

// What one reading learnt of each listening process.
struct ProgramFacts {
  std::optional<std::string> path;
  std::optional<std::string> signer;
};
using ProgramCache = std::map<std::uint32_t, ProgramFacts>;

struct EnvironmentSetting {
  std::string name;   // as stored
  std::string value;  // %NAME% references replaced
  Scope scope = Scope::User;
};

struct ProxyOrigin {
  enum class Kind { Person, Computer, Environment, BrowserPolicy, Apt, Desktop } kind = Kind::Person;
  std::string name;  // the variable's, the browser's or APT's option's name; the desktop's key
  Scope scope = Scope::User;
  // Where this computer's own files hold the setting: the environment file or
  // APT's file it was read from, or a browser's policy files; the desktop's
  // name ("GNOME", "KDE") for a desktop setting. Empty for the emulated
  // settings and this program's environment.
  std::vector<std::string> files;
};

struct ScriptFile {
  std::string path;
  bool present = false;
};
struct Elsewhere {
  std::string host;
};
struct NothingListening {
  std::uint16_t port = 0;
};
struct UnidentifiedProgram {
  std::uint16_t port = 0;
};
struct LocalProgram {
  std::string path;
  std::optional<std::string> signer;
  std::uint16_t port = 0;
};
using ProxyDestination =
    std::variant<ScriptFile, Elsewhere, NothingListening, UnidentifiedProgram, LocalProgram>;

struct ProxyTarget {
  std::string setting;  // the whole setting, trimmed
  ProxyDestination destination;
  ProxyOrigin origin;
  bool is_script = false;
};

// Looks a listening process up: its program file and signer.
using ProgramLookup = ProgramFacts (*)(std::uint32_t pid);
ProgramFacts look_up_program(std::uint32_t pid);

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
};
HostPort parse_host_port(std::string_view text);

struct ScriptHost {
  std::string host;
  std::uint16_t port = 0;
};
struct ScriptPath {
  std::string path;
};
// A file path, a host and port, or nothing.
using ScriptAddress = std::variant<std::monostate, ScriptPath, ScriptHost>;
ScriptAddress parse_script_address(std::string_view text);
std::string address_host(std::string_view text);
bool is_local_host(std::string_view host);

// The next entry of `rest` that is a TCP socket listening on an open address:
// a protocol text of at least 3 characters starting with "TCP", the state
// exactly "LISTENING", and a local address, square brackets removed, that
// `is_local_host` accepts or that is "0.0.0.0", "::" or "0:0:0:0:0:0:0:0".
// `rest` is left after it; none (and `rest` empty) when no entry is one.
const firewall::Connection* next_open_listener(std::span<const firewall::Connection>& rest);

// The listener list of a reading: the open listeners of the computer's
// TCP connections (the firewall's reader of them, unless `list` is given), in
// their order.
std::expected<std::vector<firewall::Connection>, std::string> read_open_listeners(
    const firewall::ListConnections& list = {});
// Replaces the user-info of every address in the text ("user:pass@") with "…@".
std::string mask_credentials(std::string_view text);

ProxyDestination port_owner(const std::string& host, std::uint16_t port, const Listeners& listeners,
                            ProgramCache& cache, ProgramLookup lookup = look_up_program);

std::vector<ProxyTarget> command_target(std::string_view setting, const ProxyOrigin& origin, bool is_script,
                                        const Listeners& listeners, ProgramCache& cache,
                                        ProgramLookup lookup = look_up_program);

// The person's Windows setting, from the current-user hive of `registry`.
std::vector<ProxyTarget> read_person_proxies(const platform::registry::Registry& registry,
                                             const Listeners& listeners, ProgramCache& cache);
// The computer's WinHTTP setting.
std::vector<ProxyTarget> read_computer_proxy(const Listeners& listeners, ProgramCache& cache);
// The proxies of this computer's own settings: this program's environment, the
// environment file, APT's and the desktop's.
std::vector<ProxyTarget> read_host_proxies(const Listeners& listeners, ProgramCache& cache);
// The proxy variables among the environment settings.
std::vector<ProxyTarget> environment_proxies(const std::vector<EnvironmentSetting>& settings,
                                             const Listeners& listeners, ProgramCache& cache);

// The person's Environment key (when `with_person`) then the computer's.
std::vector<EnvironmentSetting> read_environment(const platform::registry::Registry& registry,
                                                 bool with_person);

std::optional<RemovalTarget> proxy_place(const ProxyOrigin& origin, bool is_script);
RemovalTarget environment_place(const EnvironmentSetting& setting);

using Finding = std::variant<std::monostate, WatcherView, LeftoverView>;
Finding proxy_finding(const ProxyTarget& target);
Finding environment_finding(const EnvironmentSetting& setting);

// A program on this computer answers at the proxy's address.
bool intercepts(const ProxyTarget& target);

}  // namespace app_lib::engine::watching::traffic
