// The Web Protection page's commands: set_web_protection, web_protection_status,
// allow_web_site, forget_stopped_sites, check_web_protection and
// open_web_test_site, and report_safe_site. The filter runs in the protection service; each command
// that reads or changes it asks the service over the protection pipe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/router.h"
#include "base/records/web_protection.h"
#include "net/api/client.h"

namespace app_lib::commands::web_protection {

inline constexpr std::string_view kServiceDown =
    "Web Protection needs Corvantis's background service, which is not running. Restart the computer, then try "
    "again.";
inline constexpr std::string_view kNotAWebsite = "That is not a website's name.";

inline constexpr std::string_view kSignInToReport = "Sign in to Corvantis, then tell us again.";
inline constexpr std::string_view kReportUnreachable =
    "Our server could not be reached. Check the internet connection, then try again.";
inline constexpr std::string_view kReportTooMany = "You have told us of many sites in a short time. Try again in an hour.";
inline constexpr std::string_view kReportNotTaken = "Our server could not take it now. Try again later.";

// Tells the maker that a stopped site is safe: the host's public name as
// {"domain", "verdict": "safe"}, with the person's sign-in.
std::expected<void, std::string> report_safe_site(const api::ApiClient& client, std::string_view host);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::web_protection
