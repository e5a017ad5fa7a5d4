#include "platform/packages/package_install.h"

#include <fmt/format.h>

#include "platform/security/elevation.h"

namespace app_lib::platform::package_install {
namespace {

constexpr const char* kPackageTool = "/usr/bin/apt-get";
// The elevation's text for a question the person declined.
constexpr std::string_view kNotGiven = "Administrator permission was not given.";

}  // namespace

std::expected<void, Failure> install_elevated(const std::filesystem::path& package_file,
                                              std::chrono::milliseconds wait) {
  // The tool reads an argument with a "/" and the ".deb" ending as a file to
  // install, anything else as a package name to fetch.
  if (!package_file.is_absolute() || package_file.extension() != ".deb")
    return std::unexpected(
        Failure{FailureKind::NotStarted, fmt::format("{} is not a package file that can be installed", package_file.string())});
  const std::vector<std::string> args = {"install", "--yes", "--no-install-recommends", "-o", "Dpkg::Use-Pty=0",
                                         package_file.string()};
  auto code = elevation::run_elevated(kPackageTool, args, wait);
  if (!code) {
    const FailureKind kind = code.error() == kNotGiven ? FailureKind::PermissionNotGiven : FailureKind::NotStarted;
    return std::unexpected(Failure{kind, code.error()});
  }
  if (*code != 0)
    return std::unexpected(Failure{FailureKind::NotStarted, fmt::format("the installer ended with code {}", *code)});
  return {};
}

}  // namespace app_lib::platform::package_install
