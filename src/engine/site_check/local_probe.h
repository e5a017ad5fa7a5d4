// The computer-side probe of a site check: what stands between this computer
// and the sites it visits. It reads the proxy setting web traffic goes by (a
// proxy served on this computer is traced to its program through the
// listening sockets) and
// the root certificate authorities added beyond the system's own list. It
// blocks, so it runs on the blocking pool; it never fails: what it cannot read
// is left out.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/firewall/connections.h"
#include "net/certs/roots.h"
#include "net/proxy/setting.h"

namespace app_lib::site_check {

enum class ProxyKind {
  Program,  // a program of this computer serves the proxy
  Named,    // a proxy elsewhere, named as written
  Unnamed,  // a proxy is switched on but names no server
};

struct ProxyFinding {
  ProxyKind kind = ProxyKind::Unnamed;
  std::optional<std::string> name;  // none for an unnamed proxy
  bool operator==(const ProxyFinding&) const = default;
};

struct OnTheWayFindings {
  std::vector<ProxyFinding> proxies;     // each kind and name once, at most one unnamed
  std::vector<std::string> added_roots;  // subjects, at most 80 characters each, each once
  bool operator==(const OnTheWayFindings&) const = default;
};

// Where the probe reads from; a source left empty is not read.
struct LocalSources {
  std::function<std::expected<proxy::ProxySetting, std::string>()> proxy_setting;
  engine::firewall::ListConnections connections;
  std::function<std::optional<std::string>(std::uint32_t pid)> program_name;
  std::function<std::expected<std::vector<certs::RootCertificate>, std::string>()> roots;
  std::function<std::optional<std::set<std::string>>()> authroot;
};

inline constexpr std::string_view kUnnamedProgram = "a program the system would not name";

// True for a root that the system did not put there: one that vouches for
// sites, is not one of the two thumbprints that are never reported, and is
// not on a non-empty AuthRoot list; without a list, roots of the local
// machine's store are not judged.
bool is_added_root(const certs::RootCertificate& root, const std::optional<std::set<std::string>>& authroot);

// The probe's findings from the given sources.
OnTheWayFindings local_probe(const LocalSources& sources);

// The probe over this computer's own proxy setting, connection table, process
// names and root stores.
OnTheWayFindings local_probe();

}  // namespace app_lib::site_check
