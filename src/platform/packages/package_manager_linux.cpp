#include "platform/packages/package_manager.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <system_error>

#include "base/json/reader.h"
#include "platform/fs/fs.h"
#include "platform/packages/package_manager_forms.h"
#include "platform/system/paths.h"

namespace app_lib::platform::package_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEmulationFileLimit = 1 << 20;

std::expected<std::string, IoError> fs_read_up_to(const fs::path& path) {
  return platform::fs::read_text_up_to(path, kEmulationFileLimit);
}

struct PmFaults {
  bool missing = false;
  std::string version = "1.9.25180";
  int list_status = 0;
  std::uint32_t list_code = 0;
  std::optional<int> download_status;
  std::uint32_t download_code = 0;
};

std::optional<std::string> read_small_file(const fs::path& path) {
  auto text = fs_read_up_to(path);
  if (!text || text->size() > kEmulationFileLimit) return std::nullopt;
  return std::move(*text);
}

std::optional<json::Value> read_json_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string text_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<std::string> texts_at(const json::Value& v, const char* key) {
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

PmFaults read_faults() {
  PmFaults out;
  auto v = read_json_file(machine_folder() / "faults.json");
  if (!v || !v->is_object()) return out;
  auto number = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = v->find(key);
    if (it == v->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  if (auto it = v->find("missing"); it != v->end() && it->is_boolean()) out.missing = it->get<bool>();
  if (auto it = v->find("version"); it != v->end() && it->is_string()) out.version = it->get<std::string>();
  if (auto n = number("list_status")) out.list_status = static_cast<int>(*n);
  if (auto n = number("list_code")) out.list_code = static_cast<std::uint32_t>(*n);
  if (auto n = number("download_status")) out.download_status = static_cast<int>(*n);
  if (auto n = number("download_code")) out.download_code = static_cast<std::uint32_t>(*n);
  return out;
}

std::expected<void, ManagerError> manager_present(const PmFaults& faults) {
  if (faults.missing)
    return std::unexpected(ManagerError{true, "PackageManager: App Installer is not registered"});
  return {};
}

std::vector<InstalledVersion> read_installed_folder(const fs::path& folder) {
  std::vector<std::pair<std::string, InstalledVersion>> named;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (entry.path().extension() != ".json" || !entry.is_regular_file(ec)) continue;
    auto v = read_json_file(entry.path());
    if (!v || !v->is_object()) continue;
    InstalledVersion iv;
    iv.id = text_at(*v, "id");
    iv.name = text_at(*v, "name");
    if (auto p = text_at(*v, "publisher"); !p.empty()) iv.publisher = p;
    iv.version = text_at(*v, "version");
    iv.scope = text_at(*v, "scope");
    iv.location = text_at(*v, "location");
    iv.installer_type = text_at(*v, "installer_type");
    iv.product_codes = texts_at(*v, "product_codes");
    iv.family_names = texts_at(*v, "family_names");
    named.emplace_back(entry.path().filename().string(), std::move(iv));
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstalledVersion> out;
  for (auto& [name, iv] : named) out.push_back(std::move(iv));
  return out;
}

std::vector<InstalledVersion> all_installed() {
  const fs::path machine = machine_folder() / "installed";
  const fs::path person = person_installed_folder();
  auto out = read_installed_folder(machine);
  std::error_code ec;
  if (!fs::equivalent(machine, person, ec)) {
    for (auto& iv : read_installed_folder(person)) out.push_back(std::move(iv));
  }
  return out;
}

bool is_user_scope(std::string_view scope) {
  if (scope.size() != 4) return false;
  std::string lower;
  for (char c : scope) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "user";
}

// A catalogue id that names one folder of the catalogue and nothing else.
bool plain_catalog_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("/\\") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

struct VersionPart {
  std::uint64_t number = 0;
  std::string rest;
};

std::optional<std::vector<VersionPart>> version_parts(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::vector<VersionPart> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    VersionPart part;
    std::size_t digits = 0;
    while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
    if (digits > 0) {
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + digits, part.number);
      if (ec != std::errc()) part.number = UINT64_MAX;
    }
    part.rest = std::string(piece.substr(digits));
    out.push_back(std::move(part));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (out.size() > 1 && out.back().number == 0 && out.back().rest.empty()) out.pop_back();
  return out;
}

std::optional<std::string> manifest_installer_type(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto ext = it->path().extension().string();
    if (ext != ".yaml" && ext != ".yml") continue;
    auto text = read_small_file(it->path());
    if (!text) continue;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      const auto at = line.find("InstallerType:");
      if (at == std::string::npos) continue;
      std::string value = line.substr(at + 14);
      std::string out;
      for (char c : value) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '"' || c == '\'') continue;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view kind_word(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Inno:
      return "inno";
    case InstallerKind::Wix:
      return "wix";
    case InstallerKind::Msi:
      return "msi";
    case InstallerKind::Nullsoft:
      return "nullsoft";
    case InstallerKind::Exe:
      return "exe";
    case InstallerKind::Burn:
      return "burn";
  }
  return "exe";
}

