// The breach watch's status for the signed-in account. Being signed out is a
// status of its own ("signed_out"), not an error.
#pragma once

#include <expected>
#include <string>

#include "api/client.h"
#include "records/cloud.h"

namespace app_lib::api::breaches {

inline constexpr std::string_view kWhat = "breach watch";

// GET /api/v1/desktop/breaches with the client's token. No token, or a 401:
// the signed-out status without (further) request. Errors are the sentences
// for the person (plain.h): no answer, 5xx (no reference), another status, an
// unreadable body or a reply without data (with a reference).
std::expected<breach_watch::BreachStatus, std::string> status(const ApiClient& client);

}  // namespace app_lib::api::breaches
