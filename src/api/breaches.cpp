/*
 * Asks the server for the account's breach status and sorts the outcome into a status or a
 * sentence for the person. The checks run from the token through the transport to the HTTP status,
 * so a body is read only after a success code.
 */
#include "api/breaches.h"

#include "api/plain.h"
#include "api/readers.h"

namespace app_lib::api::breaches {

breach_watch::BreachStatus signed_out() {
  breach_watch::BreachStatus status;
  status.state = "signed_out";
  return status;
}

std::expected<breach_watch::BreachStatus, std::string> status(const ApiClient& client) {
  const auto token = client.token();
  if (!token) return signed_out();
  auto request = Request::get(client.url("/api/v1/desktop/breaches"));
  request.bearer = token;
  request.header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return std::unexpected(plain::request_error_text(kBreachWhat, response.error()));
  const Status answered = response->status;
  // Must come before the success test, which would turn a 401 into an error. A 503 gets the
  // server-error text next; a 404 falls through to the general failure.
  if (answered.code == 401) return signed_out();
  if (answered.is_server_error())
    return std::unexpected(plain::server_error_text(plain::Answered{answered}, kBreachWhat));
  if (!answered.is_success()) return std::unexpected(plain::failure_text(kServerText, kBreachWhat, answered));
  // The breach calls' own reply: its `message` and `data` may both be missing.
  auto reply = read_reply<breach_watch::Reply>(*response);
  if (!reply) return std::unexpected(plain::failure_text(kServerText, kBreachWhat, reply.error()));
  if (!reply->data)
    return std::unexpected(plain::failure_text(kServerText, kBreachWhat, "an answer without data"));
  return std::move(*reply->data);
}

}  // namespace app_lib::api::breaches
