// The ids of the packages this computer's package managers list, and the
// versions an update of one may ask for. This is the one place that says what
// a valid id is: every check of an update request, and every maker of an id,
// goes through it.
//
//   "apt:<name>"      a package of the package archive, by its dpkg name
//                     ("apt:bash", "apt:libc6:amd64"); versions in the
//                     archive's form, with epoch and "~" ("1:2.36-9~bpo1")
//   "flatpak:<app>"   an application bundle by its reverse-DNS id
//                     ("flatpak:org.gnome.Calculator")
//   "<Maker>.<App>"   a package of the emulated package manager's catalogue
//                     ("VideoLAN.VLC"): ASCII letters, digits, "+-._", with a "."
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform::package_id {

inline constexpr std::string_view kArchivePrefix = "apt:";
inline constexpr std::string_view kBundlePrefix = "flatpak:";

// Whether an update of package `id` to `version` may be asked for: a valid
// id of one of the three forms and a version in that form's own rules.
bool valid_update(std::string_view id, std::string_view version);

// Whether the id is one of this computer's own package managers' ("apt:",
// "flatpak:"), which their own tools install, rather than the catalogue's.
bool host_package(std::string_view id);

// The archive's package name of a valid "apt:" id; none for any other id.
std::optional<std::string> archive_name(std::string_view id);

// The id of an archive package ("apt:" + name) or of a bundle ("flatpak:" +
// its id), as the listing of installed packages gives them.
std::string archive_id(std::string_view name);
std::string bundle_id(std::string_view app);

}  // namespace app_lib::platform::package_id
