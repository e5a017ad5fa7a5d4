// The account's picture as an embedded "data:" address, so the front end
// shows it without reaching the web (its content security policy allows no
// remote origin) and the picture is fetched once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/api/http.h"

namespace app_lib::auth {

inline constexpr std::size_t kAvatarMaxBytes = 524288;
inline constexpr std::chrono::milliseconds kAvatarTimeLimit{8000};

// "data:" + media type + ";base64," + the picture, for an https address that
// answers 2xx with a PNG, JPEG, GIF or WebP picture of 1 to 524288 bytes
// within 8 seconds; none otherwise (the address is not https, the answer is
// another kind, too large, empty or does not arrive). No token is sent.
std::optional<std::string> avatar_data_url(std::string_view address, const api::HttpClient& http);

}  // namespace app_lib::auth
