// The sign-in with e-mail and password: one request, whose answer carries the
// sign-in token and the account.
#pragma once

#include <expected>
#include <string>

#include "base/records/api_replies.h"
#include "base/records/cloud.h"
#include "net/api/client.h"

namespace app_lib::api::auth {

// POST /api/v1/auth/login with the request as JSON, without a token. Errors:
// "Network error: {}", "Login failed ({status}): {body}", "Parse error: {}".
std::expected<AuthResponse, std::string> login(const ApiClient& client, const LoginRequest& request);

}  // namespace app_lib::api::auth
