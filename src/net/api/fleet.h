// The company-console calls' share of the API client: the company's assignment
// of this computer to the signed-in person, and the sending of a console
// request with its failures sorted. Every failure text names the "company
// console" as what was being reached.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/records/api_replies.h"
#include "base/records/record.h"
#include "net/api/client.h"

namespace app_lib::api::fleet {

inline constexpr std::string_view kWhat = "company console";
inline constexpr std::string_view kGoneText = "This laptop is no longer part of the organisation.";

// The outcome of a console call that did not give what it asked for.
struct FleetError {
  enum class Kind {
    Gone,     // the console no longer knows this device (401 to a device-token call)
    Refused,  // a 4xx answer: the server's message or "The server refused the request ({})."
    Failed,   // anything else: a failure text with its reference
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

// The assignment is passed on as the server sent it.
using Assignment = json::Value;

// Whether the person's company assigned or invited this computer: none when
// the client holds no token (nothing is sent), the server answers 401, or it
// has no assignment. Gives only Refused and Failed errors.
std::expected<std::optional<Assignment>, FleetError> assignment(const ApiClient& client);

// Sends a request built by the caller; every answer outside 500 to 599 is the
// caller's to judge.
std::expected<Response, FleetSendError> send(const ApiClient& client, const Request& request);

// The text of a refusal: the server's own message when its body carries one
// (an empty message stays empty), else "The server refused the request ({status})."
std::string refusal_text(const Response& response);

}  // namespace app_lib::api::fleet
