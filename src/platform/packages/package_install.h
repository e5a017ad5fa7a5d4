// Installing a verified package of the program with an administrator's
// rights, as the person is asked for them: the way the app installs its own
// update when the update service cannot take it. Here the system's policy
// agent asks (through `elevation`), and the system's package tool installs
// the package file with the dependencies it names; an older version than the
// installed one is never put in its place.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace app_lib::platform::package_install {

// The longest an install may take, the person's answer included.
inline constexpr std::chrono::minutes kInstallWait{30};

enum class FailureKind {
  PermissionNotGiven,  // the person declined, or may not install
  NotStarted,          // the installer could not be started, or failed
};

struct Failure {
  FailureKind kind = FailureKind::NotStarted;
  std::string text;
};

// Installs the package file (an absolute path ending in ".deb") and waits for
// the package tool. Texts: the elevation's own ("Administrator permission was
// not given.", "could not ask for administrator permission: ...", "the
// elevated copy did not finish in time"), "the installer ended with code {n}",
// "{path} is not a package file that can be installed".
std::expected<void, Failure> install_elevated(const std::filesystem::path& package_file,
                                              std::chrono::milliseconds wait = kInstallWait);

}  // namespace app_lib::platform::package_install
