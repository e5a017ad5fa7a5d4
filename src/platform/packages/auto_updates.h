// How this computer installs its updates by itself: the package manager's
// unattended upgrades, their settings in APT's configuration and the timer
// that starts APT's daily job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::auto_updates {

enum class Timer { Enabled, Disabled, Masked, Missing };

struct Settings {
  // Whether the unattended-upgrades package is installed; none when the
  // package database could not be read.
  std::optional<bool> installed;
  // The last setting of APT::Periodic::Update-Package-Lists and of
  // APT::Periodic::Unattended-Upgrade as APT reads its files; none when unset.
  std::optional<std::string> update_lists;
  std::optional<std::string> unattended_upgrade;
  // The systemd timer apt-daily-upgrade.timer, which starts the daily job.
  Timer timer = Timer::Missing;
};

// Read below `root` ("/" for this computer's own): the package database in
// var/lib/dpkg, etc/apt/apt.conf.d/* in APT's order then etc/apt/apt.conf,
// and the timer's unit and links under etc/systemd/system and lib/systemd.
Settings read(const std::filesystem::path& root = "/");

// The value an APT configuration text gives `key` (compared as APT does,
// ignoring letter case), its last setting winning; `#clear` of the key or a
// scope above it forgets what came before. `value` holds what earlier files
// gave and is changed in place.
void apply_apt_config(std::string_view text, std::string_view key, std::optional<std::string>& value);

// The names of a configuration folder's files that APT reads, in its order:
// lexical, only names of letters, digits, "_", "-" and ".", without the
// suffixes it skips (".dpkg-old", ".disabled", "~" ...).
std::vector<std::string> apt_parts_order(std::vector<std::string> names);

// Whether an APT::Periodic interval value turns its job on ("1", "always";
// not "0", empty or unset).
bool periodic_on(const std::optional<std::string>& value);

}  // namespace app_lib::platform::auto_updates
