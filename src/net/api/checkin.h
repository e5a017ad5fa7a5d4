// The check-in request: this computer's facts, sent for the signed-in person.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/records/cloud.h"
#include "net/api/client.h"

namespace app_lib::api::checkin {

// POST /api/v1/desktop/check-in with the token and the body as JSON; only the
// status is judged. Errors: "Network error: {}", "Check-in refused ({status})".
std::expected<void, std::string> send(const ApiClient& client, std::string_view token, const CheckIn& body);

}  // namespace app_lib::api::checkin
