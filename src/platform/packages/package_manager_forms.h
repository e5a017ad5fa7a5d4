// The two forms behind the package manager's calls: the emulation under the
// platform root and this computer's own package archive. The calls of
// package_manager.h choose one per call.
#pragma once

#include "platform/packages/package_manager.h"

namespace app_lib::platform::package_manager {

// Whether the emulation answers: its folder exists under the platform root,
// or the host's package archive is not to be asked.
bool emulation_chosen();

namespace emulated {
std::expected<Listing, ManagerError> list_installed();
std::expected<std::optional<InstalledVersion>, ManagerError> find_installed(const std::string& id, bool for_this_user);
std::expected<std::optional<CatalogPackage>, ManagerError> catalog_package(const std::string& id);
std::optional<int> compare_versions(std::string_view a, std::string_view b);
std::expected<DownloadResult, ManagerError> download(const std::string& id, const std::string& version,
                                                     bool for_this_user, const std::filesystem::path& folder,
                                                     std::optional<InstallerKind> kind);
}  // namespace emulated

}  // namespace app_lib::platform::package_manager
