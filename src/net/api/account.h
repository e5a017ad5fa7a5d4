// The signed-in account as the maker's server knows it: which account a token
// belongs to, and whether two-factor sign-in is on for it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/api/client.h"

namespace app_lib::api::account {

// The id of the account that `token` signs in (GET /api/v1/user/profile): a
// number as its decimal text, or a non-empty text. Errors: "Network error: {}",
// "Profile refused ({status})", "Unreadable profile: {}", "The profile names no
// account.". Blocking; the service calls it from its request handling.
std::expected<std::string, std::string> profile(const ApiClient& client, std::string_view token);

// Whether two-factor sign-in is on for the account of `token`: none when the
// server left it out, or for any failure (no answer, a refusal, a body that
// does not read).
std::optional<bool> two_factor_enabled(const ApiClient& client, std::string_view token);

}  // namespace app_lib::api::account
