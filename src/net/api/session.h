// Ending a sign-in on the maker's server: the server forgets the token, so a
// copy of it left anywhere no longer signs anyone in.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/api/client.h"

namespace app_lib::api::session {

// Why a session end did not go through: the text, and whether it was the time
// limit that ended the request.
struct EndFailure {
  std::string text;
  bool timed_out = false;
};

// DELETE /api/v1/desktop/session with the token. Done for 2xx and for 401
// (the server no longer knows the token). Errors: "Network error: {}",
// "Sign-out refused ({status})". `limit` replaces the client's time limit.
std::expected<void, EndFailure> end(const ApiClient& client, std::string_view token,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace app_lib::api::session
