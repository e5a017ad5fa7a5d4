// The maker's list of releases of the desktop program: what's new in each
// version, for the release history the app shows. The call blocks its thread
// (run it on the blocking pool).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/app_updates.h"
#include "net/api/client.h"

namespace app_lib::api::releases {

// What the failure texts name as being reached.
inline constexpr std::string_view kReleasesWhat = "release notes";

// "/api/v1/desktop/releases?target={target}&arch={arch}", both values
// percent-encoded.
std::string releases_path(std::string_view target, std::string_view arch);

// GET the list; the releases in the server's order. A request that failed
// gives the certificate text when the certificate was not trusted, else the
// could-not-reach text; an answer outside 200-299, or a body that is not a
// JSON list of releases, gives the server text; each with a reference.
std::expected<std::vector<updates::ReleaseNote>, std::string> list(const ApiClient& client,
                                                                    std::string_view target,
                                                                    std::string_view arch);

}  // namespace app_lib::api::releases
