// The package manager's calls answered by this computer's own package
// archive, unless the emulation is chosen: what is installed comes from the
// package database and the application bundles, the catalogue from one
// policy listing of every installed package and one simulated upgrade per
// listing, the version order is the package database's.
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <system_error>

#include "base/digest.h"
#include "base/guarded.h"
#include "base/shared.h"
#include "platform/devices/host_sources.h"
#include "platform/fs/fs.h"
#include "platform/packages/debian_version.h"
#include "platform/packages/installed_packages.h"
#include "platform/packages/package_id.h"
#include "platform/packages/package_manager.h"
#include "platform/packages/package_manager_apt.h"
#include "platform/packages/package_manager_forms.h"
#include "platform/process/hidden_run.h"
#include "platform/process/tool_lines.h"
#include "platform/system/paths.h"

namespace app_lib::platform::package_manager {

namespace apt_detail {

// 32 MiB. A tool that prints more counts as failed; its output is not cut short and used.
constexpr std::size_t kOutputLimit = 32u << 20;
constexpr auto kPolicyTime = std::chrono::seconds(120);
constexpr auto kUpgradeTime = std::chrono::seconds(180);
constexpr auto kDownloadTime = std::chrono::minutes(30);

// Turns both an empty field and apt's "(none)" into no value, so callers need not know the word.
std::optional<std::string> version_or_none(std::string_view text) {
  text = text::trim_ascii(text);
  if (text.empty() || text == "(none)") return std::nullopt;
  return text::lossy_utf8(text);
}

// A tool in the system folders, never one found through PATH: the service
// runs it as root.
std::filesystem::path system_tool(const char* env_name, std::string_view name) {
  // A non-empty variable is taken as it stands, before the system folders are looked at.
  if (auto set = env(env_name); set && !set->empty()) return *set;
  for (std::string_view folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file with the owner's execute bit counts
    // too.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) return path;
  }
  return {};
}

// Every failure looks the same to the caller: no tool, no result within the limit, a non-zero
// status or too much output all give none. The output is therefore either complete or absent.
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
  // Keyed by the headings of the policy listing, which may lack the ":arch" a caller's name
  // carries.
  std::map<std::string, apt::Policy> policy;
  // catalog_package reads none as "offered" for every package, so a failed simulation does not
  // hide updates.
  std::optional<std::set<std::string>> offered;  // none when the upgrade could not be simulated
  // Lets catalog_package tell a name the archive does not know from one not asked about yet, and
  // so keeps it from running the tools again for each lookup.
  std::set<std::string> asked;                   // every name asked about, answered or not
};

// One catalogue for the whole process, built at the first call; list_installed fills it and
// catalog_package reads it.
Guarded<Catalogue>& catalogue_slot() {
  static Guarded<Catalogue> slot;
  return slot;
}

// The name without an ":arch" ending, as the archive names its own
// architecture's packages.
std::string bare(std::string_view name) {
  // "libc6:amd64" gives "libc6". Without a colon, find returns npos and the whole name is kept.
  const auto colon = name.find(':');
  return std::string(name.substr(0, colon));
}

// Runs the slow tools first and enters the shared slot only to merge, so readers do not wait for
// apt. Policies are merged by name, while the offered set is replaced as a whole, since one
// simulated upgrade covers all packages, even when a single name was asked about.
void ask_archive(const std::vector<std::string>& names) {
  Catalogue fresh;
  if (!names.empty()) {
    // The "--" ends the options, so no name after it can be read as one.
    std::vector<std::string> args = {"policy", "--"};
    args.insert(args.end(), names.begin(), names.end());
    if (auto text = run(apt::apt_cache(), std::move(args), kPolicyTime)) fresh.policy = apt::read_policy(*text);
  }
  if (auto upgrades = apt::simulated_upgrade()) {
    fresh.offered.emplace();
    for (const auto& u : *upgrades) fresh.offered->insert(u.name);
  }
  (void)catalogue_slot().with([&](Catalogue& slot) {
    // A name missing from this answer keeps the policy of an earlier one.
    for (auto& [name, policy] : fresh.policy) slot.policy[name] = std::move(policy);
    // Names are marked even when the policy run failed, so catalog_package will not ask again for
    // them by itself; the next list_installed does.
    slot.asked.insert(names.begin(), names.end());
    slot.offered = std::move(fresh.offered);
  });
}

// Lists archive packages and bundles in one form. manager_version is set from the installed "apt"
// package and left untouched when that is not in the list.
std::vector<InstalledVersion> host_installed(std::string& manager_version) {
  std::vector<InstalledVersion> out;
  for (auto& p : installed_packages::list()) {
    InstalledVersion iv;
    const bool deb = p.source == "dpkg";
    // Has to come before p.version is moved into the result below.
    if (deb && p.id == "apt") manager_version = p.version;
    iv.id = deb ? package_id::archive_id(p.id) : package_id::bundle_id(p.id);
    iv.name = std::move(p.name);
    iv.publisher = std::move(p.publisher);
    iv.version = std::move(p.version);
    iv.scope = p.for_this_user ? "user" : "machine";
    iv.location = std::move(p.folder);
    iv.installer_type = deb ? "deb" : "flatpak";
    iv.needs_repair = p.needs_repair;
    out.push_back(std::move(iv));
  }
  return out;
}

// The true in the error sets not_registered, which tells callers the manager is missing rather
// than failing.
std::expected<void, ManagerError> archive_present() {
  if (apt::apt_get().empty() || apt::apt_cache().empty())
    return std::unexpected(ManagerError{true, "This computer has no package archive tools."});
  return {};
}

}  // namespace apt_detail

