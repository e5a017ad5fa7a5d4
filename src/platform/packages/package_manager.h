// The package manager: what it lists as installed, its catalogue of package
// versions, its version order and its download of one version's installer
// with the manifest that describes it.
//
// Here it is an emulation under the platform root, "package_manager/":
//   catalog/<id>/<version>/      one catalogue version: its manifest (.yaml)
//                                and its installer file (with an optional
//                                "<installer>.p7s" signature beside it)
//   catalog/<id>/no_update       the catalogue has newer versions but offers
//                                none as an update
//   installed/*.json             one installed package each (machine-wide
//                                ones under the platform root, the person's
//                                under the person's own state root):
//                                {id, name, publisher, version, scope,
//                                 location, installer_type, product_codes,
//                                 family_names}
//   faults.json                  answers to inject: {missing, version,
//                                list_status, list_code, download_status,
//                                download_code}
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform::package_manager {

// Status words of a download, and the extended code of the manager's own
// installer-hash check.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBlockedByPolicy = 1;
inline constexpr int kStatusNoApplicableInstaller = 7;
inline constexpr int kStatusAgreementsNotAccepted = 8;
inline constexpr std::uint32_t kCodeHashCheckFailed = 0x8A150011;

// Installer kinds a download may ask for (the published numbers).
enum class InstallerKind { Inno = 1, Wix = 2, Msi = 3, Nullsoft = 4, Exe = 7, Burn = 8 };
std::string_view kind_word(InstallerKind kind);

// Why the manager gave no answer.
struct ManagerError {
  bool not_registered = false;  // the manager is not installed
  std::string text;
};

// One installed package as the manager lists it.
struct InstalledVersion {
  std::string id;
  std::string name;
  std::optional<std::string> publisher;
  std::string version;
  std::string scope;  // the installed-scope metadata ("user", "machine" ...)
  std::string location;
  std::string installer_type;
  std::vector<std::string> product_codes;
  std::vector<std::string> family_names;
  // A failed run left it half set up (the system's package database says so).
  bool needs_repair = false;
};

// A catalogue package: its versions, newest first.
struct CatalogPackage {
  std::string id;
  std::vector<std::string> versions;
  bool offers_updates = true;
  std::optional<std::string> default_version() const {
    return versions.empty() ? std::nullopt : std::optional<std::string>(versions.front());
  }
};

struct Listing {
  std::string version;  // the manager's own version text
  std::vector<InstalledVersion> installed;
};

// Everything installed, the person's and the computer's. Fails when the
// manager is missing or its listing status is not ok.
std::expected<Listing, ManagerError> list_installed();

// The installed package of this id (exact, as the manager's id filter
// matches) in the asked scope; none when it is not installed so.
std::expected<std::optional<InstalledVersion>, ManagerError> find_installed(const std::string& id,
                                                                            bool for_this_user);

// The catalogue's package of this id; none when the catalogue has none.
std::expected<std::optional<CatalogPackage>, ManagerError> catalog_package(const std::string& id);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b` by the
// manager's version order; none when either is not a version it reads.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether the manager offers an update for the installed package.
bool update_available(const InstalledVersion& installed, const CatalogPackage& package);

struct DownloadResult {
  int status = kStatusOk;
  std::uint32_t extended_code = 0;
};

// Puts the version's installer and manifest into `folder`.
std::expected<DownloadResult, ManagerError> download(const std::string& id, const std::string& version,
                                                     bool for_this_user, const std::filesystem::path& folder,
                                                     std::optional<InstallerKind> kind);

// The emulation's folder under the platform root.
std::filesystem::path machine_folder();
// The person's installed packages' folder.
std::filesystem::path person_installed_folder();

}  // namespace app_lib::platform::package_manager