fs::path machine_folder() {
  return folders().root / "package_manager";
}

fs::path person_installed_folder() {
  return user_state_root() / "package_manager" / "installed";
}

std::expected<Listing, ManagerError> emulated::list_installed() {
  const auto faults = read_faults();
  if (auto ok = manager_present(faults); !ok) return std::unexpected(ok.error());
  if (faults.list_status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", faults.list_code);
    return std::unexpected(ManagerError{false, "winget could not list what is installed (status " +
                                                   std::to_string(faults.list_status) + ", 0x" + code + ")"});
  }
  return Listing{faults.version, all_installed()};
}

std::expected<std::optional<InstalledVersion>, ManagerError> emulated::find_installed(const std::string& id,
                                                                            bool for_this_user) {
  const auto faults = read_faults();
  if (auto ok = manager_present(faults); !ok) return std::unexpected(ok.error());
  for (auto& iv : all_installed()) {
    if (iv.id != id || iv.version.empty()) continue;
    if (is_user_scope(iv.scope) == for_this_user) return std::optional<InstalledVersion>(std::move(iv));
  }
  return std::optional<InstalledVersion>();
}

std::expected<std::optional<CatalogPackage>, ManagerError> emulated::catalog_package(const std::string& id) {
  const auto faults = read_faults();
  if (auto ok = manager_present(faults); !ok) return std::unexpected(ok.error());
  if (!plain_catalog_id(id)) return std::optional<CatalogPackage>();
  const fs::path folder = machine_folder() / "catalog" / id;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::optional<CatalogPackage>();
  CatalogPackage package;
  package.id = id;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) package.versions.push_back(it->path().filename().string());
  }
  std::sort(package.versions.begin(), package.versions.end(), [](const std::string& a, const std::string& b) {
    const auto order = emulated::compare_versions(a, b);
    if (order && *order != 0) return *order > 0;
    return a > b;
  });
  package.offers_updates = !fs::exists(folder / "no_update", ec);
  return std::optional<CatalogPackage>(std::move(package));
}

std::optional<int> emulated::compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a);
  auto pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  const std::size_t n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    const VersionPart x = i < pa->size() ? (*pa)[i] : VersionPart{};
    const VersionPart y = i < pb->size() ? (*pb)[i] : VersionPart{};
    if (x.number != y.number) return x.number < y.number ? -1 : 1;
    if (x.rest != y.rest) {
      // A part with a suffix (1-beta) comes before the same number without one.
      if (x.rest.empty()) return 1;
      if (y.rest.empty()) return -1;
      return x.rest < y.rest ? -1 : 1;
    }
  }
  return 0;
}

bool update_available(const InstalledVersion& installed, const CatalogPackage& package) {
  if (!package.offers_updates) return false;
  const auto latest = package.default_version();
  if (!latest) return false;
  const auto order = compare_versions(installed.version, *latest);
  return order && *order < 0;
}

std::expected<DownloadResult, ManagerError> emulated::download(const std::string& id, const std::string& version,
                                                     bool for_this_user, const fs::path& folder,
                                                     std::optional<InstallerKind> kind) {
  (void)for_this_user;
  const auto faults = read_faults();
  if (auto ok = manager_present(faults); !ok) return std::unexpected(ok.error());
  if (faults.download_status) return DownloadResult{*faults.download_status, faults.download_code};
  if (!plain_catalog_id(id) || !plain_catalog_id(version))
    return DownloadResult{kStatusNoApplicableInstaller, 0};
  const fs::path source = machine_folder() / "catalog" / id / version;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return DownloadResult{kStatusNoApplicableInstaller, 0x8A150010};
  if (kind) {
    const auto type = manifest_installer_type(source);
    if (!type || *type != kind_word(*kind)) return DownloadResult{kStatusNoApplicableInstaller, 0x8A150010};
  }
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    fs::copy_file(it->path(), folder / it->path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ManagerError{false, "0x80070005 " + ec.message()});
  }
  if (ec) return std::unexpected(ManagerError{false, "0x80070002 " + ec.message()});
  return DownloadResult{};
}

}  // namespace app_lib::platform::package_manager
