// How this system's installers look: what the update server is asked for, the
// file name an installer of a version has, how an installer is recognised,
// and the command that installs one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace app_lib::platform::package {

// What the update server is told about this computer.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kBundleType = "deb";

// The package's name: the product name in lower case.
std::string package_name(std::string_view product);

// "{package}_{version}_amd64.deb".
std::string installer_file_name(std::string_view product, std::string_view version);

// Whether the bytes begin as a Debian package does.
bool looks_like_installer(std::span<const std::uint8_t> bytes);
// The installer check's text when they do not.
inline constexpr std::string_view kNotAnInstaller = "that is not a Debian package";

// The command that installs `<job folder>/tmp/<installer_name>` (run as root,
// in the job folder): the package manager, which brings the dependencies too
// and never moves to an older version.
ProcessCommand runner_install(const std::filesystem::path& job_folder, std::string_view installer_name);

}  // namespace app_lib::platform::package