namespace ad = apt_detail;

namespace apt {

// An unindented line ending in ":" opens a package, and the indented lines after it fill that
// package until the next heading. Version table lines match neither key and are passed over.
std::map<std::string, Policy> read_policy(std::string_view text) {
  std::map<std::string, Policy> out;
  Policy* current = nullptr;
  each_line(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (line.front() != ' ' && line.back() == ':') {
      // Only the last colon is cut, so the heading "libc6:amd64:" gives "libc6:amd64".
      const auto name = text::trim_ascii(line.substr(0, line.size() - 1));
      // Map entries do not move when others are added, so the pointer stays good. An empty name
      // sets it to null, and the lines under that heading are ignored.
      current = name.empty() ? nullptr : &out[text::lossy_utf8(name)];
      return;
    }
    if (!current) return;
    const auto trimmed = text::trim_ascii(line);
    // Both keys are ten characters long, colon included.
    if (trimmed.starts_with("Installed:")) current->installed = ad::version_or_none(trimmed.substr(10));
    else if (trimmed.starts_with("Candidate:")) current->candidate = ad::version_or_none(trimmed.substr(10));
  });
  return out;
}

// "Inst bash [5.2-1] (5.2-2 Debian:12/stable [amd64])" gives name "bash", from "5.2-1", to "5.2-2"
// and origin "Debian:12/stable". A line that breaks this form before the new version is skipped,
// and the others still count.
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
    // A package that is not installed yet has no bracket here, and its from stays empty.
    if (line.starts_with("[")) {
      const auto close = line.find(']');
      if (close == std::string_view::npos) return;
      u.from = text::lossy_utf8(line.substr(1, close - 1));
      line.remove_prefix(close + 1);
      line = text::trim_ascii(line);
    }
    if (!line.starts_with("(")) return;
    const auto close = line.find(')');
    // Without a closing parenthesis the rest of the line is taken.
    std::string_view inside = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
    const auto blank = inside.find(' ');
    u.to = text::lossy_utf8(inside.substr(0, blank));
    if (u.to.empty()) return;
    if (blank != std::string_view::npos) {
      inside.remove_prefix(blank + 1);
      // Cuts the architecture off at " ["; when there is none, the whole rest is the origin.
      u.origin = text::lossy_utf8(text::trim_ascii(inside.substr(0, inside.find(" ["))));
    }
    out.push_back(std::move(u));
  });
  return out;
}

std::filesystem::path apt_get() { return ad::system_tool("CORVANTIS_APT_GET", "apt-get"); }
std::filesystem::path apt_cache() { return ad::system_tool("CORVANTIS_APT_CACHE", "apt-cache"); }
std::filesystem::path dpkg_deb() { return ad::system_tool("CORVANTIS_DPKG_DEB", "dpkg-deb"); }

