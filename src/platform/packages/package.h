// How this system's installers look: what the update server is asked for, the
// file name an installer of a version has, how an installer is recognised,
// and the command that installs one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/process.h"

namespace app_lib::platform::package {

// What the update server is told about this computer.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kBundleType = "deb";

// The package architecture of this computer, as the package's control file
// names it.
inline constexpr std::string_view kPackageArchitecture = "amd64";

// The package's name: the product name in lower case.
std::string package_name(std::string_view product);

// "{package}_{version}_{architecture}.deb".
std::string installer_file_name(std::string_view product, std::string_view version);

// Whether the bytes begin as a Debian package does.
bool looks_like_installer(std::span<const std::uint8_t> bytes);
// The installer check's text when they do not.
inline constexpr std::string_view kNotAnInstaller = "that is not a Debian package";

// The command that installs `<job folder>/tmp/<installer_name>` (run as root,
// in the job folder): the package manager, which brings the dependencies too
// and never moves to an older version.
ProcessCommand runner_install(const std::filesystem::path& job_folder, std::string_view installer_name);

// An installer started by `start_install`: it leads a session of its own, so
// nothing of it is tied to the process that started it, and it is never
// stopped by this object: dropping it leaves the installer running.
class RunningInstall {
 public:
  explicit RunningInstall(int pid) : pid_(pid) {}
  RunningInstall(RunningInstall&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  RunningInstall& operator=(RunningInstall&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  RunningInstall(const RunningInstall&) = delete;
  RunningInstall& operator=(const RunningInstall&) = delete;

  int pid() const { return pid_; }
  // Without waiting: nothing while it runs; its exit code once it has ended
  // (128 + the signal's number when a signal ended it); the system's error
  // text when the question fails.
  std::expected<std::optional<int>, std::string> exit_status();

 private:
  int pid_ = -1;
  std::optional<int> ended_;
};

// Starts the command in a session of its own, in its working folder, with
// standard input, output and error on the null device and only the
// environment given ("NAME=value" each).
std::expected<RunningInstall, std::string> start_detached(const ProcessCommand& command,
                                                          const std::vector<std::string>& environment);

// Starts `runner_install` for the job with the package manager's quiet
// environment and the job's "tmp" as the temporary folder.
std::expected<RunningInstall, std::string> start_install(const std::filesystem::path& job_folder,
                                                         std::string_view installer_name);

}  // namespace app_lib::platform::package
