/*
 * Carries the console calls and sorts what comes back into gone, refused or failed. The
 * invitation, joining and leaving calls use the client's send directly, while the report and the
 * waiting check go through this namespace's send, which takes out transport failures and 5xx
 * answers first. In the calls that tell a lost membership from a refusal, 401 is tested before the
 * 4xx range that contains it. Successful bodies are unwrapped from an Envelope, and its data is
 * what the caller gets.
 */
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
  // A body that does not parse counts the same as one without a message, so a refusal still gets a
  // text when the server sends something other than the expected JSON.
  if (auto body = read_reply<ErrorBody>(response); body && body->message) return *body->message;
  return fmt::format("The server refused the request ({}).", response.status.display());
}

std::expected<std::optional<app_lib::fleet::Assignment>, FleetError> assignment(const ApiClient& client) {
  using Answer = std::optional<app_lib::fleet::Assignment>;
  auto token = client.token();
  // An empty optional inside a successful result: the caller sees "no invitation", not an error.
  if (!token) return Answer();
  Request request = Request::get(client.url("/api/v1/desktop/fleet/assignment?own=1"));
  request.bearer = std::move(token);
  auto response = client.send(request);
  if (!response)
    return std::unexpected(FleetError{FleetError::Kind::Failed, unreached_text(response.error())});
  const Status status = response->status;
  // Has to precede the range test below, which would otherwise report a 401 as Refused.
  if (status.code == 401) return std::unexpected(FleetError{FleetError::Kind::Gone, std::string(kGoneText)});
  if (status.code >= 400 && status.code <= 499)
    return std::unexpected(FleetError{FleetError::Kind::Refused, refusal_text(*response)});
  // What is left here is outside both 2xx and 4xx, for example a 503.
  if (!status.is_success())
    return std::unexpected(
        FleetError{FleetError::Kind::Failed, plain::failure_text(kServerText, kWhat, status)});
  auto reply = read_reply<Envelope<Answer>>(*response);
  if (!reply)
    return std::unexpected(
        FleetError{FleetError::Kind::Unreadable, plain::failure_text(kServerText, kWhat, reply.error())});
  // The data is itself an optional, so a null from the console passes through as a successful
  // "none".
  return std::move(reply->data);
}

std::expected<app_lib::fleet::Enrollment, std::string> enroll(const ApiClient& client,
                                                              const app_lib::fleet::EnrollmentRequest& body) {
  // No bearer is set, even if the client holds a token; the request body has to identify the
  // joining computer.
  const Request request =
      Request::post_json(client.url("/api/v1/desktop/fleet/enroll"), codec::to_text(body));
  auto response = client.send(request);
  if (!response) return std::unexpected(unreached_text(response.error()));
  const Status status = response->status;
  if (status.code == 401) return std::unexpected(std::string(kGoneText));
  // The error type is a plain string here, so callers can tell a refusal from a lost membership by
  // the text alone.
  if (status.code >= 400 && status.code <= 499) return std::unexpected(refusal_text(*response));
  if (!status.is_success()) return std::unexpected(plain::failure_text(kServerText, kWhat, status));
  auto reply = read_reply<Envelope<app_lib::fleet::Enrollment>>(*response);
  if (!reply) return std::unexpected(plain::failure_text(kServerText, kWhat, reply.error()));
  return std::move(reply->data);
}

std::expected<void, std::string> leave(const ApiClient& client, std::string_view token) {
  Request request = Request::post_json(client.url("/api/v1/desktop/fleet/leave"), "");
  // post_json serves to set up the POST; the body and its content type are then taken off again so
  // that the request goes out without either.
  request.body.reset();
  request.content_type.clear();
  request.bearer = std::string(token);
  auto response = client.send(request);
  if (!response) return std::unexpected(unreached_text(response.error()));
  const Status status = response->status;
  // A 401 counts as success because a console that no longer knows the device has nothing left to
  // record.
  if (status.code == 401 || status.is_success()) return {};
  return std::unexpected(fmt::format("The server could not record leaving ({}).", status.display()));
}

std::expected<app_lib::fleet::ReportAck, FleetError> report(const ApiClient& client, std::string_view token,
                                                            const app_lib::fleet::FleetReport& body) {
  return report_text(client, token, codec::to_text(body));
}

