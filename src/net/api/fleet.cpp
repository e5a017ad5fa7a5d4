#include "net/api/fleet.h"

#include <fmt/format.h>

#include "net/api/log.h"
#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::fleet {

namespace {
// The text for a request that got no answer: the certificate text when the
// TLS layer rejected the server's certificate, else the could-not-reach text;
// both with a reference, the chain going to the log.
std::string unreached_text(const HttpError& error) {
  return plain::failure_text(error_is_certificate(error) ? kCertificateText : kCouldNotReachText, kWhat,
                             error_chain_text(error));
}
}  // namespace

std::string refusal_text(const Response& response) {
  if (auto body = read_reply<ErrorBody>(response); body && body->message) return *body->message;
  return fmt::format("The server refused the request ({}).", response.status.display());
}

std::expected<std::optional<Assignment>, FleetError> assignment(const ApiClient& client) {
  auto token = client.token();
  if (!token) return std::optional<Assignment>();
  Request request = Request::get(client.url("/api/v1/desktop/fleet/assignment?own=1"));
  request.bearer = std::move(token);
  auto response = client.send(request);
  if (!response)
    return std::unexpected(FleetError{FleetError::Kind::Failed, unreached_text(response.error())});
  const Status status = response->status;
  if (status.code == 401) return std::optional<Assignment>();
  if (status.code >= 400 && status.code <= 499)
    return std::unexpected(FleetError{FleetError::Kind::Refused, refusal_text(*response)});
  if (!status.is_success())
    return std::unexpected(
        FleetError{FleetError::Kind::Failed, plain::failure_text(kServerText, kWhat, status)});
  auto reply = read_reply<Envelope<std::optional<Assignment>>>(*response);
  if (!reply)
    return std::unexpected(
        FleetError{FleetError::Kind::Failed, plain::failure_text(kServerText, kWhat, reply.error())});
  if (reply->data && reply->data->is_null()) return std::optional<Assignment>();
  return std::move(reply->data);
}

std::expected<Response, FleetSendError> send(const ApiClient& client, const Request& request) {
  auto response = client.send(request);
  if (!response) {
    const HttpError& error = response.error();
    if (error.is_decode() || error_is_certificate(error))
      return std::unexpected(FleetSendError{FleetSendError::Kind::Failed, unreached_text(error), {}});
    return std::unexpected(FleetSendError{FleetSendError::Kind::NotReached, error_chain_text(error), {}});
  }
  if (response->status.is_server_error())
    return std::unexpected(FleetSendError{FleetSendError::Kind::Answered, {}, response->status});
  return std::move(*response);
}

}  // namespace app_lib::api::fleet