// The first character may not be a sign, which keeps options out; the loop then also refuses
// capitals, the first character included. "libc6:amd64" passes, while "libc6:", "a:b:c" and "-s"
// do not.
bool plain_package_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || !std::isalnum(static_cast<unsigned char>(name.front()))) return false;
  bool colon = false;
  for (const char c : name) {
    const bool lower = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == ':') {
      if (colon) return false;
      colon = true;
    } else if (!lower && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return name.back() != ':';
}

// "=", "/" and spaces are refused, so name + "=" + version stays one word with one meaning for
// apt. Unlike in a name, capitals are allowed and colons are not counted; valid_update adds the
// debian_version check.
bool plain_package_version(std::string_view version) {
  if (version.empty() || version.size() > 200 || !std::isalnum(static_cast<unsigned char>(version.front())))
    return false;
  for (const char c : version) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '~' && c != '-' && c != ':')
      return false;
  }
  return true;
}

// Collects the fields of one stanza at a time and judges them when it ends, so the order of the
// fields does not matter. The result may hold several digests if several stanzas match.
std::vector<std::string> read_indexed_sha256(std::string_view text, std::string_view name, std::string_view version) {
  std::vector<std::string> out;
  std::string package, at_version, sha;
  auto close = [&] {
    // Names are compared without ":arch", because the Package field does not carry it, but the
    // version has to match exactly. A SHA-256 is 32 bytes, hence 64 hex digits.
    if (ad::bare(package) == ad::bare(name) && at_version == version && sha.size() == 64 && text::is_hex_text(sha))
      out.push_back(text::ascii_lower(sha));
    package.clear();
    at_version.clear();
    sha.clear();
  };
  each_line(text, [&](std::string_view line) {
    // A blank line ends the stanza. Leaving here also means the next check never takes the front
    // of an empty line.
    if (text::trim_ascii(line).empty()) return close();
    // Indented lines continue the field above, such as a description, and could hold text that
    // looks like a key.
    if (line.front() == ' ') return;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto key = line.substr(0, colon);
    const auto value = std::string(text::trim_ascii(line.substr(colon + 1)));
    if (key == "Package") package = value;
    else if (key == "Version") at_version = value;
    else if (key == "SHA256") sha = value;
  });
  // The last stanza may have no blank line after it.
  close();
  return out;
}

// The plain checks come first because both texts become part of the tool's argument. An empty
// result covers a refused name, a failed tool and an unknown version alike.
std::vector<std::string> indexed_sha256(const std::string& name, const std::string& version) {
  if (!plain_package_name(name) || !plain_package_version(version)) return {};
  auto text = ad::run(apt_cache(), {"show", name + "=" + version}, ad::kPolicyTime);
  if (!text) return {};
  return read_indexed_sha256(*text, name, version);
}

// Simulates with -s, so nothing is installed, and goes without apt's lock. With --only-upgrade a
// package that is not installed brings nothing, and the answer is empty.
std::string upgrade_origin(const std::string& name, const std::string& version) {
  if (!plain_package_name(name) || !plain_package_version(version)) return {};
  auto text = ad::run(apt_get(),
                      {"-s", "-o", "Debug::NoLocking=1", "install", "--only-upgrade", name + "=" + version},
                      ad::kUpgradeTime);
  if (!text) return {};
  for (const auto& u : read_upgrade(*text)) {
    // The simulation may list dependencies as well; only the asked package at the asked version
    // counts.
    if (ad::bare(u.name) != ad::bare(name) || u.to != version) continue;
    // "Debian:12.15/oldstable" gives "Debian"; an origin without a colon is returned whole.
    return u.origin.substr(0, u.origin.find(':'));
  }
  return {};
}

std::optional<DebFields> read_deb_fields(std::string_view text) {
  DebFields out;
  each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    // The colon test comes first: a line with a colon is not empty, so front() may be read.
    if (colon == std::string_view::npos || line.front() == ' ') return;
    const auto key = line.substr(0, colon);
    const auto value = text::lossy_utf8(text::trim_ascii(line.substr(colon + 1)));
    if (key == "Package") out.name = value;
    else if (key == "Version") out.version = value;
    else if (key == "Architecture") out.architecture = value;
  });
  // Name and version have to be plain, or the whole answer is dropped. The architecture is not
  // checked here and may be empty.
  if (!plain_package_name(out.name) || !plain_package_version(out.version)) return std::nullopt;
  return out;
}

