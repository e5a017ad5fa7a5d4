/*
 * Posts the computer's facts and reduces the answer to success or one line of text.
 */
#include "net/api/checkin.h"

#include <fmt/format.h>

#include "net/api/plain.h"

namespace app_lib::api::checkin {

std::expected<void, std::string> send(const ApiClient& client, std::string_view token, const CheckIn& body) {
  auto request = Request::post_json(client.url("/api/v1/desktop/check-in"), codec::to_text(body));
  // The token comes from the caller, not from the client's slot, so replacing the slot's token
  // does not affect this request.
  request.bearer = std::string(token);
  // The answer's body is not read.
  request.max_body_bytes = 64 * 1024;
  auto response = client.send(request);
  if (!response) return std::unexpected(fmt::format("Network error: {}", error_chain_text(response.error())));
  if (!response->status.is_success())
    return std::unexpected(fmt::format("Check-in refused ({})", response->status.display()));
  return {};
}

}  // namespace app_lib::api::checkin
