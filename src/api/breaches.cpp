#include "api/breaches.h"

#include "api/plain.h"
#include "api/readers.h"

namespace app_lib::api::breaches {

std::expected<breach_watch::BreachStatus, std::string> status(const ApiClient& client) {
  auto token = client.token();
  if (!token) return breach_watch::signed_out_status();
  Request request = Request::get(client.url("/api/v1/desktop/breaches"));
  request.bearer = std::move(token);
  request.header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return std::unexpected(plain::request_error_text(kWhat, response.error()));
  const Status answered = response->status;
  if (answered.code == 401) return breach_watch::signed_out_status();
  if (answered.is_server_error())
    return std::unexpected(plain::server_error_text(plain::Answered{answered}, kWhat));
  if (!answered.is_success()) return std::unexpected(plain::failure_text(kServerText, kWhat, answered));
  auto reply = read_reply<breach_watch::Reply>(*response);
  if (!reply) return std::unexpected(plain::failure_text(kServerText, kWhat, reply.error()));
  if (!reply->data) return std::unexpected(plain::failure_text(kServerText, kWhat, "an answer without data"));
  return std::move(*reply->data);
}

}  // namespace app_lib::api::breaches