std::optional<DebFields> deb_fields(const std::filesystem::path& file) {
  // With several fields asked for, dpkg-deb prints "Key: value" lines, the form read_deb_fields
  // needs; for a single field it prints the bare value.
  auto text = ad::run(dpkg_deb(), {"--field", file.string(), "Package", "Version", "Architecture"},
                      std::chrono::seconds(60));
  if (!text) return std::nullopt;
  return read_deb_fields(*text);
}

std::optional<std::string> file_sha256(const std::filesystem::path& file) {
  auto opened = fs::ReadFile::open(file);
  if (!opened) return std::nullopt;
  digest::Digest sum(digest::Algorithm::sha256);
  // Reads 64 KiB at a time, so a large package is never held in memory whole.
  std::vector<std::uint8_t> buffer(1u << 16);
  for (;;) {
    auto got = opened->read(buffer);
    // A read error gives none instead of the digest of the part read so far.
    if (!got) return std::nullopt;
    if (*got == 0) break;
    sum.update(std::span(buffer.data(), *got));
  }
  return sum.finish_hex();
}

std::optional<std::vector<Upgrade>> simulated_upgrade() {
  auto text = ad::run(apt_get(), {"-s", "-o", "Debug::NoLocking=1", "upgrade"}, ad::kUpgradeTime);
  if (!text) return std::nullopt;
  return read_upgrade(*text);
}

}  // namespace apt

// The emulation is used when apt is not among the host sources or when its folder exists. This is
// asked anew at each call, so creating or removing the folder switches the next call. If the
// folder cannot be looked up, it counts as not there.
bool emulation_chosen() {
  if (!host_sources().apt) return true;
  std::error_code ec;
  return std::filesystem::exists(machine_folder(), ec);
}

// Besides listing, this refreshes the shared catalogue for all archive packages at once, so the
// catalog_package calls that follow need not run the tools for each package.
std::expected<Listing, ManagerError> list_installed() {
  if (emulation_chosen()) return emulated::list_installed();
  if (auto ok = ad::archive_present(); !ok) return std::unexpected(ok.error());
  Listing listing;
  listing.installed = ad::host_installed(listing.version);
  std::vector<std::string> names;
  for (const auto& iv : listing.installed) {
    // Bundles have no archive name and drop out here, so apt is asked only about its own packages.
    if (auto name = package_id::archive_name(iv.id)) names.push_back(std::move(*name));
  }
  ad::ask_archive(names);
  return listing;
}

// Builds the installed list anew and does not touch the catalogue. A scope other than "user"
// counts as the computer's.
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
  const auto archive = package_id::archive_name(id);
  // Bundle ids end here too: the archive has no catalogue entry for them.
  if (!archive) return std::optional<CatalogPackage>();
  const std::string& name = *archive;
  bool asked = false;
  // Used twice, before and after asking the archive. It copies the policy out while it has the
  // slot, so nothing points into shared data afterwards.
  const auto lookup = [&]() -> std::optional<std::pair<apt::Policy, bool>> {
    auto found = ad::catalogue_slot().with([&](ad::Catalogue& c) -> std::optional<std::pair<apt::Policy, bool>> {
      asked = c.asked.contains(name);
      auto it = c.policy.find(name);
      // The exact name goes first; the archive may list its own architecture's packages without
      // ":arch".
      if (it == c.policy.end()) it = c.policy.find(ad::bare(name));
      if (it == c.policy.end()) return std::nullopt;
      const bool offered = !c.offered || c.offered->contains(name) || c.offered->contains(ad::bare(name));
      return std::pair{it->second, offered};
    });
    // The outer optional is that of the slot access, the inner one that of the search; either
    // being empty means not found.
    return found ? *found : std::nullopt;
  };
  auto found = lookup();
  // Asks the archive only about a name it was never asked about. A name it was asked about and did
  // not know stays without an answer until the catalogue is refreshed.
  if (!found && !asked) {
    ad::ask_archive({name});
    found = lookup();
  }
  // A package whose candidate is "(none)" has no version to install and counts as absent from the
  // catalogue.
  if (!found || !found->first.candidate) return std::optional<CatalogPackage>();
  // The candidate is the only version given, so default_version returns it.
  CatalogPackage package;
  package.id = id;
  package.versions = {*found->first.candidate};
  package.offers_updates = found->second;
  return std::optional<CatalogPackage>(std::move(package));
}

