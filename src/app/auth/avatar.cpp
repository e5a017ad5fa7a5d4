/*
 * Downloads a picture and embeds it as text, giving up with no result at the first check that
 * fails: address, answer, then media type. The type written into the result is the matched entry
 * of a fixed list, not the raw header, so header parameters never reach the address.
 */
#include "app/auth/avatar.h"

#include <array>

#include "base/shared.h"
#include "store/seal/seal.h"

namespace app_lib::auth {

namespace {
constexpr std::array<std::string_view, 4> kPictureTypes = {"image/png", "image/jpeg", "image/gif",
                                                           "image/webp"};

// The media type of a Content-Type value when it is one of the picture types.
std::optional<std::string> picture_type(std::string_view content_type) {
  for (unsigned char c : content_type) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  // "Image/PNG; q=1" becomes "image/png"; without a semicolon the whole value is used.
  std::string type = text::ascii_lower(text::trim_ascii(content_type.substr(0, content_type.find(';'))));
  for (auto known : kPictureTypes) {
    if (type == known) return type;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> avatar_data_url(std::string_view address, const api::HttpClient& http) {
  if (!address.starts_with("https://")) return std::nullopt;
  api::Request request = api::Request::get(std::string(address));
  request.timeout = kAvatarTimeLimit;
  request.max_body_bytes = kAvatarMaxBytes;
  auto response = http.send(request);
  // The body error is checked separately because a success status can arrive before reading the
  // body fails.
  if (!response || !response->status.is_success() || response->body_error || response->body.empty())
    return std::nullopt;
  auto content_type = response->header("Content-Type");
  if (!content_type) return std::nullopt;
  auto type = picture_type(*content_type);
  if (!type) return std::nullopt;
  return "data:" + *type + ";base64," + seal::base64_encode(seal::bytes_of(response->body));
}

}  // namespace app_lib::auth
