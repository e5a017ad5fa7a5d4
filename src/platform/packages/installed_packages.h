// The packages this computer's own package managers installed: the system
// package database's installed packages and the application bundles, as the
// installed-programs list and the software check read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
  // A failed install, update or removal left it half set up: dpkg holds it
  // unpacked, half-installed, half-configured or waiting on triggers, or says
  // it must be installed again.
  bool needs_repair = false;
  // Those of the files `list` was asked about that the package installed, as
  // they were asked.
  std::vector<std::string> asked_files;
};

// Everything installed that the host sources in force allow reading. Each
// system package also names which of the `asked` files (paths with their
// ASCII letters lowered) it installed.
std::vector<HostPackage> list(const std::unordered_set<std::string>& asked = {});
// The system packages that were removed with their configuration files left
// (dpkg's state "rc"), from the same status file.
std::vector<HostPackage> config_left();

// ---- Readers, pure text work ----

// Purges a package removed with its configuration files left
// (`dpkg --purge`, as root); the package manager's words when it fails. A name
// that is not a package name is refused before anything runs.
std::expected<void, std::string> purge(std::string_view name);

// The installed packages of a package database status file (stanzas whose
// Status says the package's files are there: installed, or left half set up
// by a failed run, which marks it as needing repair), or with `config_left`
// the removed ones whose configuration files stay ("deinstall ok
// config-files", "purge ok config-files"); no install time or folder.
std::vector<HostPackage> read_dpkg_status(std::string_view text, bool config_left = false);
// The record dpkg keeps of one package: its version and whether it is
// installed whole ("install ok installed"); none when the database does not
// list it as installed (or cannot be read).
struct PackageRecord {
  std::string version;
  bool needs_repair = false;
};
std::optional<PackageRecord> package_record(std::string_view name);

// Which of the `asked` paths (ASCII letters lowered) a package's file list
// names, a path of /bin, /sbin or /lib also under /usr (where they lie on a
// system whose /usr is merged).
std::vector<std::string> files_named(std::string_view file_list,
                                     const std::unordered_set<std::string>& asked);

// A maintainer line without its mail address ("Name <mail>" -> "Name").
std::optional<std::string> publisher_of(std::string_view maintainer);
// The folder every path of a file list lies under; empty when that is only
// the root.
std::string common_folder(std::string_view file_list);
// The bundles of the bundle manager's tab-separated listing of
// application, name, version, origin, installation and size.
std::vector<HostPackage> read_flatpak_list(std::string_view text);

}  // namespace app_lib::platform::installed_packages
