// The operating system's product name and build, as the system reports them,
// and the release it is with the security support its maker gives it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::platform::os_version {

struct NameAndBuild {
  // The product name ("Debian GNU/Linux 12 (bookworm)"); on this host the
  // PRETTY_NAME of /etc/os-release, else its NAME, else the kernel's name.
  std::optional<std::string> name;
  // Which build of the system runs: on Windows "build " and its build number;
  // on this host "kernel " and the kernel's release ("kernel 6.1.0-18-amd64").
  std::optional<std::string> build;
};

NameAndBuild read();

// The release this computer runs, as its release file names it: on this host
// the values of os-release (empty when the file leaves one out).
struct Release {
  std::string id;          // ID: "debian", "ubuntu" ...
  std::string id_like;     // ID_LIKE: the families it is built on ("debian")
  std::string version_id;  // VERSION_ID: "12"; none on testing and unstable
  std::string codename;    // VERSION_CODENAME: "bookworm"
  std::string name;        // PRETTY_NAME, else NAME, else ID
  bool operator==(const Release&) const = default;
};

// The release file below `root` ("/" for this computer's own): etc/os-release,
// else usr/lib/os-release, read as a regular file only; none when neither
// reads.
std::optional<Release> read_release(const std::filesystem::path& root = "/");

// The values of one os-release text; ID defaults to "linux" as the file's
// format says.
Release parse_release(std::string_view text);

// One stable release of the system's maker and the end of its security
// support: first by the security team, then (where there is one) by the
// long-term support team.
struct SupportedRelease {
  std::string_view version_id;
  std::string_view codename;
  std::chrono::year_month_day security_end;
  std::chrono::year_month_day lts_end;
};

// The maker's stable releases, oldest first, with their support as known when
// this program was built. The maker's family id is `kReleasesFamily`.
std::span<const SupportedRelease> supported_releases();
inline constexpr std::string_view kReleasesFamily = "debian";

}  // namespace app_lib::platform::os_version
