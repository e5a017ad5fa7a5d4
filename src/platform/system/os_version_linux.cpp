#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/system/os_version.h"

namespace app_lib::platform::os_version {

namespace {

using namespace std::chrono;

// An os-release file is a few hundred bytes; more than this is not read.
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

// Debian's stable releases: the security team's support ends about a year
// after the next release, the long-term support team's five years after the
// release. Dates as Debian announced them (trixie's security end is the
// planned one).
constexpr std::array<SupportedRelease, 6> kDebianReleases{{
    {"8", "jessie", 2018y / June / 17d, 2020y / June / 30d},
    {"9", "stretch", 2020y / July / 6d, 2022y / June / 30d},
    {"10", "buster", 2022y / September / 10d, 2024y / June / 30d},
    {"11", "bullseye", 2024y / August / 14d, 2026y / August / 31d},
    {"12", "bookworm", 2026y / June / 10d, 2028y / June / 30d},
    {"13", "trixie", 2028y / August / 9d, 2030y / June / 30d},
}};

// The first os-release file there is below `root`, at most
// `kMaxOsReleaseBytes` of it.
std::optional<std::string> os_release_text(const std::filesystem::path& root) {
  // Read as a regular file only, never through a last link (the usual link
  // at /etc leads to the second name, which is then read).
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    auto text = fs::read_text_up_to(root / file, kMaxOsReleaseBytes);
    if (!text) continue;
    text->resize(std::min(text->size(), kMaxOsReleaseBytes));
    return std::move(*text);
  }
  return std::nullopt;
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
  const std::string release = os_release_text("/").value_or("");
  out.name = os_release_value(release, "PRETTY_NAME");
  if (!out.name) out.name = os_release_value(release, "NAME");
  if (!out.name && have_uts && uts.sysname[0] != '\0') out.name = std::string(uts.sysname);
  if (have_uts && uts.release[0] != '\0') out.build = "kernel " + std::string(uts.release);
  return out;
}

Release parse_release(std::string_view text) {
  Release out;
  out.id = os_release_value(text, "ID").value_or("linux");
  out.id_like = os_release_value(text, "ID_LIKE").value_or("");
  out.version_id = os_release_value(text, "VERSION_ID").value_or("");
  out.codename = os_release_value(text, "VERSION_CODENAME").value_or("");
  out.name = os_release_value(text, "PRETTY_NAME").value_or(os_release_value(text, "NAME").value_or(out.id));
  return out;
}

std::optional<Release> read_release(const std::filesystem::path& root) {
  auto text = os_release_text(root);
  if (!text) return std::nullopt;
  return parse_release(*text);
}

std::span<const SupportedRelease> supported_releases() {
  return kDebianReleases;
}

}  // namespace app_lib::platform::os_version