// Surrounding blanks are trimmed first, so they do not affect the order.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  if (emulation_chosen()) return emulated::compare_versions(a, b);
  return debian_version::compare(text::trim_ascii(a), text::trim_ascii(b));
}

std::expected<DownloadResult, ManagerError> download(const std::string& id, const std::string& version,
                                                     bool for_this_user, const std::filesystem::path& folder,
                                                     std::optional<InstallerKind> kind) {
  if (emulation_chosen()) return emulated::download(id, version, for_this_user, folder, kind);
  // One version of one package of the archive: its package file as the
  // archive gives it, and a manifest whose digest is the archive's index's,
  // which the archive took only from release files it verified.
  (void)for_this_user;
  constexpr std::uint32_t kNoSuchInstaller = 0x8A150010;
  constexpr int kStatusDownloadFailed = 2;
  const auto archive = package_id::archive_name(id);
  // The archive has one kind of package file, so asking for any installer kind finds nothing.
  // Bundle and catalogue ids stop here as well.
  if (!archive || kind || !package_id::valid_update(id, version))
    return DownloadResult{kStatusNoApplicableInstaller, kNoSuchInstaller};
  if (auto ok = ad::archive_present(); !ok) return std::unexpected(ok.error());
  const std::string& name = *archive;
  // Asked before the download: without an indexed digest there would be nothing to compare the
  // file with.
  const auto indexed = apt::indexed_sha256(name, version);
  if (indexed.empty()) return DownloadResult{kStatusNoApplicableInstaller, kNoSuchInstaller};
  // The archive's tool writes into the folder it runs in: a fixed shell line
  // enters the folder, the tool and its words are passed apart.
  hidden::Command command;
  command.program = "/bin/sh";
  // The word after the script becomes $0, here apt-get's path, and the next becomes $1, the
  // folder. After the shift, "$@" is "download" and name=version. The shell never parses these
  // words as code, so spaces or quotes in a path do no harm.
  command.args = {"-c", "cd \"$1\" || exit 1; shift; exec \"$0\" \"$@\"", apt::apt_get().string(), folder.string(),
                  "download", name + "=" + version};
  auto fetched = hidden::run_with_timeout(std::move(command), ad::kDownloadTime);
  if (!fetched || fetched->status != 0)
    return std::unexpected(ManagerError{false, "The package archive did not give the package."});
  std::vector<std::filesystem::path> packages;
  std::error_code ec;
  // The file name is apt's choice, so the package is found by its ending.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".deb" && it->is_regular_file(ec)) packages.push_back(it->path());
  }
  // Exactly one is needed to know which file was fetched, so the folder may not hold another
  // ".deb" before the call.
  if (packages.size() != 1)
    return std::unexpected(ManagerError{false, "The package archive did not give the package."});
  const auto sum = apt::file_sha256(packages.front());
  // Matching any one of the indexed digests is enough. A mismatch comes back as a status with the
  // hash code, not as a ManagerError.
  if (!sum || std::find(indexed.begin(), indexed.end(), *sum) == indexed.end())
    return DownloadResult{kStatusDownloadFailed, kCodeHashCheckFailed};
  const std::string manifest = fmt::format(
      "PackageIdentifier: {}\nPackageVersion: {}\nInstallers:\n  - InstallerType: deb\n"
      "    InstallerSha256: {}\n    Scope: machine\n    ExpectedReturnCodes:\n"
      "      - InstallerReturnCode: 1618\n        ReturnResponse: installInProgress\n",
      id, version, *sum);
  // Written last, so this call leaves a manifest only beside a package whose digest matched.
  if (auto written = fs::replace_file(folder / "manifest.yaml", manifest); !written)
    return std::unexpected(ManagerError{false, written.error().display()});
  return DownloadResult{};
}

}  // namespace app_lib::platform::package_manager
