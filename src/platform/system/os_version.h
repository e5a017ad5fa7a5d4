// The operating system's product name and build, as the system reports them.
#pragma once

#include <optional>
#include <string>

namespace app_lib::platform::os_version {

struct NameAndBuild {
  // The product name ("Debian GNU/Linux 12 (bookworm)"); on this host the
  // PRETTY_NAME of /etc/os-release, else its NAME, else the kernel's name.
  std::optional<std::string> name;
  // "build " and the system's build; on this host the kernel release.
  std::optional<std::string> build;
};

NameAndBuild read();

}  // namespace app_lib::platform::os_version
