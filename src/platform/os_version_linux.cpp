#include <sys/utsname.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/os_version.h"

namespace app_lib::platform::os_version {

namespace {

// The value of one KEY=value line of an os-release file, quotes removed.
std::optional<std::string> os_release_value(std::string_view key) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
      std::string value = line.substr(key.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

NameAndBuild read() {
  NameAndBuild out;
  struct utsname uts {};
  const bool have_uts = ::uname(&uts) == 0;
  out.name = os_release_value("PRETTY_NAME");
  if (!out.name) out.name = os_release_value("NAME");
  if (!out.name && have_uts && uts.sysname[0] != '\0') out.name = std::string(uts.sysname);
  if (have_uts && uts.release[0] != '\0') out.build = "build " + std::string(uts.release);
  return out;
}

}  // namespace app_lib::platform::os_version
