// The package manager's calls answered by this computer's own package
// archive, unless the emulation is chosen: what is installed comes from the
// package database and the application bundles, the catalogue from one
// policy listing of every installed package and one simulated upgrade per
// listing, the version order is the package database's.
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <system_error>

#include "base/guarded.h"
#include "base/shared.h"
#include "platform/debian_version.h"
#include "platform/hidden_run.h"
#include "platform/tool_lines.h"
#include "platform/host_sources.h"
#include "platform/installed_packages.h"
#include "platform/package_manager.h"
#include "platform/package_manager_apt.h"
#include "platform/package_manager_forms.h"
#include "platform/paths.h"

namespace app_lib::platform::package_manager {

namespace apt_detail {

constexpr std::size_t kOutputLimit = 32u << 20;
constexpr auto kPolicyTime = std::chrono::seconds(120);
constexpr auto kUpgradeTime = std::chrono::seconds(180);
constexpr std::string_view kIdPrefix = "apt:";
constexpr std::string_view kBundlePrefix = "flatpak:";

std::optional<std::string> version_or_none(std::string_view text) {
  text = text::trim_ascii(text);
  if (text.empty() || text == "(none)") return std::nullopt;
  return text::lossy_utf8(text);
}

// A tool in the system folders, never one found through PATH: the service
// runs it as root.
std::filesystem::path system_tool(const char* env_name, std::string_view name) {
  if (auto set = env(env_name); set && !set->empty()) return *set;
  for (std::string_view folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) return path;
  }
  return {};
}

std::optional<std::string> run(const std::filesystem::path& tool, std::vector<std::string> args,
                               std::chrono::seconds limit) {
  if (tool.empty()) return std::nullopt;
  hidden::Command command;
  command.program = tool;
  command.args = std::move(args);
  auto output = hidden::run_with_timeout(std::move(command), limit);
  if (!output || output->status != 0 || output->stdout_bytes.size() > kOutputLimit) return std::nullopt;
  return std::string(output->stdout_bytes.begin(), output->stdout_bytes.end());
}

// The catalogue the last listing asked for.
struct Catalogue {
  std::map<std::string, apt::Policy> policy;
  std::optional<std::set<std::string>> offered;  // none when the upgrade could not be simulated
  std::set<std::string> asked;                   // every name asked about, answered or not
};

Guarded<Catalogue>& catalogue_slot() {
  static Guarded<Catalogue> slot;
  return slot;
}

// The name without an ":arch" ending, as the archive names its own
// architecture's packages.
std::string bare(std::string_view name) {
  const auto colon = name.find(':');
  return std::string(name.substr(0, colon));
}

void ask_archive(const std::vector<std::string>& names) {
  Catalogue fresh;
  if (!names.empty()) {
    std::vector<std::string> args = {"policy", "--"};
    args.insert(args.end(), names.begin(), names.end());
    if (auto text = run(apt::apt_cache(), std::move(args), kPolicyTime)) fresh.policy = apt::read_policy(*text);
  }
  if (auto upgrades = apt::simulated_upgrade()) {
    fresh.offered.emplace();
    for (const auto& u : *upgrades) fresh.offered->insert(u.name);
  }
  (void)catalogue_slot().with([&](Catalogue& slot) {
    for (auto& [name, policy] : fresh.policy) slot.policy[name] = std::move(policy);
    slot.asked.insert(names.begin(), names.end());
    slot.offered = std::move(fresh.offered);
  });
}

std::vector<InstalledVersion> host_installed(std::string& manager_version) {
  std::vector<InstalledVersion> out;
  for (auto& p : installed_packages::list()) {
    InstalledVersion iv;
    const bool deb = p.source == "dpkg";
    if (deb && p.id == "apt") manager_version = p.version;
    iv.id = std::string(deb ? kIdPrefix : kBundlePrefix) + p.id;
    iv.name = std::move(p.name);
    iv.publisher = std::move(p.publisher);
    iv.version = std::move(p.version);
    iv.scope = p.for_this_user ? "user" : "machine";
    iv.location = std::move(p.folder);
    iv.installer_type = deb ? "deb" : "flatpak";
    out.push_back(std::move(iv));
  }
  return out;
}

std::expected<void, ManagerError> archive_present() {
  if (apt::apt_get().empty() || apt::apt_cache().empty())
    return std::unexpected(ManagerError{true, "This computer has no package archive tools."});
  return {};
}

}  // namespace apt_detail

namespace ad = apt_detail;

namespace apt {

std::map<std::string, Policy> read_policy(std::string_view text) {
  std::map<std::string, Policy> out;
  Policy* current = nullptr;
  each_line(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (line.front() != ' ' && line.back() == ':') {
      const auto name = text::trim_ascii(line.substr(0, line.size() - 1));
      current = name.empty() ? nullptr : &out[text::lossy_utf8(name)];
      return;
    }
    if (!current) return;
    const auto trimmed = text::trim_ascii(line);
    if (trimmed.starts_with("Installed:")) current->installed = ad::version_or_none(trimmed.substr(10));
    else if (trimmed.starts_with("Candidate:")) current->candidate = ad::version_or_none(trimmed.substr(10));
  });
  return out;
}

