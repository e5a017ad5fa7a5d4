#include "net/api/account.h"

#include <fmt/format.h>

#include "base/records/api_replies.h"
#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::account {

namespace {
constexpr std::string_view kProfilePath = "/api/v1/user/profile";

std::expected<Response, HttpError> ask_profile(const ApiClient& client, std::string_view token) {
  Request request = Request::get(client.url(kProfilePath));
  request.bearer = std::string(token);
  request.header("Accept", "application/json");
  return client.send(request);
}
}  // namespace

std::expected<std::string, std::string> profile(const ApiClient& client, std::string_view token) {
  auto response = ask_profile(client, token);
  if (!response) return std::unexpected(fmt::format("Network error: {}", error_chain_text(response.error())));
  if (!response->status.is_success())
    return std::unexpected(fmt::format("Profile refused ({})", response->status.display()));
  auto reply = read_reply<IdReply>(*response);
  if (!reply) return std::unexpected(fmt::format("Unreadable profile: {}", error_chain_text(reply.error())));
  const json::Value& id = reply->data.id;
  if (id.is_number()) return id.dump();
  if (id.is_string() && !id.get_ref<const std::string&>().empty()) return id.get<std::string>();
  return std::unexpected(std::string("The profile names no account."));
}

std::optional<bool> two_factor_enabled(const ApiClient& client, std::string_view token) {
  auto response = ask_profile(client, token);
  if (!response || !response->status.is_success()) return std::nullopt;
  auto reply = read_reply<ProfileReply>(*response);
  if (!reply) return std::nullopt;
  return reply->data.two_factor_enabled;
}

}  // namespace app_lib::api::account
