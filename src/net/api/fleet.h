// The company-console calls' share of the API client: joining with an
// enrolment key, leaving, the fleet report, the check for waiting work, the
// company's invitation of the signed-in person, and the sending of a console
// request with its failures sorted. Every failure text names the "company
// console" as what was being reached; texts for the person are whole
// sentences, those made from a transport failure or an unexpected answer end
// with a reference.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/records/api_replies.h"
#include "base/records/console_answers.h"
#include "base/records/fleet.h"
#include "base/records/record.h"
#include "net/api/client.h"

namespace app_lib::api::fleet {

inline constexpr std::string_view kWhat = "company console";
inline constexpr std::string_view kGoneText = "This computer is no longer part of the organisation.";

// The outcome of a console call that did not give what it asked for.
struct FleetError {
  enum class Kind {
    Gone,     // the console no longer knows this device (401 to a device-token call)
    Refused,     // a 4xx answer: the server's message or "The server refused the request ({})."
    Unreadable,  // a 2xx answer that does not read: a failure text with its reference
    Failed,      // anything else: a failure text with its reference
  };
  Kind kind = Kind::Failed;
  std::string text;
  bool operator==(const FleetError&) const = default;
};

// Why `send` gave no answer to judge.
struct FleetSendError {
  enum class Kind {
    NotReached,  // no answer; `text` is the error chain (nothing logged)
    Failed,      // no answer because of a certificate rejection or a decoding failure
    Answered,    // the server answered 500 to 599; `status` says which
  };
  Kind kind = Kind::NotReached;
  std::string text;
  Status status;
  bool operator==(const FleetSendError&) const = default;
};

// Whether the person's company invited this computer (GET
// "/api/v1/desktop/fleet/assignment?own=1" with the person's sign-in token):
// none when the client holds no token (nothing is sent) or the console has no
// invitation (`data` null or missing). A 401 gives Gone with kGoneText.
std::expected<std::optional<app_lib::fleet::Assignment>, FleetError> assignment(const ApiClient& client);

// Joins with the request (POST "/api/v1/desktop/fleet/enroll", JSON body, no
// Authorization). The error is the text for the person: the could-not-reach or
// certificate text with a reference, kGoneText on 401, the server's message or
// "The server refused the request ({status})." on another 4xx, the
// did-not-answer text with a reference for anything else.
std::expected<app_lib::fleet::Enrollment, std::string> enroll(const ApiClient& client,
                                                              const app_lib::fleet::EnrollmentRequest& request);

// Tells the console that this computer leaves (POST
// "/api/v1/desktop/fleet/leave", Bearer token, no body). Told on 401 or 2xx;
// else the reason: the could-not-reach or certificate text with a reference,
// or "The server could not record leaving ({status})."
std::expected<void, std::string> leave(const ApiClient& client, std::string_view token);

// Sends the fleet report (POST "/api/v1/desktop/fleet/report", Bearer token,
// the report's compact JSON). 401 gives Gone; another 4xx Refused with the
// server's message or the refused text; everything else that is not an
// acknowledgement Failed with its text (unreached and 5xx logged at info).
std::expected<app_lib::fleet::ReportAck, FleetError> report(const ApiClient& client, std::string_view token,
                                                            const app_lib::fleet::FleetReport& body);
// The same with the body already written.
std::expected<app_lib::fleet::ReportAck, FleetError> report_text(const ApiClient& client, std::string_view token,
                                                                 std::string body);

// The answer to "is anything waiting?" (GET "/api/v1/desktop/fleet/waiting").
struct WaitingAnswer {
  enum class Kind {
    Answer,   // `waiting` holds the console's answer
    Gone,     // 401: the console no longer knows this device
    Refused,  // another 4xx
    Failed,   // `text` says what went wrong
  };
  Kind kind = Kind::Failed;
  app_lib::fleet::Waiting waiting;
  std::string text;
  bool operator==(const WaitingAnswer&) const = default;
};
WaitingAnswer waiting(const ApiClient& client, std::string_view token);

// Sends a request built by the caller; every answer outside 500 to 599 is the
// caller's to judge.
std::expected<Response, FleetSendError> send(const ApiClient& client, const Request& request);

// The text of a refusal: the server's own message when its body carries one
// (an empty message stays empty), else "The server refused the request ({status})."
std::string refusal_text(const Response& response);

}  // namespace app_lib::api::fleet
