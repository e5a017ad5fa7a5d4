// The Web Protection page's commands: set_web_protection, web_protection_status,
// allow_web_site, forget_stopped_sites, check_web_protection and
// open_web_test_site. The filter runs in the protection service; each command
// that reads or changes it asks the service over the protection pipe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/router.h"
#include "records/web_protection.h"

namespace app_lib::commands::web_protection {

inline constexpr std::string_view kServiceDown =
    "Web Protection needs Corvantis's background service, which is not running. Restart the computer, then try "
    "again.";
inline constexpr std::string_view kNotAWebsite = "That is not a website's name.";

// Whether a Firefox prefs.js text switches on Firefox's own secure DNS.
bool firefox_prefs_trr_on(std::string_view text);
// The browsers whose own secure DNS goes past the filter, in table order.
std::vector<app_lib::web_protection::GoesPastEntry> browsers_with_secure_dns(const std::filesystem::path& local,
                                                                             const std::filesystem::path& roaming);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::web_protection
