// The packages this computer's own package managers installed: the system
// package database's installed packages and the application bundles, as the
// installed-programs list and the software check read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::installed_packages {

struct HostPackage {
  std::string source;  // "dpkg" or "flatpak"
  // The package's name ("+:arch" for one installed once per architecture),
  // or the bundle's application id.
  std::string id;
  std::string name;  // what a person reads: the package (as its id), the bundle's name
  std::string version;
  std::optional<std::string> publisher;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> installed_on;  // "yyyy-mm-dd"
  std::string folder;                       // where its files lie; empty when unknown
  bool for_this_user = false;
};

// Everything installed that the host sources in force allow reading.
std::vector<HostPackage> list();
// The system packages that were removed with their configuration files left
// (dpkg's state "rc"), from the same status file.
std::vector<HostPackage> config_left();

// ---- Readers, pure text work ----

// Purges a package removed with its configuration files left
// (`dpkg --purge`, as root); the package manager's words when it fails. A name
// that is not a package name is refused before anything runs.
std::expected<void, std::string> purge(std::string_view name);

// The installed packages of a package database status file (stanzas whose
// Status is "install ok installed"), or with `config_left` the removed ones
// whose configuration files stay ("deinstall ok config-files", "purge ok
// config-files"); no install time or folder.
std::vector<HostPackage> read_dpkg_status(std::string_view text, bool config_left = false);
// A maintainer line without its mail address ("Name <mail>" -> "Name").
std::optional<std::string> publisher_of(std::string_view maintainer);
// The folder every path of a file list lies under; empty when that is only
// the root.
std::string common_folder(std::string_view file_list);
// The bundles of the bundle manager's tab-separated listing of
// application, name, version, origin, installation and size.
std::vector<HostPackage> read_flatpak_list(std::string_view text);

}  // namespace app_lib::platform::installed_packages
