#include "platform/package.h"

#include <algorithm>

namespace app_lib::platform::package {

std::string package_name(std::string_view product) {
  std::string name(product);
  std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return name;
}

std::string installer_file_name(std::string_view product, std::string_view version) {
  return package_name(product) + "_" + std::string(version) + "_amd64.deb";
}

bool looks_like_installer(std::span<const std::uint8_t> bytes) {
  // A Debian package is an ar archive whose first member is "debian-binary".
  constexpr std::string_view kStart = "!<arch>\ndebian-binary";
  if (bytes.size() < kStart.size()) return false;
  return std::equal(kStart.begin(), kStart.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

ProcessCommand runner_install(const std::filesystem::path& job_folder, std::string_view installer_name) {
  ProcessCommand command;
  command.program = "/usr/bin/apt-get";
  command.args = {"install",
                  "--yes",
                  "--no-install-recommends",
                  "-o",
                  "APT::Sandbox::User=root",
                  "-o",
                  "Dpkg::Options::=--force-confold",
                  "-o",
                  "Dpkg::Use-Pty=0",
                  "./tmp/" + std::string(installer_name)};
  command.working_folder = job_folder;
  return command;
}

}  // namespace app_lib::platform::package