std::expected<app_lib::fleet::ReportAck, FleetError> report_text(const ApiClient& client, std::string_view token,
                                                                 std::string body) {
  Request request = Request::post_json(client.url("/api/v1/desktop/fleet/report"), std::move(body));
  request.bearer = std::string(token);
  // The unqualified name finds this namespace's send, not the client's, so 5xx answers arrive as
  // errors here.
  auto sent = send(client, request);
  if (!sent) {
    const FleetSendError& error = sent.error();
    // Each of the three kinds returns, so the code after this block runs only with an answer in
    // hand.
    switch (error.kind) {
      case FleetSendError::Kind::Failed:
        // This text is already a finished sentence from unreached_text, so it is passed on without
        // another log line here.
        return std::unexpected(FleetError{FleetError::Kind::Failed, error.text});
      case FleetSendError::Kind::NotReached:
        // The error chain is technical and send has not logged it, so it goes to the log here
        // while the caller gets the plain sentence.
        logger("app_lib::api::fleet")->info("Fleet report: the {} was not reached: {}", kWhat, error.text);
        return std::unexpected(FleetError{FleetError::Kind::Failed, std::string(kCouldNotReachText)});
      case FleetSendError::Kind::Answered:
        logger("app_lib::api::fleet")->info("Fleet report: the {} answered {}", kWhat, error.status.code);
        return std::unexpected(FleetError{FleetError::Kind::Failed, std::string(kServerText)});
    }
  }
  const Status status = sent->status;
  if (status.code == 401) return std::unexpected(FleetError{FleetError::Kind::Gone, std::string(kGoneText)});
  if (status.code >= 400 && status.code <= 499)
    return std::unexpected(FleetError{FleetError::Kind::Refused, refusal_text(*sent)});
  // 5xx answers were taken out by send and 4xx just above, so this catches the rest, such as a
  // 304.
  if (!status.is_success())
    return std::unexpected(FleetError{FleetError::Kind::Failed, plain::failure_text(kServerText, kWhat, status)});
  // An acknowledgement that cannot be read becomes Failed, whereas assignment reports the same
  // case as Unreadable.
  auto reply = read_reply<Envelope<app_lib::fleet::ReportAck>>(*sent);
  if (!reply)
    return std::unexpected(
        FleetError{FleetError::Kind::Failed, plain::failure_text(kServerText, kWhat, reply.error())});
  return std::move(reply->data);
}

// Sorts like report_text but returns one flat record, and writes no log line of its own: for an
// unreached console or a 5xx the technical detail goes into the text for the caller.
WaitingAnswer waiting(const ApiClient& client, std::string_view token) {
  using Kind = WaitingAnswer::Kind;
  Request request = Request::get(client.url("/api/v1/desktop/fleet/waiting"));
  request.bearer = std::string(token);
  auto sent = send(client, request);
  if (!sent) {
    const FleetSendError& error = sent.error();
    switch (error.kind) {
      case FleetSendError::Kind::Failed:
        return {Kind::Failed, {}, error.text};
      case FleetSendError::Kind::NotReached:
        return {Kind::Failed, {}, fmt::format("the {} was not reached: {}", kWhat, error.text)};
      case FleetSendError::Kind::Answered:
        return {Kind::Failed, {}, fmt::format("the {} answered {}", kWhat, error.status.display())};
    }
  }
  const Status status = sent->status;
  // The text stays empty for Gone and Refused, so callers have to go by the kind.
  if (status.code == 401) return {Kind::Gone, {}, {}};
  if (status.code >= 400 && status.code <= 499) {
    (void)read_reply<ErrorBody>(*sent);  // read only to be dropped
    return {Kind::Refused, {}, {}};
  }
  if (!status.is_success()) return {Kind::Failed, {}, plain::failure_text(kServerText, kWhat, status)};
  auto reply = read_reply<Envelope<app_lib::fleet::Waiting>>(*sent);
  if (!reply) return {Kind::Failed, {}, plain::failure_text(kServerText, kWhat, reply.error())};
  return {Kind::Answer, reply->data, {}};
}

std::expected<Response, FleetSendError> send(const ApiClient& client, const Request& request) {
  auto response = client.send(request);
  if (!response) {
    const HttpError& error = response.error();
    // These two failures get the person's sentence at once through unreached_text. Other transport
    // errors keep their raw chain, leaving it to the caller whether to log or show it.
    if (error.is_decode() || error_is_certificate(error))
      return std::unexpected(FleetSendError{FleetSendError::Kind::Failed, unreached_text(error), {}});
    return std::unexpected(FleetSendError{FleetSendError::Kind::NotReached, error_chain_text(error), {}});
  }
  // A 503 leaves as an error that carries its status, while a 401 or 404 is returned as a normal
  // response, because its meaning depends on the call.
  if (response->status.is_server_error())
    return std::unexpected(FleetSendError{FleetSendError::Kind::Answered, {}, response->status});
  return std::move(*response);
}

}  // namespace app_lib::api::fleet
