/*
 * Reads the breach status or asks for a fresh check, each as one exchange: take the token, send,
 * sort the status code, parse the shared reply record. Being signed out leaves as an ordinary
 * value at two points, before sending and on a 401, so callers need no error handling for it. The
 * two calls differ in which status codes reach the parser and in whether the server's message is
 * kept.
 */
#include "net/api/breaches.h"

#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::breaches {

breach_watch::BreachStatus signed_out() {
  breach_watch::BreachStatus status;
  status.state = "signed_out";
  return status;
}

std::expected<breach_watch::BreachStatus, std::string> status(const ApiClient& client) {
  // One copy serves both the test and the header, so a token replaced meanwhile by another task
  // cannot split them.
  const auto token = client.token();
  if (!token) return signed_out();
  auto request = Request::get(client.url("/api/v1/desktop/breaches"));
  request.bearer = token;
  request.header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return std::unexpected(plain::request_error_text(kBreachWhat, response.error()));
  const Status answered = response->status;
  // Must come before the general test for success, which would turn a 401 into an error.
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

std::expected<CheckAnswer, std::string> check_now(const ApiClient& client) {
  const auto token = client.token();
  if (!token) return CheckAnswer{signed_out(), std::nullopt};
  Request request;
  request.method = "POST";
  request.url = client.url("/api/v1/desktop/breaches/check");
  request.bearer = token;
  request.header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) {
    const std::string_view user =
        error_is_certificate(response.error()) ? kCertificateText : kCouldNotReachText;
    return std::unexpected(plain::failure_text(user, kBreachWhat, error_chain_text(response.error())));
  }
  const Status answered = response->status;
  if (answered.code == 401) return CheckAnswer{signed_out(), std::nullopt};
  // 409 and 429 go on to the parser although they are not successes, because their bodies carry a
  // status and message too; a 404 or 500 ends here.
  if (!answered.is_success() && answered.code != 409 && answered.code != 429)
    return std::unexpected(plain::failure_text(kServerText, kBreachWhat, answered));
  auto reply = read_reply<breach_watch::Reply>(*response);
  if (!reply) return std::unexpected(plain::failure_text(kServerText, kBreachWhat, reply.error()));
  if (!reply->data)
    return std::unexpected(plain::failure_text(kServerText, kBreachWhat, "an answer without data"));
  CheckAnswer answer{std::move(*reply->data), std::move(reply->message)};
  // Compares with exactly 200, so a 202 keeps its message just as a 409 does.
  if (answered.code == 200) answer.message.reset();
  return answer;
}

std::expected<std::string, std::string> breach_check_reply_to_json(CheckAnswer reply) {
  std::string out;
  out.reserve(128);
  codec::serialize(out, reply);
  return out;
}

}  // namespace app_lib::api::breaches
