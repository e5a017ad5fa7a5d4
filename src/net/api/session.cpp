/*
 * Sends one DELETE that carries the caller's token, not one taken from the client, and reports
 * whether the sign-in has ended. No answer and a refusing answer both become an `EndFailure`, but
 * only the first can set `timed_out`.
 */
#include "net/api/session.h"

#include <fmt/format.h>

#include "net/api/plain.h"

namespace app_lib::api::session {

std::expected<void, EndFailure> end(const ApiClient& client, std::string_view token,
                                    std::optional<std::chrono::milliseconds> limit) {
  Request request = Request::get(client.url("/api/v1/desktop/session"));
  request.method = "DELETE";
  request.bearer = std::string(token);
  request.timeout = limit;
  // The answer's body is never read.
  request.max_body_bytes = 64 * 1024;
  auto response = client.send(request);
  if (!response) {
    return std::unexpected(EndFailure{fmt::format("Network error: {}", error_chain_text(response.error())),
                                      response.error().is_timeout()});
  }
  // Counting 401 as done lets a repeated sign-out succeed; a 500, by contrast, is a refusal.
  if (response->status.is_success() || response->status.code == 401) return {};
  return std::unexpected(EndFailure{fmt::format("Sign-out refused ({})", response->status.display())});
}

}  // namespace app_lib::api::session
