#include <sys/utsname.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/system/os_version.h"

namespace app_lib::platform::os_version {

namespace {

// An os-release file is a few hundred bytes; more than this is not read.
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

// The first os-release file there is, read once and at most
// `kMaxOsReleaseBytes` of it.
std::string os_release_text() {
  // Read as a regular file only, never through a last link (the usual link
  // at /etc leads to the second name, which is then read).
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = fs::read_text_up_to(file, kMaxOsReleaseBytes);
    if (!text) continue;
    text->resize(std::min(text->size(), kMaxOsReleaseBytes));
    return std::move(*text);
  }
  return {};
}

// The first non-empty value of one KEY=value line, quotes removed.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

NameAndBuild read() {
  NameAndBuild out;
  struct utsname uts {};
  const bool have_uts = ::uname(&uts) == 0;
  const std::string release = os_release_text();
  out.name = os_release_value(release, "PRETTY_NAME");
  if (!out.name) out.name = os_release_value(release, "NAME");
  if (!out.name && have_uts && uts.sysname[0] != '\0') out.name = std::string(uts.sysname);
  if (have_uts && uts.release[0] != '\0') out.build = "build " + std::string(uts.release);
  return out;
}

}  // namespace app_lib::platform::os_version