std::vector<Upgrade> read_upgrade(std::string_view text) {
  std::vector<Upgrade> out;
  each_line(text, [&](std::string_view line) {
    if (!line.starts_with("Inst ")) return;
    line.remove_prefix(5);
    Upgrade u;
    const auto space = line.find(' ');
    u.name = text::lossy_utf8(line.substr(0, space));
    if (u.name.empty() || space == std::string_view::npos) return;
    line.remove_prefix(space + 1);
    if (line.starts_with("[")) {
      const auto close = line.find(']');
      if (close == std::string_view::npos) return;
      u.from = text::lossy_utf8(line.substr(1, close - 1));
      line.remove_prefix(close + 1);
      line = text::trim_ascii(line);
    }
    if (!line.starts_with("(")) return;
    const auto close = line.find(')');
    std::string_view inside = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
    const auto blank = inside.find(' ');
    u.to = text::lossy_utf8(inside.substr(0, blank));
    if (u.to.empty()) return;
    if (blank != std::string_view::npos) {
      inside.remove_prefix(blank + 1);
      u.origin = text::lossy_utf8(text::trim_ascii(inside.substr(0, inside.find(" ["))));
    }
    out.push_back(std::move(u));
  });
  return out;
}

std::filesystem::path apt_get() { return ad::system_tool("CORVANTIS_APT_GET", "apt-get"); }
std::filesystem::path apt_cache() { return ad::system_tool("CORVANTIS_APT_CACHE", "apt-cache"); }

std::optional<std::vector<Upgrade>> simulated_upgrade() {
  auto text = ad::run(apt_get(), {"-s", "-o", "Debug::NoLocking=1", "upgrade"}, ad::kUpgradeTime);
  if (!text) return std::nullopt;
  return read_upgrade(*text);
}

}  // namespace apt

bool emulation_chosen() {
  if (!host_sources().apt) return true;
  std::error_code ec;
  return std::filesystem::exists(machine_folder(), ec);
}

std::expected<Listing, ManagerError> list_installed() {
  if (emulation_chosen()) return emulated::list_installed();
  if (auto ok = ad::archive_present(); !ok) return std::unexpected(ok.error());
  Listing listing;
  listing.installed = ad::host_installed(listing.version);
  std::vector<std::string> names;
  for (const auto& iv : listing.installed) {
    if (iv.id.starts_with(ad::kIdPrefix)) names.push_back(iv.id.substr(ad::kIdPrefix.size()));
  }
  ad::ask_archive(names);
  return listing;
}

std::expected<std::optional<InstalledVersion>, ManagerError> find_installed(const std::string& id,
                                                                            bool for_this_user) {
  if (emulation_chosen()) return emulated::find_installed(id, for_this_user);
  if (auto ok = ad::archive_present(); !ok) return std::unexpected(ok.error());
  std::string version;
  for (auto& iv : ad::host_installed(version)) {
    if (iv.id == id && (iv.scope == "user") == for_this_user) return std::optional<InstalledVersion>(std::move(iv));
  }
  return std::optional<InstalledVersion>();
}

std::expected<std::optional<CatalogPackage>, ManagerError> catalog_package(const std::string& id) {
  if (emulation_chosen()) return emulated::catalog_package(id);
  if (auto ok = ad::archive_present(); !ok) return std::unexpected(ok.error());
  if (!id.starts_with(ad::kIdPrefix) || id.size() == ad::kIdPrefix.size() || id[ad::kIdPrefix.size()] == '-')
    return std::optional<CatalogPackage>();
  const std::string name = id.substr(ad::kIdPrefix.size());
  bool asked = false;
  const auto lookup = [&]() -> std::optional<std::pair<apt::Policy, bool>> {
    auto found = ad::catalogue_slot().with([&](ad::Catalogue& c) -> std::optional<std::pair<apt::Policy, bool>> {
      asked = c.asked.contains(name);
      auto it = c.policy.find(name);
      if (it == c.policy.end()) it = c.policy.find(ad::bare(name));
      if (it == c.policy.end()) return std::nullopt;
      const bool offered = !c.offered || c.offered->contains(name) || c.offered->contains(ad::bare(name));
      return std::pair{it->second, offered};
    });
    return found ? *found : std::nullopt;
  };
  auto found = lookup();
  if (!found && !asked) {
    ad::ask_archive({name});
    found = lookup();
  }
  if (!found || !found->first.candidate) return std::optional<CatalogPackage>();
  CatalogPackage package;
  package.id = id;
  package.versions = {*found->first.candidate};
  package.offers_updates = found->second;
  return std::optional<CatalogPackage>(std::move(package));
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  if (emulation_chosen()) return emulated::compare_versions(a, b);
  return debian_version::compare(text::trim_ascii(a), text::trim_ascii(b));
}

std::expected<DownloadResult, ManagerError> download(const std::string& id, const std::string& version,
                                                     bool for_this_user, const std::filesystem::path& folder,
                                                     std::optional<InstallerKind> kind) {
  if (emulation_chosen()) return emulated::download(id, version, for_this_user, folder, kind);
  // Updates through the archive are not offered for download here.
  return DownloadResult{kStatusNoApplicableInstaller, 0};
}

}  // namespace app_lib::platform::package_manager
