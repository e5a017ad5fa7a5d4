/*
 * Finds the settings that steer web traffic or weaken certificate checks, and turns them into
 * findings for a person to judge. Readers for the registry, WinHTTP, the host's own files and
 * environment variables hand raw text to command_target, which splits it into addresses and asks
 * port_owner what answers at each. proxy_finding then words the result by destination: an address
 * where nothing is left becomes a leftover, a live one a watcher. environment_finding does the
 * same for the certificate variables. Listeners have to be gathered before the proxies are read,
 * and one ProgramCache can be handed to several readers so that a process is looked up once.
 */
#include "engine/watching/traffic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "engine/authenticode.h"
#include "engine/firewall/connection_table.h"
#include "engine/reveal_paths.h"
#include "engine/watching/host_paths.h"
#include "engine/watching/offers.h"
#include "engine/watching/policies.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/text_util.h"
#include "platform/devices/host_sources.h"
#include "platform/net/proxy.h"
#include "platform/net/proxy_host.h"
#include "platform/process/session_processes.h"
#include "platform/registry/registry_text.h"

namespace app_lib::engine::watching::traffic {
namespace {

namespace tu = text_util;
using platform::registry::Hive;

// Registry paths of the person's and the computer's variables. read_environment reads from them
// and environment_place names them for removal, so both sides must keep using the same constants.
constexpr std::string_view kPersonEnvironmentKey = "Environment";
constexpr std::string_view kComputerEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Shared by the identified and the unidentified program in proxy_finding, since what a local proxy
// can see does not depend on whether its name is known.
constexpr std::string_view kProgramCan =
    "It sees every site visited through this setting. With a certificate authority of its own in the "
    "computer's certificate store it can read the pages too, passwords included.";
constexpr std::string_view kLeftBehind = "A removed program usually leaves this behind.";

// Decides who handles a variable: environment_finding reports the first two groups, and
// environment_proxies resolves Proxy ones like any other proxy address.
enum class Group { ChecksOff, ExtraCertificates, Proxy };
// One variable that is looked for. `programs` is the subject of the sentences shown to the person;
// it is empty for proxy variables, whose titles come from the destination instead.
struct Variable {
  std::string_view name;
  Group group;
  std::string_view programs;
  std::array<std::string_view, 3> counts;  // the values that count, for checks-off variables
};
constexpr std::string_view kNode = "Node.js programs (VS Code, AI coding tools)";
constexpr std::string_view kOpenSsl = "Python, curl and other OpenSSL programs";
// The array's size must match its rows. With a larger number the spare row would have an empty
// name, and variable_named would then match a registry value that has no name.
constexpr std::array<Variable, 12> kVariables{{
    {"NODE_TLS_REJECT_UNAUTHORIZED", Group::ChecksOff, kNode, {"0", "", ""}},
    {"GIT_SSL_NO_VERIFY", Group::ChecksOff, "Git", {"1", "true", "yes"}},
    {"PYTHONHTTPSVERIFY", Group::ChecksOff, "Python programs", {"0", "", ""}},
    {"NODE_EXTRA_CA_CERTS", Group::ExtraCertificates, kNode, {}},
    {"SSL_CERT_FILE", Group::ExtraCertificates, kOpenSsl, {}},
    {"SSL_CERT_DIR", Group::ExtraCertificates, kOpenSsl, {}},
    {"REQUESTS_CA_BUNDLE", Group::ExtraCertificates, "Python programs", {}},
    {"CURL_CA_BUNDLE", Group::ExtraCertificates, "curl", {}},
    {"GIT_SSL_CAINFO", Group::ExtraCertificates, "Git", {}},
    {"http_proxy", Group::Proxy, "", {}},
    {"https_proxy", Group::Proxy, "", {}},
    {"all_proxy", Group::Proxy, "", {}},
}};

// Ignores case because Windows does so for variable names: HTTP_PROXY finds the row "http_proxy".
// The pointer leads into the constant table, so it stays valid; null means the variable is of no
// interest here.
const Variable* variable_named(std::string_view name) {
  for (const Variable& v : kVariables)
    if (tu::equals_ignoring_case(v.name, name)) return &v;
  return nullptr;
}

// These words go into the ids of findings as well as into origin_word, so they are keys and not
// text for the person; rewording them changes the ids' input.
std::string_view scope_word(Scope scope) {
  return scope == Scope::User ? "user" : "computer";
}

// A port from 0 to 65535, with one leading "+" allowed: "+8080" gives 8080, while "", "80a", "-1"
// and "65536" give none. Callers put their own default in place of none.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checking for digits first keeps from_chars from accepting the number at the start of a longer
  // text; it then only has overflow left to report.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The part of a proxy finding's id that tells where the setting was found, so the same address set
// in two places gives two ids. The words are built from fixed prefixes, a scope and lower-case
// names, as in "env-user-http_proxy".
std::string origin_word(const ProxyOrigin& origin) {
  switch (origin.kind) {
    case ProxyOrigin::Kind::Person:
      return "user";
    case ProxyOrigin::Kind::Computer:
      return "computer";
    case ProxyOrigin::Kind::Environment:
      return "env-" + std::string(scope_word(origin.scope)) + "-" + tu::ascii_lower(origin.name);
    case ProxyOrigin::Kind::BrowserPolicy: {
      // Spaces become hyphens so that the name reads as one word: "Some Browser" for the computer
      // gives "policy-some-browser-computer".
      std::string name = tu::ascii_lower(origin.name);
      std::replace(name.begin(), name.end(), ' ', '-');
      return "policy-" + name + "-" + std::string(scope_word(origin.scope));
    }
    case ProxyOrigin::Kind::Apt:
      return "apt-" + tu::ascii_lower(origin.name);
    case ProxyOrigin::Kind::Desktop:
      // For a desktop setting the first entry of `files` holds the desktop's name, not a path
      // (read_host_proxies puts "GNOME" or "KDE" there), so the result starts "desktop-gnome-" or
      // "desktop-kde-".
      return "desktop-" + tu::ascii_lower(origin.files.empty() ? "" : origin.files.front()) + "-" +
             tu::ascii_lower(origin.name);
  }
  return {};
}

// Why a setting of this computer that has no removal place cannot be removed.
std::optional<std::string_view> no_removal_why(const ProxyOrigin& origin) {
  // proxy_place has no place for a desktop setting, so proxy_finding comes here for the sentence
  // that tells the person where to change it.
  if (origin.kind == ProxyOrigin::Kind::Desktop)
    return "It is the desktop's own setting: change it in the desktop's network settings.";
  if (origin.kind == ProxyOrigin::Kind::Environment && origin.scope == Scope::User && origin.files.empty() &&
      std::getenv(origin.name.c_str()) != nullptr)
    return "It is in the environment this app was started with, which a running program cannot change: "
           "remove it where it is set (a shell profile or the session's settings).";
  return std::nullopt;
}

// The start of a finding's detail, before the setting's own text. A file is added in brackets when
// the origin has one, because the same variable can be set in several files.
std::string origin_label(const ProxyOrigin& origin) {
  switch (origin.kind) {
    case ProxyOrigin::Kind::Person:
      return "Windows' proxy setting";
    case ProxyOrigin::Kind::Computer:
      return "The computer's proxy setting (WinHTTP)";
    case ProxyOrigin::Kind::Environment:
      return std::string(origin.scope == Scope::User ? "Your" : "The computer's") + " environment variable " +
             origin.name + (origin.files.empty() ? std::string() : " (" + origin.files.front() + ")");
    case ProxyOrigin::Kind::BrowserPolicy:
      return origin.name + "'s policy";
    case ProxyOrigin::Kind::Apt:
      return "APT's proxy setting " + origin.name +
             (origin.files.empty() ? std::string() : " (" + origin.files.front() + ")");
    case ProxyOrigin::Kind::Desktop:
      return "The desktop's proxy setting (" + (origin.files.empty() ? std::string() : origin.files.front()) +
             ", " + origin.name + ")";
  }
  return {};
}

// The scope a leftover is shown under. Person, computer, APT and desktop settings have a fixed
// scope, whatever `origin.scope` holds; read_host_proxies relies on this and leaves the scope of a
// desktop origin unset.
Scope origin_scope(const ProxyOrigin& origin) {
  switch (origin.kind) {
    case ProxyOrigin::Kind::Person:
      return Scope::User;
    case ProxyOrigin::Kind::Computer:
    case ProxyOrigin::Kind::Apt:
      return Scope::Computer;
    case ProxyOrigin::Kind::Desktop:
      return Scope::User;
    // Environment variables and browser policies exist for a person and for the computer, so here
    // the origin's own scope decides.
    default:
      return origin.scope;
  }
}

TargetHive hive_of(Scope scope) {
  return scope == Scope::Computer ? TargetHive::LocalMachine : TargetHive::CurrentUser;
}

// Builds a watcher in the traffic area. Title and detail can quote a proxy setting, which may hold
// a user name and password, so both go through mask_credentials. `can` and `why` are stored as
// given: setting text does not belong in them unless it is masked first.
WatcherView traffic_watcher(std::string id, std::string title, std::string detail, std::string can,
                            std::string why, WatcherVerdict verdict) {
  WatcherView w;
  w.id = std::move(id);
  w.area = WatchArea::Traffic;
  w.verdict = verdict;
  w.title = mask_credentials(title);
  w.detail = mask_credentials(detail);
  w.can = std::move(can);
  w.why = std::move(why);
  return w;
}

// Builds a leftover with its quoted texts masked, as traffic_watcher does.
LeftoverView new_leftover(std::string id, LeftoverKind kind, Scope scope, std::string title,
                          std::string detail, std::string effect) {
  LeftoverView l;
  l.id = std::move(id);
  l.kind = kind;
  l.scope = scope;
  l.title = mask_credentials(title);
  l.detail = mask_credentials(detail);
  l.effect = std::move(effect);
  // Starts as a refusal, so a leftover offers no removal until something replaces this.
  // proxy_finding swaps in a more exact reason when the setting has no removal place.
  l.removal = remove::offer_no(remove::kCannotRemoveHere);
  return l;
}

// Variables are often set with quotes around a path, and with them the path would not be found on
// disk. All quotes at both ends go, so a value of only quotes becomes empty, which
// environment_finding treats as not set.
std::string unquoted(std::string_view text) {
  std::string out = tu::trim(text);
  while (!out.empty() && out.front() == '"') out.erase(out.begin());
  while (!out.empty() && out.back() == '"') out.pop_back();
  return out;
}

}  // namespace

// Every failure on the way returns facts without a path, which port_owner reports as an
// unidentified program. A path without a signer is a different result: the program is known but
// has no publisher to name.
ProgramFacts look_up_program(std::uint32_t pid) {
  ProgramFacts facts;
  auto held = platform::processes::Held::open(pid);
  if (!held) return facts;
  auto path = held->image_path();
  if (!path || path->empty()) return facts;
  facts.path = *path;
  facts.signer = authenticode::signer_of(*path);
  return facts;
}

std::string mask_credentials(std::string_view text) {
  // Each run of address characters holding an "@" keeps what follows the last
  // "@" and what precedes the user-info ("scheme://" or the start of the run).
  std::string out;
  std::size_t i = 0;
  const auto is_break = [](char c) { return c == ' ' || c == ';' || c == '\t' || c == '\n' || c == ','; };
  while (i < text.size()) {
    // Separators are copied one by one, so a list of proxies keeps its layout and each address in
    // it is masked by itself.
    if (is_break(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_break(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    const auto at = word.rfind('@');
    if (at == std::string_view::npos) {
      out.append(word);
    } else {
      // A name or scheme is kept only when it comes before the first "@": what
      // lies between two "@" may be part of a password.
      const auto first_at = word.find('@');
      std::size_t keep = 0;
      if (auto eq = word.find('='); eq != std::string_view::npos && eq < first_at) keep = eq + 1;
      if (auto scheme = word.find("://", keep); scheme != std::string_view::npos && scheme < first_at)
        keep = scheme + 3;
      out.append(word.substr(0, keep));
      // The UTF-8 bytes of an ellipsis, followed by the "@", show the reader that something was
      // left out.
      out += "\xE2\x80\xA6@";
      out.append(word.substr(at + 1));
    }
    i = end;
  }
  return out;
}

// Splits an address without scheme or path into a lower-case host and an optional port.
// "bob:pw@Proxy:8080" gives "proxy" and 8080, "[::1]:3128" gives "::1" and 3128. A port that is
// missing or unreadable is left empty for the caller to fill.
HostPort parse_host_port(std::string_view text) {
  // The user-info has to go first: its colon would otherwise be counted below, and the text taken
  // for an IPv6 address. The last "@" is used because a password may hold one.
  if (auto at = text.rfind('@'); at != std::string_view::npos) text = text.substr(at + 1);
  HostPort out;
  if (!text.empty() && text.front() == '[') {
    if (auto close = text.find(']'); close != std::string_view::npos) {
      out.host = tu::ascii_lower(text.substr(1, close - 1));
      std::string_view rest = text.substr(close + 1);
      if (rest.size() > 1 && rest.front() == ':') out.port = port_number(rest.substr(1));
      return out;
    }
  }
  const auto colon = text.rfind(':');
  // More than one colon without brackets means a bare IPv6 address such as "::1", whose last group
  // must not be taken for a port. The whole text is then the host.
  if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos) {
    out.host = tu::ascii_lower(text);
    return out;
  }
  out.host = tu::ascii_lower(text.substr(0, colon));
  out.port = port_number(text.substr(colon + 1));
  return out;
}

// Sorts a proxy script's address into a file on disk, a web host with its port, or nothing for
// other schemes and for addresses without a path or host.
ScriptAddress parse_script_address(std::string_view text) {
  const std::string lower = tu::ascii_lower(text);
  if (lower.size() > 4 && lower.starts_with("file:")) {
    std::string_view rest = text.substr(5);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return std::monostate{};
    std::string path(rest);
    std::replace(path.begin(), path.end(), '/', '\\');
    return ScriptPath{std::move(path)};
  }
  std::uint16_t default_port = 0;
  std::size_t skip = 0;
  if (lower.starts_with("https://")) {
    default_port = 443;
    skip = 8;
  } else if (lower.starts_with("http://")) {
    default_port = 80;
    skip = 7;
  } else {
    return std::monostate{};
  }
  std::string_view rest = text.substr(skip);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  HostPort hp = parse_host_port(rest);
  if (hp.host.empty()) return std::monostate{};
  return ScriptHost{hp.host, hp.port.value_or(default_port)};
}

// The host of an http or https address; other text, a "file:" address included, comes back trimmed
// but otherwise unchanged, so the result is not certain to be a host name.
std::string address_host(std::string_view text) {
  const ScriptAddress address = parse_script_address(text);
  if (const auto* host = std::get_if<ScriptHost>(&address)) return host->host;
  return tu::trim(text);
}

// Accepts the forms a loopback address takes in settings and in the connection table: with or
// without brackets, the whole 127.x range, and IPv6's short and long spelling. An empty host is
// not local.
bool is_local_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string lower = tu::ascii_lower(host);
  return lower == "localhost" || (lower.size() >= 4 && lower.starts_with("127.")) || lower == "::1" ||
         lower == "0:0:0:0:0:0:0:1";
}

// Steps through the table one listener at a time: `rest` is moved past each entry looked at, the
// returned one included, so calling again continues behind it. Null means the table is used up.
// The pointer leads into the caller's rows, which must outlive it.
const firewall::Connection* next_open_listener(std::span<const firewall::Connection>& rest) {
  while (!rest.empty()) {
    const firewall::Connection& entry = rest.front();
    rest = rest.subspan(1);
    std::string_view address = entry.local_address;
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    if (entry.protocol.size() >= 3 && entry.protocol.starts_with("TCP") && entry.state == "LISTENING" &&
        (is_local_host(address) || address == "0.0.0.0" || address == "::" || address == "0:0:0:0:0:0:0:0"))
      return &entry;
  }
  return nullptr;
}

// Uses the caller's list function when there is one and the system's TCP table otherwise. A table
// that cannot be read is an error, not an empty list: port_owner draws opposite conclusions from
// the two.
std::expected<std::vector<firewall::Connection>, std::string> read_open_listeners(
    const firewall::ListConnections& list) {
  auto rows = list ? list() : firewall::tcp_connections();
  if (!rows) return std::unexpected(rows.error());
  std::vector<firewall::Connection> open;
  std::span<const firewall::Connection> rest(*rows);
  while (const auto* listener = next_open_listener(rest)) open.push_back(*listener);
  // The entries were copied out, so the result does not depend on `rows`, which ends here.
  return open;
}

// Decides what a host and port lead to. Only local hosts are looked up in the listeners; any other
// is Elsewhere, whatever its port.
ProxyDestination port_owner(const std::string& host, std::uint16_t port, const Listeners& listeners,
                            ProgramCache& cache, ProgramLookup lookup) {
  if (!is_local_host(host)) return Elsewhere{host};
  // Without a listener list nothing is known about the port. Saying NothingListening here would
  // present a working proxy as a leftover and offer its removal.
  if (!listeners) return UnidentifiedProgram{port};
  auto listener =
      std::find_if(listeners->begin(), listeners->end(), [&](const Listener& l) { return l.port == port; });
  if (listener == listeners->end()) return NothingListening{port};
  // The cache is keyed by process id and also keeps failed look-ups, so a process that listens on
  // many ports is opened once. Windows reuses process ids, so a cache is good for one pass over
  // the settings and not for longer.
  auto cached = cache.find(listener->pid);
  if (cached == cache.end()) cached = cache.emplace(listener->pid, lookup(listener->pid)).first;
  if (!cached->second.path) return UnidentifiedProgram{port};
  return LocalProgram{*cached->second.path, cached->second.signer, port};
}

// Turns one setting's text into a target for each distinct address in it. Each target carries the
// whole trimmed setting, not its own piece, because the setting is what is shown and removed. An
// empty setting gives no targets.
std::vector<ProxyTarget> command_target(std::string_view setting_text, const ProxyOrigin& origin,
                                        bool is_script, const Listeners& listeners, ProgramCache& cache,
                                        ProgramLookup lookup) {
  const std::string setting = tu::trim(setting_text);
  std::vector<ProxyTarget> out;
  if (setting.empty()) return out;
  if (is_script) {
    const ScriptAddress address = parse_script_address(setting);
    if (const auto* file = std::get_if<ScriptPath>(&address)) {
      // Whether the script exists is recorded now; proxy_finding chooses between a leftover and a
      // watcher by this flag alone and does not look at the disk again.
      out.push_back(ProxyTarget{setting, ScriptFile{file->path, path_exists(file->path)}, origin, true});
    } else if (const auto* host = std::get_if<ScriptHost>(&address)) {
      out.push_back(
          ProxyTarget{setting, port_owner(host->host, host->port, listeners, cache, lookup), origin, true});
    }
    return out;
  }
  std::vector<std::pair<std::string, std::uint16_t>> seen;
  std::size_t i = 0;
  while (i <= setting.size()) {
    const std::size_t end = std::min(setting.find_first_of("; \t", i), setting.size());
    std::string_view piece = std::string_view(setting).substr(i, end - i);
    // Moves past the separator. At the last piece `end` is the text's size, so this goes one
    // beyond it and ends the loop; doubled separators only give empty pieces, which are skipped.
    i = end + 1;
    if (piece.empty()) continue;
    if (auto eq = piece.find('='); eq != std::string_view::npos) piece = piece.substr(eq + 1);
    if (auto scheme = piece.find("://"); scheme != std::string_view::npos) piece = piece.substr(scheme + 3);
    piece = piece.substr(0, piece.find('/'));
    // "<local>" is the Windows marker for addresses that bypass the proxy, not a host.
    if (piece.empty() || tu::equals_ignoring_case(piece, "<local>")) continue;
    HostPort hp = parse_host_port(piece);
    // An entry without a readable port is taken as port 80, so "proxy" and "proxy:80" count as the
    // same address.
    const std::uint16_t port = hp.port.value_or(80);
    if (hp.host.empty()) continue;
    if (std::find(seen.begin(), seen.end(), std::pair{hp.host, port}) != seen.end()) continue;
    seen.emplace_back(hp.host, port);
    out.push_back(ProxyTarget{setting, port_owner(hp.host, port, listeners, cache, lookup), origin, false});
  }
  return out;
}

// The person's Windows proxy settings. A key that cannot be opened gives an empty list, the same
// as no proxy.
std::vector<ProxyTarget> read_person_proxies(const platform::registry::Registry& registry,
                                             const Listeners& listeners, ProgramCache& cache) {
  std::vector<ProxyTarget> out;
  auto key =
      registry.open_key(Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        platform::registry::Access::Read);
  if (!key) return out;
  const ProxyOrigin origin{ProxyOrigin::Kind::Person, "", Scope::User};
  // The switch governs only the fixed server: an address kept in ProxyServer while ProxyEnable is
  // 0 is not in use. The script address below has no such switch and is read either way.
  if (auto enable = key->read_dword("ProxyEnable"); enable && *enable == 1) {
    if (auto server = platform::registry::read_text(*key, "ProxyServer")) {
      auto found = command_target(*server, origin, false, listeners, cache);
      out.insert(out.end(), found.begin(), found.end());
    }
  }
  if (auto script = platform::registry::read_text(*key, "AutoConfigURL")) {
    auto found = command_target(*script, origin, true, listeners, cache);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// WinHTTP's setting for the whole computer. Anything but a named proxy, direct access included,
// sends no traffic to an address and gives nothing.
std::vector<ProxyTarget> read_computer_proxy(const Listeners& listeners, ProgramCache& cache) {
  auto setting = platform::proxy::read_machine_setting();
  if (!setting || setting->access_type != platform::proxy::kAccessNamedProxy || !setting->proxy) return {};
  return command_target(*setting->proxy, ProxyOrigin{ProxyOrigin::Kind::Computer, "", Scope::Computer}, false,
                        listeners, cache);
}

// Proxies set outside the Windows stores. The origin built here decides later how a setting is
// labelled and removed, so each source must fill in the fields that origin_word, origin_label and
// proxy_place read.
std::vector<ProxyTarget> read_host_proxies(const Listeners& listeners, ProgramCache& cache) {
  using platform::proxy::HostSource;
  std::vector<ProxyTarget> out;
  for (const platform::proxy::HostProxy& p :
       platform::proxy::host_proxies(platform::host_sources().system_files)) {
    ProxyOrigin origin;
    origin.name = p.name;
    switch (p.source) {
      case HostSource::Process:
        origin.kind = ProxyOrigin::Kind::Environment;
        origin.scope = Scope::User;
        break;
      case HostSource::EnvironmentFile:
        origin.kind = ProxyOrigin::Kind::Environment;
        origin.scope = Scope::Computer;
        // `file` is used without a check: a proxy from an environment file or from APT has to come
        // with the file it was read from. That path also makes proxy_place choose an edit of the
        // file.
        origin.files.push_back(p.file->string());
        break;
      case HostSource::Apt:
        origin.kind = ProxyOrigin::Kind::Apt;
        origin.scope = Scope::Computer;
        origin.files.push_back(p.file->string());
        break;
      case HostSource::Gnome:
      case HostSource::Kde:
        origin.kind = ProxyOrigin::Kind::Desktop;
        // Holds the desktop's name in place of a path, for the id and the label only. proxy_place
        // gives desktop settings no removal place, so it is not opened as a file.
        origin.files.emplace_back(p.source == HostSource::Gnome ? "GNOME" : "KDE");
        break;
    }
    auto found = command_target(p.value, origin, p.script, listeners, cache);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// Picks the proxy variables out of what read_environment found; the certificate variables in the
// same list are left to environment_finding.
std::vector<ProxyTarget> environment_proxies(const std::vector<EnvironmentSetting>& settings,
                                             const Listeners& listeners, ProgramCache& cache) {
  std::vector<ProxyTarget> out;
  for (const EnvironmentSetting& s : settings) {
    const Variable* v = variable_named(s.name);
    if (!v || v->group != Group::Proxy) continue;
    auto found = command_target(s.value, ProxyOrigin{ProxyOrigin::Kind::Environment, s.name, s.scope}, false,
                                listeners, cache);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// Reads the listed variables from the registry, where they are set for good, and not from this
// process. The person's key is skipped when `with_person` is false. A key that cannot be read is
// passed over, so the other one still counts.
std::vector<EnvironmentSetting> read_environment(const platform::registry::Registry& registry,
                                                 bool with_person) {
  std::vector<EnvironmentSetting> out;
  const std::pair<Hive, std::string_view> keys[] = {{Hive::CurrentUser, kPersonEnvironmentKey},
                                                    {Hive::LocalMachine, kComputerEnvironmentKey}};
  for (const auto& [hive, path] : keys) {
    if (hive == Hive::CurrentUser && !with_person) continue;
    auto key = registry.open_key(hive, path, platform::registry::Access::Read);
    if (!key) continue;
    auto values = key->values();
    if (!values) continue;
    for (const auto& named : *values) {
      if (!variable_named(named.name)) continue;
      auto text = platform::registry::value_text(named.value);
      // A multi-string value is passed over even though it has a text form, because the settings
      // here are single strings.
      if (!text || named.value.type == platform::registry::ValueType::MultiSz) continue;
      // The name is kept as the registry spells it, since environment_place later uses it to point
      // at the value.
      out.push_back(EnvironmentSetting{named.name, commands::reveal::expand_env_vars(*text),
                                       hive == Hive::CurrentUser ? Scope::User : Scope::Computer});
    }
  }
  return out;
}

// Points at the registry value a setting came from, through its scope and name. The value's text
// plays no part, so proxy_place can pass an empty one.
RemovalTarget environment_place(const EnvironmentSetting& setting) {
  const bool computer = setting.scope == Scope::Computer;
  return RemovalTarget{ValuesTarget{
      hive_of(setting.scope),
      {{std::string(computer ? kComputerEnvironmentKey : kPersonEnvironmentKey), setting.name}}}};
}

// Where a proxy setting can be taken away, or none when there is no such place. Origins with files
// come first: their setting lives in those files, and the registry places in the switch would miss
// it.
std::optional<RemovalTarget> proxy_place(const ProxyOrigin& origin, bool is_script) {
  if (origin.kind == ProxyOrigin::Kind::Environment && !origin.files.empty())
    return RemovalTarget{
        HostFileTarget{origin.files.front(), HostFileTarget::Edit::EnvironmentLine, origin.name}};
  if (origin.kind == ProxyOrigin::Kind::BrowserPolicy && !origin.files.empty()) {
    std::vector<RemovalTarget> files;
    // A browser's policy can be spread over several files. Each gets its own edit, and more than
    // one are joined into a single target so that they are removed together.
    for (const std::string& f : origin.files)
      files.push_back(RemovalTarget{HostFileTarget{f, HostFileTarget::Edit::PolicyProxy, "", false, true}});
    if (files.size() == 1) return files.front();
    return RemovalTarget{AllTarget{std::move(files)}};
  }
  switch (origin.kind) {
    case ProxyOrigin::Kind::Person:
      // The fixed server and the script are separate settings of the person; the flag says which
      // one this finding is about, so the other is left alone.
      return RemovalTarget{UserProxyTarget{is_script}};
    case ProxyOrigin::Kind::Computer:
      // WinHTTP's setting has a copy for 32-bit programs under WOW6432Node. Both are named, or
      // those programs would keep the old proxy.
      return RemovalTarget{ValuesTarget{
          TargetHive::LocalMachine,
          {{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
            "WinHttpSettings"},
           {"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
            "WinHttpSettings"}}}};
    case ProxyOrigin::Kind::Environment:
      return environment_place(EnvironmentSetting{origin.name, "", origin.scope});
    case ProxyOrigin::Kind::BrowserPolicy: {
      auto key = browser_policy_key(origin.name);
      if (!key) return std::nullopt;
      ValuesTarget values{hive_of(origin.scope), {}};
      // A browser's proxy policy is made of several values that work together. Naming only the
      // server would leave, for example, a mode that still asks for it, so the whole set is listed
      // whether or not each value is present.
      for (std::string_view name :
           {"ProxyMode", "ProxyPacUrl", "ProxyServer", "ProxyBypassList", "ProxySettings", "ProxyServerMode"})
        values.values.emplace_back(*key, std::string(name));
      return RemovalTarget{std::move(values)};
    }
    case ProxyOrigin::Kind::Apt:
      if (origin.files.empty()) return std::nullopt;
      return RemovalTarget{
          HostFileTarget{origin.files.front(), HostFileTarget::Edit::AptOption, origin.name}};
    case ProxyOrigin::Kind::Desktop:
      return std::nullopt;
  }
  return std::nullopt;
}

// True when the traffic ends at a program on this computer, named or not. UnidentifiedProgram also
// stands for an unreadable listener list, so true does not prove that something listens.
bool intercepts(const ProxyTarget& target) {
  return std::holds_alternative<LocalProgram>(target.destination) ||
         std::holds_alternative<UnidentifiedProgram>(target.destination);
}

// Chooses the finding by destination. Dead ends become leftovers with a removal place; scripts,
// other hosts, signed programs and unnamed ones become watchers to check, without a place; an
// unsigned program is marked not safe and gets one.
Finding proxy_finding(const ProxyTarget& target) {
  const std::array parts{origin_word(target.origin), target.setting};
  std::string id = stable_id("proxy", parts);
  const std::string detail =
      origin_label(target.origin) + ": " + target.setting + (target.is_script ? " (a proxy script)" : "");
  const bool policy = target.origin.kind == ProxyOrigin::Kind::BrowserPolicy;
  // Moves `id` out of the function, as the watcher branches do, so a path through the visit may
  // build one finding and no more.
  const auto leftover = [&](std::string title, std::string effect,
                            std::optional<std::string> path) -> Finding {
    LeftoverView l = new_leftover(std::move(id), policy ? LeftoverKind::BrowserPolicy : LeftoverKind::Proxy,
                                  origin_scope(target.origin), std::move(title), detail, std::move(effect));
    l.path = std::move(path);
    l.target = proxy_place(target.origin, target.is_script);
    if (!l.target)
      if (auto why = no_removal_why(target.origin)) l.removal = remove::offer_no(*why);
    return l;
  };
  return std::visit(
      [&](const auto& d) -> Finding {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (std::is_same_v<D, ScriptFile>) {
          // A missing script is harmless to remove from the settings, so it is a leftover. One
          // that exists may be in use and is only shown.
          if (!d.present)
            return leftover(
                "Web traffic follows a proxy script that is not there",
                "Windows looks for the script each time a connection starts. " + std::string(kLeftBehind),
                d.path);
          WatcherView w = traffic_watcher(
              std::move(id), "Web traffic follows a proxy script on this computer", detail,
              "The script decides, site by site, which proxy each one goes through.",
              "The script is " + d.path + ". Safe if your company or you set it.", WatcherVerdict::Check);
          w.path = d.path;
          return w;
        } else if constexpr (std::is_same_v<D, NothingListening>) {
          return leftover(
              target.is_script ? "Web traffic follows a proxy script that is not there"
                               : "Web traffic is sent to a proxy that is not there",
              "Nothing answers at port " + std::to_string(d.port) +
                  " on this computer, so sites and apps that follow this setting can fail to load. " +
                  std::string(kLeftBehind),
              std::nullopt);
        } else if constexpr (std::is_same_v<D, Elsewhere>) {
          return traffic_watcher(
              std::move(id), "Web traffic goes through " + d.host, detail,
              "That proxy sees every site visited through this setting. Companies use one to "
              "filter the web.",
              policy ? "Set by a browser policy, usually by your company's IT."
                     : "Safe if your company or you set it. A proxy you do not know sees every "
                       "site you visit.",
              WatcherVerdict::Check);
        } else if constexpr (std::is_same_v<D, UnidentifiedProgram>) {
          return traffic_watcher(
              std::move(id),
              "Web traffic goes through a program on this computer (port " + std::to_string(d.port) + ")",
              detail, std::string(kProgramCan),
              "This computer would not say which program listens there: it runs as an administrator "
              "or as the system.",
              WatcherVerdict::Check);
        } else {
          const std::string file = program_of_command(d.path);
          WatcherView w =
              d.signer
                  ? traffic_watcher(std::move(id), "Web traffic goes through " + file + " on this computer",
                                    detail, std::string(kProgramCan),
                                    "Signed by " + *d.signer +
                                        ". Safe if you know why it is there: a company's web filter, an "
                                        "antivirus or a developer tool.",
                                    WatcherVerdict::Check)
                  : traffic_watcher(std::move(id), "Web traffic goes through " + file + " on this computer",
                                    detail, std::string(kProgramCan),
                                    file +
                                        " is not signed by any publisher, so nothing shows who made it. A "
                                        "program that reads web traffic should say who it is.",
                                    WatcherVerdict::NotSafe);
          w.path = d.path;
          // Only an unsigned program gets a removal place. A signed one is often a company filter
          // or an antivirus, so the person is told the signer and left to decide.
          if (!d.signer) w.target = proxy_place(target.origin, target.is_script);
          if (!d.signer && !w.target)
            if (auto why = no_removal_why(target.origin)) w.removal = remove::offer_no(*why);
          return w;
        }
      },
      target.destination);
}

// Judges one certificate variable. Proxy variables return nothing here because environment_proxies
// already turns them into targets, and reporting both would show one setting twice.
Finding environment_finding(const EnvironmentSetting& setting) {
  const Variable* v = variable_named(setting.name);
  if (!v || v->group == Group::Proxy) return std::monostate{};
  // The value is part of the id, so a variable later set to something else is not taken for the
  // same finding.
  const std::array parts{std::string(scope_word(setting.scope)), setting.name, setting.value};
  std::string id = stable_id("env", parts);
  const std::string detail = std::string(setting.scope == Scope::User ? "Your" : "The computer's") +
                             " environment variable " + setting.name + " = " + setting.value;
  if (v->group == Group::ChecksOff) {
    const std::string value = tu::trim(setting.value);
    // The variable alone is not enough, its value has to switch checks off:
    // NODE_TLS_REJECT_UNAUTHORIZED=0 counts and =1 does not. Empty entries only fill up the array;
    // without the first test a variable set to nothing would match them.
    const bool counts = std::any_of(v->counts.begin(), v->counts.end(), [&](std::string_view c) {
      return !c.empty() && tu::equals_ignoring_case(c, value);
    });
    if (!counts) return std::monostate{};
    WatcherView w;
    w.id = std::move(id);
    w.area = WatchArea::Certificates;
    w.verdict = WatcherVerdict::NotSafe;
    w.title = "Certificate checks are off for " + std::string(v->programs);
    w.detail = mask_credentials(detail);
    w.can = "Anyone on the way can read and change what those programs send and receive.";
    w.why = setting.name + " tells every program that reads it to accept any certificate.";
    w.target = environment_place(setting);
    return w;
  }
  const std::string path = unquoted(setting.value);
  if (path.empty()) return std::monostate{};
  // A path that exists means the extra certificates may be in use, perhaps for a company proxy, so
  // the watcher names no removal place. A path that is gone helps no program and can break its
  // connections, so below it becomes a leftover that can be removed.
  if (path_exists(path)) {
    WatcherView w;
    w.id = std::move(id);
    w.area = WatchArea::Certificates;
    w.verdict = WatcherVerdict::Check;
    w.title = std::string(v->programs) + " trust extra certificates from " + program_of_command(path);
    w.detail = mask_credentials(detail);
    w.can =
        "Whoever made those certificates can read and change those programs' encrypted traffic (prompts to "
        "AI "
        "services, code, passwords) when it passes through them.";
    w.why =
        "Safe if you or your company set it for a company proxy. Programs that inspect traffic set it, and "
        "can "
        "leave it behind.";
    w.path = path;
    return w;
  }
  LeftoverView l = new_leftover(
      std::move(id), LeftoverKind::Environment, setting.scope,
      setting.name + " names a file that is not there", detail,
      std::string(v->programs) + " read it and can refuse to connect. " + std::string(kLeftBehind));
  l.path = path;
  l.target = environment_place(setting);
  return l;
}

}  // namespace app_lib::engine::watching::traffic
