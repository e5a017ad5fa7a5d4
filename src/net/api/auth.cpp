/*
 * Turns one sign-in exchange into a parsed reply or one line of error text, telling transport,
 * status and parse failures apart in that order.
 */
#include "net/api/auth.h"

#include <fmt/format.h>

#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::auth {

std::expected<AuthResponse, std::string> login(const ApiClient& client, const LoginRequest& body) {
  auto request = Request::post_json(client.url("/api/v1/auth/login"), codec::to_text(body));
  auto response = client.send(request);
  if (!response) return std::unexpected(fmt::format("Network error: {}", error_chain_text(response.error())));
  if (!response->status.is_success()) {
    return std::unexpected(
        fmt::format("Login failed ({}): {}", response->status.display(), shown_body(response->text_lossy())));
  }
  auto answer = read_reply<AuthResponse>(*response);
  if (!answer) return std::unexpected(fmt::format("Parse error: {}", error_chain_text(answer.error())));
  // The dereferenced answer is an lvalue, so without the move the whole reply would be copied.
  return std::move(*answer);
}

}  // namespace app_lib::api::auth
