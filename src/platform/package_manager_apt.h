// What this computer's package archive tells: the readers of its policy
// listing (installed and candidate version per package) and of a simulated
// upgrade (the packages it would bring up to date), and the archive tools'
// places.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::package_manager::apt {

struct Policy {
  std::optional<std::string> installed;  // none for "(none)"
  std::optional<std::string> candidate;  // none for "(none)"
};

// One package the simulated upgrade would install.
struct Upgrade {
  std::string name;
  std::string from;    // the version installed now; empty when new
  std::string to;      // the version it brings
  std::string origin;  // the archive it comes from ("Debian-Security:12/...")
};

// "name:" headings, each with its "Installed:" and "Candidate:" lines.
std::map<std::string, Policy> read_policy(std::string_view text);
// "Inst name [from] (to origin [arch])" lines.
std::vector<Upgrade> read_upgrade(std::string_view text);

// The archive's tools: in the system folders only (env CORVANTIS_APT_GET and
// CORVANTIS_APT_CACHE name stand-ins); empty when not there.
std::filesystem::path apt_get();
std::filesystem::path apt_cache();
// What a simulated upgrade would bring now; none when it could not be run.
std::optional<std::vector<Upgrade>> simulated_upgrade();

}  // namespace app_lib::platform::package_manager::apt
